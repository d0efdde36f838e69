// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// Formats a blank region at 0x4000-0x5000, writes ID 0 with 1 to 511 and reads the second page's
// counter, ID 0's last two entries and the first page's used marker back through HWREG.
#include <cstdio>

#include "drivers/debug.h"
#include "inc/hw_types.h"
#include "softeeprom/softeeprom.h"

#ifdef DEBUG
void __error__(const char *pcFilename, uint32_t ulLine)
{
    std::printf("check failed: %s:%u\n", pcFilename, (unsigned)ulLine);
}
#endif

int main()
{
    if (SoftEEPROMInit(0x4000, 0x5000, 2048) != 0) {
        std::printf("opening failed\n");
        return 1;
    }
    for (uint16_t usValue = 1; usValue <= 511; usValue++) {
        if (SoftEEPROMWrite(0, usValue) != 0) {
            std::printf("write %u failed\n", usValue);
            return 1;
        }
    }
    const uint32_t ulCounter = HWREG(0x4800), ulCopy = HWREG(0x4808), ulEntry = HWREG(0x480C);
    const uint32_t ulMarker = HWREG(0x4004);
    std::printf("0x4800 %08X 0x4808 %08X 0x480C %08X 0x4004 %08X\n", (unsigned)ulCounter, (unsigned)ulCopy,
                (unsigned)ulEntry, (unsigned)ulMarker);
    // ID 0 = 510 and 511, each with its check byte in bits 23:16, as the store's header names them.
    const uint32_t ulWantCopy = SoftEEPROMEntryMake(0, 510);
    const uint32_t ulWantEntry = SoftEEPROMEntryMake(0, 511);
    return (ulCounter == 1 && ulCopy == ulWantCopy && ulEntry == ulWantEntry && ulMarker == 0) ? 0 : 1;
}
