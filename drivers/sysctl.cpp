// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
//*****************************************************************************
// sysctl.cpp: system control driver. Sets the system clock from one configuration word and works
// out its frequency again from the clock registers, gives peripherals their clocks, tells whether
// the device has a peripheral, and reports the flash size. It keeps no state: the registers of the
// system control block are the state, and every call reads them afresh.
//*****************************************************************************

#define ASSERT_FILE "../sysctl"

#include "drivers/sysctl.h"

#include "drivers/debug.h"
#include "inc/hw_memmap.h"
#include "inc/hw_sysctl.h"
#include "inc/hw_types.h"

// Clock-gating registers by peripheral register index. Index 3 has none.
static const uint32_t g_pulRCGCRegs[] = {SYSCTL_RCGC0, SYSCTL_RCGC1, SYSCTL_RCGC2};

// Capability registers by peripheral register index; index 3 is in DC1 as well.
static const uint32_t g_pulDCRegs[] = {SYSCTL_DC1, SYSCTL_DC2, SYSCTL_DC4, SYSCTL_DC1};

// Crystal frequencies in Hz, by the XTAL field of SYSCTL_RCC: the datasheet's table, kept in
// inc/hw_sysctl.h for every reader of the field. A value past its end (23 to 31, which no
// SYSCTL_XTAL_ constant gives) names no crystal.
static const uint32_t g_pulXtals[] = {
    SYSCTL_RCC_XTAL_TABLE
};

#define NUM_XTALS (sizeof(g_pulXtals) / sizeof(g_pulXtals[0]))

// The configuration word's bit 3 asks for the extended source; it lands in bit 6 of OSCSRC2.
#define CONFIG_OSC_EXT          0x00000008
#define CONFIG_OSC_EXT_SHIFT    3

// The PLL-lock wait gives up after this many polls of SYSCTL_RIS and switches to the PLL anyway.
#define PLL_LOCK_POLLS          32768

// Oscillator start-up waits, in SysCtlDelay passes, and the settling wait after clock writes.
#define OSC_START_SLOW          4096
#define OSC_START               524288
#define CLOCK_SETTLE            16

#ifdef DEBUG
// True exactly for the identifiers that sysctl.h names.
static tBoolean SysCtlPeripheralValid(uint32_t ulPeripheral)
{
    switch (ulPeripheral) {
    case SYSCTL_PERIPH_WDOG0:
    case SYSCTL_PERIPH_HIBERNATE:
    case SYSCTL_PERIPH_ADC0:
    case SYSCTL_PERIPH_ADC1:
    case SYSCTL_PERIPH_PWM:
    case SYSCTL_PERIPH_CAN0:
    case SYSCTL_PERIPH_CAN1:
    case SYSCTL_PERIPH_CAN2:
    case SYSCTL_PERIPH_WDOG1:
    case SYSCTL_PERIPH_UART0:
    case SYSCTL_PERIPH_UART1:
    case SYSCTL_PERIPH_UART2:
    case SYSCTL_PERIPH_SSI0:
    case SYSCTL_PERIPH_SSI1:
    case SYSCTL_PERIPH_QEI0:
    case SYSCTL_PERIPH_QEI1:
    case SYSCTL_PERIPH_I2C0:
    case SYSCTL_PERIPH_I2C1:
    case SYSCTL_PERIPH_TIMER0:
    case SYSCTL_PERIPH_TIMER1:
    case SYSCTL_PERIPH_TIMER2:
    case SYSCTL_PERIPH_TIMER3:
    case SYSCTL_PERIPH_COMP0:
    case SYSCTL_PERIPH_COMP1:
    case SYSCTL_PERIPH_COMP2:
    case SYSCTL_PERIPH_I2S0:
    case SYSCTL_PERIPH_EPI0:
    case SYSCTL_PERIPH_GPIOA:
    case SYSCTL_PERIPH_GPIOB:
    case SYSCTL_PERIPH_GPIOC:
    case SYSCTL_PERIPH_GPIOD:
    case SYSCTL_PERIPH_GPIOE:
    case SYSCTL_PERIPH_GPIOF:
    case SYSCTL_PERIPH_GPIOG:
    case SYSCTL_PERIPH_GPIOH:
    case SYSCTL_PERIPH_GPIOJ:
    case SYSCTL_PERIPH_UDMA:
    case SYSCTL_PERIPH_USB0:
    case SYSCTL_PERIPH_IEEE1588:
    case SYSCTL_PERIPH_ETH:
    case SYSCTL_PERIPH_PLL:
    case SYSCTL_PERIPH_TEMP:
    case SYSCTL_PERIPH_MPU:
        return 1;
    default:
        return 0;
    }
}
#endif

// True on the devices whose internal oscillator runs at 12 MHz rather than 16 MHz (ORVEL, at
// 15 MHz, is told apart before this is asked).
static tBoolean SysCtlIntOsc12MHz(void)
{
    return ((CLASS_IS_KESSIN && REVISION_IS_A2) || (CLASS_IS_BRAMMET && REVISION_IS_A0)) ? 1 : 0;
}

// Programs the system clock as ulConfig describes (the OR of one SYSCTL_SYSDIV_, SYSCTL_USE_,
// SYSCTL_XTAL_ and SYSCTL_OSC_ constant, optionally SYSCTL_INT_OSC_DIS and SYSCTL_MAIN_OSC_DIS).
// Runs from the oscillator, undivided, while it switches; waits for an oscillator it turns on and,
// when the PLL is selected, for the PLL lock, but at most 32768 polls. On class ORVEL a word that
// asks for SYSCTL_RCC2 is ignored and nothing is written.
void SysCtlClockSet(uint32_t ulConfig)
{
    uint32_t ulRCC, ulRCC2, ulPolls;

    if (CLASS_IS_ORVEL && (ulConfig & SYSCTL_RCC2_USERCC2)) {
        return;
    }

    // Bypass the PLL and the divider while the clock is changed.
    ulRCC = HWREG(SYSCTL_RCC);
    ulRCC2 = HWREG(SYSCTL_RCC2);
    ulRCC |= SYSCTL_RCC_BYPASS;
    ulRCC &= ~SYSCTL_RCC_USESYSDIV;
    ulRCC2 |= SYSCTL_RCC2_BYPASS2;
    HWREG(SYSCTL_RCC) = ulRCC;
    HWREG(SYSCTL_RCC2) = ulRCC2;

    // Turn on an oscillator that is off and wanted, and give it time to start: counted in passes
    // of the current clock, which is far slower when it is a 30 or 32 kHz source.
    if (((ulRCC & SYSCTL_RCC_IOSCDIS) && !(ulConfig & SYSCTL_RCC_IOSCDIS)) ||
        ((ulRCC & SYSCTL_RCC_MOSCDIS) && !(ulConfig & SYSCTL_RCC_MOSCDIS))) {
        ulRCC &= ~(SYSCTL_RCC_IOSCDIS | SYSCTL_RCC_MOSCDIS) |
                 (ulConfig & (SYSCTL_RCC_IOSCDIS | SYSCTL_RCC_MOSCDIS));
        HWREG(SYSCTL_RCC) = ulRCC;

        if (((ulRCC2 & SYSCTL_RCC2_USERCC2) &&
             (((ulRCC2 & SYSCTL_RCC2_OSCSRC2_M) == SYSCTL_RCC2_OSCSRC2_30) ||
              ((ulRCC2 & SYSCTL_RCC2_OSCSRC2_M) == SYSCTL_RCC2_OSCSRC2_32))) ||
            (!(ulRCC2 & SYSCTL_RCC2_USERCC2) &&
             ((ulRCC & SYSCTL_RCC_OSCSRC_M) == SYSCTL_RCC_OSCSRC_30))) {
            SysCtlDelay(OSC_START_SLOW);
        } else {
            SysCtlDelay(OSC_START);
        }
    }

    // Crystal, source and PLL power; the PLL stays bypassed.
    ulRCC &= ~(SYSCTL_RCC_XTAL_M | SYSCTL_RCC_OSCSRC_M | SYSCTL_RCC_PWRDN | SYSCTL_RCC_OEN);
    ulRCC |= ulConfig & (SYSCTL_RCC_XTAL_M | SYSCTL_RCC_OSCSRC_M | SYSCTL_RCC_PWRDN | SYSCTL_RCC_OEN);
    ulRCC2 &= ~(SYSCTL_RCC2_USERCC2 | SYSCTL_RCC2_PWRDN2 | SYSCTL_RCC2_OSCSRC2_M);
    ulRCC2 |= ulConfig & (SYSCTL_RCC2_USERCC2 | SYSCTL_RCC2_PWRDN2 | SYSCTL_RCC_OSCSRC_M);
    ulRCC2 |= (ulConfig & CONFIG_OSC_EXT) << CONFIG_OSC_EXT_SHIFT;

    // Clear the latched lock so that the wait below sees this PLL start. The register that is to
    // govern is written first.
    HWREG(SYSCTL_MISC) = SYSCTL_INT_PLL_LOCK;
    if (ulRCC2 & SYSCTL_RCC2_USERCC2) {
        HWREG(SYSCTL_RCC2) = ulRCC2;
        HWREG(SYSCTL_RCC) = ulRCC;
    } else {
        HWREG(SYSCTL_RCC) = ulRCC;
        HWREG(SYSCTL_RCC2) = ulRCC2;
    }
    SysCtlDelay(CLOCK_SETTLE);

    // Divider and oscillator-off bits; a half step forces the divider on.
    ulRCC &= ~(SYSCTL_RCC_SYSDIV_M | SYSCTL_RCC_USESYSDIV | SYSCTL_RCC_IOSCDIS | SYSCTL_RCC_MOSCDIS);
    ulRCC |= ulConfig &
             (SYSCTL_RCC_SYSDIV_M | SYSCTL_RCC_USESYSDIV | SYSCTL_RCC_IOSCDIS | SYSCTL_RCC_MOSCDIS);
    ulRCC2 &= ~SYSCTL_RCC2_SYSDIV2_M;
    ulRCC2 |= ulConfig & SYSCTL_RCC2_SYSDIV2_M;
    if (ulConfig & SYSCTL_RCC2_USEFRACT) {
        ulRCC |= SYSCTL_RCC_USESYSDIV;
        ulRCC2 &= ~(SYSCTL_RCC2_USEFRACT | SYSCTL_RCC2_FRACT);
        ulRCC2 |= ulConfig & (SYSCTL_RCC2_USEFRACT | SYSCTL_RCC2_FRACT);
    } else {
        ulRCC2 &= ~SYSCTL_RCC2_USEFRACT;
    }

    // Selecting the PLL: wait for its lock, within a bound, then take the bypass away.
    if (!(ulConfig & SYSCTL_RCC_BYPASS)) {
        for (ulPolls = 0; ulPolls < PLL_LOCK_POLLS; ulPolls++) {
            if (HWREG(SYSCTL_RIS) & SYSCTL_RIS_PLLLRIS) {
                break;
            }
        }
        ulRCC &= ~SYSCTL_RCC_BYPASS;
        ulRCC2 &= ~SYSCTL_RCC2_BYPASS2;
    }

    HWREG(SYSCTL_RCC) = ulRCC;
    HWREG(SYSCTL_RCC2) = ulRCC2;
    SysCtlDelay(CLOCK_SETTLE);
}

// Returns the system clock frequency in Hz as SYSCTL_RCC, SYSCTL_RCC2 and SYSCTL_PLLCFG now
// describe it, or 0 when the source is none that this driver knows. A crystal index beyond the
// table (23 to 31, which no SYSCTL_XTAL_ constant gives) is such an unknown source.
uint32_t SysCtlClockGet(void)
{
    uint32_t ulRCC, ulRCC2, ulPLL, ulClk, ulXtal;
    tBoolean bUseRCC2, bBypass, bDivide;

    ulRCC = HWREG(SYSCTL_RCC);
    ulRCC2 = HWREG(SYSCTL_RCC2);
    bUseRCC2 = (ulRCC2 & SYSCTL_RCC2_USERCC2) ? 1 : 0;

    switch (bUseRCC2 ? (ulRCC2 & SYSCTL_RCC2_OSCSRC2_M) : (ulRCC & SYSCTL_RCC_OSCSRC_M)) {
    case SYSCTL_RCC2_OSCSRC2_MO:
        ulXtal = (ulRCC & SYSCTL_RCC_XTAL_M) >> SYSCTL_RCC_XTAL_S;
        if (ulXtal >= NUM_XTALS) {
            return 0;
        }
        ulClk = g_pulXtals[ulXtal];
        break;
    case SYSCTL_RCC2_OSCSRC2_IO:
        ulClk = CLASS_IS_ORVEL ? 15000000 : (SysCtlIntOsc12MHz() ? 12000000 : 16000000);
        break;
    case SYSCTL_RCC2_OSCSRC2_IO4:
        ulClk = CLASS_IS_ORVEL ? 3750000 : (SysCtlIntOsc12MHz() ? 3000000 : 4000000);
        break;
    case SYSCTL_RCC2_OSCSRC2_30:
        ulClk = 30000;
        break;
    case SYSCTL_RCC2_OSCSRC2_419:
        ulClk = 4194304;
        break;
    case SYSCTL_RCC2_OSCSRC2_32:
        ulClk = 32768;
        break;
    default:
        return 0;
    }

    // The PLL, when it is not bypassed, always goes through the system divider.
    bBypass = bUseRCC2 ? ((ulRCC2 & SYSCTL_RCC2_BYPASS2) ? 1 : 0) : ((ulRCC & SYSCTL_RCC_BYPASS) ? 1 : 0);
    bDivide = (ulRCC & SYSCTL_RCC_USESYSDIV) ? 1 : 0;
    if (!bBypass) {
        uint32_t ulF, ulR;

        ulPLL = HWREG(SYSCTL_PLLCFG);
        ulF = (ulPLL & SYSCTL_PLLCFG_F_M) >> SYSCTL_PLLCFG_F_S;
        ulR = (ulPLL & SYSCTL_PLLCFG_R_M) >> SYSCTL_PLLCFG_R_S;
        if (CLASS_IS_ORVEL) {
            ulClk = (ulClk * (ulF + 2)) / (ulR + 2);
        } else {
            ulClk = (ulClk * ulF) / ((ulR + 1) * 2);
        }
        if (ulPLL & SYSCTL_PLLCFG_OD_2) {
            ulClk /= 2;
        }
        if (ulPLL & SYSCTL_PLLCFG_OD_4) {
            ulClk /= 4;
        }
        bDivide = 1;
    }

    if (bDivide) {
        if (bUseRCC2) {
            if ((ulRCC2 & SYSCTL_RCC2_USEFRACT) && !(ulRCC2 & SYSCTL_RCC2_BYPASS2)) {
                ulClk = (ulClk * 2) / (((ulRCC2 & SYSCTL_RCC2_SYSDIVX_M) >> SYSCTL_RCC2_SYSDIVX_S) + 1);
            } else {
                ulClk /= ((ulRCC2 & SYSCTL_RCC2_SYSDIV2_M) >> SYSCTL_RCC2_SYSDIV2_S) + 1;
            }
        } else {
            ulClk /= ((ulRCC & SYSCTL_RCC_SYSDIV_M) >> SYSCTL_RCC_SYSDIV_S) + 1;
        }
    }

    return ulClk;
}

// Gives the peripheral ulPeripheral (a SYSCTL_PERIPH_ identifier) its clock, leaving every other
// peripheral's gating as it was. Does not wait. An identifier without a gating register (index 3
// or above) writes nothing.
void SysCtlPeripheralEnable(uint32_t ulPeripheral)
{
    ASSERT(SysCtlPeripheralValid(ulPeripheral));

    if (SYSCTL_PERIPH_INDEX(ulPeripheral) < sizeof(g_pulRCGCRegs) / sizeof(g_pulRCGCRegs[0])) {
        HWREG(g_pulRCGCRegs[SYSCTL_PERIPH_INDEX(ulPeripheral)]) |= SYSCTL_PERIPH_MASK(ulPeripheral);
    }
}

// Returns 1 when the device has the peripheral ulPeripheral, 0 otherwise; for an identifier of
// several bits one of them is enough. USB is told by SYSCTL_DC6 as a whole. An identifier whose
// index has no capability register (above 3) is absent.
tBoolean SysCtlPeripheralPresent(uint32_t ulPeripheral)
{
    ASSERT(SysCtlPeripheralValid(ulPeripheral));

    if (ulPeripheral == SYSCTL_PERIPH_USB0) {
        return HWREG(SYSCTL_DC6) ? 1 : 0;
    }
    if (SYSCTL_PERIPH_INDEX(ulPeripheral) >= sizeof(g_pulDCRegs) / sizeof(g_pulDCRegs[0])) {
        return 0;
    }
    return (HWREG(g_pulDCRegs[SYSCTL_PERIPH_INDEX(ulPeripheral)]) & SYSCTL_PERIPH_MASK(ulPeripheral)) ? 1 : 0;
}

// The flash size field counts units of a power of two bytes: a count is shifted up by its bits.
static constexpr uint32_t FLASHSZ_UNIT_BITS = __builtin_ctz(SYSCTL_DC0_FLASHSZ_UNIT);
static_assert((1u << FLASHSZ_UNIT_BITS) == SYSCTL_DC0_FLASHSZ_UNIT, "the flash size's unit is a power of two");

// Returns the size of the on-chip flash in bytes: DC0's count of 2 KB units, which is one less.
uint32_t SysCtlFlashSizeGet(void)
{
    return ((HWREG(SYSCTL_DC0) & SYSCTL_DC0_FLASHSZ_M) << FLASHSZ_UNIT_BITS) + SYSCTL_DC0_FLASHSZ_UNIT;
}
