// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
//*****************************************************************************
// port_virtual.cpp: the store's port onto the virtual target's flash array.
//*****************************************************************************

#include "ports/virtual/port_virtual.h"

#include "sim/target.h"

namespace {

// The descriptor SoftEEPROMPortVirtual hands out, filled from the array's geometry at each call.
tSoftEEPROMPort g_sPortVirtual;

sim::FlashArray &Flash() { return sim::Target::get().flash(); }

int32_t VirtualErase(uint32_t ulAddr) { return Flash().eraseBlock(ulAddr) ? 0 : -1; }

int32_t VirtualProgram(const uint8_t *pucData, uint32_t ulAddr, uint32_t ulBytes)
{
    return Flash().programUnits(ulAddr, pucData, ulBytes) ? 0 : -1;
}

int32_t VirtualRead(uint32_t ulAddr, uint8_t *pucData, uint32_t ulBytes)
{
    return Flash().readUnits(ulAddr, pucData, ulBytes) ? 0 : -1;
}

// A region is in this flash if it ends within the array.
int32_t VirtualOpen(uint32_t, uint32_t ulEnd) { return (ulEnd <= Flash().size()) ? 0 : -1; }

} // namespace

const tSoftEEPROMPort *SoftEEPROMPortVirtual(void)
{
    const sim::FlashGeometry &sGeometry = Flash().geometry();
    g_sPortVirtual.ulEraseSize = sGeometry.ulEraseSize;
    g_sPortVirtual.ulProgramSize = sGeometry.ulProgramSize;
    g_sPortVirtual.ucErasedByte = sGeometry.ucErased;
    g_sPortVirtual.bProgramOnce = sGeometry.bEcc ? 1 : 0;
    g_sPortVirtual.pfnErase = VirtualErase;
    g_sPortVirtual.pfnProgram = VirtualProgram;
    // Mapped reads, but on ECC a unit whose check bits fail must read as a failure, not a fault.
    g_sPortVirtual.pfnRead = sGeometry.bEcc ? VirtualRead : nullptr;
    g_sPortVirtual.pfnOpen = VirtualOpen;
    return &g_sPortVirtual;
}
