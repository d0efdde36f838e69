// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
//*****************************************************************************
// image_map.h: the memory map the image was linked for, as the code reads it: the part's flash
// and SRAM sizes and the store's region and page size that tolvane_add_firmware (or
// tolvane_firmware_map) was given, so that they are written once, in the build.
//
// The link script defines each as an absolute symbol whose address is the number (_vFlashSize,
// _vSramSize, _vStoreStart, _vStoreEnd, _vStorePageSize); the macros turn those addresses into
// numbers. They are known at link time, not to the compiler: use them in code, not in #if or
// static_assert. An image linked without such a script fails to link, naming the symbol.
//
//     lStatus = SoftEEPROMInit(IMAGE_STORE_REGION);   // the region the build gave, opened
//
// On the virtual target (TOLVANE_VIRTUAL_TARGET), which links no image, they are the board's
// map, inc/board.h, which the virtual target models by default. Plain C and C++.
//*****************************************************************************

#ifndef TOLVANE_INC_IMAGE_MAP_H
#define TOLVANE_INC_IMAGE_MAP_H

#include <stdint.h>

#ifdef TOLVANE_VIRTUAL_TARGET

#include "inc/board.h"

#define IMAGE_FLASH_SIZE        ((uint32_t)BOARD_FLASH_SIZE)
#define IMAGE_SRAM_SIZE         ((uint32_t)(BOARD_SRAM_END - BOARD_SRAM_START))
#define IMAGE_STORE_START       ((uint32_t)BOARD_STORE_START)
#define IMAGE_STORE_END         ((uint32_t)BOARD_STORE_END)
#define IMAGE_STORE_PAGE_SIZE   ((uint32_t)BOARD_STORE_PAGE_SIZE)

#else

#ifdef __cplusplus
extern "C" {
#endif
extern const uint8_t _vFlashSize[];
extern const uint8_t _vSramSize[];
extern const uint8_t _vStoreStart[];
extern const uint8_t _vStoreEnd[];
extern const uint8_t _vStorePageSize[];
#ifdef __cplusplus
}
#endif

#define IMAGE_FLASH_SIZE        ((uint32_t)(uintptr_t)_vFlashSize)
#define IMAGE_SRAM_SIZE         ((uint32_t)(uintptr_t)_vSramSize)
#define IMAGE_STORE_START       ((uint32_t)(uintptr_t)_vStoreStart)
#define IMAGE_STORE_END         ((uint32_t)(uintptr_t)_vStoreEnd)
#define IMAGE_STORE_PAGE_SIZE   ((uint32_t)(uintptr_t)_vStorePageSize)

#endif

// The store's region and page size as SoftEEPROMInit takes them: start, end, page size.
#define IMAGE_STORE_REGION      IMAGE_STORE_START, IMAGE_STORE_END, IMAGE_STORE_PAGE_SIZE

#endif // TOLVANE_INC_IMAGE_MAP_H
