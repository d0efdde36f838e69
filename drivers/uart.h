// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
//*****************************************************************************
// uart.h: polled UART driver: line format and baud rate from a given clock, on and off, and one
// character at a time in and out.
//*****************************************************************************

#ifndef TOLVANE_DRIVERS_UART_H
#define TOLVANE_DRIVERS_UART_H

#include <stdint.h>

//*****************************************************************************
// Line format word for UARTConfigSetExpClk (written as it is into UART_O_LCRH): the OR of one
// word length, one stop-bit setting and one parity
//*****************************************************************************
#define UART_CONFIG_WLEN_MASK   0x00000060  // word length
#define UART_CONFIG_WLEN_8      0x00000060  // 8 data bits
#define UART_CONFIG_WLEN_7      0x00000040  // 7 data bits
#define UART_CONFIG_WLEN_6      0x00000020  // 6 data bits
#define UART_CONFIG_WLEN_5      0x00000000  // 5 data bits
#define UART_CONFIG_STOP_MASK   0x00000008  // stop bits
#define UART_CONFIG_STOP_ONE    0x00000000  // one stop bit
#define UART_CONFIG_STOP_TWO    0x00000008  // two stop bits
#define UART_CONFIG_PAR_MASK    0x00000086  // parity
#define UART_CONFIG_PAR_NONE    0x00000000  // none
#define UART_CONFIG_PAR_EVEN    0x00000006  // even
#define UART_CONFIG_PAR_ODD     0x00000002  // odd
#define UART_CONFIG_PAR_ONE     0x00000082  // always 1
#define UART_CONFIG_PAR_ZERO    0x00000086  // always 0

#ifdef __cplusplus
extern "C" {
#endif

//*****************************************************************************
// Prototypes
//*****************************************************************************
void UARTConfigSetExpClk(uint32_t ulBase, uint32_t ulUARTClk, uint32_t ulBaud, uint32_t ulConfig);
void UARTEnable(uint32_t ulBase);
void UARTDisable(uint32_t ulBase);
void UARTCharPut(uint32_t ulBase, uint8_t ucData);
int32_t UARTCharGet(uint32_t ulBase);

#ifdef __cplusplus
}
#endif

#endif // TOLVANE_DRIVERS_UART_H
