// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
//*****************************************************************************
// board.h: the board's memory map: where the firmware image, the store's region and the stacks
// lie in the part's flash and SRAM, and how much flash the part has.
//
// Every number of the map is written here once. The firmware, the device models, the host
// programs, the benchmarks and the tests take it by name. tolvane_add_firmware
// (cmake/TolvaneFirmware.cmake) takes its defaults for any image's link script from here, and the
// image check in make test holds the project's own image against it (both read this file: keep
// each value a plain number). Other boards give their own map to tolvane_add_firmware.
//*****************************************************************************

#ifndef TOLVANE_INC_BOARD_H
#define TOLVANE_INC_BOARD_H

//*****************************************************************************
// Flash
//*****************************************************************************
#define BOARD_FLASH_SIZE        0x00040000  // the part's flash: 256 KB (DC0 says so)
#define BOARD_CODE_START        0x00000000  // the image: vector table, code, constants and the
#define BOARD_CODE_END          0x00004000  // initial values, all below the store's region
#define BOARD_STORE_START       0x00004000  // the store's region, opened by main: two pages of
#define BOARD_STORE_END         0x00005000  // BOARD_STORE_PAGE_SIZE bytes
#define BOARD_STORE_PAGE_SIZE   0x00000800

//*****************************************************************************
// SRAM
//*****************************************************************************
#define BOARD_SRAM_START        0x20000000  // 64 KB
#define BOARD_SRAM_END          0x20010000
#define BOARD_DEBUG_STACK_TOP   0x2000FFF0  // the debug build's stack grows down from here, 16
                                            // bytes below the end of SRAM
#define BOARD_RELEASE_STACK_SIZE 0x00000100 // the build without DEBUG: a 256-byte stack at the
                                            // start of SRAM

#ifdef __cplusplus
static_assert(BOARD_CODE_END <= BOARD_STORE_START, "the image lies below the store's region");
static_assert(BOARD_STORE_END <= BOARD_FLASH_SIZE, "the store's region lies in the flash");
static_assert((BOARD_STORE_END - BOARD_STORE_START) % BOARD_STORE_PAGE_SIZE == 0,
              "the store's region is a whole number of pages");
static_assert(BOARD_DEBUG_STACK_TOP == BOARD_SRAM_END - 16, "16 bytes above the debug stack");
static_assert(BOARD_RELEASE_STACK_SIZE % 8 == 0, "the stack pointer stays 8-byte aligned");
#endif

#endif // TOLVANE_INC_BOARD_H
