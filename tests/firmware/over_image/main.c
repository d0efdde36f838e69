// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// Opens the store over the last block of its own image, over a block inside it and just above
// it, writing each result, then erases the image's second block: the store must refuse both
// regions over the image with ERR_RANGE, touching nothing, and tolvane-emu must stop the erase.
// A constant table of 8 KB keeps the image beyond 0x2000.
#include <stdint.h>

#include "drivers/flash.h"
#include "drivers/gpio.h"
#include "drivers/sysctl.h"
#include "inc/hw_memmap.h"
#include "softeeprom/softeeprom.h"
#include "utils/uartstdio.h"

extern const uint8_t _vImageEnd[];

static const uint8_t g_pucTable[8192] = {1, 2, 3};

int main(void)
{
    uint32_t ulEnd = (uint32_t)(uintptr_t)_vImageEnd;
    uint32_t ulLast = (ulEnd - 1) & ~0xFFFu;

    SysCtlClockSet(SYSCTL_SYSDIV_1 | SYSCTL_USE_OSC | SYSCTL_OSC_MAIN | SYSCTL_XTAL_8MHZ);
    SysCtlPeripheralEnable(SYSCTL_PERIPH_GPIOA);
    GPIOPinTypeUART(GPIO_PORTA_BASE, GPIO_PIN_0 | GPIO_PIN_1);
    UARTStdioInit(0);

    UARTprintf("image beyond 0x2000: %d\n", (int)(ulEnd > 0x2000 && g_pucTable[ulEnd % 8192] != 7));
    UARTprintf("over 0x1000-0x2000: %d\n", (int)SoftEEPROMInit(0x1000, 0x2000, 1024));
    UARTprintf("over its last block: %d\n", (int)SoftEEPROMInit(ulLast, ulLast + 0x2000, 1024));
    UARTprintf("above it: %d\n", (int)SoftEEPROMInit(ulLast + 0x1000, ulLast + 0x3000, 1024));
    UARTprintf("erasing 0x1000\n");
    FlashErase(0x1000);
    UARTprintf("erased\n");
    for (;;) {
    }
}
