// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
//*****************************************************************************
// hw_flash.h: flash controller registers, as offsets from FLASH_CTRL_BASE and absolute, and
// their fields. FLASH_USECRL lies in the system control block; its offset is from SYSCTL_BASE.
//*****************************************************************************

#ifndef TOLVANE_INC_HW_FLASH_H
#define TOLVANE_INC_HW_FLASH_H

#include "inc/hw_memmap.h"

//*****************************************************************************
// Register offsets: from FLASH_CTRL_BASE, but FLASH_O_USECRL from SYSCTL_BASE
//*****************************************************************************
#define FLASH_O_FMA             0x00000000  // address of the next command
#define FLASH_O_FMD             0x00000004  // word to program
#define FLASH_O_FMC             0x00000008  // command
#define FLASH_O_FCRIS           0x0000000C  // raw status
#define FLASH_O_FCMISC          0x00000014  // status clear
#define FLASH_O_FMC2            0x00000020  // write-buffer command
#define FLASH_O_FWBVAL          0x00000030  // write-buffer valid bits
#define FLASH_O_FWBN            0x00000100  // write buffer, 32 words to offset 0x17C
#define FLASH_O_USECRL          0x00000140  // microsecond reload (system control block)

//*****************************************************************************
// Registers, absolute: the block's base and the offset
//*****************************************************************************
#define FLASH_FMA               (FLASH_CTRL_BASE + FLASH_O_FMA)
#define FLASH_FMD               (FLASH_CTRL_BASE + FLASH_O_FMD)
#define FLASH_FMC               (FLASH_CTRL_BASE + FLASH_O_FMC)
#define FLASH_FCRIS             (FLASH_CTRL_BASE + FLASH_O_FCRIS)
#define FLASH_FCMISC            (FLASH_CTRL_BASE + FLASH_O_FCMISC)
#define FLASH_FMC2              (FLASH_CTRL_BASE + FLASH_O_FMC2)
#define FLASH_FWBVAL            (FLASH_CTRL_BASE + FLASH_O_FWBVAL)
#define FLASH_FWBN              (FLASH_CTRL_BASE + FLASH_O_FWBN)
#define FLASH_USECRL            (SYSCTL_BASE + FLASH_O_USECRL)

//*****************************************************************************
// Sizes
//*****************************************************************************
#define FLASH_ERASE_SIZE        0x00000400  // one erase block: 1 KB
#define FLASH_PROGRAM_SIZE      4           // one program unit: a 32-bit word
#define FLASH_FWB_WORDS         32          // words in the write buffer, and in one row
#define FLASH_FWB_ROW_SIZE      (FLASH_FWB_WORDS * 4)  // bytes in one row: 128
#define FLASH_FWB_ROW_M         0xFFFFFF80  // the row base of an address
#define FLASH_FWB_POS_M         0x0000007C  // the byte position of a word in its row

#ifdef __cplusplus
static_assert(FLASH_FWB_ROW_M == ~(FLASH_FWB_ROW_SIZE - 1u) &&
                  FLASH_FWB_POS_M == (FLASH_FWB_ROW_SIZE - 4),
              "the masks of a row match its size");
static_assert(FLASH_ERASE_SIZE % FLASH_FWB_ROW_SIZE == 0, "an erase block is whole rows");
#endif

//*****************************************************************************
// FLASH_FMC: command. The key must be in bits 31:16 for a command to start; a command bit
// reads 1 while its command runs.
//*****************************************************************************
#define FLASH_FMC_WRKEY_M       0xFFFF0000  // write key
#define FLASH_FMC_WRKEY_S       16
#define FLASH_FMC_WRKEY         0xA4420000  // the write key, in place
#define FLASH_FMC_ERASE         0x00000002  // erase the 1 KB block at FMA
#define FLASH_FMC_WRITE         0x00000001  // program FMD into the word at FMA

//*****************************************************************************
// FLASH_FCRIS: raw status (read only)
//*****************************************************************************
#define FLASH_FCRIS_ARIS        0x00000001  // an access was refused; stays set until cleared

//*****************************************************************************
// FLASH_FCMISC: status clear (write 1 to clear)
//*****************************************************************************
#define FLASH_FCMISC_AMISC      0x00000001  // clear the access-error status

//*****************************************************************************
// FLASH_FMC2: write-buffer command, keyed like FLASH_FMC
//*****************************************************************************
#define FLASH_FMC2_WRKEY        0xA4420000  // the write key, in place (same as FLASH_FMC_WRKEY)
#define FLASH_FMC2_WRBUF        0x00000001  // program the valid buffer words into the row at FMA

//*****************************************************************************
// FLASH_FWBVAL: one valid bit per buffer word; set when the word is written, cleared when a
// buffered write completes
//*****************************************************************************
#define FLASH_FWBVAL_FWB_M      0xFFFFFFFF  // valid bits, bit n for buffer word n

//*****************************************************************************
// FLASH_USECRL: system clock cycles per microsecond, minus one
//*****************************************************************************
#define FLASH_USECRL_M          0x000000FF  // reload value
#define FLASH_USECRL_S          0

#endif // TOLVANE_INC_HW_FLASH_H
