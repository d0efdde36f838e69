// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// Configures UART 0 for the console's settings and reads the divisor back through HWREG.
#include <cstdio>

#include "drivers/sysctl.h"
#include "drivers/uart.h"
#include "inc/hw_memmap.h"
#include "inc/hw_types.h"
#include "inc/hw_uart.h"

int main()
{
    SysCtlPeripheralEnable(SYSCTL_PERIPH_UART0);
    UARTConfigSetExpClk(UART0_BASE, 8000000, 115200, 0x60);
    const uint32_t ulIbrd = HWREG(UART0_BASE + UART_O_IBRD);
    const uint32_t ulFbrd = HWREG(UART0_BASE + UART_O_FBRD);
    std::printf("IBRD %u FBRD %u\n", static_cast<unsigned>(ulIbrd), static_cast<unsigned>(ulFbrd));
    return (ulIbrd == 4 && ulFbrd == 22) ? 0 : 1;
}
