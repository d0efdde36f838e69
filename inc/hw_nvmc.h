// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
//*****************************************************************************
// hw_nvmc.h: the non-volatile memory controller (NVMC) of the nRF51/nRF52 classes, and the words
// of the factory information (FICR) that give its flash's geometry: what the store's port for
// those parts (ports/nvmc/) relies on, and nothing more.
//
// The flash is mapped from address 0 and read as memory. With CONFIG set to WEN, a word written
// to a flash address is programmed into it: bits only clear, as an AND of the old word and the
// new. With CONFIG set to EEN, a page address written to ERASEPAGE erases that page to
// 0xFFFFFFFF. READY reads 1 while no operation runs. A write to flash while CONFIG is REN is
// ignored.
//*****************************************************************************

#ifndef TOLVANE_INC_HW_NVMC_H
#define TOLVANE_INC_HW_NVMC_H

//*****************************************************************************
// The blocks
//*****************************************************************************
#define NVMC_BASE               0x4001E000
#define FICR_BASE               0x10000000

//*****************************************************************************
// NVMC registers, as offsets from NVMC_BASE and absolute
//*****************************************************************************
#define NVMC_O_READY            0x00000400  // 1: no operation runs
#define NVMC_O_CONFIG           0x00000504  // what a write may do: read only, program, erase
#define NVMC_O_ERASEPAGE        0x00000508  // the address of the page to erase

#define NVMC_READY              (NVMC_BASE + NVMC_O_READY)
#define NVMC_CONFIG             (NVMC_BASE + NVMC_O_CONFIG)
#define NVMC_ERASEPAGE          (NVMC_BASE + NVMC_O_ERASEPAGE)

#define NVMC_READY_READY        0x00000001  // no operation runs
#define NVMC_CONFIG_REN         0x00000000  // read only: writes to flash are ignored
#define NVMC_CONFIG_WEN         0x00000001  // a word written to flash is programmed
#define NVMC_CONFIG_EEN         0x00000002  // ERASEPAGE erases

//*****************************************************************************
// FICR words, as offsets from FICR_BASE and absolute
//*****************************************************************************
#define FICR_O_CODEPAGESIZE     0x00000010  // bytes of one flash page, the erase block
#define FICR_O_CODESIZE         0x00000014  // pages of flash

#define FICR_CODEPAGESIZE       (FICR_BASE + FICR_O_CODEPAGESIZE)
#define FICR_CODESIZE           (FICR_BASE + FICR_O_CODESIZE)

// The FICR window as the port reads it: the two words above lie in its first page.
#define FICR_SIZE               0x00000100

#endif // TOLVANE_INC_HW_NVMC_H
