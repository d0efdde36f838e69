// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
//*****************************************************************************
// softeeprom_port_fmc.cpp: this part's flash controller as a port descriptor, for a store whose
// port is chosen at run time.
//*****************************************************************************

#include "ports/fmc/softeeprom_port_fmc.h"

#include "ports/softeeprom_port.h"

// The store hands over words it has aligned; the driver takes them as words.
static int32_t FmcProgram(const uint8_t *pucData, uint32_t ulAddr, uint32_t ulBytes)
{
    return SoftEEPROMFmcProgram((uint32_t *)(uintptr_t)pucData, ulAddr, ulBytes);
}

extern "C" const tSoftEEPROMPort g_sSoftEEPROMPortFmc = {
    SOFTEEPROM_FMC_ERASE_SIZE,    // ulEraseSize
    SOFTEEPROM_FMC_PROGRAM_SIZE,  // ulProgramSize
    SOFTEEPROM_FMC_ERASED_BYTE,   // ucErasedByte
    0,                            // bProgramOnce
    SoftEEPROMFmcErase,           // pfnErase
    FmcProgram,                   // pfnProgram
    0,                            // pfnRead: mapped
    SoftEEPROMFmcOpen,            // pfnOpen
};
