// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
//*****************************************************************************
// softeeprom_port_nvmc.cpp: the NVMC as a port descriptor.
//
// Each operation waits for READY, opens CONFIG for what it does, starts it, waits for READY
// again and sets CONFIG back to read only, so that no stray write to flash programs anything
// between the store's operations. The NVMC reports no failure: a program the flash did not take
// shows when the store reads it back.
//*****************************************************************************

#include "ports/nvmc/softeeprom_port_nvmc.h"

#include <stdint.h>

#include "inc/hw_nvmc.h"
#include "inc/hw_types.h"

static void NvmcWait(void)
{
    while ((HWREG(NVMC_READY) & NVMC_READY_READY) == 0) {
    }
}

static void NvmcConfig(uint32_t ulConfig)
{
    NvmcWait();
    HWREG(NVMC_CONFIG) = ulConfig;
    NvmcWait();
}

static int32_t NvmcErase(uint32_t ulAddr)
{
    NvmcConfig(NVMC_CONFIG_EEN);
    HWREG(NVMC_ERASEPAGE) = ulAddr;
    NvmcConfig(NVMC_CONFIG_REN);
    return 0;
}

// The store hands over whole words; they are put together byte by byte, as the part takes no
// unaligned word loads.
static int32_t NvmcProgram(const uint8_t *pucData, uint32_t ulAddr, uint32_t ulBytes)
{
    NvmcConfig(NVMC_CONFIG_WEN);
    for (uint32_t ulOffset = 0; ulOffset < ulBytes; ulOffset += 4) {
        uint32_t ulWord = (uint32_t)pucData[ulOffset] | ((uint32_t)pucData[ulOffset + 1] << 8) |
                          ((uint32_t)pucData[ulOffset + 2] << 16) |
                          ((uint32_t)pucData[ulOffset + 3] << 24);
        HWREG(ulAddr + ulOffset) = ulWord;
        NvmcWait();
    }
    NvmcConfig(NVMC_CONFIG_REN);
    return 0;
}

// Refuses a region that ends beyond the part's flash: CODESIZE pages of CODEPAGESIZE bytes.
static int32_t NvmcOpen(uint32_t ulStart, uint32_t ulEnd)
{
    (void)ulStart;
    uint32_t ulFlashSize = HWREG(FICR_CODEPAGESIZE) * HWREG(FICR_CODESIZE);
    return (ulEnd > ulFlashSize) ? -1 : 0;
}

static tSoftEEPROMPort g_sNvmcPort = {
    0,            // ulEraseSize: FICR CODEPAGESIZE, at each call
    4,            // ulProgramSize
    0xFF,         // ucErasedByte
    0,            // bProgramOnce
    NvmcErase,    // pfnErase
    NvmcProgram,  // pfnProgram
    0,            // pfnRead: mapped
    NvmcOpen,     // pfnOpen
};

extern "C" const tSoftEEPROMPort *SoftEEPROMPortNvmc(void)
{
    g_sNvmcPort.ulEraseSize = HWREG(FICR_CODEPAGESIZE);
    return &g_sNvmcPort;
}
