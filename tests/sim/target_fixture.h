// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// A freshly powered virtual target for each test, and register-level helpers named for what
// they do. Everything goes through HWREG, as firmware would.
#ifndef TOLVANE_TESTS_SIM_TARGET_FIXTURE_H
#define TOLVANE_TESTS_SIM_TARGET_FIXTURE_H

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "drivers/sysctl.h"
#include "inc/hw_memmap.h"
#include "inc/hw_sysctl.h"
#include "inc/hw_types.h"
#include "sim/bus.h"
#include "sim/target.h"

class TargetTest : public testing::Test {
protected:
    void SetUp() override { powerOn(sim::Config()); }

    void powerOn(const sim::Config &sConfig) { sim::Target::get().powerOn(sConfig); }

    sim::Target &target() { return sim::Target::get(); }

    // Sets the peripheral's bit in its RCGC register.
    static void clockOn(uint32_t ulPeripheral)
    {
        HWREG(SYSCTL_RCGC0 + 4 * SYSCTL_PERIPH_INDEX(ulPeripheral)) |= SYSCTL_PERIPH_MASK(ulPeripheral);
    }

    // Polls until fnBusy() is false and returns the polls that found it true. A state that never
    // comes fails the test after ulMaxPolls polls, naming pcWhat, instead of waiting for ever.
    static constexpr uint32_t kMaxPolls = 10000000;
    template <typename Fn>
    static uint32_t pollWhile(Fn fnBusy, const char *pcWhat, uint32_t ulMaxPolls = kMaxPolls)
    {
        for (uint32_t ulPolls = 0; ulPolls < ulMaxPolls; ulPolls++) {
            if (!fnBusy()) {
                return ulPolls;
            }
        }
        throw std::runtime_error(std::string("still waiting for ") + pcWhat + " after " +
                                 std::to_string(ulMaxPolls) + " polls");
    }

    // The message of the BusFault that fn throws, or "" if it throws none.
    template <typename Fn> static std::string busFaultOf(Fn fn)
    {
        try {
            fn();
        } catch (const sim::BusFault &e) {
            return e.what();
        }
        return "";
    }
};

#endif // TOLVANE_TESTS_SIM_TARGET_FIXTURE_H
