// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
//*****************************************************************************
// uartstdio.h: a polled, line-oriented text console on one UART.
//
// UARTStdioInit selects and configures the port; until it has, no other function may be used.
// Output translates every LF into CR LF; input echoes and edits one line at a time.
//*****************************************************************************

#ifndef TOLVANE_UTILS_UARTSTDIO_H
#define TOLVANE_UTILS_UARTSTDIO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Selects UART ulPortNum (0, 1 or 2), clocks it and sets it to 115200 baud, 8 data bits, no
// parity, one stop bit from the current system clock. Call it after the clock has been set and the
// port's pins given to the UART. If the part has no such UART, returns without selecting a port.
void UARTStdioInit(uint32_t ulPortNum);

// Sends the ulLen bytes at pcBuf (NULs included), each LF preceded by a CR. Waits until the last
// byte is in the transmit FIFO. Returns ulLen.
int UARTwrite(const char *pcBuf, uint32_t ulLen);

// Reads one line into pcBuf, which holds ulLen bytes (at least 1), echoing what is stored.
// Backspace rubs out the last character; CR, LF or ESC ends the line (the LF of a CR LF pair is
// skipped, even when it arrives at the start of the next call). Characters beyond ulLen - 1 are
// dropped without echo. The line is NUL-terminated and answered with a line end. Returns the number
// of characters stored. Waits for the line end without limit.
int UARTgets(char *pcBuf, uint32_t ulLen);

// Writes pcString with its conversions replaced: %c, %d, %s, %u, %x, %X, %p and %%, each with an
// optional decimal width whose leading 0 selects zero fill. Every argument is one 32-bit word (int
// for c and d, uint32_t for u, x, X and p, a pointer for s). Hexadecimal is lower case without a
// prefix; numbers are filled on the left, strings with spaces on the right, and a number that would
// need more than 14 fill characters gets none. Any other conversion character writes "ERROR" and
// takes no argument.
void UARTprintf(const char *pcString, ...);

#ifdef __cplusplus
}
#endif

#endif // TOLVANE_UTILS_UARTSTDIO_H
