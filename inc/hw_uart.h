// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
//*****************************************************************************
// hw_uart.h: UART registers, as offsets from a UART base (UART0_BASE to UART2_BASE), and their
// fields.
//*****************************************************************************

#ifndef TOLVANE_INC_HW_UART_H
#define TOLVANE_INC_HW_UART_H

//*****************************************************************************
// Register offsets
//*****************************************************************************
#define UART_O_DR               0x00000000  // data
#define UART_O_FR               0x00000018  // flags
#define UART_O_IBRD             0x00000024  // integer baud-rate divisor
#define UART_O_FBRD             0x00000028  // fractional baud-rate divisor
#define UART_O_LCRH             0x0000002C  // line control
#define UART_O_CTL              0x00000030  // control

//*****************************************************************************
// UART_O_DR: data. A write queues bits 7:0 for sending; a read takes the oldest received
// character with its receive errors.
//*****************************************************************************
#define UART_DR_OE              0x00000800  // overrun: a character was lost
#define UART_DR_BE              0x00000400  // break received
#define UART_DR_PE              0x00000200  // parity error
#define UART_DR_FE              0x00000100  // framing error: no valid stop bit
#define UART_DR_DATA_M          0x000000FF  // the character
#define UART_DR_DATA_S          0

//*****************************************************************************
// UART_O_FR: flags (read only; the configuration writes 0 to it)
//*****************************************************************************
#define UART_FR_TXFF            0x00000020  // transmit FIFO full
#define UART_FR_RXFE            0x00000010  // receive FIFO empty
#define UART_FR_BUSY            0x00000008  // still sending

//*****************************************************************************
// UART_O_IBRD: integer part of the baud-rate divisor
//*****************************************************************************
#define UART_IBRD_DIVINT_M      0x0000FFFF  // integer divisor
#define UART_IBRD_DIVINT_S      0

//*****************************************************************************
// UART_O_FBRD: fractional part of the baud-rate divisor, in 64ths
//*****************************************************************************
#define UART_FBRD_DIVFRAC_M     0x0000003F  // fractional divisor
#define UART_FBRD_DIVFRAC_S     0

//*****************************************************************************
// UART_O_LCRH: line control. A write also takes IBRD and FBRD into use.
//*****************************************************************************
#define UART_LCRH_SPS           0x00000080  // stick parity
#define UART_LCRH_WLEN_M        0x00000060  // word length
#define UART_LCRH_WLEN_8        0x00000060  // 8 data bits
#define UART_LCRH_WLEN_7        0x00000040  // 7 data bits
#define UART_LCRH_WLEN_6        0x00000020  // 6 data bits
#define UART_LCRH_WLEN_5        0x00000000  // 5 data bits
#define UART_LCRH_FEN           0x00000010  // FIFOs on
#define UART_LCRH_STP2          0x00000008  // two stop bits
#define UART_LCRH_EPS           0x00000004  // even parity
#define UART_LCRH_PEN           0x00000002  // parity on
#define UART_LCRH_BRK           0x00000001  // send break

//*****************************************************************************
// UART_O_CTL: control
//*****************************************************************************
#define UART_CTL_RXE            0x00000200  // receiver on
#define UART_CTL_TXE            0x00000100  // transmitter on
#define UART_CTL_HSE            0x00000020  // high speed: sample at 8x the bit rate, not 16x
#define UART_CTL_UARTEN         0x00000001  // UART on

#endif // TOLVANE_INC_HW_UART_H
