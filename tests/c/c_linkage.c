// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// A C11 program on the virtual target: every public header of the firmware modules compiles as C,
// and the store, the drivers and the console utilities link and run from C. Exits 0, or 1 with
// the first failure on standard output.
#include <stdio.h>
#include <string.h>

#include "drivers/debug.h"
#include "drivers/flash.h"
#include "drivers/gpio.h"
#include "drivers/sysctl.h"
#include "drivers/uart.h"
#include "inc/board.h"
#include "inc/hw_flash.h"
#include "inc/hw_gpio.h"
#include "inc/hw_host.h"
#include "inc/hw_memmap.h"
#include "inc/hw_sysctl.h"
#include "inc/hw_types.h"
#include "inc/hw_uart.h"
#include "inc/image_map.h"
#include "inc/version.h"
#include "ports/fmc/softeeprom_port_fmc.h"
#include "softeeprom/softeeprom.h"
#include "softeeprom/softeeprom_layout.h"
#include "utils/cmdline.h"
#include "utils/uartstdio.h"
#include "utils/ustdlib.h"

#ifdef DEBUG
void __error__(const char *pcFilename, uint32_t ulLine)
{
    printf("check failed: %s:%u\n", pcFilename, (unsigned)ulLine);
}
#endif

static int g_iCalls;

static int Cmd_count(int argc, char *argv[])
{
    g_iCalls += argc;
    return (int)ustrtoul(argv[argc - 1], 0, 0);
}

tCmdLineEntry g_sCmdTable[] = {
    {"count", Cmd_count, " : counts its words"},
    {0, 0, 0},
};

#define CHECK(expr)                                   \
    do {                                              \
        if (!(expr)) {                                \
            printf("failed: %s\n", #expr);            \
            return 1;                                 \
        }                                             \
    } while (0)

int main(void)
{
    SysCtlClockSet(SYSCTL_SYSDIV_1 | SYSCTL_USE_OSC | SYSCTL_OSC_MAIN | SYSCTL_XTAL_8MHZ);
    SysCtlPeripheralEnable(SYSCTL_PERIPH_GPIOA);
    GPIOPinTypeUART(GPIO_PORTA_BASE, GPIO_PIN_0 | GPIO_PIN_1);
    UARTStdioInit(0);
    UARTprintf("from C: %d %s\n", 42, "ok");
    CHECK(SysCtlFlashSizeGet() == BOARD_FLASH_SIZE);

    // The version the build took from the header, and the map as C reads it: on the virtual
    // target, the board's.
    CHECK(strcmp(TOLVANE_VERSION_STRING, TOLVANE_PROJECT_VERSION) == 0);
    CHECK(IMAGE_STORE_START == BOARD_STORE_START && IMAGE_FLASH_SIZE == SysCtlFlashSizeGet());
    CHECK(SoftEEPROMInit(IMAGE_STORE_REGION) == 0);
    CHECK(SoftEEPROMWrite(7, 0x1234) == 0);
    uint16_t usValue = 0;
    tBoolean bFound = 0;
    CHECK(SoftEEPROMRead(7, &usValue, &bFound) == 0 && bFound && usValue == 0x1234);
    CHECK(SoftEEPROMWrite(255, 1) == ERR_ILLEGAL_ID);
    tSoftEEPROMStatus sStatus;
    CHECK(SoftEEPROMStatusGet(&sStatus) == 0);
    CHECK(sStatus.ulPageSize == BOARD_STORE_PAGE_SIZE && sStatus.ulPageCount == 2 &&
          sStatus.ulActivePage == BOARD_STORE_START && sStatus.ulCounter == 0 &&
          sStatus.ulMostErases == 1 && sStatus.ulLiveIDs == 1 && sStatus.ulFreeSlots == 509 &&
          sStatus.ulWritesPerSwap == 509 && sStatus.ulNextEntry == BOARD_STORE_START + 12);
    CHECK(SoftEEPROMOpeningGet() == SOFTEEPROM_OPENING_FORMAT);
    CHECK(SoftEEPROMPortGet() == &g_sSoftEEPROMPortFmc && SoftEEPROMPortGet()->ulProgramSize == 4);
    uint32_t ulNext = sStatus.ulNextEntry;

    // In C on the host, HWREG reads: the entry just written, with its check byte.
    CHECK(HWREG(ulNext - 4) == (0x07000000u | ((uint32_t)SoftEEPROMCheckByte(7, 0x1234) << 16) | 0x1234));
    CHECK(HostRegRead(BOARD_STORE_START) == 0);

    // The drivers' own flash calls, beyond the store's region.
    uint32_t ulWord = 0xA5A55A5A;
    CHECK(FlashErase(BOARD_STORE_END) == 0 && FlashProgram(&ulWord, BOARD_STORE_END, 4) == 0);
    CHECK(HWREG(BOARD_STORE_END) == 0xA5A55A5A);

    char pcLine[] = "count a 0x11";
    CHECK(CmdLineProcess(pcLine) == 0x11 && g_iCalls == 3);
    char pcBad[] = "nothing";
    CHECK(CmdLineProcess(pcBad) == CMDLINE_BAD_CMD);
    return 0;
}
