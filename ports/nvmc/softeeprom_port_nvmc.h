// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
//*****************************************************************************
// softeeprom_port_nvmc.h: the store's port onto the NVMC of the nRF51 and nRF52 classes
// (inc/hw_nvmc.h).
//
// Erase blocks of the part's page size, read from the factory information (1 KB on the nRF51
// class, 4 KB on the nRF52 class), 32-bit program units that may be programmed again (bits only
// clear), erased to 0xFF, read as mapped memory. A store built with run-time ports takes it
// before it opens:
//
//     SoftEEPROMPortSet(SoftEEPROMPortNvmc());
//     SoftEEPROMInit(0x3E000, 0x40000, SoftEEPROMPortNvmc()->ulEraseSize);
//*****************************************************************************

#ifndef TOLVANE_PORTS_NVMC_SOFTEEPROM_PORT_NVMC_H
#define TOLVANE_PORTS_NVMC_SOFTEEPROM_PORT_NVMC_H

#include "ports/softeeprom_port.h"

#ifdef __cplusplus
extern "C" {
#endif

// The port, its erase block read from FICR CODEPAGESIZE afresh at each call (one descriptor).
const tSoftEEPROMPort *SoftEEPROMPortNvmc(void);

#ifdef __cplusplus
}
#endif

#endif // TOLVANE_PORTS_NVMC_SOFTEEPROM_PORT_NVMC_H
