// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// The UART driver against the virtual UART: divisors, the configuration sequence, the waits on
// the flag register, and the debug-build checks.
#include <string>
#include <utility>
#include <vector>

#include "drivers/gpio.h"
#include "drivers/sysctl.h"
#include "drivers/uart.h"
#include "inc/hw_memmap.h"
#include "inc/hw_types.h"
#include "inc/hw_uart.h"
#include "tests/drivers/driver_test.h"

namespace {

const uint32_t kCtlOn = UART_CTL_UARTEN | UART_CTL_TXE | UART_CTL_RXE;

class UartTest : public DriverTest {
protected:
    void SetUp() override
    {
        DriverTest::SetUp();
        SysCtlPeripheralEnable(SYSCTL_PERIPH_UART0);
    }

    static uint32_t reg(uint32_t ulOffset) { return HWREG(UART0_BASE + ulOffset); }

    // The console's wiring: 8 MHz system clock, port A pins 0 and 1 on UART 0, 115200 8N1.
    static void openConsole()
    {
        SysCtlClockSet(0x07803B80);
        SysCtlPeripheralEnable(SYSCTL_PERIPH_GPIOA);
        GPIOPinTypeUART(GPIO_PORTA_BASE, GPIO_PIN_0 | GPIO_PIN_1);
        UARTConfigSetExpClk(UART0_BASE, SysCtlClockGet(), 115200, UART_CONFIG_WLEN_8);
    }

    static void putString(const std::string &s)
    {
        for (char c : s) {
            UARTCharPut(UART0_BASE, static_cast<uint8_t>(c));
        }
    }
};

struct Divisor {
    uint32_t ulClk, ulBaud, ulIbrd, ulFbrd;
    bool bHse;
    bool bBelow8x;   // under 8 clocks per bit: the debug build reports it, even on this device
};

// The divisor is clk / (16 * rate) to the nearest 64th, halves up; below 16 clocks per bit the
// UART samples at 8x and the driver works with half the rate.
const Divisor g_psDivisors[] = {
    {8000000, 115200, 4, 22, false, false},   // the console
    {50000000, 115200, 27, 8, false, false},
    {16000000, 115200, 8, 44, false, false},
    {1843200, 115200, 1, 0, false, false},    // exactly 16x stays in normal mode
    {1843199, 115200, 2, 0, true, false},     // just below 16x: high-speed mode
    {921600, 115200, 1, 0, true, false},      // exactly 8x
    {6000000, 750000, 1, 0, true, false},
    {6000000, 750001, 1, 0, true, true},      // an odd rate loses its lowest bit when halved
};

TEST_F(UartTest, DivisorAndModeFollowClockAndRate)
{
    for (const Divisor &c : g_psDivisors) {
        SCOPED_TRACE(testing::Message() << c.ulClk << " Hz, " << c.ulBaud << " baud");
        ClearErrorReports();
        UARTConfigSetExpClk(UART0_BASE, c.ulClk, c.ulBaud, UART_CONFIG_WLEN_8);
        ExpectReports("../uart", c.bBelow8x ? 1 : 0);
        EXPECT_EQ(reg(UART_O_IBRD), c.ulIbrd);
        EXPECT_EQ(reg(UART_O_FBRD), c.ulFbrd);
        EXPECT_EQ((reg(UART_O_CTL) & UART_CTL_HSE) != 0, c.bHse);
        EXPECT_EQ(reg(UART_O_CTL) & kCtlOn, kCtlOn);
        EXPECT_EQ(reg(UART_O_LCRH), UART_CONFIG_WLEN_8 | UART_LCRH_FEN);
    }
}

TEST_F(UartTest, ConfigurationFollowsTheFixedRegisterOrder)
{
    const uint32_t ulConfig = UART_CONFIG_WLEN_7 | UART_CONFIG_STOP_TWO | UART_CONFIG_PAR_EVEN;
    startLog();
    UARTConfigSetExpClk(UART0_BASE, 1843199, 115200, ulConfig);
    std::vector<sim::Access> vLog = stopLog(UART0_BASE, UART0_BASE + 0x1000);

    // Disable (BUSY poll, FEN off, UART off), HSE, divisor, format, flags, enable.
    const std::vector<std::pair<bool, uint32_t>> vExpected = {
        {false, UART_O_FR},   {false, UART_O_LCRH}, {true, UART_O_LCRH}, {false, UART_O_CTL},
        {true, UART_O_CTL},   {false, UART_O_CTL},  {true, UART_O_CTL},  {true, UART_O_IBRD},
        {true, UART_O_FBRD},  {true, UART_O_LCRH},  {true, UART_O_FR},   {false, UART_O_LCRH},
        {true, UART_O_LCRH},  {false, UART_O_CTL},  {true, UART_O_CTL},
    };
    ASSERT_EQ(vLog.size(), vExpected.size());
    for (size_t i = 0; i < vLog.size(); i++) {
        SCOPED_TRACE(testing::Message() << "access " << i);
        EXPECT_EQ(vLog[i].bWrite, vExpected[i].first);
        EXPECT_EQ(vLog[i].ulAddr - UART0_BASE, vExpected[i].second);
    }
    EXPECT_EQ(vLog[2].ulValue & UART_LCRH_FEN, 0u);
    EXPECT_EQ(vLog[4].ulValue & kCtlOn, 0u);
    EXPECT_EQ(vLog[6].ulValue & UART_CTL_HSE, UART_CTL_HSE);
    EXPECT_EQ(vLog[7].ulValue, 2u);
    EXPECT_EQ(vLog[8].ulValue, 0u);
    EXPECT_EQ(vLog[9].ulValue, ulConfig);   // the format word as it is, FEN still clear
    EXPECT_EQ(vLog[10].ulValue, 0u);
    EXPECT_EQ(vLog[12].ulValue, ulConfig | UART_LCRH_FEN);
    EXPECT_EQ(vLog[14].ulValue & (kCtlOn | UART_CTL_HSE), kCtlOn | UART_CTL_HSE);
}

TEST_F(UartTest, EnableAndDisableKeepFormatAndDivisor)
{
    UARTConfigSetExpClk(UART0_BASE, 8000000, 115200, UART_CONFIG_WLEN_8);
    UARTDisable(UART0_BASE);
    EXPECT_EQ(reg(UART_O_CTL) & kCtlOn, 0u);
    EXPECT_EQ(reg(UART_O_LCRH), UART_CONFIG_WLEN_8);
    EXPECT_EQ(reg(UART_O_IBRD), 4u);
    EXPECT_EQ(reg(UART_O_FBRD), 22u);

    UARTEnable(UART0_BASE);
    const uint32_t ulCtl = reg(UART_O_CTL), ulLcrh = reg(UART_O_LCRH);
    EXPECT_EQ(ulCtl & kCtlOn, kCtlOn);
    EXPECT_EQ(ulLcrh, UART_CONFIG_WLEN_8 | UART_LCRH_FEN);
    UARTEnable(UART0_BASE);   // already on: nothing changes
    EXPECT_EQ(reg(UART_O_CTL), ulCtl);
    EXPECT_EQ(reg(UART_O_LCRH), ulLcrh);
}

// A zero rate has no divisor (and 1 baud in high-speed mode halves to 0): the divisor registers
// keep their values instead of a division by zero, and the UART is configured otherwise.
TEST_F(UartTest, RateWithoutDivisorKeepsTheOldDivisor)
{
    const std::pair<uint32_t, uint32_t> psRates[] = {{8000000, 0}, {10, 1}};
    for (const auto &[ulClk, ulBaud] : psRates) {
        SCOPED_TRACE(testing::Message() << ulClk << " Hz, " << ulBaud << " baud");
        UARTConfigSetExpClk(UART0_BASE, 8000000, 115200, UART_CONFIG_WLEN_8);
        UARTConfigSetExpClk(UART0_BASE, ulClk, ulBaud, UART_CONFIG_WLEN_5);
        EXPECT_EQ(reg(UART_O_IBRD), 4u);
        EXPECT_EQ(reg(UART_O_FBRD), 22u);
        EXPECT_EQ(reg(UART_O_LCRH), UART_CONFIG_WLEN_5 | UART_LCRH_FEN);
        EXPECT_EQ(reg(UART_O_CTL) & kCtlOn, kCtlOn);
    }
}

TEST_F(UartTest, ConsoleSettingsReachTheTerminalIntact)
{
    openConsole();
    putString("Hello, terminal\n");
    target().uart(0).drain();
    EXPECT_EQ(target().terminal(0).received(), "Hello, terminal\n");
    EXPECT_TRUE(target().terminal(0).diagnostics().empty());
}

TEST_F(UartTest, CharPutWritesOnlyAfterSeeingRoomInTheFifo)
{
    openConsole();
    const std::string sText(40, 'x');
    startLog();
    putString(sText);
    std::vector<sim::Access> vLog = stopLog(UART0_BASE, UART0_BASE + 0x1000);

    bool bSawFull = false;
    size_t uWrites = 0;
    for (size_t i = 0; i < vLog.size(); i++) {
        ASSERT_TRUE(vLog[i].ulAddr == UART0_BASE + UART_O_FR || vLog[i].ulAddr == UART0_BASE + UART_O_DR);
        if (vLog[i].ulAddr == UART0_BASE + UART_O_FR) {
            EXPECT_FALSE(vLog[i].bWrite);
            bSawFull |= (vLog[i].ulValue & UART_FR_TXFF) != 0;
        } else {
            ASSERT_GT(i, 0u);
            EXPECT_TRUE(vLog[i].bWrite);
            EXPECT_EQ(vLog[i - 1].ulAddr, UART0_BASE + UART_O_FR);
            EXPECT_EQ(vLog[i - 1].ulValue & UART_FR_TXFF, 0u);
            EXPECT_EQ(vLog[i].ulValue, static_cast<uint32_t>('x'));
            uWrites++;
        }
    }
    EXPECT_EQ(uWrites, sText.size());
    EXPECT_TRUE(bSawFull);   // 40 characters overflow the 16-deep FIFO: the driver waited
    target().uart(0).drain();
    EXPECT_EQ(target().terminal(0).received(), sText);
}

TEST_F(UartTest, ConfigurationWaitsUntilTheUartHasSentEverything)
{
    openConsole();
    putString("abc");
    startLog();
    UARTConfigSetExpClk(UART0_BASE, 8000000, 115200, UART_CONFIG_WLEN_8);
    std::vector<sim::Access> vLog = stopLog(UART0_BASE, UART0_BASE + 0x1000);

    // Nothing but flag polls until BUSY is seen clear.
    size_t uFirstWrite = 0;
    while (uFirstWrite < vLog.size() && !vLog[uFirstWrite].bWrite) {
        uFirstWrite++;
    }
    ASSERT_GE(uFirstWrite, 3u);   // FR polls, then the LCRH read of the disable
    EXPECT_NE(vLog[0].ulValue & UART_FR_BUSY, 0u);
    for (size_t i = 0; i + 2 < uFirstWrite; i++) {
        EXPECT_EQ(vLog[i].ulAddr, UART0_BASE + UART_O_FR);
    }
    EXPECT_EQ(vLog[uFirstWrite - 2].ulAddr, UART0_BASE + UART_O_FR);
    EXPECT_EQ(vLog[uFirstWrite - 2].ulValue & UART_FR_BUSY, 0u);
    EXPECT_EQ(target().terminal(0).received(), "abc");
}

TEST_F(UartTest, CharGetReturnsTheCharacterWithItsReceiveErrors)
{
    openConsole();
    target().uart(0).injectRxError(UART_DR_FE);
    target().terminal(0).send("xy");
    EXPECT_EQ(UARTCharGet(UART0_BASE), static_cast<int32_t>(UART_DR_FE | 'x'));
    EXPECT_EQ(UARTCharGet(UART0_BASE), static_cast<int32_t>('y'));
}

// Every operation checks its base; the configuration also checks the rate and the clock ratio.
// After a report the function goes on, so a base that is no UART still reaches the bus.
TEST_F(UartTest, DebugBuildReportsBadArguments)
{
    EXPECT_THROW(UARTEnable(UART2_BASE + 0x1000), sim::BusFault);
    ExpectReports("../uart", 1);

    ClearErrorReports();
    UARTConfigSetExpClk(UART0_BASE, 8000000, 0, UART_CONFIG_WLEN_8);
    ExpectReports("../uart", 1);

    // 8x the rate on a device that samples at 16x only: reported, then configured all the same.
    for (sim::Device eDevice : {sim::Device::Orvel, sim::Device::KessinA2, sim::Device::BrammetA0}) {
        powerOn(eDevice);
        SysCtlPeripheralEnable(SYSCTL_PERIPH_UART0);
        UARTConfigSetExpClk(UART0_BASE, 921600, 115200, UART_CONFIG_WLEN_8);
        ExpectReports("../uart", 1);
        EXPECT_EQ(reg(UART_O_IBRD), 1u);
        EXPECT_EQ(reg(UART_O_FBRD), 0u);
        EXPECT_NE(reg(UART_O_CTL) & UART_CTL_HSE, 0u);

        ClearErrorReports();
        UARTConfigSetExpClk(UART0_BASE, 1843200, 115200, UART_CONFIG_WLEN_8);
        ExpectReports("../uart", 0);
    }
}

} // namespace
