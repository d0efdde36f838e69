// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// The GPIO driver against the virtual ports: the bits each mode, strength and pin type gives, the
// register order of the UART hand-over, and the debug-build checks.
#include <vector>

#include "drivers/gpio.h"
#include "drivers/sysctl.h"
#include "inc/hw_gpio.h"
#include "inc/hw_memmap.h"
#include "inc/hw_types.h"
#include "tests/drivers/driver_test.h"

namespace {

// The eleven registers, in the order GPIOPinTypeUART writes them.
const uint32_t g_pulRegs[] = {GPIO_O_DIR,  GPIO_O_AFSEL, GPIO_O_DR2R, GPIO_O_DR4R,
                              GPIO_O_DR8R, GPIO_O_SLR,   GPIO_O_ODR,  GPIO_O_PUR,
                              GPIO_O_PDR,  GPIO_O_DEN,   GPIO_O_AMSEL};
const size_t kNumRegs = sizeof(g_pulRegs) / sizeof(g_pulRegs[0]);

class GpioTest : public DriverTest {
protected:
    void SetUp() override
    {
        DriverTest::SetUp();
        SysCtlPeripheralEnable(SYSCTL_PERIPH_GPIOA);
    }

    static uint32_t reg(uint32_t ulOffset) { return HWREG(GPIO_PORTA_BASE + ulOffset); }
    static void fill(uint32_t ulValue)
    {
        for (uint32_t ulOffset : g_pulRegs) {
            HWREG(GPIO_PORTA_BASE + ulOffset) = ulValue;
        }
    }
};

struct PinBits {
    uint32_t ulValue;
    std::vector<std::pair<uint32_t, bool>> vBits;   // register, and whether the pin's bit is set
};

const PinBits g_psDirModes[] = {
    {GPIO_DIR_MODE_IN, {{GPIO_O_DIR, false}, {GPIO_O_AFSEL, false}}},
    {GPIO_DIR_MODE_OUT, {{GPIO_O_DIR, true}, {GPIO_O_AFSEL, false}}},
    {GPIO_DIR_MODE_HW, {{GPIO_O_DIR, false}, {GPIO_O_AFSEL, true}}},
};

const PinBits g_psStrengths[] = {
    {GPIO_STRENGTH_2MA, {{GPIO_O_DR2R, true}, {GPIO_O_DR4R, false}, {GPIO_O_DR8R, false}, {GPIO_O_SLR, false}}},
    {GPIO_STRENGTH_4MA, {{GPIO_O_DR2R, false}, {GPIO_O_DR4R, true}, {GPIO_O_DR8R, false}, {GPIO_O_SLR, false}}},
    {GPIO_STRENGTH_8MA, {{GPIO_O_DR2R, false}, {GPIO_O_DR4R, false}, {GPIO_O_DR8R, true}, {GPIO_O_SLR, false}}},
    {GPIO_STRENGTH_8MA_SC, {{GPIO_O_DR2R, false}, {GPIO_O_DR4R, false}, {GPIO_O_DR8R, true}, {GPIO_O_SLR, true}}},
};

const PinBits g_psPinTypes[] = {
    {GPIO_PIN_TYPE_STD, {{GPIO_O_ODR, false}, {GPIO_O_PUR, false}, {GPIO_O_PDR, false}, {GPIO_O_DEN, true}, {GPIO_O_AMSEL, false}}},
    {GPIO_PIN_TYPE_STD_WPU, {{GPIO_O_ODR, false}, {GPIO_O_PUR, true}, {GPIO_O_PDR, false}, {GPIO_O_DEN, true}, {GPIO_O_AMSEL, false}}},
    {GPIO_PIN_TYPE_STD_WPD, {{GPIO_O_ODR, false}, {GPIO_O_PUR, false}, {GPIO_O_PDR, true}, {GPIO_O_DEN, true}, {GPIO_O_AMSEL, false}}},
    {GPIO_PIN_TYPE_OD, {{GPIO_O_ODR, true}, {GPIO_O_PUR, false}, {GPIO_O_PDR, false}, {GPIO_O_DEN, true}, {GPIO_O_AMSEL, false}}},
    {GPIO_PIN_TYPE_OD_WPU, {{GPIO_O_ODR, true}, {GPIO_O_PUR, true}, {GPIO_O_PDR, false}, {GPIO_O_DEN, true}, {GPIO_O_AMSEL, false}}},
    {GPIO_PIN_TYPE_OD_WPD, {{GPIO_O_ODR, true}, {GPIO_O_PUR, false}, {GPIO_O_PDR, true}, {GPIO_O_DEN, true}, {GPIO_O_AMSEL, false}}},
    {GPIO_PIN_TYPE_ANALOG, {{GPIO_O_ODR, false}, {GPIO_O_PUR, false}, {GPIO_O_PDR, false}, {GPIO_O_DEN, false}, {GPIO_O_AMSEL, true}}},
};

// Each setting, applied to pins 3 and 6 from all-clear and from all-set registers, gives those
// pins exactly the table's bits and leaves the other six pins as they were.
TEST_F(GpioTest, EachSettingGivesThePinsItsBits)
{
    const uint8_t ucPins = GPIO_PIN_3 | GPIO_PIN_6;
    for (uint32_t ulStart : {0x00u, 0xFFu}) {
        for (const PinBits &c : g_psDirModes) {
            SCOPED_TRACE(testing::Message() << "mode " << c.ulValue << " from " << ulStart);
            fill(ulStart);
            GPIODirModeSet(GPIO_PORTA_BASE, ucPins, c.ulValue);
            for (const auto &[ulReg, bSet] : c.vBits) {
                EXPECT_EQ(reg(ulReg), bSet ? (ulStart | ucPins) : (ulStart & ~ucPins)) << "register " << ulReg;
            }
        }
        for (const PinBits &s : g_psStrengths) {
            for (const PinBits &t : g_psPinTypes) {
                SCOPED_TRACE(testing::Message() << "strength " << s.ulValue << ", type " << t.ulValue << " from " << ulStart);
                fill(ulStart);
                GPIOPadConfigSet(GPIO_PORTA_BASE, ucPins, s.ulValue, t.ulValue);
                for (const PinBits *p : {&s, &t}) {
                    for (const auto &[ulReg, bSet] : p->vBits) {
                        EXPECT_EQ(reg(ulReg), bSet ? (ulStart | ucPins) : (ulStart & ~ucPins)) << "register " << ulReg;
                    }
                }
                EXPECT_EQ(reg(GPIO_O_DIR), ulStart);   // the pad leaves the direction alone
            }
        }
    }
    ExpectReports("../gpio", 0);
}

TEST_F(GpioTest, UartHandOverWritesElevenRegistersInOrder)
{
    // Bits 0 and 1 start opposite to what the UART needs; bits 2 to 7 carry a pattern.
    const uint32_t ulOthers = 0xA4;
    for (size_t i = 0; i < kNumRegs; i++) {
        HWREG(GPIO_PORTA_BASE + g_pulRegs[i]) = ulOthers | ((g_pulRegs[i] == GPIO_O_AFSEL || g_pulRegs[i] == GPIO_O_DR2R ||
                                                            g_pulRegs[i] == GPIO_O_DEN) ? 0x0 : 0x3);
    }
    startLog();
    GPIOPinTypeUART(GPIO_PORTA_BASE, GPIO_PIN_0 | GPIO_PIN_1);
    std::vector<sim::Access> vLog = stopLog(GPIO_PORTA_BASE, GPIO_PORTA_BASE + 0x1000);

    ASSERT_EQ(vLog.size(), 2 * kNumRegs);
    for (size_t i = 0; i < kNumRegs; i++) {
        SCOPED_TRACE(testing::Message() << "register " << g_pulRegs[i]);
        const bool bSet = g_pulRegs[i] == GPIO_O_AFSEL || g_pulRegs[i] == GPIO_O_DR2R || g_pulRegs[i] == GPIO_O_DEN;
        const sim::Access &sRead = vLog[2 * i], &sWrite = vLog[2 * i + 1];
        EXPECT_FALSE(sRead.bWrite);
        EXPECT_TRUE(sWrite.bWrite);
        EXPECT_EQ(sRead.ulAddr, GPIO_PORTA_BASE + g_pulRegs[i]);
        EXPECT_EQ(sWrite.ulAddr, GPIO_PORTA_BASE + g_pulRegs[i]);
        EXPECT_EQ(sWrite.ulValue, ulOthers | (bSet ? 0x3u : 0x0u));
    }
}

TEST_F(GpioTest, EmptyMaskStillReadsAndWritesBackEveryRegister)
{
    fill(0x5A);
    startLog();
    GPIOPinTypeUART(GPIO_PORTA_BASE, 0);
    std::vector<sim::Access> vLog = stopLog(GPIO_PORTA_BASE, GPIO_PORTA_BASE + 0x1000);
    ASSERT_EQ(vLog.size(), 2 * kNumRegs);
    for (size_t i = 0; i < vLog.size(); i++) {
        EXPECT_EQ(vLog[i].ulAddr, GPIO_PORTA_BASE + g_pulRegs[i / 2]);
        EXPECT_EQ(vLog[i].ulValue, 0x5Au);
    }
}

TEST_F(GpioTest, BothWindowsOfAPortAreAccepted)
{
    SysCtlPeripheralEnable(SYSCTL_PERIPH_GPIOJ);
    for (uint32_t ulBase : {GPIO_PORTJ_BASE, GPIO_PORTJ_AHB_BASE}) {
        SCOPED_TRACE(testing::Message() << std::hex << ulBase);
        HWREG(ulBase + GPIO_O_AFSEL) = 0;
        GPIOPinTypeUART(ulBase, GPIO_PIN_7);
        EXPECT_EQ(HWREG(ulBase + GPIO_O_AFSEL), GPIO_PIN_7);
        EXPECT_EQ(HWREG(ulBase + GPIO_O_DEN) & GPIO_PIN_7, GPIO_PIN_7);
    }
    ExpectReports("../gpio", 0);
}

// A bad mode, strength or pin type is reported and then applied bit by bit; a base that is no
// port is reported by each of the three functions before it reaches the bus.
TEST_F(GpioTest, DebugBuildReportsBadArguments)
{
    fill(0);
    GPIODirModeSet(GPIO_PORTA_BASE, GPIO_PIN_2, 3);
    ExpectReports("../gpio", 1);
    EXPECT_EQ(reg(GPIO_O_DIR), GPIO_PIN_2);
    EXPECT_EQ(reg(GPIO_O_AFSEL), GPIO_PIN_2);

    ClearErrorReports();
    GPIOPadConfigSet(GPIO_PORTA_BASE, GPIO_PIN_2, 3, GPIO_PIN_TYPE_STD);
    ExpectReports("../gpio", 1);
    EXPECT_EQ(reg(GPIO_O_DR2R), GPIO_PIN_2);
    EXPECT_EQ(reg(GPIO_O_DR4R), GPIO_PIN_2);

    ClearErrorReports();
    GPIOPadConfigSet(GPIO_PORTA_BASE, GPIO_PIN_2, GPIO_STRENGTH_2MA, 0x0E);
    ExpectReports("../gpio", 1);
    EXPECT_EQ(reg(GPIO_O_PUR), GPIO_PIN_2);
    EXPECT_EQ(reg(GPIO_O_PDR), GPIO_PIN_2);

    ClearErrorReports();
    EXPECT_THROW(GPIOPinTypeUART(0x40008000, GPIO_PIN_0), sim::BusFault);
    // GPIOPinTypeUART's own check, then GPIODirModeSet's; the first bus access stops the run.
    ExpectReports("../gpio", 2);
}

} // namespace
