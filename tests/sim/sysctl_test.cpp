// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// System control: identity and capabilities, clock gating, the PLL lock, and the clock that the
// registers select.
#include "inc/hw_flash.h"
#include "inc/hw_gpio.h"
#include "inc/hw_uart.h"
#include "sim/sysctl_model.h"
#include "tests/sim/target_fixture.h"

namespace {

using SysCtlTest = TargetTest;

// Sets up the simulated part through its Config or the model's setters, then checks what the
// system control registers report and what clock, gating or lock follows from them. Most checks
// pair a register read with the model's own answer, such as RCC against systemClockHz(). State
// builds up within a test: gating bits stay set, the PLL lock latches, and cycles add up to target
// time. A reset and a power-on therefore differ, since some settings outlive the first but not the
// second. Cases that need another device or flash size power on again.
TEST_F(SysCtlTest, Did0ClassAndRevisionFollowTheDevice)
{
    struct Case {
        sim::Device eDevice;
        bool bOrvel, bKessin, bBrammet, bA0, bA2;
    };
    // Other matches none of the class or revision macros, and Orvel matches its class but neither
    // revision, so the macros must also be able to answer false.
    const Case psCases[] = {
        {sim::Device::Orvel, true, false, false, false, false},
        {sim::Device::KessinA2, false, true, false, false, true},
        {sim::Device::BrammetA0, false, false, true, true, false},
        {sim::Device::Other, false, false, false, false, false},
    };
    for (const Case &c : psCases) {
        SCOPED_TRACE(static_cast<int>(c.eDevice));
        sim::Config sConfig;
        sConfig.eDevice = c.eDevice;
        powerOn(sConfig);
        EXPECT_EQ(bool(CLASS_IS_ORVEL), c.bOrvel);
        EXPECT_EQ(bool(CLASS_IS_KESSIN), c.bKessin);
        EXPECT_EQ(bool(CLASS_IS_BRAMMET), c.bBrammet);
        EXPECT_EQ(bool(REVISION_IS_A0), c.bA0);
        EXPECT_EQ(bool(REVISION_IS_A2), c.bA2);
        HWREG(SYSCTL_DID0) = 0;  // read only
        EXPECT_EQ(bool(CLASS_IS_ORVEL), c.bOrvel);
        EXPECT_EQ(target().sysctl().device(), c.eDevice);
    }
}

TEST_F(SysCtlTest, Dc0ReportsTheFlashSizeAndTheArrayHasIt)
{
    struct Case {
        uint32_t ulBytes, ulField;
    };
    // The field is the size in 2048-byte units less one: 16384 / 2048 - 1 = 7 and 262144 / 2048 -
    // 1 = 0x7F.
    const Case psCases[] = {{2048, 0}, {16384, 7}, {131072, 0x3F}, {262144, 0x7F}};
    for (const Case &c : psCases) {
        SCOPED_TRACE(c.ulBytes);
        sim::Config sConfig;
        sConfig.ulFlashSize = c.ulBytes;
        powerOn(sConfig);
        EXPECT_EQ(HWREG(SYSCTL_DC0) & SYSCTL_DC0_FLASHSZ_M, c.ulField);
        EXPECT_EQ(target().flash().size(), c.ulBytes);
        // The last word exists and is erased, and the next address faults, so the array really
        // ends where DC0 says. Converting to uint32_t is what makes the expression a read; its
        // value is not used.
        EXPECT_EQ(HWREG(c.ulBytes - 4), 0xFFFFFFFFu);
        EXPECT_NE(busFaultOf([&] { (void)static_cast<uint32_t>(HWREG(c.ulBytes)); }), "");
    }
    // None of these is a whole, nonzero number of 2048-byte units, so the DC0 field could not
    // express them.
    for (uint32_t ulBad : {0u, 3000u, 1024u}) {
        sim::Config sConfig;
        sConfig.ulFlashSize = ulBad;
        EXPECT_THROW(powerOn(sConfig), std::invalid_argument) << ulBad;
    }
}

TEST_F(SysCtlTest, WhatTheSystemUsesIsPresentAndCanBeRemoved)
{
    EXPECT_EQ(HWREG(SYSCTL_DC2) & 0x7, 0x7u);      // UART 0 to 2
    EXPECT_EQ(HWREG(SYSCTL_DC4) & 0x1FF, 0x1FFu);  // GPIO A to J
    EXPECT_NE(HWREG(SYSCTL_DC1) & SYSCTL_DC1_PLL, 0u);
    EXPECT_EQ(HWREG(SYSCTL_DC6), 0u);

    target().sysctl().setPresent(SYSCTL_DC2, SYSCTL_DC2_UART0, false);
    // The mask may hold several bits, which change together; the two here are the 0x50000000
    // checked below.
    target().sysctl().setPresent(SYSCTL_DC4, SYSCTL_DC4_EMAC0 | SYSCTL_DC4_EPHY0, true);
    target().sysctl().setPresent(SYSCTL_DC6, SYSCTL_DC6_USB0_M, true);
    target().sysctl().setPresent(SYSCTL_DC1, SYSCTL_DC1_PLL, false);
    EXPECT_EQ(HWREG(SYSCTL_DC2) & 0x7, 0x6u);
    EXPECT_EQ(HWREG(SYSCTL_DC4) & 0x50000000, 0x50000000u);
    EXPECT_NE(HWREG(SYSCTL_DC6), 0u);
    EXPECT_EQ(HWREG(SYSCTL_DC1) & SYSCTL_DC1_PLL, 0u);
    // DC0 carries sizes, not presence bits, so it is not a register this setter takes.
    EXPECT_THROW(target().sysctl().setPresent(SYSCTL_DC0, 1, false), std::invalid_argument);

    // A part without UART 0 faults on its registers even with the gating bit set.
    clockOn(SYSCTL_PERIPH_UART0);
    // The text tells this fault from the gating one, which would name the clock instead.
    EXPECT_THAT(busFaultOf([] { (void)static_cast<uint32_t>(HWREG(UART0_BASE + UART_O_CTL)); }),
                testing::HasSubstr("this part has no UART0"));

    // A reset keeps the part's identity; a power-on brings the defaults back.
    target().reset();
    EXPECT_EQ(HWREG(SYSCTL_DC2) & 0x7, 0x6u);
    target().powerOn();
    EXPECT_EQ(HWREG(SYSCTL_DC2) & 0x7, 0x7u);
}

TEST_F(SysCtlTest, AGatedPortOrUartIsABusFaultNamingTheRegister)
{
    struct Case {
        uint32_t ulRcgc, ulBit, ulBase, ulOffset;
        const char *pcMessage;
    };
    const Case psCases[] = {
        {SYSCTL_RCGC1, SYSCTL_RCGC1_UART0, UART0_BASE, UART_O_CTL,
         "UART0 register CTL (0x4000C030) read while its clock is gated (RCGC1 bit 0 clear)"},
        {SYSCTL_RCGC1, SYSCTL_RCGC1_UART2, UART2_BASE, UART_O_DR,
         "UART2 register DR (0x4000E000) read while its clock is gated (RCGC1 bit 2 clear)"},
        {SYSCTL_RCGC2, SYSCTL_RCGC2_GPIOA, GPIO_PORTA_BASE, GPIO_O_AFSEL,
         "GPIO port A register AFSEL (0x40004420) read while its clock is gated (RCGC2 bit 0 clear)"},
        {SYSCTL_RCGC2, SYSCTL_RCGC2_GPIOJ, GPIO_PORTJ_AHB_BASE, GPIO_O_DEN,
         "GPIO port J register DEN (0x4003D51C) read while its clock is gated (RCGC2 bit 8 clear)"},
    };
    for (const Case &c : psCases) {
        SCOPED_TRACE(c.pcMessage);
        uint32_t ulAddr = c.ulBase + c.ulOffset;
        // A read is checked against the whole message: block, register, address and the RCGC bit
        // to set. For a write only the wording that differs is checked.
        EXPECT_EQ(busFaultOf([&] { (void)static_cast<uint32_t>(HWREG(ulAddr)); }),
                  std::string("bus fault: ") + c.pcMessage);
        EXPECT_THAT(busFaultOf([&] { HWREG(ulAddr) = 0; }), testing::HasSubstr("written while"));
        EXPECT_FALSE(target().sysctl().clockEnabled(c.ulRcgc, c.ulBit));

        // ORs the bit in, so the blocks enabled by earlier cases stay on; the checks after the
        // loop rely on that.
        HWREG(c.ulRcgc) |= c.ulBit;
        EXPECT_TRUE(target().sysctl().clockEnabled(c.ulRcgc, c.ulBit));
        EXPECT_EQ(busFaultOf([&] { (void)static_cast<uint32_t>(HWREG(ulAddr)); }), "");
    }
    // Each bit gates its own block only.
    EXPECT_NE(busFaultOf([] { (void)static_cast<uint32_t>(HWREG(UART1_BASE + UART_O_CTL)); }), "");
    // Port B is still gated although the loop has turned on ports A and J, just as UART 1 is
    // although its neighbours 0 and 2 run.
    EXPECT_NE(busFaultOf([] { (void)static_cast<uint32_t>(HWREG(GPIO_PORTB_BASE + GPIO_O_DEN)); }), "");
}

// Powers the PLL by clearing PWRDN in RCC, as a clock sequence does.
void PowerPll() { HWREG(SYSCTL_RCC) &= ~SYSCTL_RCC_PWRDN; }

// RIS reads until the lock shows, up to ulMax.
uint32_t PollsToLock(uint32_t ulMax)
{
    // Counts from 1 so that 0 can mean no lock within ulMax. Each read is itself a poll that the
    // model counts, and a latch that is already set returns 1.
    for (uint32_t ul = 1; ul <= ulMax; ul++) {
        if (HWREG(SYSCTL_RIS) & SYSCTL_RIS_PLLLRIS) {
            return ul;
        }
    }
    return 0;
}

TEST_F(SysCtlTest, ThePllLocksSomePollsAfterItIsPoweredAndMiscClearsTheLatch)
{
    EXPECT_EQ(PollsToLock(10000), 0u);  // powered down at reset: never locks

    PowerPll();
    // The match is exact, so no other read of RIS may come between powering the PLL and this call.
    EXPECT_EQ(PollsToLock(10000), sim::SysCtlModel::kPllLockPolls);
    EXPECT_NE(HWREG(SYSCTL_RIS) & SYSCTL_RIS_PLLLRIS, 0u);  // latched

    HWREG(SYSCTL_MISC) = 0x01;  // other bits clear nothing
    EXPECT_NE(HWREG(SYSCTL_RIS) & SYSCTL_RIS_PLLLRIS, 0u);
    HWREG(SYSCTL_MISC) = SYSCTL_INT_PLL_LOCK;
    EXPECT_EQ(PollsToLock(10000), 0u);  // still locked, so it does not latch again

    // A new crystal while powered makes it lock anew.
    HWREG(SYSCTL_RCC) = (HWREG(SYSCTL_RCC) & ~SYSCTL_RCC_XTAL_M) | SYSCTL_XTAL_8MHZ;
    // The latch was cleared above, so the lock can only show again because the new crystal
    // restarted it, and it takes the full number of polls once more.
    EXPECT_EQ(PollsToLock(10000), sim::SysCtlModel::kPllLockPolls);
}

TEST_F(SysCtlTest, APllThatNeverLocksNeverReportsIt)
{
    // The PLL is powered as usual and only the lock is withheld, so the 0 below means that all
    // 40000 polls ran out.
    target().sysctl().setPllLocks(false);
    PowerPll();
    EXPECT_EQ(PollsToLock(40000), 0u);
}

// RCC with the main oscillator on, crystal ulXtal, bypassed and powered down, undivided.
constexpr uint32_t MainOsc(uint32_t ulXtal) { return 0x078E3800 | ulXtal | SYSCTL_RCC_OSCSRC_MAIN; }

TEST_F(SysCtlTest, TheSystemClockIsWhatTheRegistersSelect)
{
    constexpr uint32_t kRcc2Off = 0x07806810;  // the reset value: RCC2 not in use
    // These are the bits to clear, used as ~kUsePll: the PLL drives the clock only when it is
    // neither bypassed nor powered down. Clearing BYPASS alone gives 0 Hz in the case below.
    constexpr uint32_t kUsePll = SYSCTL_RCC_BYPASS | SYSCTL_RCC_PWRDN | SYSCTL_RCC_OEN;
    struct Case {
        const char *pcName;
        sim::Device eDevice;
        uint32_t ulRcc, ulRcc2, ulHz;
    };
    // The PLL gives 200 MHz to divide, so / 4 is 50 MHz and / 2.5 is 80 MHz, whatever the crystal.
    // Bypassed, the source itself is divided: 8 MHz / 4 = 2 MHz, and 12 MHz / 4 = 3 MHz on BRAMMET
    // A0. An expected 0 means that nothing drives the clock.
    const Case psCases[] = {
        {"reset: internal oscillator", sim::Device::Other, 0x078E3AD1, kRcc2Off, 16000000},
        {"reset on class ORVEL", sim::Device::Orvel, 0x078E3AD1, kRcc2Off, 15000000},
        {"reset on KESSIN A2", sim::Device::KessinA2, 0x078E3AD1, kRcc2Off, 12000000},
        {"internal / 4 on BRAMMET A0", sim::Device::BrammetA0, 0x078E3AE1, kRcc2Off, 3000000},
        {"8 MHz crystal", sim::Device::Other, MainOsc(SYSCTL_XTAL_8MHZ), kRcc2Off, 8000000},
        {"main oscillator switched off", sim::Device::Other,
         MainOsc(SYSCTL_XTAL_8MHZ) | SYSCTL_RCC_MOSCDIS, kRcc2Off, 0},
        {"8 MHz / 4", sim::Device::Other,
         (MainOsc(SYSCTL_XTAL_8MHZ) & ~SYSCTL_RCC_SYSDIV_M) | SYSCTL_SYSDIV_4, kRcc2Off, 2000000},
        {"PLL / 4", sim::Device::Other,
         ((MainOsc(SYSCTL_XTAL_8MHZ) & ~SYSCTL_RCC_SYSDIV_M) | SYSCTL_SYSDIV_4) & ~kUsePll,
         kRcc2Off, 50000000},
        {"PLL / 4 on class ORVEL", sim::Device::Orvel,
         ((MainOsc(SYSCTL_XTAL_6MHZ) & ~SYSCTL_RCC_SYSDIV_M) | SYSCTL_SYSDIV_4) & ~kUsePll,
         kRcc2Off, 50000000},
        {"powered PLL bypassed, USESYSDIV clear: undivided",
         sim::Device::Other, MainOsc(SYSCTL_XTAL_16MHZ) & ~SYSCTL_RCC_PWRDN, kRcc2Off, 16000000},
        {"PLL selected but powered down: no clock", sim::Device::Other,
         MainOsc(SYSCTL_XTAL_8MHZ) & ~SYSCTL_RCC_BYPASS, kRcc2Off, 0},
        {"RCC2: 32.768 kHz, bypassed", sim::Device::Other, MainOsc(SYSCTL_XTAL_8MHZ),
         SYSCTL_RCC2_USERCC2 | SYSCTL_RCC2_BYPASS2 | SYSCTL_RCC2_PWRDN2 | SYSCTL_RCC2_OSCSRC2_32,
         32768},
        {"RCC2: PLL / 2.5", sim::Device::Other, MainOsc(SYSCTL_XTAL_8MHZ) & ~SYSCTL_RCC_OEN,
         SYSCTL_RCC2_USERCC2 | SYSCTL_RCC2_USEFRACT | (4u << SYSCTL_RCC2_SYSDIVX_S), 80000000},
        {"RCC2: source 0x40 selects nothing", sim::Device::Other, MainOsc(SYSCTL_XTAL_8MHZ),
         SYSCTL_RCC2_USERCC2 | SYSCTL_RCC2_BYPASS2 | 0x40, 0},
        {"RCC2 has no say on class ORVEL", sim::Device::Orvel, MainOsc(SYSCTL_XTAL_8MHZ),
         SYSCTL_RCC2_USERCC2 | SYSCTL_RCC2_BYPASS2 | SYSCTL_RCC2_OSCSRC2_32, 8000000},
    };
    for (const Case &c : psCases) {
        SCOPED_TRACE(c.pcName);
        sim::Config sConfig;
        sConfig.eDevice = c.eDevice;
        powerOn(sConfig);
        HWREG(SYSCTL_RCC) = c.ulRcc;
        HWREG(SYSCTL_RCC2) = c.ulRcc2;
        // Read after RCC2 is written, so this also shows that RCC2 taking over leaves RCC as it
        // was. The clock follows at once, with no wait for the PLL to lock.
        EXPECT_EQ(HWREG(SYSCTL_RCC), c.ulRcc);
        EXPECT_EQ(target().sysctl().systemClockHz(), c.ulHz);
    }
}

// Target time counts each cycle at the clock that ran it: here 16 MHz from reset, then the 8 MHz
// crystal, then no clock, then 16 MHz again after a reset.
TEST_F(SysCtlTest, TargetTimeCountsEachCycleAtTheClockThatRanIt)
{
    sim::SysCtl &sSysCtl = target().sysctl();
    EXPECT_EQ(sSysCtl.nanoseconds(), 0u);
    // The register write that follows costs kCyclesPerAccess, so that is taken off here: 16000
    // cycles in all at 16 MHz are exactly 1 ms.
    sSysCtl.addCycles(16000 - sim::Bus::kCyclesPerAccess);
    HWREG(SYSCTL_RCC) = MainOsc(SYSCTL_XTAL_8MHZ);  // its own cycles run at the old clock
    EXPECT_EQ(sSysCtl.nanoseconds(), 1000000u);
    // Again less the cost of the next write: 8000 cycles at 8 MHz are the second millisecond.
    sSysCtl.addCycles(8000 - sim::Bus::kCyclesPerAccess);
    HWREG(SYSCTL_RCC) = MainOsc(SYSCTL_XTAL_8MHZ) | SYSCTL_RCC_MOSCDIS;
    EXPECT_EQ(sSysCtl.nanoseconds(), 2000000u);
    // With the oscillator off these cycles are counted but take no time, so nanoseconds() stands
    // still while cycles() grows.
    sSysCtl.addCycles(1000000);
    EXPECT_EQ(sSysCtl.nanoseconds(), 2000000u);
    target().reset();
    // 160 cycles at 16 MHz are 10 us. Neither the time nor the cycle count restarts at a reset, so
    // both totals include what ran before it.
    sSysCtl.addCycles(160);
    EXPECT_EQ(sSysCtl.nanoseconds(), 2010000u);
    EXPECT_EQ(sSysCtl.cycles(), 16000u + 8000u + 1000000u + 160u);
}

TEST_F(SysCtlTest, TheBoardCrystalRunsWhateverXtalSays)
{
    sim::Config sConfig;
    sConfig.ulCrystalHz = 8000000;
    powerOn(sConfig);
    // Bypassed, the clock is the 8 MHz crystal fitted in the Config; the 6 MHz written to XTAL
    // does not change it.
    HWREG(SYSCTL_RCC) = MainOsc(SYSCTL_XTAL_6MHZ);
    EXPECT_EQ(target().sysctl().systemClockHz(), 8000000u);
    // The PLL is set up for the 6 MHz it is told of, so it runs fast by 8/6.
    HWREG(SYSCTL_RCC) = ((MainOsc(SYSCTL_XTAL_6MHZ) & ~SYSCTL_RCC_SYSDIV_M) | SYSCTL_SYSDIV_4) &
                        ~(SYSCTL_RCC_BYPASS | SYSCTL_RCC_PWRDN | SYSCTL_RCC_OEN);
    // 200 MHz * 8 / 6 / 4 = 66.67 MHz, cut to whole hertz.
    EXPECT_EQ(target().sysctl().systemClockHz(), 66666666u);
}

TEST_F(SysCtlTest, PllcfgTakesEveryCrystalNearTwoHundredMegahertz)
{
    for (sim::Device eDevice : {sim::Device::Orvel, sim::Device::Other}) {
        sim::Config sConfig;
        sConfig.eDevice = eDevice;
        powerOn(sConfig);
        for (uint32_t ulXtal = 0; ulXtal <= 22; ulXtal++) {
            SCOPED_TRACE(ulXtal);
            // Bypassed and undivided, so systemClockHz() below gives the frequency of the crystal
            // this code selects, which is the PLL's input.
            HWREG(SYSCTL_RCC) = MainOsc(ulXtal << SYSCTL_RCC_XTAL_S);
            uint32_t ulCfg = HWREG(SYSCTL_PLLCFG);
            HWREG(SYSCTL_PLLCFG) = 0;  // read only
            EXPECT_EQ(HWREG(SYSCTL_PLLCFG), ulCfg);
            uint64_t ulF = (ulCfg & SYSCTL_PLLCFG_F_M) >> SYSCTL_PLLCFG_F_S;
            uint64_t ulR = ulCfg & SYSCTL_PLLCFG_R_M;
            uint64_t ulIn = target().sysctl().systemClockHz();
            // The two device kinds encode F and R differently. From an 8 MHz crystal, 200 MHz
            // needs (F + 2) / (R + 2) near 25 on Orvel and F / (R + 1) near 50 on the other. The
            // operands are 64 bits wide because frequency times F can pass 32 bits.
            uint64_t ulOut = eDevice == sim::Device::Orvel ? ulIn * (ulF + 2) / (ulR + 2)
                                                          : ulIn * ulF / ((ulR + 1) * 2);
            // Within half a percent, or 1 MHz, as whole F and R cannot hit 200 MHz from each
            // crystal.
            EXPECT_NEAR(double(ulOut), 200e6, 200e6 * 0.005);
            EXPECT_EQ(ulCfg & (SYSCTL_PLLCFG_OD_2 | SYSCTL_PLLCFG_OD_4), 0u);
        }
    }
}

// The output divider a part has shows in PLLCFG's OD bits and divides what the PLL gives,
// before the system divider; the clock through the PLL / 4 from 8 MHz is 50 MHz undivided.
TEST_F(SysCtlTest, ThePllOutputDividerShowsInPllcfgAndDividesThePll)
{
    const uint32_t ulPllBy4 = ((MainOsc(SYSCTL_XTAL_8MHZ) & ~SYSCTL_RCC_SYSDIV_M) | SYSCTL_SYSDIV_4) &
                              ~(SYSCTL_RCC_BYPASS | SYSCTL_RCC_PWRDN | SYSCTL_RCC_OEN);
    struct Case {
        uint32_t ulDivide, ulOd, ulHz;
    };
    // The two OD bits add up as powers of two: one halves, the other quarters, and both together
    // divide by 8, so 50 MHz becomes 6.25 MHz.
    const Case psCases[] = {
        {1, 0, 50000000},
        {2, SYSCTL_PLLCFG_OD_2, 25000000},
        {4, SYSCTL_PLLCFG_OD_4, 12500000},
        {8, SYSCTL_PLLCFG_OD_2 | SYSCTL_PLLCFG_OD_4, 6250000},
    };
    for (const Case &c : psCases) {
        SCOPED_TRACE(c.ulDivide);
        powerOn(sim::Config());
        // Has to follow the power-on, which puts the divider back to 1.
        target().sysctl().setPllOutputDivider(c.ulDivide);
        HWREG(SYSCTL_RCC) = ulPllBy4;
        EXPECT_EQ(HWREG(SYSCTL_PLLCFG) & (SYSCTL_PLLCFG_OD_2 | SYSCTL_PLLCFG_OD_4), c.ulOd);
        EXPECT_EQ(target().sysctl().systemClockHz(), c.ulHz);
        HWREG(SYSCTL_RCC) = MainOsc(SYSCTL_XTAL_8MHZ);  // bypassed: the divider has no say
        EXPECT_EQ(target().sysctl().systemClockHz(), 8000000u);
        target().reset();  // the part keeps it
        EXPECT_EQ(HWREG(SYSCTL_PLLCFG) & (SYSCTL_PLLCFG_OD_2 | SYSCTL_PLLCFG_OD_4), c.ulOd);
    }
    // Only dividers that the OD bits can express are taken; 3 and 0 have no encoding.
    EXPECT_THROW(target().sysctl().setPllOutputDivider(3), std::invalid_argument);
    EXPECT_THROW(target().sysctl().setPllOutputDivider(0), std::invalid_argument);
    // The last case left the divider at 8 with both OD bits set, so reading 0 afterwards shows
    // that the power-on cleared them, which the reset in the loop did not.
    target().powerOn();
    EXPECT_EQ(HWREG(SYSCTL_PLLCFG) & (SYSCTL_PLLCFG_OD_2 | SYSCTL_PLLCFG_OD_4), 0u);
}

TEST_F(SysCtlTest, NvmstatTellsOfTheWriteBufferAndUsecrlKeepsEightBits)
{
    // The default Config has the write buffer; the second power-on builds a part without it, and
    // the bit goes.
    EXPECT_EQ(HWREG(SYSCTL_NVMSTAT), SYSCTL_NVMSTAT_FWB);
    sim::Config sConfig;
    sConfig.bWriteBuffer = false;
    powerOn(sConfig);
    EXPECT_EQ(HWREG(SYSCTL_NVMSTAT), 0u);

    EXPECT_EQ(HWREG(FLASH_USECRL), 0x31u);
    HWREG(FLASH_USECRL) = 7;
    EXPECT_EQ(HWREG(FLASH_USECRL), 7u);
    // Bits above the low eight are dropped and not refused: 0xFFFFFFFF reads back as 0xFF.
    HWREG(FLASH_USECRL) = 0xFFFFFFFF;
    EXPECT_EQ(HWREG(FLASH_USECRL), 0xFFu);
    // Unlike the PLL's output divider, this register returns to its starting value on a reset.
    target().reset();
    EXPECT_EQ(HWREG(FLASH_USECRL), 0x31u);
}

TEST_F(SysCtlTest, MiscAndRisIgnoreWritesThatAreNotTheirs)
{
    PowerPll();
    // The latch must be set first, or the write to RIS would have nothing to clear and the check
    // after it would prove nothing.
    ASSERT_NE(PollsToLock(1000), 0u);
    HWREG(SYSCTL_RIS) = 0;  // read only
    EXPECT_NE(HWREG(SYSCTL_RIS) & SYSCTL_RIS_PLLLRIS, 0u);
    // RIS shows the raw latch and MISC only what the mask lets through, so MISC reads 0 while the
    // lock is still latched.
    EXPECT_EQ(HWREG(SYSCTL_MISC), 0u);  // no interrupt is unmasked
}

} // namespace
