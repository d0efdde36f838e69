// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
//*****************************************************************************
// port_virtual.h: the store's port onto the virtual target's flash (host builds only).
//
// The virtual target's flash array takes any geometry (sim/target.h, FlashGeometry); this port
// gives the store that flash with the geometry it has when the port is taken:
//
//     sim::Config sConfig;
//     sConfig.sGeometry = {2048, 8, 0xFF, true};
//     sim::Target::get().powerOn(sConfig);
//     SoftEEPROMPortSet(SoftEEPROMPortVirtual());
//     SoftEEPROMInit(0x3E000, 0x40000, 4096);
//
// Erases and programs go straight to the array's operations (counted, and cut when a power cut is
// armed: the PowerCut passes through the port and the store unchanged); reads are mapped, through
// HWREG, except on flash with ECC, where they go through a call that reports a unit whose check
// bits fail. The calls take no target time: only this part's flash controller keeps time.
//*****************************************************************************

#ifndef TOLVANE_PORTS_VIRTUAL_PORT_VIRTUAL_H
#define TOLVANE_PORTS_VIRTUAL_PORT_VIRTUAL_H

#include "ports/softeeprom_port.h"

#ifdef __cplusplus
extern "C" {
#endif

// The store's port onto the virtual target's flash, with its geometry as it is now. The same
// descriptor every call, filled afresh: take it again after powering the target on anew.
const tSoftEEPROMPort *SoftEEPROMPortVirtual(void);

#ifdef __cplusplus
}
#endif

#endif // TOLVANE_PORTS_VIRTUAL_PORT_VIRTUAL_H
