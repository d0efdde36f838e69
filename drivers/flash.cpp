// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
//*****************************************************************************
// flash.cpp: flash controller driver. Erases 1 KB blocks and programs 32-bit words, one command at
// a time, polling the command register until the controller is done; programs a row of up to 32
// words per command through the write buffer on devices that have one. Relies on the controller
// to latch any refused access in its access-error status until the driver clears it, and to empty
// the write buffer when a buffered write completes.
//*****************************************************************************

#define ASSERT_FILE "../flash"

#include "drivers/flash.h"

#include "drivers/debug.h"
#include "inc/hw_flash.h"
#include "inc/hw_memmap.h"
#include "inc/hw_sysctl.h"
#include "inc/hw_types.h"

// Tells the controller that ulClocks system clock cycles make one microsecond; it times program
// and erase operations from this. Call once the clock is final, before the first erase or program.
void FlashUsecSet(uint32_t ulClocks)
{
    HWREG(FLASH_USECRL) = ulClocks - 1;
}

// Erases the 1 KB block at ulAddress (a multiple of FLASH_ERASE_SIZE). Waits until the erase is
// complete; returns -1 if the controller refused it, 0 otherwise.
int32_t FlashErase(uint32_t ulAddress)
{
    ASSERT(!(ulAddress & (FLASH_ERASE_SIZE - 1)));

    HWREG(FLASH_FCMISC) = FLASH_FCMISC_AMISC;
    HWREG(FLASH_FMA) = ulAddress;
    HWREG(FLASH_FMC) = FLASH_FMC_WRKEY | FLASH_FMC_ERASE;
    while (HWREG(FLASH_FMC) & FLASH_FMC_ERASE) {
    }

    return (HWREG(FLASH_FCRIS) & FLASH_FCRIS_ARIS) ? -1 : 0;
}

// Programs ulCount bytes (a multiple of 4) from pulData at ulAddress (a multiple of 4), word by
// word, or row by row through the write buffer where the device has one. Every word is attempted;
// returns -1 if the controller refused any of them, 0 otherwise. Waits for each command to
// complete. A count that is not a multiple of 4 programs only its whole words, so that nothing is
// written beyond ulAddress + ulCount.
int32_t FlashProgram(uint32_t *pulData, uint32_t ulAddress, uint32_t ulCount)
{
    ASSERT(!(ulAddress & 3));
    ASSERT(!(ulCount & 3));

    ulCount &= ~3u;

    HWREG(FLASH_FCMISC) = FLASH_FCMISC_AMISC;

    if (HWREG(SYSCTL_NVMSTAT) & SYSCTL_NVMSTAT_FWB) {
        while (ulCount) {
            // One row per command. The fill stops at the next row start: there the buffer is no
            // longer empty. At the first row start it is, so a row-aligned call fills a whole row.
            HWREG(FLASH_FMA) = ulAddress & FLASH_FWB_ROW_M;
            while (((ulAddress & FLASH_FWB_POS_M) || (HWREG(FLASH_FWBVAL) == 0)) && ulCount) {
                HWREG(FLASH_FWBN + (ulAddress & FLASH_FWB_POS_M)) = *pulData++;
                ulAddress += 4;
                ulCount -= 4;
            }
            HWREG(FLASH_FMC2) = FLASH_FMC2_WRKEY | FLASH_FMC2_WRBUF;
            while (HWREG(FLASH_FMC2) & FLASH_FMC2_WRBUF) {
            }
        }
    } else {
        while (ulCount) {
            HWREG(FLASH_FMA) = ulAddress;
            HWREG(FLASH_FMD) = *pulData++;
            HWREG(FLASH_FMC) = FLASH_FMC_WRKEY | FLASH_FMC_WRITE;
            while (HWREG(FLASH_FMC) & FLASH_FMC_WRITE) {
            }
            ulAddress += 4;
            ulCount -= 4;
        }
    }

    return (HWREG(FLASH_FCRIS) & FLASH_FCRIS_ARIS) ? -1 : 0;
}
