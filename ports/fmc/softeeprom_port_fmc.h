// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
//*****************************************************************************
// softeeprom_port_fmc.h: the store's port onto this part's flash controller (drivers/flash.h).
//
// 1 KB erase blocks, 32-bit program units that may be programmed again (bits only clear), erased
// to 0xFF, read as mapped memory. The calls are inline so that a store built with this port fixed
// (TOLVANE_STORE_PORT=fmc) calls the driver directly; g_sSoftEEPROMPortFmc (below)
// offers the same calls as a descriptor.
//*****************************************************************************

#ifndef TOLVANE_PORTS_FMC_SOFTEEPROM_PORT_FMC_H
#define TOLVANE_PORTS_FMC_SOFTEEPROM_PORT_FMC_H

#include <stdint.h>

#include "drivers/flash.h"
#include "drivers/sysctl.h"
#include "inc/hw_flash.h"
#include "ports/softeeprom_port.h"

// The geometry.
#define SOFTEEPROM_FMC_ERASE_SIZE    FLASH_ERASE_SIZE
#define SOFTEEPROM_FMC_PROGRAM_SIZE  FLASH_PROGRAM_SIZE
#define SOFTEEPROM_FMC_ERASED_BYTE   0xFF

#ifdef __cplusplus
static_assert(FLASH_FWB_ROW_SIZE == 128,
              "a chunk of the store's swap (32 words) fills one row of the write buffer");
#endif

// Erases the 1 KB block at ulAddr.
static inline int32_t SoftEEPROMFmcErase(uint32_t ulAddr) { return FlashErase(ulAddr); }

// Programs ulBytes of the words at pulData at ulAddr, a row at a time where the part has the
// write buffer.
static inline int32_t SoftEEPROMFmcProgram(uint32_t *pulData, uint32_t ulAddr, uint32_t ulBytes)
{
    return FlashProgram(pulData, ulAddr, ulBytes);
}

// Refuses a region that ends beyond the part's flash (the end as given, before any alignment);
// otherwise sets the controller's timing from the system clock, as every program and erase needs.
static inline int32_t SoftEEPROMFmcOpen(uint32_t ulStart, uint32_t ulEnd)
{
    (void)ulStart;
    if (ulEnd > SysCtlFlashSizeGet()) {
        return -1;
    }
    FlashUsecSet(SysCtlClockGet() / 1000000);
    return 0;
}

#ifdef __cplusplus
extern "C" {
#endif

// This part's flash controller as a descriptor: 1 KB blocks, 32-bit units programmed any number of
// times, erased to 0xFF, read as memory. The port the store starts on.
extern const tSoftEEPROMPort g_sSoftEEPROMPortFmc;

#ifdef __cplusplus
}
#endif

#endif // TOLVANE_PORTS_FMC_SOFTEEPROM_PORT_FMC_H
