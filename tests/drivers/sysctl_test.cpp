// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// The system control driver against the virtual system control block: the clock sequence and its
// waits, the frequency worked out from the registers, peripheral gating and presence, flash size.
#include <string>
#include <vector>

#include "drivers/sysctl.h"
#include "inc/hw_memmap.h"
#include "inc/hw_sysctl.h"
#include "inc/hw_types.h"
#include "sim/bus.h"
#include "tests/drivers/driver_test.h"

namespace {

using SysCtlTest = DriverTest;

const uint32_t kConsoleClock = SYSCTL_SYSDIV_1 | SYSCTL_USE_OSC | SYSCTL_XTAL_8MHZ | SYSCTL_OSC_MAIN;

// The writes to the clock registers in a log, and the number of reads of one register.
std::vector<sim::Access> clockWrites(const std::vector<sim::Access> &vLog)
{
    std::vector<sim::Access> vOut;
    for (const sim::Access &s : vLog) {
        if (s.bWrite && (s.ulAddr == SYSCTL_RCC || s.ulAddr == SYSCTL_RCC2 || s.ulAddr == SYSCTL_MISC)) {
            vOut.push_back(s);
        }
    }
    return vOut;
}

size_t readsOf(const std::vector<sim::Access> &vLog, uint32_t ulAddr)
{
    size_t u = 0;
    for (const sim::Access &s : vLog) {
        u += (!s.bWrite && s.ulAddr == ulAddr) ? 1 : 0;
    }
    return u;
}

// The clock sequence as it happened: each write to RCC, RCC2 and MISC ("RCC", or "RCC/pll" once
// its bypass bit is clear), each run of RIS polls ("RIS x64") and each wait between two accesses,
// in SysCtlDelay passes ("wait 16"). The log must end with an access after the call, so that a
// wait at its end shows too.
std::string Timeline(const std::vector<sim::Access> &vLog)
{
    std::string s;
    uint64_t ulPolls = 0;
    auto fnAdd = [&](const std::string &sEvent) {
        if (ulPolls) {
            s += " RIS x" + std::to_string(ulPolls);
            ulPolls = 0;
        }
        s += " " + sEvent;
    };
    for (size_t i = 0; i < vLog.size(); i++) {
        const sim::Access &a = vLog[i];
        if (i > 0 && a.ullCycle - vLog[i - 1].ullCycle != sim::Bus::kCyclesPerAccess) {
            fnAdd("wait " + std::to_string((a.ullCycle - vLog[i - 1].ullCycle -
                                            sim::Bus::kCyclesPerAccess) / 3));
        }
        if (!a.bWrite && a.ulAddr == SYSCTL_RIS) {
            ulPolls++;
        } else if (a.bWrite && a.ulAddr == SYSCTL_RCC) {
            fnAdd((a.ulValue & SYSCTL_RCC_BYPASS) ? "RCC" : "RCC/pll");
        } else if (a.bWrite && a.ulAddr == SYSCTL_RCC2) {
            fnAdd((a.ulValue & SYSCTL_RCC2_BYPASS2) ? "RCC2" : "RCC2/pll");
        } else if (a.bWrite && a.ulAddr == SYSCTL_MISC) {
            fnAdd("MISC");
        }
    }
    return s.empty() ? s : s.substr(1);
}

// Where every clock register write falls against the waits and the lock polls: bypassed and
// undivided first; an oscillator switched on, then its wait; the lock latch cleared before the
// source, crystal and PLL power are written (the register that is to govern first) and settle;
// only after the lock, or the give-up, the PLL is selected and settles.
TEST_F(SysCtlTest, ClockSequenceWritesWaitsAndPollsInOrder)
{
    const uint32_t ulPll = SYSCTL_SYSDIV_4 | SYSCTL_USE_PLL | SYSCTL_XTAL_8MHZ | SYSCTL_OSC_MAIN;
    struct Case {
        const char *pcWhat;
        uint32_t ulRccSet, ulRccClear;  // changed in RCC before the call (RCC2 not in use)
        bool bPllLocks;
        uint32_t ulConfig;
        const char *pcTimeline;
    };
    const Case psCases[] = {
        {"main oscillator switched on", SYSCTL_RCC_MOSCDIS, 0, true, kConsoleClock,
         "RCC RCC2 RCC wait 524288 MISC RCC RCC2 wait 16 RCC RCC2 wait 16"},
        {"no oscillator switched on", 0, SYSCTL_RCC_MOSCDIS | SYSCTL_RCC_IOSCDIS, true, kConsoleClock,
         "RCC RCC2 MISC RCC RCC2 wait 16 RCC RCC2 wait 16"},
        {"switched on while running at 30 kHz", SYSCTL_RCC_MOSCDIS | SYSCTL_RCC_OSCSRC_30, 0, true,
         kConsoleClock, "RCC RCC2 RCC wait 4096 MISC RCC RCC2 wait 16 RCC RCC2 wait 16"},
        {"the PLL, which locks", 0, SYSCTL_RCC_MOSCDIS, true, ulPll,
         "RCC RCC2 MISC RCC RCC2 wait 16 RIS x64 RCC/pll RCC2/pll wait 16"},
        {"the PLL, which never locks", 0, SYSCTL_RCC_MOSCDIS, false, ulPll,
         "RCC RCC2 MISC RCC RCC2 wait 16 RIS x32768 RCC/pll RCC2/pll wait 16"},
        {"RCC2 governs", 0, SYSCTL_RCC_MOSCDIS, true, SYSCTL_SYSDIV_1 | SYSCTL_USE_OSC | SYSCTL_OSC_EXT32,
         "RCC RCC2 MISC RCC2 RCC wait 16 RCC RCC2 wait 16"},
    };
    for (const Case &c : psCases) {
        SCOPED_TRACE(c.pcWhat);
        powerOn(sim::Config());
        target().sysctl().setPllLocks(c.bPllLocks);
        HWREG(SYSCTL_RCC2) = HWREG(SYSCTL_RCC2) & ~SYSCTL_RCC2_USERCC2;
        HWREG(SYSCTL_RCC) = (HWREG(SYSCTL_RCC) & ~c.ulRccClear) | c.ulRccSet;
        startLog();
        SysCtlClockSet(c.ulConfig);
        (void)static_cast<uint32_t>(HWREG(SYSCTL_DID0));
        EXPECT_EQ(Timeline(stopLog()), c.pcTimeline);
    }
}

TEST_F(SysCtlTest, ConsoleClockWritesRccBeforeRcc2AtEachStep)
{
    // Main oscillator off to begin with, so that the sequence has one to switch on.
    HWREG(SYSCTL_RCC) = HWREG(SYSCTL_RCC) | SYSCTL_RCC_MOSCDIS;
    startLog();
    SysCtlClockSet(kConsoleClock);
    std::vector<sim::Access> vWrites = clockWrites(stopLog());

    const uint32_t pulOrder[] = {SYSCTL_RCC, SYSCTL_RCC2, SYSCTL_RCC, SYSCTL_MISC,
                                 SYSCTL_RCC, SYSCTL_RCC2, SYSCTL_RCC, SYSCTL_RCC2};
    ASSERT_EQ(vWrites.size(), std::size(pulOrder));
    for (size_t i = 0; i < vWrites.size(); i++) {
        EXPECT_EQ(vWrites[i].ulAddr, pulOrder[i]) << "write " << i;
    }
    EXPECT_EQ(vWrites[0].ulValue & (SYSCTL_RCC_BYPASS | SYSCTL_RCC_USESYSDIV), SYSCTL_RCC_BYPASS);
    EXPECT_NE(vWrites[1].ulValue & SYSCTL_RCC2_BYPASS2, 0u);
    EXPECT_EQ(vWrites[2].ulValue & SYSCTL_RCC_MOSCDIS, 0u);
    EXPECT_EQ(vWrites[3].ulValue, SYSCTL_INT_PLL_LOCK);

    const uint32_t ulRcc = vWrites[6].ulValue;
    EXPECT_EQ(ulRcc & 0x07C037F3u, kConsoleClock & 0x07C037F3u);
    EXPECT_EQ(vWrites[7].ulValue & SYSCTL_RCC2_USERCC2, 0u);
    EXPECT_EQ(HWREG(SYSCTL_RCC), ulRcc);
    EXPECT_EQ(SysCtlClockGet(), 8000000u);
    EXPECT_EQ(target().sysctl().systemClockHz(), 8000000u);
}

// The oscillator wait is counted in passes of the clock that runs meanwhile: short when that is
// the 30 kHz oscillator, long otherwise, none when no oscillator is switched on. Bus accesses and
// the two settling waits cost far less than the shortest of them.
TEST_F(SysCtlTest, OscillatorWaitDependsOnTheCurrentSource)
{
    struct Case {
        const char *pcWhat;
        uint32_t ulRccSet, ulRccClear;
        uint64_t ulMinCycles, ulMaxCycles;
    };
    const Case psCases[] = {
        {"none switched on", 0, SYSCTL_RCC_MOSCDIS | SYSCTL_RCC_IOSCDIS, 0, 3 * 4096},
        {"from 30 kHz", SYSCTL_RCC_MOSCDIS | SYSCTL_RCC_OSCSRC_30, 0, 3 * 4096, 3 * 524288},
        {"from the main oscillator", SYSCTL_RCC_MOSCDIS, SYSCTL_RCC_OSCSRC_M, 3 * 524288, 3 * 524288 + 3 * 4096},
    };
    for (const Case &c : psCases) {
        SCOPED_TRACE(c.pcWhat);
        powerOn(sim::Config());
        HWREG(SYSCTL_RCC2) = HWREG(SYSCTL_RCC2) & ~SYSCTL_RCC2_USERCC2;
        HWREG(SYSCTL_RCC) = (HWREG(SYSCTL_RCC) & ~c.ulRccClear) | c.ulRccSet;
        const uint64_t ulStart = target().sysctl().cycles();
        SysCtlClockSet(kConsoleClock);
        const uint64_t ulSpent = target().sysctl().cycles() - ulStart;
        EXPECT_GE(ulSpent, c.ulMinCycles);
        EXPECT_LT(ulSpent, c.ulMaxCycles);
    }
}

TEST_F(SysCtlTest, Rcc2WordIsIgnoredOnOrvel)
{
    powerOn(sim::Device::Orvel);
    const uint32_t ulRcc = HWREG(SYSCTL_RCC), ulRcc2 = HWREG(SYSCTL_RCC2);
    startLog();
    SysCtlClockSet(SYSCTL_SYSDIV_1 | SYSCTL_USE_OSC | SYSCTL_OSC_EXT32);
    EXPECT_TRUE(writesIn(stopLog()).empty());
    EXPECT_EQ(HWREG(SYSCTL_RCC), ulRcc);
    EXPECT_EQ(HWREG(SYSCTL_RCC2), ulRcc2);
}

TEST_F(SysCtlTest, Ext32WritesRcc2FirstAndRunsAt32768Hz)
{
    startLog();
    SysCtlClockSet(SYSCTL_SYSDIV_1 | SYSCTL_USE_OSC | SYSCTL_OSC_EXT32);
    std::vector<sim::Access> vWrites = clockWrites(stopLog());
    ASSERT_GE(vWrites.size(), 7u);
    const size_t uMisc = vWrites.size() - 5;
    ASSERT_EQ(vWrites[uMisc].ulAddr, SYSCTL_MISC);
    EXPECT_EQ(vWrites[uMisc + 1].ulAddr, SYSCTL_RCC2);
    EXPECT_EQ(vWrites[uMisc + 2].ulAddr, SYSCTL_RCC);
    EXPECT_EQ(vWrites[uMisc + 3].ulAddr, SYSCTL_RCC);
    EXPECT_EQ(vWrites[uMisc + 4].ulAddr, SYSCTL_RCC2);

    EXPECT_EQ(HWREG(SYSCTL_RCC2) & (SYSCTL_RCC2_USERCC2 | SYSCTL_RCC2_OSCSRC2_M),
              SYSCTL_RCC2_USERCC2 | SYSCTL_RCC2_OSCSRC2_32);
    EXPECT_EQ(HWREG(SYSCTL_RCC) & SYSCTL_RCC_OSCSRC_M, SYSCTL_RCC_OSCSRC_30);
    EXPECT_EQ(SysCtlClockGet(), 32768u);
    EXPECT_EQ(target().sysctl().systemClockHz(), 32768u);
}

// The lock wait reads first and stops at the lock; without one it gives up after 32768 reads
// and takes the bypass away all the same.
TEST_F(SysCtlTest, PllLockWaitIsBounded)
{
    const uint32_t ulPll = SYSCTL_SYSDIV_4 | SYSCTL_USE_PLL | SYSCTL_XTAL_8MHZ | SYSCTL_OSC_MAIN;
    for (bool bLocks : {false, true}) {
        SCOPED_TRACE(bLocks ? "locks" : "never locks");
        powerOn(sim::Config());
        target().sysctl().setPllLocks(bLocks);
        startLog();
        SysCtlClockSet(ulPll);
        std::vector<sim::Access> vRis = accessesTo(stopLog(), SYSCTL_RIS);
        if (bLocks) {
            ASSERT_FALSE(vRis.empty());
            EXPECT_LT(vRis.size(), 32768u);
            EXPECT_NE(vRis.back().ulValue & SYSCTL_RIS_PLLLRIS, 0u);
        } else {
            EXPECT_EQ(vRis.size(), 32768u);
        }
        EXPECT_EQ(HWREG(SYSCTL_RCC) & SYSCTL_RCC_BYPASS, 0u);
        EXPECT_EQ(HWREG(SYSCTL_RCC2) & SYSCTL_RCC2_BYPASS2, 0u);
    }
}

TEST_F(SysCtlTest, OscillatorWordDoesNotWaitForThePll)
{
    startLog();
    SysCtlClockSet(kConsoleClock);
    EXPECT_EQ(readsOf(stopLog(), SYSCTL_RIS), 0u);
}

// The frequency from the registers, for configuration words set through SysCtlClockSet on each
// kind of device. A row with ulHz 0 has no fixed value (the PLL's multiplier is the device's):
// there the model's own view of the clock is the reference.
TEST_F(SysCtlTest, ClockGetFollowsTheConfiguration)
{
    using sim::Device;
    struct Case {
        Device eDevice;
        uint32_t ulConfig;
        uint32_t ulHz;
    };
    const uint32_t kOsc = SYSCTL_USE_OSC;
    const Case psCases[] = {
        {Device::Other, SYSCTL_SYSDIV_1 | kOsc | SYSCTL_XTAL_8MHZ | SYSCTL_OSC_MAIN, 8000000},
        {Device::Other, SYSCTL_SYSDIV_1 | kOsc | SYSCTL_XTAL_3_57MHZ | SYSCTL_OSC_MAIN, 3579545},
        {Device::Other, SYSCTL_SYSDIV_1 | kOsc | SYSCTL_XTAL_16_3MHZ | SYSCTL_OSC_MAIN, 16384000},
        {Device::Other, SYSCTL_SYSDIV_4 | kOsc | SYSCTL_XTAL_16MHZ | SYSCTL_OSC_MAIN, 4000000},
        {Device::Other, SYSCTL_SYSDIV_1 | kOsc | SYSCTL_OSC_INT, 16000000},
        {Device::Orvel, SYSCTL_SYSDIV_1 | kOsc | SYSCTL_OSC_INT, 15000000},
        {Device::KessinA2, SYSCTL_SYSDIV_1 | kOsc | SYSCTL_OSC_INT, 12000000},
        {Device::BrammetA0, SYSCTL_SYSDIV_1 | kOsc | SYSCTL_OSC_INT, 12000000},
        {Device::Other, SYSCTL_SYSDIV_1 | kOsc | SYSCTL_OSC_INT4, 4000000},
        {Device::Orvel, SYSCTL_SYSDIV_1 | kOsc | SYSCTL_OSC_INT4, 3750000},
        {Device::KessinA2, SYSCTL_SYSDIV_1 | kOsc | SYSCTL_OSC_INT4, 3000000},
        {Device::Other, SYSCTL_SYSDIV_1 | kOsc | SYSCTL_OSC_INT30, 30000},
        {Device::Other, SYSCTL_SYSDIV_2 | kOsc | SYSCTL_OSC_INT30, 15000},
        {Device::Other, SYSCTL_SYSDIV_1 | kOsc | SYSCTL_OSC_EXT4_19, 4194304},
        {Device::Other, SYSCTL_SYSDIV_2 | kOsc | SYSCTL_OSC_EXT4_19, 2097152},   // RCC2's divider
        {Device::Other, SYSCTL_SYSDIV_64 | kOsc | SYSCTL_XTAL_16MHZ | SYSCTL_OSC_MAIN, 250000},
        // A half step with the PLL bypassed: the plain divider 2 + 1 applies.
        {Device::Other, SYSCTL_SYSDIV_2_5 | kOsc | SYSCTL_XTAL_10MHZ | SYSCTL_OSC_MAIN, 3333333},
        {Device::Other, SYSCTL_SYSDIV_4 | SYSCTL_USE_PLL | SYSCTL_XTAL_8MHZ | SYSCTL_OSC_MAIN, 0},
        {Device::Other, SYSCTL_SYSDIV_2_5 | SYSCTL_USE_PLL | SYSCTL_XTAL_16MHZ | SYSCTL_OSC_MAIN, 0},
        {Device::Other, SYSCTL_SYSDIV_17 | SYSCTL_USE_PLL | SYSCTL_XTAL_6MHZ | SYSCTL_OSC_MAIN, 0},
        {Device::Orvel, SYSCTL_SYSDIV_4 | SYSCTL_USE_PLL | SYSCTL_XTAL_8MHZ | SYSCTL_OSC_MAIN, 0},
        {Device::KessinA2, SYSCTL_SYSDIV_10 | SYSCTL_USE_PLL | SYSCTL_XTAL_8MHZ | SYSCTL_OSC_MAIN, 0},
    };
    for (const Case &c : psCases) {
        SCOPED_TRACE(testing::Message() << "device " << static_cast<int>(c.eDevice) << ", word 0x"
                                        << std::hex << c.ulConfig);
        powerOn(c.eDevice);
        SysCtlClockSet(c.ulConfig);
        const uint32_t ulModel = target().sysctl().systemClockHz();
        if (c.ulHz) {
            EXPECT_EQ(SysCtlClockGet(), c.ulHz);
            EXPECT_EQ(ulModel, c.ulHz);
        } else {
            EXPECT_EQ(SysCtlClockGet(), ulModel);
            EXPECT_GT(ulModel, 0u);
        }
    }
}

// Every crystal the XTAL field names, as the driver and the model both read it from the one table
// they share: each must be the crystal its constant is named for.
TEST_F(SysCtlTest, ClockGetNamesEveryCrystal)
{
    struct Case {
        uint32_t ulXtal, ulHz;
    };
    const Case psCases[] = {
        {SYSCTL_XTAL_1MHZ, 1000000},     {SYSCTL_XTAL_1_84MHZ, 1843200},
        {SYSCTL_XTAL_2MHZ, 2000000},     {SYSCTL_XTAL_2_45MHZ, 2457600},
        {SYSCTL_XTAL_3_57MHZ, 3579545},  {SYSCTL_XTAL_3_68MHZ, 3686400},
        {SYSCTL_XTAL_4MHZ, 4000000},     {SYSCTL_XTAL_4_09MHZ, 4096000},
        {SYSCTL_XTAL_4_91MHZ, 4915200},  {SYSCTL_XTAL_5MHZ, 5000000},
        {SYSCTL_XTAL_5_12MHZ, 5120000},  {SYSCTL_XTAL_6MHZ, 6000000},
        {SYSCTL_XTAL_6_14MHZ, 6144000},  {SYSCTL_XTAL_7_37MHZ, 7372800},
        {SYSCTL_XTAL_8MHZ, 8000000},     {SYSCTL_XTAL_8_19MHZ, 8192000},
        {SYSCTL_XTAL_10MHZ, 10000000},   {SYSCTL_XTAL_12MHZ, 12000000},
        {SYSCTL_XTAL_12_2MHZ, 12288000}, {SYSCTL_XTAL_13_5MHZ, 13560000},
        {SYSCTL_XTAL_14_3MHZ, 14318180}, {SYSCTL_XTAL_16MHZ, 16000000},
        {SYSCTL_XTAL_16_3MHZ, 16384000},
    };
    for (const Case &c : psCases) {
        SCOPED_TRACE(c.ulHz);
        SysCtlClockSet(SYSCTL_SYSDIV_1 | SYSCTL_USE_OSC | c.ulXtal | SYSCTL_OSC_MAIN);
        EXPECT_EQ(SysCtlClockGet(), c.ulHz);
        EXPECT_EQ(target().sysctl().systemClockHz(), c.ulHz);
    }
}

// The PLL's output divider, in each setting a part can have: OD_2 halves the PLL's 200 MHz, OD_4
// quarters it, both divide it by 8; the system divider (4 here) comes after. On both formulas.
TEST_F(SysCtlTest, ClockGetDividesThePllByEachOutputDivider)
{
    const uint32_t ulPllBy4 = SYSCTL_SYSDIV_4 | SYSCTL_USE_PLL | SYSCTL_XTAL_8MHZ | SYSCTL_OSC_MAIN;
    struct Case {
        uint32_t ulDivide, ulHz;
    };
    const Case psCases[] = {{1, 50000000}, {2, 25000000}, {4, 12500000}, {8, 6250000}};
    for (sim::Device eDevice : {sim::Device::Other, sim::Device::Orvel}) {
        for (const Case &c : psCases) {
            SCOPED_TRACE(testing::Message() << "device " << static_cast<int>(eDevice) << ", PLL / "
                                            << c.ulDivide);
            powerOn(eDevice);
            target().sysctl().setPllOutputDivider(c.ulDivide);
            SysCtlClockSet(ulPllBy4);
            EXPECT_EQ(SysCtlClockGet(), c.ulHz);
            EXPECT_EQ(target().sysctl().systemClockHz(), c.ulHz);
        }
    }
}

// Register settings that no configuration word produces, written directly.
TEST_F(SysCtlTest, ClockGetOfUnusualRegisterSettings)
{
    const uint32_t ulRcc = SYSCTL_RCC_BYPASS | SYSCTL_RCC_OEN | SYSCTL_RCC_PWRDN | SYSCTL_XTAL_8MHZ;
    struct Case {
        const char *pcWhat;
        uint32_t ulRcc, ulRcc2, ulHz;
    };
    const Case psCases[] = {
        {"RCC2 source 0x40", ulRcc, SYSCTL_RCC2_USERCC2 | SYSCTL_RCC2_BYPASS2 | 0x40, 0},
        {"RCC2 source 0x50", ulRcc, SYSCTL_RCC2_USERCC2 | SYSCTL_RCC2_BYPASS2 | 0x50, 0},
        {"crystal index 23", (ulRcc & ~SYSCTL_RCC_XTAL_M) | (23u << SYSCTL_RCC_XTAL_S), 0, 0},
        {"crystal index 31", (ulRcc & ~SYSCTL_RCC_XTAL_M) | (31u << SYSCTL_RCC_XTAL_S), 0, 0},
        // RCC's divider applies only with USESYSDIV while the PLL is bypassed.
        {"divider off", ulRcc | (3u << SYSCTL_RCC_SYSDIV_S), 0, 8000000},
        {"divider on", ulRcc | (3u << SYSCTL_RCC_SYSDIV_S) | SYSCTL_RCC_USESYSDIV, 0, 2000000},
        // RCC2's divider is used when RCC2 governs, still gated by RCC's USESYSDIV.
        {"RCC2 divider", ulRcc | SYSCTL_RCC_USESYSDIV | (1u << SYSCTL_RCC_SYSDIV_S),
         SYSCTL_RCC2_USERCC2 | SYSCTL_RCC2_BYPASS2 | (4u << SYSCTL_RCC2_SYSDIV2_S), 1600000},
    };
    for (const Case &c : psCases) {
        SCOPED_TRACE(c.pcWhat);
        HWREG(SYSCTL_RCC2) = c.ulRcc2;
        HWREG(SYSCTL_RCC) = c.ulRcc;
        EXPECT_EQ(SysCtlClockGet(), c.ulHz);
    }
}

// A half step divides the PLL output by the 7-bit field plus one, in halves: with the PLL running
// a field of 4 (SYSDIV2 2, FRACT 0) gives 2 / 5 of it, against 1 / 3 without USEFRACT.
TEST_F(SysCtlTest, HalfStepDividesThePllByTwoAndAHalf)
{
    SysCtlClockSet(SYSCTL_SYSDIV_1 | SYSCTL_USE_PLL | SYSCTL_XTAL_8MHZ | SYSCTL_OSC_MAIN);
    HWREG(SYSCTL_RCC2) = SYSCTL_RCC2_USERCC2 | (2u << SYSCTL_RCC2_SYSDIV2_S);
    HWREG(SYSCTL_RCC) = HWREG(SYSCTL_RCC) & ~SYSCTL_RCC_USESYSDIV;   // the PLL forces the divider
    const uint32_t ulThird = SysCtlClockGet();
    HWREG(SYSCTL_RCC2) = SYSCTL_RCC2_USERCC2 | SYSCTL_RCC2_USEFRACT | (2u << SYSCTL_RCC2_SYSDIV2_S);
    const uint32_t ulTwoFifths = SysCtlClockGet();
    ASSERT_GT(ulThird, 0u);
    EXPECT_EQ(ulTwoFifths, target().sysctl().systemClockHz());
    EXPECT_NEAR(static_cast<double>(ulTwoFifths) / ulThird, 3.0 * 2 / 5, 0.001);
}

TEST_F(SysCtlTest, EnableSetsThePeripheralsBitsInOneWrite)
{
    struct Case {
        uint32_t ulPeripheral, ulReg, ulBits;
    };
    const Case psCases[] = {
        {SYSCTL_PERIPH_GPIOA, SYSCTL_RCGC2, 0x00000001},
        {SYSCTL_PERIPH_GPIOJ, SYSCTL_RCGC2, 0x00000100},
        {SYSCTL_PERIPH_ETH, SYSCTL_RCGC2, 0x50000000},
        {SYSCTL_PERIPH_UART0, SYSCTL_RCGC1, 0x00000001},
        {SYSCTL_PERIPH_UART2, SYSCTL_RCGC1, 0x00000004},
        {SYSCTL_PERIPH_TIMER0, SYSCTL_RCGC1, 0x00010000},
        {SYSCTL_PERIPH_WDOG0, SYSCTL_RCGC0, 0x00000008},
        {SYSCTL_PERIPH_ADC0, SYSCTL_RCGC0, 0x00010000},
    };
    for (const Case &c : psCases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.ulPeripheral);
        powerOn(sim::Config());
        const uint32_t ulBefore = HWREG(c.ulReg);
        startLog();
        SysCtlPeripheralEnable(c.ulPeripheral);
        std::vector<sim::Access> vWrites = writesIn(stopLog());
        ASSERT_EQ(vWrites.size(), 1u);
        EXPECT_EQ(vWrites[0].ulAddr, c.ulReg);
        EXPECT_EQ(vWrites[0].ulValue, ulBefore | c.ulBits);
        EXPECT_TRUE(target().sysctl().clockEnabled(c.ulReg, c.ulBits));

        SysCtlPeripheralEnable(c.ulPeripheral);   // a second time changes nothing more
        EXPECT_EQ(HWREG(c.ulReg), ulBefore | c.ulBits);
    }
    ExpectReports("../sysctl", 0);
}

// Identifiers without a gating register write nothing; only the one outside the list is
// reported.
TEST_F(SysCtlTest, EnableWithoutGatingRegisterWritesNothing)
{
    for (uint32_t ulPeripheral : {uint32_t{SYSCTL_PERIPH_PLL}, uint32_t{SYSCTL_PERIPH_MPU}, 0x40000001u}) {
        SCOPED_TRACE(testing::Message() << std::hex << ulPeripheral);
        startLog();
        SysCtlPeripheralEnable(ulPeripheral);
        EXPECT_TRUE(writesIn(stopLog()).empty());
    }
    ExpectReports("../sysctl", 1);
}

TEST_F(SysCtlTest, PresentFollowsTheCapabilityRegisters)
{
    struct Case {
        uint32_t ulPeripheral, ulReg, ulBits;
    };
    const Case psCases[] = {
        {SYSCTL_PERIPH_UART0, SYSCTL_DC2, SYSCTL_DC2_UART0},
        {SYSCTL_PERIPH_UART1, SYSCTL_DC2, SYSCTL_DC2_UART1},
        {SYSCTL_PERIPH_GPIOA, SYSCTL_DC4, SYSCTL_DC4_GPIOA},
        {SYSCTL_PERIPH_PLL, SYSCTL_DC1, SYSCTL_DC1_PLL},
        {SYSCTL_PERIPH_WDOG0, SYSCTL_DC1, SYSCTL_DC1_WDOG0},
        {SYSCTL_PERIPH_USB0, SYSCTL_DC6, SYSCTL_DC6_USB0_M},
    };
    auto &sSys = target().sysctl();
    for (const Case &c : psCases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.ulPeripheral);
        sSys.setPresent(c.ulReg, c.ulBits, true);
        EXPECT_EQ(SysCtlPeripheralPresent(c.ulPeripheral), 1);
        sSys.setPresent(c.ulReg, c.ulBits, false);
        EXPECT_EQ(SysCtlPeripheralPresent(c.ulPeripheral), 0);
    }
    // UART 1 is bit 1 of DC2, the PLL bit 4 of DC1, USB all of DC6.
    startLog();
    SysCtlPeripheralPresent(SYSCTL_PERIPH_UART1);
    SysCtlPeripheralPresent(SYSCTL_PERIPH_PLL);
    SysCtlPeripheralPresent(SYSCTL_PERIPH_USB0);
    std::vector<sim::Access> vLog = stopLog();
    ASSERT_EQ(vLog.size(), 3u);
    EXPECT_EQ(vLog[0].ulAddr, SYSCTL_DC2);
    EXPECT_EQ(vLog[1].ulAddr, SYSCTL_DC1);
    EXPECT_EQ(vLog[2].ulAddr, SYSCTL_DC6);
    ExpectReports("../sysctl", 0);
}

// A peripheral of several bits is present when any one of them is.
TEST_F(SysCtlTest, PresentTakesOneBitOfSeveral)
{
    auto &sSys = target().sysctl();
    const uint32_t ulEth = SYSCTL_DC4_EMAC0 | SYSCTL_DC4_EPHY0;
    sSys.setPresent(SYSCTL_DC4, ulEth, false);
    EXPECT_EQ(SysCtlPeripheralPresent(SYSCTL_PERIPH_ETH), 0);
    for (uint32_t ulHalf : {uint32_t{SYSCTL_DC4_EMAC0}, uint32_t{SYSCTL_DC4_EPHY0}}) {
        sSys.setPresent(SYSCTL_DC4, ulEth, false);
        sSys.setPresent(SYSCTL_DC4, ulHalf, true);
        EXPECT_EQ(SysCtlPeripheralPresent(SYSCTL_PERIPH_ETH), 1);
    }
}

TEST_F(SysCtlTest, FlashSizeFromDc0)
{
    for (uint32_t ulSize : {2048u, 131072u, 262144u}) {
        sim::Config sConfig;
        sConfig.ulFlashSize = ulSize;
        powerOn(sConfig);
        EXPECT_EQ(SysCtlFlashSizeGet(), ulSize);
    }
}

TEST_F(SysCtlTest, DebugBuildReportsUnknownIdentifiers)
{
    SysCtlPeripheralEnable(0x10000003);   // UART 0 and 1 together: no such identifier
    ExpectReports("../sysctl", 1);
    EXPECT_EQ(HWREG(SYSCTL_RCGC1) & 0x3, 0x3u);

    ClearErrorReports();
    SysCtlPeripheralPresent(0x10000003);
    SysCtlPeripheralPresent(0xF0000001);
    ExpectReports("../sysctl", 2);
}

} // namespace
