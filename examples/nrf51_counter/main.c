// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// main.c: a boot counter for the nRF51 class, on the store over the NVMC port. Each boot adds one
// to a count kept in the store, then steps a setting COUNTER_WRITES times, so that a few boots
// fill pages and swap; it prints what it found and where the store stands (the active page and
// its counter, which each swap raises by one), and waits for the next reset. A store error is printed and halts the part until the next reset.
#include <stdint.h>

#include "inc/hw_nrf_uart.h"
#include "inc/hw_types.h"
#include "ports/nvmc/softeeprom_port_nvmc.h"
#include "softeeprom/softeeprom.h"

// The store's IDs, and the settings each boot writes.
#define COUNTER_ID_COUNT        0
#define COUNTER_ID_SETTING      1
#define COUNTER_WRITES          120

// The pin UART 0 sends on.
#define COUNTER_TXD_PIN         24

static void ConsoleOpen(void)
{
    HWREG(NRF_UART0_BASE + NRF_UART_O_PSELTXD) = COUNTER_TXD_PIN;
    HWREG(NRF_UART0_BASE + NRF_UART_O_BAUDRATE) = NRF_UART_BAUD_115200;
    HWREG(NRF_UART0_BASE + NRF_UART_O_ENABLE) = NRF_UART_ENABLE_ENABLED;
    HWREG(NRF_UART0_BASE + NRF_UART_O_STARTTX) = NRF_UART_TASK_TRIGGER;
}

static void PutChar(char cChar)
{
    HWREG(NRF_UART0_BASE + NRF_UART_O_TXDRDY) = 0;
    HWREG(NRF_UART0_BASE + NRF_UART_O_TXD) = (uint8_t)cChar;
    while (HWREG(NRF_UART0_BASE + NRF_UART_O_TXDRDY) == 0) {
    }
}

static void PutString(const char *pcText)
{
    while (*pcText) {
        if (*pcText == '\n') {
            PutChar('\r');
        }
        PutChar(*pcText++);
    }
}

// ulValue in decimal, or in hexadecimal with eight digits after "0x".
static void PutNumber(uint32_t ulValue, uint32_t bHex)
{
    char pcDigits[11];
    uint32_t ulBase = bHex ? 16 : 10;
    uint32_t ulCount = 0;
    do {
        uint32_t ulDigit = ulValue % ulBase;
        pcDigits[ulCount++] = (char)(ulDigit < 10 ? '0' + ulDigit : 'a' + ulDigit - 10);
        ulValue /= ulBase;
    } while (ulValue != 0 || (bHex && ulCount < 8));
    if (bHex) {
        PutString("0x");
    }
    while (ulCount > 0) {
        PutChar(pcDigits[--ulCount]);
    }
}

static void Halt(int32_t lStatus, const char *pcWhat)
{
    PutString("store error ");
    PutNumber((uint32_t)lStatus, 1);
    PutString(" while ");
    PutString(pcWhat);
    PutString("\n");
    for (;;) {
    }
}

// The value of ucID, or 0 if it was never written.
static uint16_t ReadOrZero(uint8_t ucID)
{
    uint16_t usValue = 0;
    tBoolean bFound = 0;
    int32_t lStatus = SoftEEPROMRead(ucID, &usValue, &bFound);
    if (lStatus != 0) {
        Halt(lStatus, "reading");
    }
    return bFound ? usValue : 0;
}

static void Write(uint8_t ucID, uint16_t usValue)
{
    int32_t lStatus = SoftEEPROMWrite(ucID, usValue);
    if (lStatus != 0) {
        Halt(lStatus, "writing");
    }
}

int main(void)
{
    ConsoleOpen();
    const tSoftEEPROMPort *psPort = SoftEEPROMPortNvmc();
    int32_t lStatus = SoftEEPROMPortSet(psPort);
    if (lStatus == 0) {
        lStatus = SoftEEPROMInit(COUNTER_STORE_START, COUNTER_STORE_END, psPort->ulEraseSize);
    }
    if (lStatus != 0) {
        Halt(lStatus, "opening");
    }

    uint16_t usCount = (uint16_t)(ReadOrZero(COUNTER_ID_COUNT) + 1);
    uint16_t usSetting = ReadOrZero(COUNTER_ID_SETTING);
    Write(COUNTER_ID_COUNT, usCount);
    PutString("boot ");
    PutNumber(usCount, 0);
    PutString(", setting ");
    PutNumber(usSetting, 0);
    PutString("\n");

    for (uint32_t ulWrite = 0; ulWrite < COUNTER_WRITES; ulWrite++) {
        Write(COUNTER_ID_SETTING, ++usSetting);
    }
    tSoftEEPROMStatus sStatus;
    lStatus = SoftEEPROMStatusGet(&sStatus);
    if (lStatus != 0) {
        Halt(lStatus, "asking its status");
    }
    PutString("setting ");
    PutNumber(ReadOrZero(COUNTER_ID_SETTING), 0);
    PutString(", active page ");
    PutNumber(sStatus.ulActivePage, 1);
    PutString(", page counter ");
    PutNumber(sStatus.ulCounter, 0);
    PutString("\n");
    for (;;) {
    }
}
