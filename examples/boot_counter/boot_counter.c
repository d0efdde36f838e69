// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// boot_counter.c: the boot counter's logic, over the store, the drivers and the console.
#include "boot_counter.h"

#include <string.h>

#include "drivers/debug.h"
#include "drivers/gpio.h"
#include "drivers/sysctl.h"
#include "inc/hw_memmap.h"
#include "softeeprom/softeeprom.h"
#include "utils/uartstdio.h"
#include "utils/ustdlib.h"

#ifdef DEBUG
// With a debug build of tolvane, a failed argument check lands here, and the checking function
// carries on. It must not call the modules that check (the console checks its own arguments): it
// keeps the last report, for a debugger to read.
const char *g_pcCheckFile;
uint32_t g_ulCheckLine;

void __error__(const char *pcFilename, uint32_t ulLine)
{
    g_pcCheckFile = pcFilename;
    g_ulCheckLine = ulLine;
}
#endif

// The value of ucID, or 0 if it was never written.
static int32_t ReadOrZero(uint8_t ucID, uint16_t *pusValue)
{
    tBoolean bFound = 0;
    int32_t lStatus = SoftEEPROMRead(ucID, pusValue, &bFound);
    if (lStatus == 0 && !bFound) {
        *pusValue = 0;
    }
    return lStatus;
}

static int32_t Report(int32_t lStatus, const char *pcWhat)
{
    if (lStatus != 0) {
        UARTprintf("store error 0x%04x while %s\n", (uint32_t)lStatus, pcWhat);
    }
    return lStatus;
}

void BootConsoleOpen(void)
{
    SysCtlClockSet(SYSCTL_SYSDIV_1 | SYSCTL_USE_OSC | SYSCTL_OSC_MAIN | SYSCTL_XTAL_8MHZ);
    SysCtlPeripheralEnable(SYSCTL_PERIPH_GPIOA);
    GPIOPinTypeUART(GPIO_PORTA_BASE, GPIO_PIN_0 | GPIO_PIN_1);
    UARTStdioInit(0);
}

int32_t BootCount(uint32_t ulStart, uint32_t ulEnd, uint32_t ulPageSize)
{
    uint16_t usCount = 0;
    uint16_t usSetting = 0;
    int32_t lStatus = SoftEEPROMInit(ulStart, ulEnd, ulPageSize);
    if (lStatus != 0) {
        return Report(lStatus, "opening");
    }
    lStatus = ReadOrZero(BOOT_ID_COUNT, &usCount);
    if (lStatus == 0) {
        lStatus = ReadOrZero(BOOT_ID_SETTING, &usSetting);
    }
    if (lStatus == 0) {
        usCount++;
        lStatus = SoftEEPROMWrite(BOOT_ID_COUNT, usCount);
    }
    if (lStatus != 0) {
        return Report(lStatus, "counting");
    }
    UARTprintf("boot %u, setting %u\n", (uint32_t)usCount, (uint32_t)usSetting);
    return 0;
}

int32_t BootCommand(char *pcLine)
{
    const char *pcEnd = 0;
    if (strncmp(pcLine, "set ", 4) == 0) {
        uint32_t ulValue = ustrtoul(pcLine + 4, &pcEnd, 0);
        if (pcEnd != pcLine + 4 && *pcEnd == '\0' && ulValue <= 0xFFFF) {
            int32_t lStatus = SoftEEPROMWrite(BOOT_ID_SETTING, (uint16_t)ulValue);
            if (lStatus == 0) {
                UARTprintf("setting %u stored\n", ulValue);
            }
            return Report(lStatus, "storing the setting");
        }
    }
    UARTprintf("usage: set N (0 to 65535)\n");
    return 0;
}
