// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
//*****************************************************************************
// uart.cpp: polled UART driver. Sets the line format and the baud-rate divisor from a given
// clock, switches the UART on and off, and moves one character at a time, waiting on the flag
// register for room or data. Relies on the UART taking a new divisor into use when the line
// control register is written; its registers are the only state.
//*****************************************************************************

#define ASSERT_FILE "../uart"

#include "drivers/uart.h"

#include "drivers/debug.h"
#include "inc/hw_memmap.h"
#include "inc/hw_sysctl.h"
#include "inc/hw_types.h"
#include "inc/hw_uart.h"

// The smallest ratio of UART clock to baud rate that the device supports: older devices sample
// at 16 times the bit rate only, the others also at 8 times.
#define UART_CLK_DIVIDER                                                             \
    ((CLASS_IS_ORVEL || (CLASS_IS_KESSIN && REVISION_IS_A2) ||                       \
      (CLASS_IS_BRAMMET && REVISION_IS_A0))                                          \
         ? 16                                                                        \
         : 8)

#ifdef DEBUG
// True for the base of UART 0, 1 or 2.
static tBoolean UARTBaseValid(uint32_t ulBase)
{
    return ((ulBase == UART0_BASE) || (ulBase == UART1_BASE) || (ulBase == UART2_BASE)) ? 1 : 0;
}
#endif

// Configures the UART at ulBase for ulBaud bits per second from a UART clock of ulUARTClk Hz and
// the line format ulConfig (UART_CONFIG_ constants), then switches it on with FIFOs, transmitter
// and receiver. Waits first until the UART has sent what it holds. Below 16 clocks per bit the
// UART samples at 8 times the bit rate. A rate of 0 (or 1 in that mode, which halves it to 0) has
// no divisor: IBRD and FBRD then keep their values and the rest is done as usual.
void UARTConfigSetExpClk(uint32_t ulBase, uint32_t ulUARTClk, uint32_t ulBaud, uint32_t ulConfig)
{
    uint32_t ulDiv;

    ASSERT(UARTBaseValid(ulBase));
    ASSERT(ulBaud != 0);
    ASSERT(ulUARTClk >= (ulBaud * UART_CLK_DIVIDER));

    UARTDisable(ulBase);

    // High-speed mode samples at 8x; computing the 16x divisor for half the rate gives it.
    if (ulUARTClk < (ulBaud * 16)) {
        HWREG(ulBase + UART_O_CTL) |= UART_CTL_HSE;
        ulBaud >>= 1;
    } else {
        HWREG(ulBase + UART_O_CTL) &= ~UART_CTL_HSE;
    }

    // ulUARTClk / (16 * ulBaud) in 64ths, rounded to the nearest 64th, halves up.
    if (ulBaud != 0) {
        ulDiv = (((ulUARTClk * 8) / ulBaud) + 1);
        HWREG(ulBase + UART_O_IBRD) = ulDiv >> 7;
        HWREG(ulBase + UART_O_FBRD) = (ulDiv >> 1) & 0x3F;
    }

    // Writing LCRH takes the divisor into use; FEN stays clear until UARTEnable.
    HWREG(ulBase + UART_O_LCRH) = ulConfig;
    HWREG(ulBase + UART_O_FR) = 0;

    UARTEnable(ulBase);
}

// Switches the UART at ulBase on: FIFOs, then UART, transmitter and receiver together.
void UARTEnable(uint32_t ulBase)
{
    ASSERT(UARTBaseValid(ulBase));

    HWREG(ulBase + UART_O_LCRH) |= UART_LCRH_FEN;
    HWREG(ulBase + UART_O_CTL) |= (UART_CTL_UARTEN | UART_CTL_TXE | UART_CTL_RXE);
}

// Switches the UART at ulBase off once it has finished sending; its format and divisor stay.
void UARTDisable(uint32_t ulBase)
{
    ASSERT(UARTBaseValid(ulBase));

    while (HWREG(ulBase + UART_O_FR) & UART_FR_BUSY) {
    }
    HWREG(ulBase + UART_O_LCRH) &= ~UART_LCRH_FEN;
    HWREG(ulBase + UART_O_CTL) &= ~(UART_CTL_UARTEN | UART_CTL_TXE | UART_CTL_RXE);
}

// Queues ucData for sending on the UART at ulBase, waiting while the transmit FIFO is full.
void UARTCharPut(uint32_t ulBase, uint8_t ucData)
{
    ASSERT(UARTBaseValid(ulBase));

    while (HWREG(ulBase + UART_O_FR) & UART_FR_TXFF) {
    }
    HWREG(ulBase + UART_O_DR) = ucData;
}

// Returns the oldest character received by the UART at ulBase, waiting until there is one: bits
// 7:0 the character, bits 11:8 its receive errors (UART_DR_FE, _PE, _BE, _OE), left as they are.
int32_t UARTCharGet(uint32_t ulBase)
{
    ASSERT(UARTBaseValid(ulBase));

    while (HWREG(ulBase + UART_O_FR) & UART_FR_RXFE) {
    }
    return static_cast<int32_t>(static_cast<uint32_t>(HWREG(ulBase + UART_O_DR)));
}
