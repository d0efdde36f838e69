// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// The console on a part without UART 0. A process of its own: the port selection is kept for
// the life of the program, so only a fresh one shows that nothing was ever selected.

#include <gtest/gtest.h>

#include "drivers/gpio.h"
#include "drivers/sysctl.h"
#include "inc/hw_memmap.h"
#include "inc/hw_sysctl.h"
#include "sim/target.h"
#include "tests/support/error_hook.h"
#include "utils/uartstdio.h"

namespace {

TEST(UARTStdioInitAbsent, SelectsNoPortAndSaysNothing)
{
    sim::Target &sTarget = sim::Target::get();
    sTarget.powerOn();
    sTarget.sysctl().setPresent(SYSCTL_DC2, SYSCTL_DC2_UART0, false);
    SysCtlClockSet(0x07803B80);
    SysCtlPeripheralEnable(SYSCTL_PERIPH_GPIOA);
    GPIOPinTypeUART(GPIO_PORTA_BASE, GPIO_PIN_0 | GPIO_PIN_1);
    sTarget.logAccesses(true);
    sTarget.clearAccessLog();
    ClearErrorReports();

    UARTStdioInit(0);

    sTarget.logAccesses(false);
    EXPECT_FALSE(sTarget.sysctl().clockEnabled(SYSCTL_RCGC1, SYSCTL_RCGC1_UART0));
    for (const auto &a : sTarget.accessLog()) {
        EXPECT_FALSE(a.bWrite) << std::hex << a.ulAddr;  // asking is all it did
        EXPECT_NE(UART0_BASE, a.ulAddr & ~0xFFFu);
    }
    EXPECT_TRUE(ErrorReports().empty());
    EXPECT_EQ("", sTarget.terminal(0).received());
#ifdef DEBUG
    // Writing nothing still checks the selection: there is none.
    UARTwrite("", 0);
    ASSERT_EQ(1u, ErrorReports().size());
    EXPECT_EQ("../uartstdio", ErrorReports()[0].sFile);
#endif
}

} // namespace
