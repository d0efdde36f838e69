// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
//*****************************************************************************
// tolvane.cpp: the application. Brings up the clock, the UART pins and the console on UART 0,
// opens the soft EEPROM store over flash 0x4000 to 0x5000 (two 2 KB pages) and then serves one
// command line after another for ever. A store error is written to the console and halts the
// system until the next reset; the store's own opening recovers whatever was cut short.
//*****************************************************************************

#include <stdint.h>

#include "inc/hw_types.h"
#include "inc/board.h"
#include "inc/hw_memmap.h"
#include "drivers/debug.h"
#include "drivers/gpio.h"
#include "drivers/sysctl.h"
#include "softeeprom/softeeprom.h"
#include "utils/cmdline.h"
#include "utils/uartstdio.h"
#include "utils/ustdlib.h"

//*****************************************************************************
// The one line buffer: each line typed at the prompt, split in place by the command-line
// processor, whose words the handlers receive. 63 characters and the terminating NUL.
//*****************************************************************************
#define CMD_BUF_SIZE            64
static char g_cCmdBuf[CMD_BUF_SIZE];

// A handler's result after it has explained an argument error itself; main adds nothing.
#define ERROR_UNHANDLED         (-3)

[[noreturn]] void OutputErrorAndQuit(uint32_t ulError);
int Cmd_help(int argc, char *argv[]);
int Cmd_read(int argc, char *argv[]);
int Cmd_write(int argc, char *argv[]);
int Cmd_clear(int argc, char *argv[]);
int Cmd_dump(int argc, char *argv[]);

//*****************************************************************************
// The commands, in the order help lists them. The help texts follow the command word directly,
// so their leading spaces line up the colons.
//*****************************************************************************
tCmdLineEntry g_sCmdTable[] = {
    {"help", Cmd_help, " : Display list of commands"},
    {"h", Cmd_help, "    : alias for help"},
    {"?", Cmd_help, "    : alias for help"},
    {"w", Cmd_write, "    : Write soft EEPROM - Usage: w <ID> <Value>"},
    {"r", Cmd_read, "    : Read soft EEPROM  - Usage: r <ID>"},
    {"c", Cmd_clear, "    : Clear soft EEPROM - Usage: c"},
    {"d", Cmd_dump, "    : Dump soft EEPROM  - Usage: d"},
    {0, 0, 0},
};

#ifdef DEBUG
// A failed argument check lands here and the checking function carries on.
void __error__([[maybe_unused]] const char *pcFilename, [[maybe_unused]] uint32_t ulLine)
{
}
#endif

//*****************************************************************************
// Writes the text of store error ulError (its low 15 bits pick the text, bit 15 adds the swap
// line) and halts. Called right after the caller's own lead-in; never returns.
//*****************************************************************************
void OutputErrorAndQuit(uint32_t ulError)
{
    switch (ulError & 0x7FFF) {
    case ERR_NOT_INIT:
        UARTprintf("\r\nERROR: Soft EEPROM not initialized!");
        break;
    case ERR_ILLEGAL_ID:
        UARTprintf("\r\nERROR: Illegal ID used!");
        break;
    case ERR_PG_ERASE:
        UARTprintf("\r\nERROR: Soft EEPROM page erase error!");
        break;
    case ERR_PG_WRITE:
        UARTprintf("\r\nERROR: Soft EEPROM page write error!");
        break;
    case ERR_ACTIVE_PG_CNT:
        UARTprintf("\r\nERROR: Active soft EEPROM page count error!");
        break;
    case ERR_RANGE:
        UARTprintf("\r\nERROR: Soft EEPROM specified out of range!");
        break;
    case ERR_AVAIL_ENTRY:
        UARTprintf("\r\nERROR: Next available entry error!");
        break;
    case ERR_TWO_ACTIVE_NO_FULL:
        UARTprintf("\r\nERROR: Two active pages found but not full!");
        break;
    default:
        UARTprintf("\r\nERROR: Unidentified Error");
        break;
    }

    if (ulError & ERR_SWAP) {
        UARTprintf("\r\nOccurred during the swap operation.");
    }

    // Halted until the next reset. The empty asm statement keeps the compiler from treating this
    // loop, which has no other effect, as one it may assume to finish.
    for (;;) {
        __asm__ volatile("");
    }
}

//*****************************************************************************
// Halts on a store error: writes the lead-in of the operation that failed (it begins with CR and
// has no line end, as the error's text begins with one), then the error's text, and stops in
// OutputErrorAndQuit. Returns only for a status of 0.
//*****************************************************************************
static void QuitOnStoreError(int32_t lEEPROMRetStatus, const char *pcLeadIn)
{
    if (lEEPROMRetStatus != 0) {
        UARTprintf(pcLeadIn);
        OutputErrorAndQuit((uint32_t)lEEPROMRetStatus);
    }
}

//*****************************************************************************
// Writes the value line of one ID: the value in hexadecimal and decimal, and whether the store
// holds the ID at all.
//*****************************************************************************
static void PrintValue(uint8_t ucID, uint16_t usData, tBoolean bFound)
{
    UARTprintf("ID %d: 0x%04X (%d) %s\n", ucID, usData, usData,
               bFound ? "" : "- The variable with this ID has not been initialized.");
}

//*****************************************************************************
// help, h, ?: lists the commands in table order. Returns 0.
//*****************************************************************************
int Cmd_help([[maybe_unused]] int argc, [[maybe_unused]] char *argv[])
{
    tCmdLineEntry *pEntry;

    UARTprintf("\n------------------------------------------------------\n");
    UARTprintf("This application allows you to read, write, clear,\n");
    UARTprintf("and dump the soft EEPROM.  IDs 0-15 are supported.\n");
    UARTprintf("\nAvailable commands\n");
    UARTprintf("------------------\n");

    for (pEntry = &g_sCmdTable[0]; pEntry->pcCmd; pEntry++) {
        UARTprintf("%s%s\n", pEntry->pcCmd, pEntry->pcHelp);
    }

    return 0;
}

//*****************************************************************************
// r <ID>: writes the value line of one ID. The number is cut to 8 bits before the range test.
// Returns 0, or ERROR_UNHANDLED for a missing or out-of-range ID; halts on a store error.
//*****************************************************************************
int Cmd_read(int argc, char *argv[])
{
    uint8_t ucID;
    uint16_t usData;
    tBoolean bFound;
    int32_t lEEPROMRetStatus;

    if (argc < 2) {
        UARTprintf("The read command requires an argument.\n");
        UARTprintf("Type help for usage details.\n");
        return ERROR_UNHANDLED;
    }

    ucID = (uint8_t)ustrtoul(argv[1], 0, 0);
    if (ucID > 15) {
        UARTprintf("Only IDs 0-15 are supported by this example.\n");
        return ERROR_UNHANDLED;
    }

    lEEPROMRetStatus = SoftEEPROMRead(ucID, &usData, &bFound);
    QuitOnStoreError(lEEPROMRetStatus, "\rAn error occurred during a soft EEPROM read operation");

    PrintValue(ucID, usData, bFound);
    return 0;
}

//*****************************************************************************
// w <ID> <Value>: stores the low 16 bits of the value; the ID is cut to 8 bits before the range
// test, and the value is not parsed when the ID is refused. Returns 0, or ERROR_UNHANDLED for
// missing arguments or an out-of-range ID; halts on a store error.
//*****************************************************************************
int Cmd_write(int argc, char *argv[])
{
    uint8_t ucID;
    uint16_t usData;
    int32_t lEEPROMRetStatus;

    if (argc < 3) {
        UARTprintf("The write command requires two arguments.\n");
        UARTprintf("Type help for usage details.\n");
        return ERROR_UNHANDLED;
    }

    ucID = (uint8_t)ustrtoul(argv[1], 0, 0);
    if (ucID > 15) {
        UARTprintf("Only IDs 0-15 are supported by this example.\n");
        return ERROR_UNHANDLED;
    }

    usData = (uint16_t)ustrtoul(argv[2], 0, 0);

    lEEPROMRetStatus = SoftEEPROMWrite(ucID, usData);
    QuitOnStoreError(lEEPROMRetStatus, "\rAn error occurred during a soft EEPROM write operation");

    return 0;
}

//*****************************************************************************
// c: forgets every value, without a question. Returns 0; halts on a store error.
//*****************************************************************************
int Cmd_clear([[maybe_unused]] int argc, [[maybe_unused]] char *argv[])
{
    int32_t lEEPROMRetStatus;

    lEEPROMRetStatus = SoftEEPROMClear();
    QuitOnStoreError(lEEPROMRetStatus, "\rAn error occurred during a soft EEPROM clear operation");

    return 0;
}

//*****************************************************************************
// d: writes the value line of IDs 0 to 15, written or not. Returns 0; halts on a store error.
//*****************************************************************************
int Cmd_dump([[maybe_unused]] int argc, [[maybe_unused]] char *argv[])
{
    uint8_t ucID;
    uint16_t usData;
    tBoolean bFound;
    int32_t lEEPROMRetStatus;

    for (ucID = 0; ucID <= 15; ucID++) {
        lEEPROMRetStatus = SoftEEPROMRead(ucID, &usData, &bFound);
        QuitOnStoreError(lEEPROMRetStatus, "\rAn error occurred during a soft EEPROM readoperation");
        PrintValue(ucID, usData, bFound);
    }

    return 0;
}

//*****************************************************************************
// The entry point, called once by the reset handler. Never returns: it serves the prompt for
// ever, or halts in OutputErrorAndQuit.
//*****************************************************************************
int main(void)
{
    int32_t lEEPROMRetStatus;
    int32_t iCmdRedStatus;

    // The 8 MHz main oscillator, undivided, without the PLL. (A build that times the store at the
    // part's top speed, make profile's, runs from the PLL's 200 MHz divided by 4 instead.)
#ifdef TOLVANE_PROFILE_PLL_50MHZ
    SysCtlClockSet(SYSCTL_SYSDIV_4 | SYSCTL_USE_PLL | SYSCTL_OSC_MAIN | SYSCTL_XTAL_8MHZ);
#else
    SysCtlClockSet(SYSCTL_SYSDIV_1 | SYSCTL_USE_OSC | SYSCTL_OSC_MAIN | SYSCTL_XTAL_8MHZ);
#endif

    // Pins 0 and 1 of port A are UART 0's receive and transmit lines.
    SysCtlPeripheralEnable(SYSCTL_PERIPH_GPIOA);
    GPIOPinTypeUART(GPIO_PORTA_BASE, GPIO_PIN_0 | GPIO_PIN_1);

    // The console comes first, so that a store that fails to open can say so.
    UARTStdioInit(0);

    lEEPROMRetStatus = SoftEEPROMInit(BOARD_STORE_START, BOARD_STORE_END, BOARD_STORE_PAGE_SIZE);
    QuitOnStoreError(lEEPROMRetStatus, "\rAn error occurred during Soft EEPROM initialization!");

    UARTprintf("\n\nSoft EEPROM Example Program\n");
    UARTprintf("Type 'help' for help.\n");

    for (;;) {
        UARTprintf("\n> ");

        UARTgets(g_cCmdBuf, CMD_BUF_SIZE);

        iCmdRedStatus = CmdLineProcess(g_cCmdBuf);
        if (iCmdRedStatus == CMDLINE_BAD_CMD) {
            UARTprintf("Bad command!\n");
        } else if (iCmdRedStatus == CMDLINE_TOO_MANY_ARGS) {
            UARTprintf("Too many arguments for command processor!\n");
        }
#ifdef TOLVANE_PROFILE_PREPARE
        // make profile's build that prepares: the time between two lines erases one block of the
        // page the next swap moves into, as a firmware's idle loop would.
        SoftEEPROMPrepare(0);
#endif
    }
}
