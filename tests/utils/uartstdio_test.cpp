// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// The console's raw output, line input and port selection, on the virtual target.

#include <stdint.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "inc/hw_sysctl.h"
#include "inc/hw_uart.h"
#include "tests/utils/console_fixture.h"

namespace {

using UARTwriteTest = ConsoleTest;
using UARTgetsTest = ConsoleTest;
using UARTStdioInitTest = ConsoleTest;

TEST_F(UARTwriteTest, SendsEveryByteWithEachLineFeedAsCrLf)
{
    struct Write {
        std::string sText;
        std::string sWire;
    };
    const Write psWrites[] = {
        {"a\nb\nc", "a\r\nb\r\nc"},
        {"\r\n", "\r\r\n"},                               // a CR is not translated
        {std::string("a\0b", 3), std::string("a\0b", 3)},  // NULs inside the count go out
        {"\n\n", "\r\n\r\n"},
        {"", ""},
    };
    for (const auto &c : psWrites) {
        SCOPED_TRACE(testing::PrintToString(c.sText));
        // The result counts the caller's bytes, not the bytes on the wire: "a\nb\nc" returns 5
        // although two added CRs make it 7.
        EXPECT_EQ(static_cast<int>(c.sText.size()),
                  UARTwrite(c.sText.data(), static_cast<uint32_t>(c.sText.size())));
        EXPECT_EQ(c.sWire, sent());
    }
}

TEST_F(UARTwriteTest, SendsOnlyTheCountedBytes)
{
    EXPECT_EQ(3, UARTwrite("abcdef", 3));
    EXPECT_EQ("abc", sent());
}

// What a terminal sends, and the lines and the echo that come back.
struct Typing {
    const char *pcWhat;
    std::string sKeys;
    std::vector<std::string> vsLines;
    std::string sEcho;
    // The size passed to UARTgets, terminating NUL included, so 64 leaves room for 63 characters.
    uint32_t ulLen = 64;
};

// Seventy keys overrun the default buffer by seven. The surplus is neither stored nor echoed, so a
// backspace then removes the 63rd character, leaving 62, and a following y takes its place.
const std::string g_s70(70, 'x');
const std::string g_s63(63, 'x');
const std::string g_s62(62, 'x');

// Each line end echoes as CR CR LF, which is what UARTwrite sends for "\r\n". An LF is dropped if
// the last line ended in CR, even when other characters came between: after "ab\r", the keys
// "cd\nef\r" give the single line "cdef".
const Typing g_psTypings[] = {
    {"CR LF terminal", "ab\r\ncd\r\n", {"ab", "cd"}, "ab\r\r\ncd\r\r\n"},
    {"CR terminal", "ab\rcd\r", {"ab", "cd"}, "ab\r\r\ncd\r\r\n"},
    {"LF terminal", "ab\ncd\n", {"ab", "cd"}, "ab\r\r\ncd\r\r\n"},
    {"empty lines from CR LF", "\r\n\r\n", {"", ""}, "\r\r\n\r\r\n"},
    {"LF line after a CR line", "ab\rcd\nef\r", {"ab", "cdef"}, "ab\r\r\ncdef\r\r\n"},
    {"backspace", "ab\bc\r", {"ac"}, "ab\b \bc\r\r\n"},
    {"backspace on an empty line", "\b\bx\r", {"x"}, "x\r\r\n"},
    {"more backspaces than characters", "a\b\b\r", {""}, "a\b \b\r\r\n"},
    {"ESC keeps the text", "abc\x1b", {"abc"}, "abc\r\r\n"},
    {"ESC leaves a CR unpaired", "ab\r\x1b\nx\r", {"ab", "", "x"}, "ab\r\r\n\r\r\nx\r\r\n"},
    {"DEL is ordinary", "a\x7f\r", {"a\x7f"}, "a\x7f\r\r\n"},
    {"control characters echo as they are", "\x01\t\r", {"\x01\t"}, "\x01\t\r\r\n"},
    {"a line beyond 63 characters", g_s70 + "\r", {g_s63}, g_s63 + "\r\r\n"},
    {"backspace after the limit", g_s70 + "\by\r", {g_s62 + "y"}, g_s63 + "\b \by\r\r\n"},
    {"room for 3", "abcdef\r", {"abc"}, "abc\r\r\n", 4},
    {"room for the NUL only", "ab\r", {""}, "\r\r\n", 1},
};

TEST_F(UARTgetsTest, EditsEchoesAndEndsLines)
{
    for (const auto &c : g_psTypings) {
        SCOPED_TRACE(c.pcWhat);
        // Rows must not inherit the pairing state. After the CR terminal row, the first LF of the
        // LF terminal row would be swallowed and "ab" and "cd" would run together. This also
        // consumes the LF that a CR LF row leaves unread.
        ForgetLastLineEnd();
        typeKeys(c.sKeys);
        for (const auto &sLine : c.vsLines) {
            // One byte more than UARTgets is told about, filled with a marker that shows any write
            // past the end.
            std::vector<char> vcBuf(c.ulLen + 1, '#');
            int iCount = UARTgets(vcBuf.data(), c.ulLen);
            EXPECT_EQ(static_cast<int>(sLine.size()), iCount);
            EXPECT_EQ(sLine, std::string(vcBuf.data()));
            EXPECT_EQ('#', vcBuf[c.ulLen]);  // nothing beyond the buffer
        }
        // Compared once per row, because sEcho covers all of its lines.
        EXPECT_EQ(c.sEcho, sent());
    }
}

TEST_F(UARTgetsTest, DropsReceiveErrorsAndKeepsTheCharacter)
{
    for (uint32_t ulError : {UART_DR_FE, UART_DR_PE, UART_DR_BE, UART_DR_OE}) {
        SCOPED_TRACE(testing::Message() << "error bits 0x" << std::hex << ulError);
        char pcLine[8];
        // Set before the keys are typed, so that the error arrives with the first of them: the k
        // here, the CR below.
        sim::Target::get().uart(0).injectRxError(ulError);
        typeKeys("k\r");
        EXPECT_EQ(1, UARTgets(pcLine, sizeof(pcLine)));
        EXPECT_STREQ("k", pcLine);
        // A line end that carries the error still ends the line.
        sim::Target::get().uart(0).injectRxError(ulError);
        typeKeys("\r");
        EXPECT_EQ(0, UARTgets(pcLine, sizeof(pcLine)));
        EXPECT_EQ("k\r\r\n\r\r\n", sent());
    }
}

TEST_F(UARTgetsTest, ARefusedBufferReadsNothing)
{
    char pcLine[4] = {'#', '#', '#', '#'};
    // Typed before the refused call, so that there is input it could wrongly consume.
    typeKeys("ab\r");

    EXPECT_EQ(0, UARTgets(pcLine, 0));
    EXPECT_EQ('#', pcLine[0]);
#ifdef DEBUG
    ASSERT_EQ(1u, ErrorReports().size());
    EXPECT_EQ("../uartstdio", ErrorReports()[0].sFile);
    // TearDown fails on any report still present, so the expected one is removed here.
    ClearErrorReports();
#endif
    // The keys are still there for the next line.
    EXPECT_EQ(2, UARTgets(pcLine, sizeof(pcLine)));
    EXPECT_STREQ("ab", pcLine);
}

// Each port: its clock, and its own register block for the console's output.
TEST_F(UARTStdioInitTest, SelectsThePortByNumber)
{
    struct Port {
        uint32_t ulNum, ulClockBit, ulBase;
    };
    // Port 0 comes last because the fixture's terminal listens on UART 0, and the final check
    // reads from it.
    const Port psPorts[] = {
        {1, SYSCTL_RCGC1_UART1, UART1_BASE},
        {2, SYSCTL_RCGC1_UART2, UART2_BASE},
        {0, SYSCTL_RCGC1_UART0, UART0_BASE},
    };
    sim::Target &sTarget = sim::Target::get();
    for (const auto &c : psPorts) {
        SCOPED_TRACE(testing::Message() << "port " << c.ulNum);
        // Starts from a new part, so the clock enabled for the previous port does not spoil the
        // check that only the selected one runs.
        BringUp();
        UARTStdioInit(c.ulNum);
        for (const auto &o : psPorts) {
            EXPECT_EQ(o.ulNum == c.ulNum, sTarget.sysctl().clockEnabled(SYSCTL_RCGC1, o.ulClockBit));
        }

        sTarget.logAccesses(true);
        sTarget.clearAccessLog();
        UARTwrite("A", 1);
        sTarget.logAccesses(false);
        bool bSentHere = false;
        for (const auto &a : sTarget.accessLog()) {
            // Clearing the low 12 bits turns a register address into the base of its block, so any
            // access to another port or peripheral fails.
            EXPECT_EQ(c.ulBase, a.ulAddr & ~0xFFFu);
            bSentHere |= a.bWrite && (a.ulAddr == c.ulBase + UART_O_DR) && (a.ulValue == 'A');
        }
        // Needed because the loop above would also pass on an empty log.
        EXPECT_TRUE(bSentHere);
    }
    EXPECT_EQ("A", sent());  // UART 0 is wired to the terminal again
}

TEST_F(UARTStdioInitTest, APortNumberBeyondTwoTouchesNothing)
{
    sim::Target &sTarget = sim::Target::get();
    sTarget.logAccesses(true);
    sTarget.clearAccessLog();

    UARTStdioInit(3);

    sTarget.logAccesses(false);
    // Reads are logged too, so the number is rejected before any register is even looked at.
    EXPECT_TRUE(sTarget.accessLog().empty());
#ifdef DEBUG
    ASSERT_EQ(1u, ErrorReports().size());
    EXPECT_EQ("../uartstdio", ErrorReports()[0].sFile);
    ClearErrorReports();
#endif
    // The port selected before is still the console.
    UARTwrite("ok", 2);
    EXPECT_EQ("ok", sent());
}

} // namespace
