// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
//*****************************************************************************
// hw_memmap.h: base addresses of the memories and of the peripheral register blocks.
//
// Register offsets and fields are in each block's own header (hw_sysctl.h, hw_flash.h, hw_gpio.h,
// hw_uart.h).
//*****************************************************************************

#ifndef TOLVANE_INC_HW_MEMMAP_H
#define TOLVANE_INC_HW_MEMMAP_H

//*****************************************************************************
// Memories
//*****************************************************************************
#define FLASH_BASE              0x00000000  // on-chip flash: vector table at 0, code, constants
#define SRAM_BASE               0x20000000  // 64 KB SRAM, up to 0x20010000

//*****************************************************************************
// GPIO ports: each is reached through two windows, the legacy one and the AHB one
//*****************************************************************************
#define GPIO_PORTA_BASE         0x40004000  // GPIO port A
#define GPIO_PORTB_BASE         0x40005000  // GPIO port B
#define GPIO_PORTC_BASE         0x40006000  // GPIO port C
#define GPIO_PORTD_BASE         0x40007000  // GPIO port D
#define GPIO_PORTE_BASE         0x40024000  // GPIO port E
#define GPIO_PORTF_BASE         0x40025000  // GPIO port F
#define GPIO_PORTG_BASE         0x40026000  // GPIO port G
#define GPIO_PORTH_BASE         0x40027000  // GPIO port H
#define GPIO_PORTJ_BASE         0x4003D000  // GPIO port J
#define GPIO_PORTA_AHB_BASE     0x40058000  // GPIO port A (AHB window)
#define GPIO_PORTB_AHB_BASE     0x40059000  // GPIO port B (AHB window)
#define GPIO_PORTC_AHB_BASE     0x4005A000  // GPIO port C (AHB window)
#define GPIO_PORTD_AHB_BASE     0x4005B000  // GPIO port D (AHB window)
#define GPIO_PORTE_AHB_BASE     0x4005C000  // GPIO port E (AHB window)
#define GPIO_PORTF_AHB_BASE     0x4005D000  // GPIO port F (AHB window)
#define GPIO_PORTG_AHB_BASE     0x4005E000  // GPIO port G (AHB window)
#define GPIO_PORTH_AHB_BASE     0x4005F000  // GPIO port H (AHB window)
#define GPIO_PORTJ_AHB_BASE     0x40060000  // GPIO port J (AHB window)

//*****************************************************************************
// UARTs
//*****************************************************************************
#define UART0_BASE              0x4000C000  // UART 0
#define UART1_BASE              0x4000D000  // UART 1
#define UART2_BASE              0x4000E000  // UART 2

//*****************************************************************************
// Flash controller and system control
//*****************************************************************************
#define FLASH_CTRL_BASE         0x400FD000  // flash controller
#define SYSCTL_BASE             0x400FE000  // system control block

#endif // TOLVANE_INC_HW_MEMMAP_H
