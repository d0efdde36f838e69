// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
//*****************************************************************************
// hw_sysctl.h: system control registers, as offsets from SYSCTL_BASE and absolute, and their
// fields. The microsecond reload register of the flash controller is in hw_flash.h.
//*****************************************************************************

#ifndef TOLVANE_INC_HW_SYSCTL_H
#define TOLVANE_INC_HW_SYSCTL_H

#include "inc/hw_memmap.h"

//*****************************************************************************
// Register offsets from SYSCTL_BASE
//*****************************************************************************
#define SYSCTL_O_DID0           0x00000000  // device identification
#define SYSCTL_O_DC0            0x00000008  // memory sizes
#define SYSCTL_O_DC1            0x00000010  // capabilities: system peripherals
#define SYSCTL_O_DC2            0x00000014  // capabilities: serial peripherals, timers
#define SYSCTL_O_DC4            0x0000001C  // capabilities: GPIO ports and others
#define SYSCTL_O_DC6            0x00000024  // capabilities: USB
#define SYSCTL_O_RIS            0x00000050  // raw interrupt status
#define SYSCTL_O_MISC           0x00000058  // interrupt status clear
#define SYSCTL_O_RCC            0x00000060  // run-mode clock configuration
#define SYSCTL_O_PLLCFG         0x00000064  // PLL configuration
#define SYSCTL_O_RCC2           0x00000070  // run-mode clock configuration 2
#define SYSCTL_O_RCGC0          0x00000100  // run-mode clock gating 0
#define SYSCTL_O_RCGC1          0x00000104  // run-mode clock gating 1
#define SYSCTL_O_RCGC2          0x00000108  // run-mode clock gating 2
#define SYSCTL_O_NVMSTAT        0x000001A0  // non-volatile memory information

//*****************************************************************************
// Registers, absolute: the block's base and the offset
//*****************************************************************************
#define SYSCTL_DID0             (SYSCTL_BASE + SYSCTL_O_DID0)
#define SYSCTL_DC0              (SYSCTL_BASE + SYSCTL_O_DC0)
#define SYSCTL_DC1              (SYSCTL_BASE + SYSCTL_O_DC1)
#define SYSCTL_DC2              (SYSCTL_BASE + SYSCTL_O_DC2)
#define SYSCTL_DC4              (SYSCTL_BASE + SYSCTL_O_DC4)
#define SYSCTL_DC6              (SYSCTL_BASE + SYSCTL_O_DC6)
#define SYSCTL_RIS              (SYSCTL_BASE + SYSCTL_O_RIS)
#define SYSCTL_MISC             (SYSCTL_BASE + SYSCTL_O_MISC)
#define SYSCTL_RCC              (SYSCTL_BASE + SYSCTL_O_RCC)
#define SYSCTL_PLLCFG           (SYSCTL_BASE + SYSCTL_O_PLLCFG)
#define SYSCTL_RCC2             (SYSCTL_BASE + SYSCTL_O_RCC2)
#define SYSCTL_RCGC0            (SYSCTL_BASE + SYSCTL_O_RCGC0)
#define SYSCTL_RCGC1            (SYSCTL_BASE + SYSCTL_O_RCGC1)
#define SYSCTL_RCGC2            (SYSCTL_BASE + SYSCTL_O_RCGC2)
#define SYSCTL_NVMSTAT          (SYSCTL_BASE + SYSCTL_O_NVMSTAT)

//*****************************************************************************
// SYSCTL_DID0: device identification (read only)
//*****************************************************************************
#define SYSCTL_DID0_VER_M       0x70000000  // layout version of this register
#define SYSCTL_DID0_VER_0       0x00000000  // version 0: class ORVEL, no class field
#define SYSCTL_DID0_VER_1       0x10000000  // version 1: the class field is valid
#define SYSCTL_DID0_CLASS_M     0x00FF0000  // device class
#define SYSCTL_DID0_CLASS_ORVEL 0x00000000  // class ORVEL
#define SYSCTL_DID0_CLASS_KESSIN \
                                0x00010000  // class KESSIN
#define SYSCTL_DID0_CLASS_BRAMMET \
                                0x00030000  // class BRAMMET
#define SYSCTL_DID0_MAJ_M       0x0000FF00  // major revision
#define SYSCTL_DID0_MAJ_REVA    0x00000000  // revision A
#define SYSCTL_DID0_MIN_M       0x000000FF  // minor revision
#define SYSCTL_DID0_MIN_0       0x00000000  // minor revision 0
#define SYSCTL_DID0_MIN_2       0x00000002  // minor revision 2

//*****************************************************************************
// SYSCTL_DC0: memory sizes (read only)
//*****************************************************************************
#define SYSCTL_DC0_SRAMSZ_M     0xFFFF0000  // SRAM size: SYSCTL_DC0_SRAMSZ_UNITs minus one
#define SYSCTL_DC0_SRAMSZ_S     16
#define SYSCTL_DC0_SRAMSZ_UNIT  0x00000100  // the unit of the SRAM size: 256 bytes
#define SYSCTL_DC0_FLASHSZ_M    0x0000FFFF  // flash size: SYSCTL_DC0_FLASHSZ_UNITs minus one
#define SYSCTL_DC0_FLASHSZ_S    0
#define SYSCTL_DC0_FLASHSZ_UNIT 0x00000800  // the unit of the flash size: 2 KB; every flash is a
                                            // whole number of them (tolvane_add_firmware reads
                                            // this line: keep it a plain number)

//*****************************************************************************
// SYSCTL_DC1: capabilities, system peripherals (read only)
//*****************************************************************************
#define SYSCTL_DC1_WDOG1        0x10000000  // watchdog timer 1 present
#define SYSCTL_DC1_CAN2         0x04000000  // CAN controller 2 present
#define SYSCTL_DC1_CAN1         0x02000000  // CAN controller 1 present
#define SYSCTL_DC1_CAN0         0x01000000  // CAN controller 0 present
#define SYSCTL_DC1_PWM          0x00100000  // PWM generator present
#define SYSCTL_DC1_ADC1         0x00020000  // analog-to-digital converter 1 present
#define SYSCTL_DC1_ADC0         0x00010000  // analog-to-digital converter 0 present
#define SYSCTL_DC1_MPU          0x00000080  // memory protection unit present
#define SYSCTL_DC1_HIBERNATE    0x00000040  // hibernation module present
#define SYSCTL_DC1_TEMP         0x00000020  // temperature sensor present
#define SYSCTL_DC1_PLL          0x00000010  // PLL present
#define SYSCTL_DC1_WDOG0        0x00000008  // watchdog timer 0 present

//*****************************************************************************
// SYSCTL_DC2: capabilities, serial peripherals and timers (read only)
//*****************************************************************************
#define SYSCTL_DC2_EPI0         0x40000000  // external peripheral interface present
#define SYSCTL_DC2_I2S0         0x10000000  // I2S interface present
#define SYSCTL_DC2_COMP2        0x04000000  // analog comparator 2 present
#define SYSCTL_DC2_COMP1        0x02000000  // analog comparator 1 present
#define SYSCTL_DC2_COMP0        0x01000000  // analog comparator 0 present
#define SYSCTL_DC2_TIMER3       0x00080000  // timer 3 present
#define SYSCTL_DC2_TIMER2       0x00040000  // timer 2 present
#define SYSCTL_DC2_TIMER1       0x00020000  // timer 1 present
#define SYSCTL_DC2_TIMER0       0x00010000  // timer 0 present
#define SYSCTL_DC2_I2C1         0x00004000  // I2C 1 present
#define SYSCTL_DC2_I2C0         0x00001000  // I2C 0 present
#define SYSCTL_DC2_QEI1         0x00000200  // quadrature encoder interface 1 present
#define SYSCTL_DC2_QEI0         0x00000100  // quadrature encoder interface 0 present
#define SYSCTL_DC2_SSI1         0x00000020  // synchronous serial interface 1 present
#define SYSCTL_DC2_SSI0         0x00000010  // synchronous serial interface 0 present
#define SYSCTL_DC2_UART2        0x00000004  // UART 2 present
#define SYSCTL_DC2_UART1        0x00000002  // UART 1 present
#define SYSCTL_DC2_UART0        0x00000001  // UART 0 present

//*****************************************************************************
// SYSCTL_DC4: capabilities, GPIO ports and others (read only)
//*****************************************************************************
#define SYSCTL_DC4_EPHY0        0x40000000  // Ethernet PHY present
#define SYSCTL_DC4_EMAC0        0x10000000  // Ethernet controller present
#define SYSCTL_DC4_IEEE1588     0x01000000  // precision time protocol timer present
#define SYSCTL_DC4_UDMA         0x00002000  // DMA controller present
#define SYSCTL_DC4_GPIOJ        0x00000100  // GPIO port J present (there is no port I)
#define SYSCTL_DC4_GPIOH        0x00000080  // GPIO port H present
#define SYSCTL_DC4_GPIOG        0x00000040  // GPIO port G present
#define SYSCTL_DC4_GPIOF        0x00000020  // GPIO port F present
#define SYSCTL_DC4_GPIOE        0x00000010  // GPIO port E present
#define SYSCTL_DC4_GPIOD        0x00000008  // GPIO port D present
#define SYSCTL_DC4_GPIOC        0x00000004  // GPIO port C present
#define SYSCTL_DC4_GPIOB        0x00000002  // GPIO port B present
#define SYSCTL_DC4_GPIOA        0x00000001  // GPIO port A present

//*****************************************************************************
// SYSCTL_DC6: capabilities, USB (read only)
//*****************************************************************************
#define SYSCTL_DC6_USB0_M       0x00000003  // USB controller: any bit set, it is present

//*****************************************************************************
// SYSCTL_RIS: raw interrupt status (read only)
//*****************************************************************************
#define SYSCTL_RIS_PLLLRIS      0x00000040  // the PLL has locked

//*****************************************************************************
// SYSCTL_MISC: interrupt status clear (write 1 to clear)
//*****************************************************************************
#define SYSCTL_MISC_PLLLMIS     0x00000040  // clear the latched PLL-lock status

//*****************************************************************************
// SYSCTL_RCC: run-mode clock configuration
//*****************************************************************************
#define SYSCTL_RCC_ACG          0x08000000  // automatic clock gating in sleep
#define SYSCTL_RCC_SYSDIV_M     0x07800000  // system divider minus one
#define SYSCTL_RCC_SYSDIV_S     23
#define SYSCTL_RCC_USESYSDIV    0x00400000  // the system divider applies
#define SYSCTL_RCC_USEPWMDIV    0x00100000  // the PWM clock divider applies
#define SYSCTL_RCC_PWMDIV_M     0x000E0000  // PWM clock divider
#define SYSCTL_RCC_PWMDIV_S     17
#define SYSCTL_RCC_PWRDN        0x00002000  // PLL powered down
#define SYSCTL_RCC_OEN          0x00001000  // PLL output disabled
#define SYSCTL_RCC_BYPASS       0x00000800  // PLL bypassed: the system clock is the oscillator
#define SYSCTL_RCC_XTAL_M       0x000007C0  // crystal index
#define SYSCTL_RCC_XTAL_S       6
#define SYSCTL_RCC_OSCSRC_M     0x00000030  // oscillator source
#define SYSCTL_RCC_OSCSRC_MAIN  0x00000000  // main oscillator
#define SYSCTL_RCC_OSCSRC_INT   0x00000010  // internal oscillator
#define SYSCTL_RCC_OSCSRC_INT4  0x00000020  // internal oscillator divided by 4
#define SYSCTL_RCC_OSCSRC_30    0x00000030  // internal 30 kHz oscillator
#define SYSCTL_RCC_IOSCVER      0x00000008  // internal oscillator verification timer on
#define SYSCTL_RCC_MOSCVER      0x00000004  // main oscillator verification timer on
#define SYSCTL_RCC_IOSCDIS      0x00000002  // internal oscillator disabled
#define SYSCTL_RCC_MOSCDIS      0x00000001  // main oscillator disabled

// The crystals that the XTAL field names, in Hz, by its value: the initializer of a uint32_t
// table. A value past the last (23 to 31) names none.
#define SYSCTL_RCC_XTAL_TABLE                                                       \
    1000000,  1843200,  2000000,  2457600,  3579545,  3686400,  4000000,  4096000,  \
    4915200,  5000000,  5120000,  6000000,  6144000,  7372800,  8000000,  8192000,  \
    10000000, 12000000, 12288000, 13560000, 14318180, 16000000, 16384000

//*****************************************************************************
// SYSCTL_PLLCFG: PLL configuration (read only)
//*****************************************************************************
#define SYSCTL_PLLCFG_OD_4      0x00008000  // quarter the PLL output
#define SYSCTL_PLLCFG_OD_2      0x00004000  // halve the PLL output
#define SYSCTL_PLLCFG_F_M       0x00003FE0  // multiplier F
#define SYSCTL_PLLCFG_F_S       5
#define SYSCTL_PLLCFG_R_M       0x0000001F  // input divider R
#define SYSCTL_PLLCFG_R_S       0

//*****************************************************************************
// SYSCTL_RCC2: run-mode clock configuration 2; with USERCC2 it overrides the source, the bypass
// and the divider of SYSCTL_RCC
//*****************************************************************************
#define SYSCTL_RCC2_USERCC2     0x80000000  // this register governs
#define SYSCTL_RCC2_USEFRACT    0x40000000  // half-step divider in use
#define SYSCTL_RCC2_SYSDIV2_M   0x1F800000  // system divider minus one
#define SYSCTL_RCC2_SYSDIV2_S   23
#define SYSCTL_RCC2_SYSDIVX_M   0x1FC00000  // with USEFRACT: 7-bit divider, in half steps, minus one
#define SYSCTL_RCC2_SYSDIVX_S   22
#define SYSCTL_RCC2_FRACT       0x00400000  // with USEFRACT: lowest bit of the 7-bit divider
#define SYSCTL_RCC2_USBPWRDN    0x00004000  // USB PLL powered down
#define SYSCTL_RCC2_PWRDN2      0x00002000  // PLL powered down
#define SYSCTL_RCC2_BYPASS2     0x00000800  // PLL bypassed
#define SYSCTL_RCC2_OSCSRC2_M   0x00000070  // oscillator source
#define SYSCTL_RCC2_OSCSRC2_MO  0x00000000  // main oscillator
#define SYSCTL_RCC2_OSCSRC2_IO  0x00000010  // internal oscillator
#define SYSCTL_RCC2_OSCSRC2_IO4 0x00000020  // internal oscillator divided by 4
#define SYSCTL_RCC2_OSCSRC2_30  0x00000030  // internal 30 kHz oscillator
#define SYSCTL_RCC2_OSCSRC2_419 0x00000060  // external 4.194304 MHz source
#define SYSCTL_RCC2_OSCSRC2_32  0x00000070  // external 32.768 kHz source

//*****************************************************************************
// SYSCTL_RCGC0: run-mode clock gating 0
//*****************************************************************************
#define SYSCTL_RCGC0_WDOG1      0x10000000  // watchdog timer 1 clocked
#define SYSCTL_RCGC0_CAN2       0x04000000  // CAN controller 2 clocked
#define SYSCTL_RCGC0_CAN1       0x02000000  // CAN controller 1 clocked
#define SYSCTL_RCGC0_CAN0       0x01000000  // CAN controller 0 clocked
#define SYSCTL_RCGC0_PWM        0x00100000  // PWM generator clocked
#define SYSCTL_RCGC0_ADC1       0x00020000  // analog-to-digital converter 1 clocked
#define SYSCTL_RCGC0_ADC0       0x00010000  // analog-to-digital converter 0 clocked
#define SYSCTL_RCGC0_HIBERNATE  0x00000040  // hibernation module clocked
#define SYSCTL_RCGC0_WDOG0      0x00000008  // watchdog timer 0 clocked

//*****************************************************************************
// SYSCTL_RCGC1: run-mode clock gating 1
//*****************************************************************************
#define SYSCTL_RCGC1_EPI0       0x40000000  // external peripheral interface clocked
#define SYSCTL_RCGC1_I2S0       0x10000000  // I2S interface clocked
#define SYSCTL_RCGC1_COMP2      0x04000000  // analog comparator 2 clocked
#define SYSCTL_RCGC1_COMP1      0x02000000  // analog comparator 1 clocked
#define SYSCTL_RCGC1_COMP0      0x01000000  // analog comparator 0 clocked
#define SYSCTL_RCGC1_TIMER3     0x00080000  // timer 3 clocked
#define SYSCTL_RCGC1_TIMER2     0x00040000  // timer 2 clocked
#define SYSCTL_RCGC1_TIMER1     0x00020000  // timer 1 clocked
#define SYSCTL_RCGC1_TIMER0     0x00010000  // timer 0 clocked
#define SYSCTL_RCGC1_I2C1       0x00004000  // I2C 1 clocked
#define SYSCTL_RCGC1_I2C0       0x00001000  // I2C 0 clocked
#define SYSCTL_RCGC1_QEI1       0x00000200  // quadrature encoder interface 1 clocked
#define SYSCTL_RCGC1_QEI0       0x00000100  // quadrature encoder interface 0 clocked
#define SYSCTL_RCGC1_SSI1       0x00000020  // synchronous serial interface 1 clocked
#define SYSCTL_RCGC1_SSI0       0x00000010  // synchronous serial interface 0 clocked
#define SYSCTL_RCGC1_UART2      0x00000004  // UART 2 clocked
#define SYSCTL_RCGC1_UART1      0x00000002  // UART 1 clocked
#define SYSCTL_RCGC1_UART0      0x00000001  // UART 0 clocked

//*****************************************************************************
// SYSCTL_RCGC2: run-mode clock gating 2
//*****************************************************************************
#define SYSCTL_RCGC2_EPHY0      0x40000000  // Ethernet PHY clocked
#define SYSCTL_RCGC2_EMAC0      0x10000000  // Ethernet controller clocked
#define SYSCTL_RCGC2_IEEE1588   0x01000000  // precision time protocol timer clocked
#define SYSCTL_RCGC2_USB0       0x00010000  // USB controller clocked
#define SYSCTL_RCGC2_UDMA       0x00002000  // DMA controller clocked
#define SYSCTL_RCGC2_GPIOJ      0x00000100  // GPIO port J clocked
#define SYSCTL_RCGC2_GPIOH      0x00000080  // GPIO port H clocked
#define SYSCTL_RCGC2_GPIOG      0x00000040  // GPIO port G clocked
#define SYSCTL_RCGC2_GPIOF      0x00000020  // GPIO port F clocked
#define SYSCTL_RCGC2_GPIOE      0x00000010  // GPIO port E clocked
#define SYSCTL_RCGC2_GPIOD      0x00000008  // GPIO port D clocked
#define SYSCTL_RCGC2_GPIOC      0x00000004  // GPIO port C clocked
#define SYSCTL_RCGC2_GPIOB      0x00000002  // GPIO port B clocked
#define SYSCTL_RCGC2_GPIOA      0x00000001  // GPIO port A clocked

//*****************************************************************************
// SYSCTL_NVMSTAT: non-volatile memory information (read only)
//*****************************************************************************
#define SYSCTL_NVMSTAT_FWB      0x00000001  // the 32-word flash write buffer exists

#endif // TOLVANE_INC_HW_SYSCTL_H
