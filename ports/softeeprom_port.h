// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
//*****************************************************************************
// softeeprom_port.h: what the store needs of a flash, and how a port gives it.
//
// The store reaches flash only through a port: erase one erase block, program a run of whole
// program units, and read (memory-mapped, or through a call), with the flash's geometry: the erase
// block, the program unit, the value an erased byte reads, and whether a unit may be programmed
// more than once between erases. The geometry picks the store's format (softeeprom.h, FORMATS):
// program units of 1, 2 or 4 bytes keep 32-bit entries; units of 8, 16 or 32 bytes hold one entry
// each, and on flash whose units may be programmed only once (ECC flash) the store never programs
// a unit twice.
//
// The store takes its port through SoftEEPROMPortSet (softeeprom/softeeprom.h). Each part's port
// lies in a folder of its own beside this header: fmc/ this part's flash controller, which the
// store starts on.
//
// A port is one descriptor and its calls:
//
//     static const tSoftEEPROMPort g_sMyPort = {
//         .ulEraseSize = 2048, .ulProgramSize = 8, .ucErasedByte = 0xFF, .bProgramOnce = 1,
//         .pfnErase = MyErase, .pfnProgram = MyProgram, .pfnRead = MyRead,  // or 0: mapped
//         .pfnOpen = 0,
//     };
//     SoftEEPROMPortSet(&g_sMyPort);
//     SoftEEPROMInit(0x0803E000, 0x08040000, 4096);
//*****************************************************************************

#ifndef TOLVANE_PORTS_SOFTEEPROM_PORT_H
#define TOLVANE_PORTS_SOFTEEPROM_PORT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

//*****************************************************************************
// A flash, as the store sees it. Addresses are the flash's own (the bus addresses of mapped
// flash); every address the store passes is aligned to what the call needs.
//*****************************************************************************
typedef struct tSoftEEPROMPort {
    // Bytes of one erase block: a power of two from 256 to 256 KB. A page of the store is a whole
    // number of them, and the region starts and ends on them.
    uint32_t ulEraseSize;
    // Bytes of one program unit: 1, 2, 4, 8, 16 or 32. Every program covers whole units.
    uint32_t ulProgramSize;
    // What every byte reads after an erase (0xFF on most NOR flash, 0x00 on some).
    uint8_t ucErasedByte;
    // 1 if a unit may be programmed only once between erases, as on flash with ECC (units of 8
    // bytes or more); 0 if a program may follow another, moving bits only away from their erased
    // value.
    uint8_t bProgramOnce;
    // Erases the block at ulAddr (a multiple of ulEraseSize). Returns 0, or -1 on failure. Waits
    // until the erase is done.
    int32_t (*pfnErase)(uint32_t ulAddr);
    // Programs ulBytes (whole units) from pucData at ulAddr (a multiple of ulProgramSize). Returns
    // 0, or -1 if the flash refused any unit. Waits until the program is done.
    int32_t (*pfnProgram)(const uint8_t *pucData, uint32_t ulAddr, uint32_t ulBytes);
    // Reads ulBytes (whole units, or 4 at a 4-byte boundary) at ulAddr into pucData. Returns 0, or
    // -1 if the flash reported an uncorrectable error, which the store takes as a unit that holds
    // nothing it wrote. 0 (no call): the flash is mapped and read as memory.
    int32_t (*pfnRead)(uint32_t ulAddr, uint8_t *pucData, uint32_t ulBytes);
    // Called by SoftEEPROMInit once the region has passed the store's own rules, before any flash
    // access: returns -1 if the region ulStart to ulEnd (exclusive, as given) is not in this flash
    // (SoftEEPROMInit then returns ERR_RANGE), else readies the flash (this part's port sets the
    // controller's timing from the system clock) and returns 0. 0 (no call): every region is.
    int32_t (*pfnOpen)(uint32_t ulStart, uint32_t ulEnd);
} tSoftEEPROMPort;

#ifdef __cplusplus
}
#endif

#endif // TOLVANE_PORTS_SOFTEEPROM_PORT_H
