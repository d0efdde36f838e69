// A freshly powered virtual target for each test, and register-level helpers named for what
// they do. Everything goes through HWREG, as firmware would.
#ifndef TOLVANE_TESTS_SIM_TARGET_FIXTURE_H
#define TOLVANE_TESTS_SIM_TARGET_FIXTURE_H

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "drivers/sysctl.h"
#include "inc/hw_memmap.h"
#include "inc/hw_sysctl.h"
#include "inc/hw_types.h"
#include "sim/bus.h"
#include "sim/target.h"

class TargetTest : public testing::Test {
protected:
    void SetUp() override { powerOn(vt::Config()); }

    void powerOn(const vt::Config &sConfig) { vt::Target::get().powerOn(sConfig); }

    vt::Target &target() { return vt::Target::get(); }

    // Sets the peripheral's bit in its RCGC register.
    static void clockOn(uint32_t ulPeripheral)
    {
        HWREG(SYSCTL_RCGC0 + 4 * SYSCTL_PERIPH_INDEX(ulPeripheral)) |= SYSCTL_PERIPH_MASK(ulPeripheral);
    }

    // The message of the BusFault that fn throws, or "" if it throws none.
    template <typename Fn> static std::string busFaultOf(Fn fn)
    {
        try {
            fn();
        } catch (const vt::BusFault &e) {
            return e.what();
        }
        return "";
    }
};

#endif // TOLVANE_TESTS_SIM_TARGET_FIXTURE_H
