// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
//*****************************************************************************
// uartstdio.cpp: console input, raw output and the formatter, over the UART driver.
//
// Everything is polled through UARTCharPut and UARTCharGet; the UART's FIFOs are the only
// buffering. The selected port's base address is the only state kept between calls, apart from
// the one bit that pairs a line-ending CR with the LF that may follow it.
//*****************************************************************************

#include "utils/uartstdio.h"

#include <stdarg.h>

#include "drivers/sysctl.h"
#include "drivers/uart.h"
#include "inc/hw_memmap.h"
#include "inc/hw_types.h"

#define ASSERT_FILE "../uartstdio"
#include "drivers/debug.h"

// The selected UART; 0 until UARTStdioInit has found one.
static uint32_t g_ulBase = 0;

// The UARTs by port number.
static const uint32_t g_ulUARTBase[3] = {UART0_BASE, UART1_BASE, UART2_BASE};
static const uint32_t g_ulUARTPeriph[3] = {SYSCTL_PERIPH_UART0, SYSCTL_PERIPH_UART1,
                                           SYSCTL_PERIPH_UART2};

// Digit value d is character d, for both bases.
static const char *const g_pcHex = "0123456789abcdef";

void UARTStdioInit(uint32_t ulPortNum)
{
    ASSERT(ulPortNum < 3);

    // There is no such port to look up; selecting nothing is the only safe way on.
    if (ulPortNum >= 3) {
        return;
    }

    if (!SysCtlPeripheralPresent(g_ulUARTPeriph[ulPortNum])) {
        return;
    }

    g_ulBase = g_ulUARTBase[ulPortNum];
    SysCtlPeripheralEnable(g_ulUARTPeriph[ulPortNum]);
    UARTConfigSetExpClk(g_ulBase, SysCtlClockGet(), 115200,
                        UART_CONFIG_WLEN_8 | UART_CONFIG_STOP_ONE | UART_CONFIG_PAR_NONE);
    UARTEnable(g_ulBase);
}

int UARTwrite(const char *pcBuf, uint32_t ulLen)
{
    uint32_t ulIdx;

    ASSERT(g_ulBase != 0);
    ASSERT(pcBuf != nullptr);

    for (ulIdx = 0; ulIdx < ulLen; ulIdx++) {
        if (pcBuf[ulIdx] == '\n') {
            UARTCharPut(g_ulBase, '\r');
        }
        UARTCharPut(g_ulBase, static_cast<uint8_t>(pcBuf[ulIdx]));
    }

    return static_cast<int>(ulLen);
}

int UARTgets(char *pcBuf, uint32_t ulLen)
{
    // Set by a line ended with CR; cleared only by the next LF, which is then skipped.
    static tBoolean bLastWasCR = 0;
    uint32_t ulCount = 0;
    char cChar;

    ASSERT(pcBuf != nullptr);
    ASSERT(ulLen != 0);
    ASSERT(g_ulBase != 0);

    // Without room even for the NUL, nothing may be stored; read nothing either.
    if (ulLen == 0) {
        return 0;
    }

    for (;;) {
        // The receive error bits above the character are dropped.
        cChar = static_cast<char>(UARTCharGet(g_ulBase) & 0xFF);

        if (cChar == '\b') {
            if (ulCount != 0) {
                UARTwrite("\b \b", 3);
                ulCount--;
            }
            continue;
        }

        if ((cChar == '\n') && bLastWasCR) {
            bLastWasCR = 0;
            continue;
        }

        if ((cChar == '\r') || (cChar == '\n') || (cChar == 0x1b)) {
            if (cChar == '\r') {
                bLastWasCR = 1;
            }
            break;
        }

        if (ulCount < (ulLen - 1)) {
            pcBuf[ulCount] = cChar;
            UARTCharPut(g_ulBase, static_cast<uint8_t>(cChar));
            ulCount++;
        }
    }

    pcBuf[ulCount] = '\0';
    UARTwrite("\r\n", 2);

    return static_cast<int>(ulCount);
}

void UARTprintf(const char *pcString, ...)
{
    uint32_t ulIdx, ulValue, ulPos, ulCount, ulBase, ulNeg, ulDigits, ulRoom;
    const char *pcStr;
    char pcBuf[16], cFill, cChar;
    va_list vaArgP;

    ASSERT(pcString != nullptr);

    va_start(vaArgP, pcString);

    while (*pcString != '\0') {
        // The literal run up to the next conversion, in one write.
        for (ulIdx = 0; (pcString[ulIdx] != '%') && (pcString[ulIdx] != '\0'); ulIdx++) {
        }
        if (ulIdx != 0) {
            UARTwrite(pcString, ulIdx);
            pcString += ulIdx;
        }
        if (*pcString == '\0') {
            break;
        }

        pcString++;
        ulCount = 0;
        cFill = ' ';

        // Width digits; only a 0 before any other digit selects zero fill.
        while ((*pcString >= '0') && (*pcString <= '9')) {
            if ((*pcString == '0') && (ulCount == 0)) {
                cFill = '0';
            }
            ulCount = (ulCount * 10) + static_cast<uint32_t>(*pcString - '0');
            pcString++;
        }

        cChar = *pcString;
        if (cChar == '\0') {
            // A format ending inside a conversion: report it and stop at the end of the format.
            UARTwrite("ERROR", 5);
            break;
        }
        pcString++;

        switch (cChar) {
        case '%':
            UARTwrite("%", 1);
            continue;

        case 'c': {
            char cByte = static_cast<char>(va_arg(vaArgP, int) & 0xFF);
            UARTwrite(&cByte, 1);
            continue;
        }

        case 's':
            pcStr = va_arg(vaArgP, const char *);
            for (ulIdx = 0; pcStr[ulIdx] != '\0'; ulIdx++) {
            }
            UARTwrite(pcStr, ulIdx);
            // Strings are filled on the right, with spaces only.
            for (; ulIdx < ulCount; ulIdx++) {
                UARTwrite(" ", 1);
            }
            continue;

        case 'd':
            ulValue = static_cast<uint32_t>(va_arg(vaArgP, int));
            ulBase = 10;
            ulNeg = 0;
            if (static_cast<int32_t>(ulValue) < 0) {
                // Two's-complement negation, so the most negative value keeps its magnitude.
                ulValue = 0 - ulValue;
                ulNeg = 1;
            }
            break;

        case 'u':
            ulValue = va_arg(vaArgP, uint32_t);
            ulBase = 10;
            ulNeg = 0;
            break;

        case 'x':
        case 'X':
        case 'p':
            ulValue = va_arg(vaArgP, uint32_t);
            ulBase = 16;
            ulNeg = 0;
            break;

        default:
            UARTwrite("ERROR", 5);
            continue;
        }

        // A numeric field: fill, sign and digits, assembled in pcBuf and sent in one write.
        // Find the leading power of the base; each digit beyond the first uses up one width
        // position. ulCount may wrap below zero, which leaves the field without fill.
        ulDigits = 1;
        for (ulIdx = 1; ((ulIdx * ulBase) <= ulValue) && (((ulIdx * ulBase) / ulBase) == ulIdx);
             ulIdx *= ulBase) {
            ulCount--;
            ulDigits++;
        }

        ulPos = 0;
        if (ulNeg) {
            ulCount--;
            if (cFill == '0') {
                // The sign goes before the zeros.
                pcBuf[ulPos++] = '-';
                ulNeg = 0;
            }
        }

        // Fill only for a count of 1 to 14 characters, and never past the end of pcBuf: a field
        // wider than 16 is cut to 16 characters.
        if ((ulCount > 1) && (ulCount < 16)) {
            ulRoom = sizeof(pcBuf) - ulPos - ulDigits - ulNeg;
            for (ulCount--; (ulCount != 0) && (ulRoom != 0); ulCount--, ulRoom--) {
                pcBuf[ulPos++] = cFill;
            }
        }

        if (ulNeg) {
            pcBuf[ulPos++] = '-';
        }

        for (; ulIdx != 0; ulIdx /= ulBase) {
            pcBuf[ulPos++] = g_pcHex[(ulValue / ulIdx) % ulBase];
        }

        UARTwrite(pcBuf, ulPos);
    }

    va_end(vaArgP);
}
