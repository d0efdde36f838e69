// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// A virtual target brought up the way the application does it, with the console open on UART 0,
// and helpers to type at it and to see what it sent.
#ifndef TOLVANE_TESTS_UTILS_CONSOLE_FIXTURE_H
#define TOLVANE_TESTS_UTILS_CONSOLE_FIXTURE_H

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "drivers/gpio.h"
#include "drivers/sysctl.h"
#include "inc/hw_memmap.h"
#include "sim/target.h"
#include "tests/support/error_hook.h"
#include "utils/uartstdio.h"

class ConsoleTest : public testing::Test {
protected:
    void SetUp() override
    {
        ClearErrorReports();
        BringUp();
        UARTStdioInit(0);
        // A test that forgot to send a line end fails instead of waiting for ever.
        terminal().onNeedInput([]() -> int {
            throw std::runtime_error("the console waits for input that the test never sent");
        });
        ForgetLastLineEnd();
    }

    void TearDown() override { EXPECT_TRUE(ErrorReports().empty()) << ErrorReports()[0].sFile; }

    // A new part with the clock set and pins A0 and A1 given to UART 0; no console yet.
    static void BringUp()
    {
        sim::Target::get().powerOn();
        SysCtlClockSet(0x07803B80);
        SysCtlPeripheralEnable(SYSCTL_PERIPH_GPIOA);
        GPIOPinTypeUART(GPIO_PORTA_BASE, GPIO_PIN_0 | GPIO_PIN_1);
    }

    static sim::Terminal &terminal() { return sim::Target::get().terminal(0); }

    static void typeKeys(const std::string &sKeys) { terminal().send(sKeys); }

    // Everything the console has sent since the last call.
    static std::string sent()
    {
        sim::Target::get().uart(0).drain();
        return terminal().takeReceived();
    }

    // The line-end pairing outlives a call, and so a test; put it in a known state: the last
    // line did not end in CR. A CR sets it whatever it was; the LF after it clears it and the ESC
    // ends that line without touching it.
    static void ForgetLastLineEnd()
    {
        char pcLine[8];
        typeKeys("\r\n\x1b");
        UARTgets(pcLine, sizeof(pcLine));
        UARTgets(pcLine, sizeof(pcLine));
        sent();
    }
};

#endif // TOLVANE_TESTS_UTILS_CONSOLE_FIXTURE_H
