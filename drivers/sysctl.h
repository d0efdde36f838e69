// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
//*****************************************************************************
// sysctl.h: system control: setting and reading the system clock, a counted busy-wait, gating
// peripheral clocks, asking whether a peripheral exists, and the flash size.
//*****************************************************************************

#ifndef TOLVANE_DRIVERS_SYSCTL_H
#define TOLVANE_DRIVERS_SYSCTL_H

#include <stdint.h>

#include "inc/hw_types.h"

//*****************************************************************************
// Peripheral identifiers: bits 31:28 the register index (RCGC0..2 for gating, DC1, DC2, DC4 for
// presence; index 3 has presence in DC1 only and no gating), bits 20:16 a shift, bits 15:0 the
// mask before shifting.
//*****************************************************************************
#define SYSCTL_PERIPH_INDEX(a)      (((a) >> 28) & 0xF)
// Moves the low 16 bits up by the shift held in bits 20:16. SYSCTL_PERIPH_ADC0, 0x00100001, has
// shift 16 and mask 1, giving 0x00010000. The argument is expanded twice, so it must have no side
// effects.
#define SYSCTL_PERIPH_MASK(a)       (((a) & 0xFFFF) << (((a) & 0x001F0000) >> 16))

// Index 0: gating SYSCTL_RCGC0, presence SYSCTL_DC1
#define SYSCTL_PERIPH_WDOG0         0x00000008
#define SYSCTL_PERIPH_HIBERNATE     0x00000040
// The 0x0010 in the upper half is the shift of 16, so this is bit 16 of the register, not bit 0.
#define SYSCTL_PERIPH_ADC0          0x00100001
#define SYSCTL_PERIPH_ADC1          0x00100002
#define SYSCTL_PERIPH_PWM           0x00100010
#define SYSCTL_PERIPH_CAN0          0x00100100
#define SYSCTL_PERIPH_CAN1          0x00100200
#define SYSCTL_PERIPH_CAN2          0x00100400
// 0x1000 shifted by 16 is bit 28, well away from SYSCTL_PERIPH_WDOG0, which is bit 3 unshifted.
#define SYSCTL_PERIPH_WDOG1         0x00101000
// Index 1: gating SYSCTL_RCGC1, presence SYSCTL_DC2
#define SYSCTL_PERIPH_UART0         0x10000001
// The leading 1 picks entry 1 of both register tables in sysctl.cpp, so one identifier serves
// gating and presence alike.
#define SYSCTL_PERIPH_UART1         0x10000002
#define SYSCTL_PERIPH_UART2         0x10000004
#define SYSCTL_PERIPH_SSI0          0x10000010
#define SYSCTL_PERIPH_SSI1          0x10000020
#define SYSCTL_PERIPH_QEI0          0x10000100
#define SYSCTL_PERIPH_QEI1          0x10000200
#define SYSCTL_PERIPH_I2C0          0x10001000
// Bit 14, two above SYSCTL_PERIPH_I2C0 at bit 12, so this value cannot be had by doubling the
// previous one.
#define SYSCTL_PERIPH_I2C1          0x10004000
#define SYSCTL_PERIPH_TIMER0        0x10100001
#define SYSCTL_PERIPH_TIMER1        0x10100002
#define SYSCTL_PERIPH_TIMER2        0x10100004
#define SYSCTL_PERIPH_TIMER3        0x10100008
#define SYSCTL_PERIPH_COMP0         0x10100100
#define SYSCTL_PERIPH_COMP1         0x10100200
#define SYSCTL_PERIPH_COMP2         0x10100400
#define SYSCTL_PERIPH_I2S0          0x10101000
// 0x4000 shifted by 16 is bit 30.
#define SYSCTL_PERIPH_EPI0          0x10104000
// Index 2: gating SYSCTL_RCGC2, presence SYSCTL_DC4
#define SYSCTL_PERIPH_GPIOA         0x20000001
#define SYSCTL_PERIPH_GPIOB         0x20000002
#define SYSCTL_PERIPH_GPIOC         0x20000004
#define SYSCTL_PERIPH_GPIOD         0x20000008
#define SYSCTL_PERIPH_GPIOE         0x20000010
#define SYSCTL_PERIPH_GPIOF         0x20000020
#define SYSCTL_PERIPH_GPIOG         0x20000040
#define SYSCTL_PERIPH_GPIOH         0x20000080
#define SYSCTL_PERIPH_GPIOJ         0x20000100
#define SYSCTL_PERIPH_UDMA          0x20002000
// SysCtlPeripheralPresent compares the whole identifier with this one before it looks at the
// index. Enabling takes the ordinary path and sets bit 16 of SYSCTL_RCGC2.
#define SYSCTL_PERIPH_USB0          0x20100001  // presence from SYSCTL_DC6
#define SYSCTL_PERIPH_IEEE1588      0x20100100
// Enabling sets bits 28 and 30 in one write. The presence test succeeds if either bit is set.
#define SYSCTL_PERIPH_ETH           0x20105000  // two bits: 0x50000000
// Index 3: presence SYSCTL_DC1 only; not for SysCtlPeripheralEnable
#define SYSCTL_PERIPH_PLL           0x30000010
// Index 3 lies past the end of the three-entry gating table, so enabling this writes nothing,
// while presence reads bit 5 of SYSCTL_DC1.
#define SYSCTL_PERIPH_TEMP          0x30000020
#define SYSCTL_PERIPH_MPU           0x30000080
// Aliases
#define SYSCTL_PERIPH_WDOG          SYSCTL_PERIPH_WDOG0
// Aliases have the same value as the numbered name. SysCtlPeripheralValid therefore accepts them
// without a case of their own, and adding one would be a duplicate case label.
#define SYSCTL_PERIPH_ADC           SYSCTL_PERIPH_ADC0
#define SYSCTL_PERIPH_SSI           SYSCTL_PERIPH_SSI0
#define SYSCTL_PERIPH_QEI           SYSCTL_PERIPH_QEI0
#define SYSCTL_PERIPH_I2C           SYSCTL_PERIPH_I2C0

//*****************************************************************************
// Clock configuration word for SysCtlClockSet: the OR of one divider, one PLL use, one crystal,
// one source and optionally the oscillator-off bits. Bit 31 asks for SYSCTL_RCC2 (refused on
// class ORVEL); bit 30 asks for a half-step divider.
//*****************************************************************************
// Divider: the system clock is the PLL output (or the oscillator) divided by n
#define SYSCTL_SYSDIV_1             0x07800000  // undivided
// Bits from 23 up hold n - 1 and bit 22 turns the divider on: 1 << 23 plus 0x00400000 gives
// 0x00C00000.
#define SYSCTL_SYSDIV_2             0x00C00000
#define SYSCTL_SYSDIV_3             0x01400000
#define SYSCTL_SYSDIV_4             0x01C00000
#define SYSCTL_SYSDIV_5             0x02400000
#define SYSCTL_SYSDIV_6             0x02C00000
#define SYSCTL_SYSDIV_7             0x03400000
#define SYSCTL_SYSDIV_8             0x03C00000
#define SYSCTL_SYSDIV_9             0x04400000
#define SYSCTL_SYSDIV_10            0x04C00000
#define SYSCTL_SYSDIV_11            0x05400000
#define SYSCTL_SYSDIV_12            0x05C00000
#define SYSCTL_SYSDIV_13            0x06400000
#define SYSCTL_SYSDIV_14            0x06C00000
#define SYSCTL_SYSDIV_15            0x07400000
// The field holds 15, as in SYSCTL_SYSDIV_1; only bit 22 tells the two apart. SysCtlClockGet
// divides the PLL output whether or not that bit is set, so SYSCTL_SYSDIV_1 means undivided only
// with the PLL bypassed.
#define SYSCTL_SYSDIV_16            0x07C00000
// From here n - 1 needs a fifth bit, bit 27, so the word also sets bit 31 to ask for SYSCTL_RCC2.
// Class ORVEL therefore ignores the whole configuration word for dividers of 17 and above.
#define SYSCTL_SYSDIV_17            0x88400000
#define SYSCTL_SYSDIV_18            0x88C00000
#define SYSCTL_SYSDIV_19            0x89400000
#define SYSCTL_SYSDIV_20            0x89C00000
#define SYSCTL_SYSDIV_21            0x8A400000
#define SYSCTL_SYSDIV_22            0x8AC00000
#define SYSCTL_SYSDIV_23            0x8B400000
#define SYSCTL_SYSDIV_24            0x8BC00000
#define SYSCTL_SYSDIV_25            0x8C400000
#define SYSCTL_SYSDIV_26            0x8CC00000
#define SYSCTL_SYSDIV_27            0x8D400000
#define SYSCTL_SYSDIV_28            0x8DC00000
#define SYSCTL_SYSDIV_29            0x8E400000
#define SYSCTL_SYSDIV_30            0x8EC00000
#define SYSCTL_SYSDIV_31            0x8F400000
#define SYSCTL_SYSDIV_32            0x8FC00000
#define SYSCTL_SYSDIV_33            0x90400000
#define SYSCTL_SYSDIV_34            0x90C00000
#define SYSCTL_SYSDIV_35            0x91400000
#define SYSCTL_SYSDIV_36            0x91C00000
#define SYSCTL_SYSDIV_37            0x92400000
#define SYSCTL_SYSDIV_38            0x92C00000
#define SYSCTL_SYSDIV_39            0x93400000
#define SYSCTL_SYSDIV_40            0x93C00000
#define SYSCTL_SYSDIV_41            0x94400000
#define SYSCTL_SYSDIV_42            0x94C00000
#define SYSCTL_SYSDIV_43            0x95400000
#define SYSCTL_SYSDIV_44            0x95C00000
#define SYSCTL_SYSDIV_45            0x96400000
#define SYSCTL_SYSDIV_46            0x96C00000
#define SYSCTL_SYSDIV_47            0x97400000
#define SYSCTL_SYSDIV_48            0x97C00000
#define SYSCTL_SYSDIV_49            0x98400000
#define SYSCTL_SYSDIV_50            0x98C00000
#define SYSCTL_SYSDIV_51            0x99400000
#define SYSCTL_SYSDIV_52            0x99C00000
#define SYSCTL_SYSDIV_53            0x9A400000
#define SYSCTL_SYSDIV_54            0x9AC00000
#define SYSCTL_SYSDIV_55            0x9B400000
#define SYSCTL_SYSDIV_56            0x9BC00000
#define SYSCTL_SYSDIV_57            0x9C400000
#define SYSCTL_SYSDIV_58            0x9CC00000
#define SYSCTL_SYSDIV_59            0x9D400000
#define SYSCTL_SYSDIV_60            0x9DC00000
#define SYSCTL_SYSDIV_61            0x9E400000
#define SYSCTL_SYSDIV_62            0x9EC00000
#define SYSCTL_SYSDIV_63            0x9F400000
// The field is 63, all six bits from 23 to 28 set. A larger divisor would carry into bit 29,
// outside the field.
#define SYSCTL_SYSDIV_64            0x9FC00000
// Half-step dividers: the PLL output divided by n + 0.5; they need SYSCTL_RCC2
#define SYSCTL_SYSDIV_2_5           0xC1000000
// Each further step adds 0x00800000, two half steps, so bit 22 stays clear in all these words.
// That bit is the divider enable in the whole-number words, which is why SysCtlClockSet turns the
// divider on itself when bit 30 is set.
#define SYSCTL_SYSDIV_3_5           0xC1800000
// The half step counts only while the PLL is in use. With SYSCTL_USE_OSC, SysCtlClockGet reads the
// field from bit 23 instead, which is 4 here, and divides by 5.
#define SYSCTL_SYSDIV_4_5           0xC2000000
#define SYSCTL_SYSDIV_5_5           0xC2800000
#define SYSCTL_SYSDIV_6_5           0xC3000000
#define SYSCTL_SYSDIV_7_5           0xC3800000
#define SYSCTL_SYSDIV_8_5           0xC4000000
#define SYSCTL_SYSDIV_9_5           0xC4800000
#define SYSCTL_SYSDIV_10_5          0xC5000000
#define SYSCTL_SYSDIV_11_5          0xC5800000
#define SYSCTL_SYSDIV_12_5          0xC6000000
#define SYSCTL_SYSDIV_13_5          0xC6800000
#define SYSCTL_SYSDIV_14_5          0xC7000000
#define SYSCTL_SYSDIV_15_5          0xC7800000
#define SYSCTL_SYSDIV_16_5          0xC8000000
#define SYSCTL_SYSDIV_17_5          0xC8800000
#define SYSCTL_SYSDIV_18_5          0xC9000000
#define SYSCTL_SYSDIV_19_5          0xC9800000
#define SYSCTL_SYSDIV_20_5          0xCA000000
#define SYSCTL_SYSDIV_21_5          0xCA800000
#define SYSCTL_SYSDIV_22_5          0xCB000000
#define SYSCTL_SYSDIV_23_5          0xCB800000
#define SYSCTL_SYSDIV_24_5          0xCC000000
#define SYSCTL_SYSDIV_25_5          0xCC800000
#define SYSCTL_SYSDIV_26_5          0xCD000000
#define SYSCTL_SYSDIV_27_5          0xCD800000
#define SYSCTL_SYSDIV_28_5          0xCE000000
#define SYSCTL_SYSDIV_29_5          0xCE800000
#define SYSCTL_SYSDIV_30_5          0xCF000000
#define SYSCTL_SYSDIV_31_5          0xCF800000
#define SYSCTL_SYSDIV_32_5          0xD0000000
#define SYSCTL_SYSDIV_33_5          0xD0800000
#define SYSCTL_SYSDIV_34_5          0xD1000000
#define SYSCTL_SYSDIV_35_5          0xD1800000
#define SYSCTL_SYSDIV_36_5          0xD2000000
#define SYSCTL_SYSDIV_37_5          0xD2800000
#define SYSCTL_SYSDIV_38_5          0xD3000000
#define SYSCTL_SYSDIV_39_5          0xD3800000
#define SYSCTL_SYSDIV_40_5          0xD4000000
#define SYSCTL_SYSDIV_41_5          0xD4800000
#define SYSCTL_SYSDIV_42_5          0xD5000000
#define SYSCTL_SYSDIV_43_5          0xD5800000
#define SYSCTL_SYSDIV_44_5          0xD6000000
#define SYSCTL_SYSDIV_45_5          0xD6800000
#define SYSCTL_SYSDIV_46_5          0xD7000000
#define SYSCTL_SYSDIV_47_5          0xD7800000
#define SYSCTL_SYSDIV_48_5          0xD8000000
#define SYSCTL_SYSDIV_49_5          0xD8800000
#define SYSCTL_SYSDIV_50_5          0xD9000000
#define SYSCTL_SYSDIV_51_5          0xD9800000
#define SYSCTL_SYSDIV_52_5          0xDA000000
#define SYSCTL_SYSDIV_53_5          0xDA800000
#define SYSCTL_SYSDIV_54_5          0xDB000000
#define SYSCTL_SYSDIV_55_5          0xDB800000
#define SYSCTL_SYSDIV_56_5          0xDC000000
#define SYSCTL_SYSDIV_57_5          0xDC800000
#define SYSCTL_SYSDIV_58_5          0xDD000000
#define SYSCTL_SYSDIV_59_5          0xDD800000
#define SYSCTL_SYSDIV_60_5          0xDE000000
#define SYSCTL_SYSDIV_61_5          0xDE800000
#define SYSCTL_SYSDIV_62_5          0xDF000000
// The field is 126, and (126 + 1) / 2 is 63.5, the largest half-step divisor that stays below bit
// 29.
#define SYSCTL_SYSDIV_63_5          0xDF800000
// PLL use
#define SYSCTL_USE_PLL              0x00000000  // the system clock comes from the PLL
// The bypass bit in this word makes SysCtlClockSet skip the lock wait and leave the bypass it set
// at the start in place. Without it, the function would poll for the lock of a PLL that is powered
// down.
#define SYSCTL_USE_OSC              0x00003800  // from the oscillator; PLL bypassed, output off, powered down
// Crystal on the main oscillator: its index shifted left by 6
#define SYSCTL_XTAL_1MHZ            0x00000000
// SysCtlClockGet shifts the field back down and uses it as a table index, here 1, so these values
// must keep the order of SYSCTL_RCC_XTAL_TABLE.
#define SYSCTL_XTAL_1_84MHZ         0x00000040
#define SYSCTL_XTAL_2MHZ            0x00000080
#define SYSCTL_XTAL_2_45MHZ         0x000000C0
#define SYSCTL_XTAL_3_57MHZ         0x00000100
#define SYSCTL_XTAL_3_68MHZ         0x00000140
#define SYSCTL_XTAL_4MHZ            0x00000180
#define SYSCTL_XTAL_4_09MHZ         0x000001C0
#define SYSCTL_XTAL_4_91MHZ         0x00000200
#define SYSCTL_XTAL_5MHZ            0x00000240
#define SYSCTL_XTAL_5_12MHZ         0x00000280
#define SYSCTL_XTAL_6MHZ            0x000002C0
#define SYSCTL_XTAL_6_14MHZ         0x00000300
#define SYSCTL_XTAL_7_37MHZ         0x00000340
#define SYSCTL_XTAL_8MHZ            0x00000380
#define SYSCTL_XTAL_8_19MHZ         0x000003C0
#define SYSCTL_XTAL_10MHZ           0x00000400
#define SYSCTL_XTAL_12MHZ           0x00000440
#define SYSCTL_XTAL_12_2MHZ         0x00000480
#define SYSCTL_XTAL_13_5MHZ         0x000004C0
#define SYSCTL_XTAL_14_3MHZ         0x00000500
#define SYSCTL_XTAL_16MHZ           0x00000540
// Index 22, the last in the table; the next value, 0x000005C0, would make SysCtlClockGet return 0
// for the main oscillator.
#define SYSCTL_XTAL_16_3MHZ         0x00000580
// Oscillator source
#define SYSCTL_OSC_MAIN             0x00000000  // main oscillator
// SysCtlClockGet ignores the crystal field for this source and takes 15 MHz on class ORVEL,
// otherwise 12 or 16 MHz by class and revision.
#define SYSCTL_OSC_INT              0x00000010  // internal oscillator
#define SYSCTL_OSC_INT4             0x00000020  // internal oscillator divided by 4
#define SYSCTL_OSC_INT30            0x00000030  // internal 30 kHz oscillator
// SysCtlClockSet moves bit 3 up to bit 6, so 0x28 becomes 0x60 in the source field of SYSCTL_RCC2.
// Bit 31 is part of the constant because the source field of SYSCTL_RCC has no room for that extra
// bit.
#define SYSCTL_OSC_EXT4_19          0x80000028  // external 4.194304 MHz source; needs SYSCTL_RCC2
// Bits 5:4 match SYSCTL_OSC_INT30; bit 3 alone makes it the external source, 0x70 once moved.
#define SYSCTL_OSC_EXT32            0x80000038  // external 32.768 kHz source; needs SYSCTL_RCC2
// Oscillators to switch off (optional)
#define SYSCTL_INT_OSC_DIS          0x00000002  // internal oscillator off
// Applied only after the new source is selected and has settled, so the old source keeps running
// during the switch. Do not combine it with SYSCTL_OSC_MAIN: SysCtlClockSet copies both without
// comparing them. Leaving it out turns the main oscillator on.
#define SYSCTL_MAIN_OSC_DIS         0x00000001  // main oscillator off

//*****************************************************************************
// Interrupt status bits, as written to SYSCTL_MISC to clear them
//*****************************************************************************
#define SYSCTL_INT_PLL_LOCK         0x00000040  // the PLL has locked

#ifdef __cplusplus
extern "C" {
#endif

//*****************************************************************************
// Prototypes
//*****************************************************************************
void SysCtlClockSet(uint32_t ulConfig);
// Integer divisions truncate, and 0 means an unknown source, so check the result before dividing
// by it. A 12 MHz oscillator with the PLL bypassed and SYSCTL_SYSDIV_4 gives 3000000.
uint32_t SysCtlClockGet(void);
// The count is in passes, not time, so the same count lasts longer on a slower clock.
// SysCtlClockSet relies on this when it picks 4096 passes on a slow source and 524288 otherwise.
void SysCtlDelay(uint32_t ulCount);
// The gating register is read, changed and written back, so an interrupt handler that enables
// another peripheral in between could have its bit overwritten. Call this before touching the
// peripheral's own registers.
void SysCtlPeripheralEnable(uint32_t ulPeripheral);
// Reads capability registers, so the answer does not depend on whether the peripheral's clock has
// been enabled.
tBoolean SysCtlPeripheralPresent(uint32_t ulPeripheral);
// A field of 127 gives 127 * 2048 + 2048 = 262144 bytes, and a field of 0 still means 2048.
uint32_t SysCtlFlashSizeGet(void);

#ifdef __cplusplus
}
#endif

#endif // TOLVANE_DRIVERS_SYSCTL_H
