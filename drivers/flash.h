// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
//*****************************************************************************
// flash.h: the flash controller: its microsecond timing, erasing a 1 KB block and programming
// 32-bit words. The only code that changes the on-chip flash.
//*****************************************************************************

#ifndef TOLVANE_DRIVERS_FLASH_H
#define TOLVANE_DRIVERS_FLASH_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void FlashUsecSet(uint32_t ulClocks);
int32_t FlashErase(uint32_t ulAddress);
int32_t FlashProgram(uint32_t *pulData, uint32_t ulAddress, uint32_t ulCount);

#ifdef __cplusplus
}
#endif

#endif // TOLVANE_DRIVERS_FLASH_H
