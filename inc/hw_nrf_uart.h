// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
//*****************************************************************************
// hw_nrf_uart.h: UART 0 of the nRF51 class, as far as a console that only sends needs it: the
// pin, the rate, the enable, the start task and the event of a byte sent.
//
// Once ENABLE holds ENABLE_ENABLED and STARTTX has been triggered, each byte written to TXD is
// sent; EVENTS_TXDRDY becomes 1 when it has gone, and is cleared by writing 0.
//*****************************************************************************

#ifndef TOLVANE_INC_HW_NRF_UART_H
#define TOLVANE_INC_HW_NRF_UART_H

#define NRF_UART0_BASE          0x40002000

//*****************************************************************************
// Registers, as offsets from the block's base
//*****************************************************************************
#define NRF_UART_O_STARTTX      0x00000008  // task: start sending
#define NRF_UART_O_TXDRDY       0x0000011C  // event: the byte written to TXD has been sent
#define NRF_UART_O_ENABLE       0x00000500
#define NRF_UART_O_PSELTXD      0x0000050C  // the pin TXD drives
#define NRF_UART_O_TXD          0x0000051C  // the byte to send
#define NRF_UART_O_BAUDRATE     0x00000524

//*****************************************************************************
// Fields
//*****************************************************************************
#define NRF_UART_TASK_TRIGGER   0x00000001
#define NRF_UART_ENABLE_ENABLED 0x00000004
#define NRF_UART_BAUD_115200    0x01D7E000

#endif // TOLVANE_INC_HW_NRF_UART_H
