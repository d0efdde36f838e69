// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// GPIO ports and the UARTs with their terminals, at register level: FIFOs and flags, timing,
// what lets characters pass, line mismatches, and how the terminal is asked for input.
#include "inc/hw_gpio.h"
#include "inc/hw_uart.h"
#include "sim/uart_model.h"
#include "tests/sim/target_fixture.h"

namespace {

using GpioTest = TargetTest;

// Registers that hold plain pin bits, one bit for each of a port's eight pins. The test loop
// treats them alike, apart from the reset value of GPIO_O_DR2R.
const uint32_t g_pulGpioRegs[] = {GPIO_O_DIR,  GPIO_O_AFSEL, GPIO_O_DR2R, GPIO_O_DR4R,
                                  GPIO_O_DR8R, GPIO_O_ODR,   GPIO_O_PUR,  GPIO_O_PDR,
                                  GPIO_O_SLR,  GPIO_O_DEN,   GPIO_O_AMSEL};

// Writes through one aperture and reads back through the other, in both directions, so the two
// addresses must share one storage. Three ports stand in for the rest.
TEST_F(GpioTest, BothAperturesReachTheSameEightPinBitsOfEveryRegister)
{
    struct Port {
        uint32_t ulPeripheral, ulBase, ulAhb;
    };
    const Port psPorts[] = {
        {SYSCTL_PERIPH_GPIOA, GPIO_PORTA_BASE, GPIO_PORTA_AHB_BASE},
        {SYSCTL_PERIPH_GPIOE, GPIO_PORTE_BASE, GPIO_PORTE_AHB_BASE},
        {SYSCTL_PERIPH_GPIOJ, GPIO_PORTJ_BASE, GPIO_PORTJ_AHB_BASE},
    };
    for (const Port &p : psPorts) {
        // The port's clock has to run before its registers are touched.
        clockOn(p.ulPeripheral);
        for (uint32_t ulOffset : g_pulGpioRegs) {
            SCOPED_TRACE(sim::Hex(p.ulBase + ulOffset));
            // Out of reset the 2 mA drive is selected on all eight pins and the other listed
            // registers are zero. This must be read before the write below changes it.
            EXPECT_EQ(HWREG(p.ulBase + ulOffset), ulOffset == GPIO_O_DR2R ? 0xFFu : 0u);
            // The upper 24 bits are set on purpose: reading back 0x5A shows that just the low
            // eight are kept.
            HWREG(p.ulBase + ulOffset) = 0xFFFFFF5A;
            EXPECT_EQ(HWREG(p.ulAhb + ulOffset), 0x5Au);
            // A read-modify-write through the AHB address: 0x5A with bits 1 and 3 cleared leaves
            // 0x50, which the other aperture must then show.
            HWREG(p.ulAhb + ulOffset) &= ~0x0Au;
            EXPECT_EQ(HWREG(p.ulBase + ulOffset), 0x50u);
        }
    }
    // Ports keep their own registers, and a reset restores them.
    clockOn(SYSCTL_PERIPH_GPIOB);
    // Ports A, E and J were left with 0x50 in this register, so a zero here shows that port B
    // shares nothing with them.
    EXPECT_EQ(HWREG(GPIO_PORTB_BASE + GPIO_O_DEN), 0u);
    target().reset();
    // The reset also stops the peripheral clocks, so port A needs its clock again before it can be
    // read.
    clockOn(SYSCTL_PERIPH_GPIOA);
    EXPECT_EQ(HWREG(GPIO_PORTA_BASE + GPIO_O_DEN), 0u);
    EXPECT_EQ(HWREG(GPIO_PORTA_BASE + GPIO_O_DR2R), 0xFFu);
}

// Drives the UARTs through their registers, as firmware would, and compares that with what the
// simulated terminals saw. Tests that call powerOn themselves must set the clock and pins again,
// since they start from a fresh target.
class UartTest : public TargetTest {
protected:
    // 10 bits of 16 periods of 8 MHz / 4.34375: the console's character time in cycles.
    static constexpr uint64_t kCharCycles = 695;

    void SetUp() override
    {
        TargetTest::SetUp();
        // The divisor 4 and 22/64 used by most tests gives 115200 baud only from 8 MHz.
        runFromCrystal(SYSCTL_XTAL_8MHZ);
    }

    // The main oscillator with the named crystal, PLL bypassed, undivided.
    static void runFromCrystal(uint32_t ulXtal) { HWREG(SYSCTL_RCC) = 0x078E3800 | ulXtal; }

    // Both arguments are masks of port A pins: bit 0 is UART 0's receive pin, bit 1 its transmit
    // pin. A pin belongs to the UART only with its bit set in both, so 0x03 and 0x03 hand over the
    // pair.
    static void handPortAPins(uint32_t ulAfsel, uint32_t ulDen)
    {
        clockOn(SYSCTL_PERIPH_GPIOA);
        HWREG(GPIO_PORTA_BASE + GPIO_O_AFSEL) = ulAfsel;
        HWREG(GPIO_PORTA_BASE + GPIO_O_DEN) = ulDen;
    }

    // Sets up UART uNum, which must be 0 to 2, and returns its base address. The bit rate divisor
    // is ulIbrd + ulFbrd / 64, for example 4 + 22 / 64 = 4.34375.
    static uint32_t configure(unsigned uNum, uint32_t ulIbrd, uint32_t ulFbrd, uint32_t ulLcrh,
                              uint32_t ulCtl)
    {
        const uint32_t pulUarts[] = {SYSCTL_PERIPH_UART0, SYSCTL_PERIPH_UART1, SYSCTL_PERIPH_UART2};
        uint32_t ulBase = UART0_BASE + 0x1000 * uNum;
        clockOn(pulUarts[uNum]);
        // The UART is switched off while its settings change, and enabled by the last write.
        HWREG(ulBase + UART_O_CTL) = 0;
        HWREG(ulBase + UART_O_IBRD) = ulIbrd;
        HWREG(ulBase + UART_O_FBRD) = ulFbrd;
        // This must follow the two divisor writes, because writing LCRH is what makes a new
        // divisor take effect.
        HWREG(ulBase + UART_O_LCRH) = ulLcrh;
        HWREG(ulBase + UART_O_CTL) = ulCtl;
        return ulBase;
    }

    // UART 0 as the console sets it up: 115200 8N1 from 8 MHz, FIFOs on, pins handed over.
    static uint32_t openConsole()
    {
        handPortAPins(0x03, 0x03);
        return configure(0, 4, 22, UART_LCRH_WLEN_8 | UART_LCRH_FEN,
                         UART_CTL_UARTEN | UART_CTL_TXE | UART_CTL_RXE);
    }

    // Waits for room first, since a byte written to a full FIFO is dropped.
    static void put(uint32_t ulBase, uint8_t ucByte)
    {
        pollWhile([&] { return (HWREG(ulBase + UART_O_FR) & UART_FR_TXFF) != 0; },
                  "room in the transmit FIFO");
        HWREG(ulBase + UART_O_DR) = ucByte;
    }
    static void putString(uint32_t ulBase, const std::string &s)
    {
        for (char c : s) {
            put(ulBase, static_cast<uint8_t>(c));
        }
    }
    // BUSY stays set until the last queued character has left the line, so afterwards the terminal
    // has all of it.
    static void waitWhileBusy(uint32_t ulBase)
    {
        pollWhile([&] { return (HWREG(ulBase + UART_O_FR) & UART_FR_BUSY) != 0; },
                  "the UART to finish sending");
    }
    // Returns the whole data word, error flags above the eight data bits included. Comparing the
    // result with a plain character therefore also checks that no error was flagged.
    static uint32_t get(uint32_t ulBase)
    {
        pollWhile([&] { return (HWREG(ulBase + UART_O_FR) & UART_FR_RXFE) != 0; },
                  "a character from the terminal");
        return HWREG(ulBase + UART_O_DR);
    }
    // Looks at the flag once and does not wait, unlike get.
    static bool rxEmpty(uint32_t ulBase) { return HWREG(ulBase + UART_O_FR) & UART_FR_RXFE; }

    sim::Terminal &terminal(unsigned uNum = 0) { return target().terminal(uNum); }
};

TEST_F(UartTest, CharactersReachTheTerminalOneCharacterTimeEachWithBusyMeanwhile)
{
    uint32_t ulBase = openConsole();
    EXPECT_EQ(HWREG(ulBase + UART_O_FR) & (UART_FR_BUSY | UART_FR_TXFF | UART_FR_RXFE),
              UART_FR_RXFE);
    uint64_t ulStart = target().sysctl().cycles();
    HWREG(ulBase + UART_O_DR) = 'h';
    // SysCtlDelay takes three cycles a loop: (695 - 40) / 3 is 218 loops or 654 cycles, which ends
    // shortly before the character is through.
    SysCtlDelay((kCharCycles - 40) / 3);
    EXPECT_TRUE(HWREG(ulBase + UART_O_FR) & UART_FR_BUSY);
    EXPECT_EQ(terminal().received(), "");
    // Another 15 loops, 45 cycles, bring the total to 699, just past the 695 of one character.
    SysCtlDelay(40 / 3 + 2);
    EXPECT_FALSE(HWREG(ulBase + UART_O_FR) & UART_FR_BUSY);
    EXPECT_EQ(terminal().received(), "h");

    ulStart = target().sysctl().cycles();
    putString(ulBase, "ello, world");
    waitWhileBusy(ulBase);
    uint64_t ulTook = target().sysctl().cycles() - ulStart;
    // Eleven characters sent back to back take 11 * 695 = 7645 cycles. The upper bound leaves 20
    // cycles for register accesses and polling.
    EXPECT_GE(ulTook, 11 * kCharCycles);
    EXPECT_LE(ulTook, 11 * kCharCycles + 20);
    // The 'h' from before is still there because received() leaves the text in place, while
    // takeReceived() empties it.
    EXPECT_EQ(terminal().takeReceived(), "hello, world");
    EXPECT_EQ(terminal().received(), "");
    EXPECT_TRUE(terminal().diagnostics().empty());
}

TEST_F(UartTest, TheTransmitFifoHolds16WithFenAndOneWithout)
{
    for (bool bFifo : {true, false}) {
        SCOPED_TRACE(bFifo ? "FEN" : "no FEN");
        powerOn(sim::Config());
        runFromCrystal(SYSCTL_XTAL_8MHZ);
        handPortAPins(0x03, 0x03);
        // The transmitter off, so that nothing leaves the FIFO.
        uint32_t ulBase = configure(0, 4, 22, UART_LCRH_WLEN_8 | (bFifo ? UART_LCRH_FEN : 0),
                                    UART_CTL_UARTEN | UART_CTL_RXE);
        uint32_t ulDepth = bFifo ? 16 : 1;
        for (uint32_t ul = 0; ul < ulDepth; ul++) {
            // Checked before each write, so the flag must not come up until the last place is
            // filled.
            EXPECT_FALSE(HWREG(ulBase + UART_O_FR) & UART_FR_TXFF) << ul;
            HWREG(ulBase + UART_O_DR) = 'a' + ul;
        }
        EXPECT_TRUE(HWREG(ulBase + UART_O_FR) & UART_FR_TXFF);
        EXPECT_FALSE(HWREG(ulBase + UART_O_FR) & UART_FR_BUSY) << "nothing is being sent";
        HWREG(ulBase + UART_O_DR) = '!';  // a full FIFO drops it
        // Now the queue drains. The text must be the first ulDepth letters, "a" or
        // "abcdefghijklmnop", with no '!' at the end.
        HWREG(ulBase + UART_O_CTL) |= UART_CTL_TXE;
        waitWhileBusy(ulBase);
        EXPECT_EQ(terminal().received(), std::string("abcdefghijklmnop").substr(0, ulDepth));
    }
}

TEST_F(UartTest, CharactersPassOnlyWithTheUartItsSideAndItsPinsOn)
{
    constexpr uint32_t kAll = UART_CTL_UARTEN | UART_CTL_TXE | UART_CTL_RXE;
    struct Case {
        // Names the case in failure messages. The two flags bSends and bReceives describe the
        // first phase, before everything is switched on.
        const char *pcName;
        uint32_t ulCtl, ulAfsel, ulDen;
        bool bSends, bReceives;
        bool bSentIntoNothing;  // the byte went out on a pin that was not the UART's
    };
    const Case psCases[] = {
        {"all on", kAll, 0x03, 0x03, true, true, false},
        {"UART off", UART_CTL_TXE | UART_CTL_RXE, 0x03, 0x03, false, false, false},
        {"transmitter off", UART_CTL_UARTEN | UART_CTL_RXE, 0x03, 0x03, false, true, false},
        {"receiver off", UART_CTL_UARTEN | UART_CTL_TXE, 0x03, 0x03, true, false, false},
        {"pin 0 (receive) kept by GPIO", kAll, 0x02, 0x03, true, false, false},
        {"pin 1 (transmit) kept by GPIO", kAll, 0x01, 0x03, false, true, true},
        {"digital function off", kAll, 0x03, 0x00, false, false, true},
    };
    for (const Case &c : psCases) {
        SCOPED_TRACE(c.pcName);
        powerOn(sim::Config());
        runFromCrystal(SYSCTL_XTAL_8MHZ);
        handPortAPins(c.ulAfsel, c.ulDen);
        uint32_t ulBase = configure(0, 4, 22, UART_LCRH_WLEN_8 | UART_LCRH_FEN, c.ulCtl);
        // Both directions are started whatever the case, so a blocked side shows by what fails to
        // arrive.
        HWREG(ulBase + UART_O_DR) = 'T';
        terminal().send("R");
        // Ten character times, ample for one character each way.
        SysCtlDelay(10 * kCharCycles / 3);
        EXPECT_EQ(terminal().received(), c.bSends ? "T" : "");
        EXPECT_EQ(!rxEmpty(ulBase), c.bReceives);
        if (c.bReceives) {
            // Taking the 'R' out here leaves the receiver empty for the second phase.
            EXPECT_EQ(HWREG(ulBase + UART_O_DR), uint32_t('R'));
        }
        // Once everything is on, what waited goes through; only a byte sent on a pin that was
        // not the UART's is lost.
        handPortAPins(0x03, 0x03);
        HWREG(ulBase + UART_O_CTL) = kAll;
        SysCtlDelay(10 * kCharCycles / 3);
        EXPECT_EQ(terminal().received(), c.bSentIntoNothing ? "" : "T");
        // Where nothing could come in before, the terminal has held its 'R' back and delivers it
        // now.
        if (!c.bReceives) {
            EXPECT_EQ(HWREG(ulBase + UART_O_DR), uint32_t('R'));
        }
    }
}

// No port A pins are handed over here, unlike for UART 0. Different text on each line shows up any
// mixing of terminals.
TEST_F(UartTest, UartsOneAndTwoNeedNoPinsAndHaveTheirOwnTerminals)
{
    uint32_t ulBase1 = configure(1, 4, 22, UART_LCRH_WLEN_8 | UART_LCRH_FEN,
                                 UART_CTL_UARTEN | UART_CTL_TXE | UART_CTL_RXE);
    uint32_t ulBase2 = configure(2, 4, 22, UART_LCRH_WLEN_8 | UART_LCRH_FEN,
                                 UART_CTL_UARTEN | UART_CTL_TXE | UART_CTL_RXE);
    putString(ulBase1, "one");
    putString(ulBase2, "two");
    terminal(2).send("2");
    waitWhileBusy(ulBase1);
    waitWhileBusy(ulBase2);
    EXPECT_EQ(terminal(1).received(), "one");
    EXPECT_EQ(terminal(2).received(), "two");
    EXPECT_EQ(terminal(0).received(), "");
    EXPECT_EQ(get(ulBase2), uint32_t('2'));
    // The '2' went to UART 2's terminal alone, so UART 1 must have received nothing.
    EXPECT_TRUE(rxEmpty(ulBase1));
}

TEST_F(UartTest, TheTerminalSendsOneCharacterTimeApartAndWaitsWhileTheFifoIsFull)
{
    uint32_t ulBase = openConsole();
    std::string sSent;
    // Forty different characters, '0' to 'W', so that a lost, doubled or swapped one changes the
    // text. That is more than the 16 places of the FIFO.
    for (int i = 0; i < 40; i++) {
        sSent += static_cast<char>('0' + i);
    }
    terminal().send(sSent);
    EXPECT_TRUE(rxEmpty(ulBase)) << "the first character is still on the line";
    // 233 loops are 699 cycles, a little over one character time.
    SysCtlDelay(kCharCycles / 3 + 2);
    EXPECT_FALSE(rxEmpty(ulBase));

    SysCtlDelay(100 * kCharCycles / 3);  // long enough for all 40, if there were room
    EXPECT_TRUE(HWREG(ulBase + UART_O_FR) & 0x40) << "receive FIFO full";
    std::string sGot;
    // Each read makes room, which lets the terminal go on; get then waits for characters that are
    // still on their way.
    for (size_t i = 0; i < sSent.size(); i++) {
        uint32_t ulWord = get(ulBase);
        EXPECT_EQ(ulWord & ~UART_DR_DATA_M, 0u) << "no error, no overrun at " << i;
        sGot += static_cast<char>(ulWord & UART_DR_DATA_M);
    }
    EXPECT_EQ(sGot, sSent);
    EXPECT_TRUE(rxEmpty(ulBase));
}

// The 'y' stays with the terminal while 'x' occupies the single place. It starts to arrive once
// 'x' has been read, so the second read has to wait.
TEST_F(UartTest, WithoutFenTheReceiverHoldsOneCharacter)
{
    handPortAPins(0x03, 0x03);
    uint32_t ulBase = configure(0, 4, 22, UART_LCRH_WLEN_8,
                                UART_CTL_UARTEN | UART_CTL_TXE | UART_CTL_RXE);
    terminal().send("xy");
    SysCtlDelay(10 * kCharCycles / 3);
    EXPECT_TRUE(HWREG(ulBase + UART_O_FR) & 0x40);
    EXPECT_EQ(HWREG(ulBase + UART_O_DR), uint32_t('x'));
    EXPECT_EQ(get(ulBase), uint32_t('y'));
}

TEST_F(UartTest, AnInjectedErrorComesWithTheNextCharacterOnly)
{
    uint32_t ulBase = openConsole();
    // Injected before anything is sent, so the flags attach to 'A' and must be gone for 'B'.
    target().uart(0).injectRxError(UART_DR_FE | UART_DR_OE);
    terminal().send("AB");
    EXPECT_EQ(get(ulBase), UART_DR_OE | UART_DR_FE | 'A');
    EXPECT_EQ(get(ulBase), uint32_t('B'));
}

TEST_F(UartTest, ALineSettingOtherThanTheTerminalsIsUnreadableAndDiagnosedOnce)
{
    struct Case {
        const char *pcName;
        uint32_t ulXtal, ulIbrd, ulFbrd, ulLcrh, ulCtl;
        // A part of the expected message, not all of it.
        const char *pcDiagnostic;  // null: readable
    };
    constexpr uint32_t k8N1 = UART_LCRH_WLEN_8 | UART_LCRH_FEN;
    constexpr uint32_t kOn = UART_CTL_UARTEN | UART_CTL_TXE | UART_CTL_RXE;
    // The rate is clock / (16 * divisor), or clock / (8 * divisor) with HSE. With 4 + 15 / 64 from
    // 8 MHz that is 118081 baud, 2.5 % above 115200 and refused, while 4 + 17 / 64 gives 117216,
    // 1.8 % above, and passes. Two cases use the same 8 + 44 / 64 to check different parts of one
    // message.
    const Case psCases[] = {
        {"115200 from 8 MHz", SYSCTL_XTAL_8MHZ, 4, 22, k8N1, kOn, nullptr},
        {"115200 from 16 MHz", SYSCTL_XTAL_16MHZ, 8, 44, k8N1, kOn, nullptr},
        {"high speed: half the divisor's rate, sampled 8 times", SYSCTL_XTAL_8MHZ, 8, 44, k8N1,
         kOn | UART_CTL_HSE, nullptr},
        {"1.8 % fast", SYSCTL_XTAL_8MHZ, 4, 17, k8N1, kOn, nullptr},
        {"2.5 % fast", SYSCTL_XTAL_8MHZ, 4, 15, k8N1, kOn, "+2.5 % off the terminal's 115200 baud"},
        {"57600", SYSCTL_XTAL_8MHZ, 8, 44, k8N1, kOn, "57554 baud"},
        {"the 16 MHz divisor on 8 MHz", SYSCTL_XTAL_8MHZ, 8, 44, k8N1, kOn, "-50.0 %"},
        {"no divisor", SYSCTL_XTAL_8MHZ, 0, 0, k8N1, kOn, "no usable bit rate"},
        {"7 data bits", SYSCTL_XTAL_8MHZ, 4, 22, UART_LCRH_WLEN_7 | UART_LCRH_FEN, kOn,
         "line format 7 data bits, no parity, 1 stop bit"},
        {"even parity", SYSCTL_XTAL_8MHZ, 4, 22, k8N1 | UART_LCRH_PEN | UART_LCRH_EPS, kOn,
         "8 data bits, even parity, 1 stop bit"},
        {"two stop bits", SYSCTL_XTAL_8MHZ, 4, 22, k8N1 | UART_LCRH_STP2, kOn, "2 stop bits"},
    };
    for (const Case &c : psCases) {
        SCOPED_TRACE(c.pcName);
        powerOn(sim::Config());
        runFromCrystal(c.ulXtal);
        handPortAPins(0x03, 0x03);
        uint32_t ulBase = configure(0, c.ulIbrd, c.ulFbrd, c.ulLcrh, c.ulCtl);
        // Characters still travel with a bad setting, even with no divisor at all, so these waits
        // end in each case.
        putString(ulBase, "ok?");
        waitWhileBusy(ulBase);
        terminal().send("a");
        uint32_t ulGot = get(ulBase);
        if (!c.pcDiagnostic) {
            EXPECT_EQ(terminal().received(), "ok?");
            EXPECT_EQ(ulGot, uint32_t('a'));
            EXPECT_TRUE(terminal().diagnostics().empty());
            continue;
        }
        std::string sGarbled;
        for (char ch : std::string("ok?")) {
            sGarbled += static_cast<char>(sim::UartModel::Garble(static_cast<uint8_t>(ch)));
        }
        EXPECT_EQ(terminal().received(), sGarbled);
        // A mismatch garbles the receiving direction too, and there it also raises the framing
        // error flag.
        EXPECT_EQ(ulGot, UART_DR_FE | sim::UartModel::Garble('a'));
        // Four characters were garbled, three out and one in, yet there is one message.
        ASSERT_EQ(terminal().diagnostics().size(), 1u);
        EXPECT_THAT(terminal().diagnostics()[0], testing::HasSubstr(c.pcDiagnostic));
        EXPECT_THAT(terminal().diagnostics()[0], testing::StartsWith("UART0: "));
    }
}

TEST_F(UartTest, ANewDivisorTakesEffectWhenLcrhIsWritten)
{
    uint32_t ulBase = openConsole();
    // These two writes alone change nothing yet: the 'a' below still goes out at the old, readable
    // rate.
    HWREG(ulBase + UART_O_IBRD) = 8;
    HWREG(ulBase + UART_O_FBRD) = 44;
    putString(ulBase, "a");
    waitWhileBusy(ulBase);
    EXPECT_EQ(terminal().takeReceived(), "a");

    // The same line format as before, written just to make the waiting divisor take effect. The
    // rate drops to 57554 baud and the next 'a' arrives garbled.
    HWREG(ulBase + UART_O_LCRH) = UART_LCRH_WLEN_8 | UART_LCRH_FEN;
    putString(ulBase, "a");
    waitWhileBusy(ulBase);
    EXPECT_EQ(terminal().takeReceived(), std::string(1, char(sim::UartModel::Garble('a'))));
    EXPECT_EQ(terminal().diagnostics().size(), 1u);
}

TEST_F(UartTest, TheClockThatFeedsTheUartIsTheRealOne)
{
    // A crystal other than the one XTAL names: the UART runs from what is really there.
    sim::Config sConfig;
    sConfig.ulCrystalHz = 8000000;
    powerOn(sConfig);
    // The divisor 8 + 44 / 64 suits the 16 MHz named here, but from the real 8 MHz it gives half
    // the terminal's rate.
    runFromCrystal(SYSCTL_XTAL_16MHZ);
    handPortAPins(0x03, 0x03);
    uint32_t ulBase = configure(0, 8, 44, UART_LCRH_WLEN_8 | UART_LCRH_FEN,
                                UART_CTL_UARTEN | UART_CTL_TXE | UART_CTL_RXE);
    putString(ulBase, "x");
    waitWhileBusy(ulBase);
    EXPECT_NE(terminal().received(), "x");
    ASSERT_EQ(terminal().diagnostics().size(), 1u);
    EXPECT_THAT(terminal().diagnostics()[0], testing::HasSubstr("clock 8000000 Hz"));
}

// Thrown by the input-ended handler to leave the polling loop in get, for which no character will
// come.
struct InputEnded {};

TEST_F(UartTest, TheTerminalIsAskedForInputOnlyWhenTheFirmwareWaitsForIt)
{
    uint32_t ulBase = openConsole();
    std::string sInput = "ok";
    int iAsked = 0;
    // Supplies one character for each call, or -1 when there is no more.
    terminal().onNeedInput([&]() -> int {
        iAsked++;
        // Everything sent before the wait has arrived by the time the terminal is asked.
        EXPECT_EQ(terminal().received().size(), 20u);
        if (sInput.empty()) {
            return -1;
        }
        char c = sInput[0];
        sInput.erase(0, 1);
        // The cast keeps a character above 0x7F from turning negative and being taken for the end
        // of input.
        return static_cast<uint8_t>(c);
    });
    terminal().onInputEnded([] { throw InputEnded(); });

    putString(ulBase, std::string(20, '.'));  // polls FR while the FIFO is full: no asking
    EXPECT_EQ(iAsked, 0);
    waitWhileBusy(ulBase);
    EXPECT_EQ(iAsked, 0);

    EXPECT_EQ(get(ulBase), uint32_t('o'));
    EXPECT_EQ(get(ulBase), uint32_t('k'));
    EXPECT_EQ(iAsked, 2);
    EXPECT_FALSE(terminal().inputEnded());
    // The third request finds sInput empty and returns -1; the terminal marks its input as ended
    // and calls the handler, whose exception passes out through get.
    EXPECT_THROW(get(ulBase), InputEnded);
    EXPECT_EQ(iAsked, 3);
    EXPECT_TRUE(terminal().inputEnded());
}

TEST_F(UartTest, DrainRunsTimeOnUntilEverythingQueuedHasGone)
{
    uint32_t ulBase = openConsole();
    putString(ulBase, "bye");
    uint64_t ulStart = target().sysctl().cycles();
    target().uart(0).drain();
    EXPECT_EQ(terminal().received(), "bye");
    // Three characters need about 3 * 695 cycles, but the first was already under way when the
    // count began. Two character times are a lower bound that does not depend on how far it had
    // got.
    EXPECT_GE(target().sysctl().cycles() - ulStart, 2 * kCharCycles);
    EXPECT_FALSE(HWREG(ulBase + UART_O_FR) & UART_FR_BUSY);
}

TEST_F(UartTest, OnReceiveSeesEachByteAsItLands)
{
    uint32_t ulBase = openConsole();
    std::string sSeen;
    // The handler refers to sSeen, which must outlive the sending below.
    terminal().onReceive([&](uint8_t uc) { sSeen += static_cast<char>(uc); });
    putString(ulBase, "abc");
    waitWhileBusy(ulBase);
    EXPECT_EQ(sSeen, "abc");
}

} // namespace
