// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// What the driver suites share: a fixture that powers the virtual target on afresh, access-log
// helpers, and the check that debug-build reports came from the right module (and that the build
// without DEBUG makes none).
#ifndef TOLVANE_TESTS_DRIVERS_DRIVER_TEST_H
#define TOLVANE_TESTS_DRIVERS_DRIVER_TEST_H

#include <gtest/gtest.h>
#include <stdint.h>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/target.h"
#include "tests/support/error_hook.h"

#ifdef DEBUG
constexpr bool kDebugBuild = true;
#else
constexpr bool kDebugBuild = false;
#endif

// Expects exactly uCount reports from the module pcFile in the debug build, none without DEBUG.
inline void ExpectReports(const char *pcFile, size_t uCount)
{
    const std::vector<ErrorReport> &vReports = ErrorReports();
    ASSERT_EQ(vReports.size(), kDebugBuild ? uCount : 0u);
    for (const ErrorReport &sReport : vReports) {
        EXPECT_EQ(sReport.sFile, pcFile);
        EXPECT_GT(sReport.ulLine, 0u);
    }
}

class DriverTest : public testing::Test {
protected:
    void SetUp() override { powerOn(sim::Config()); }
    void TearDown() override { target().logAccesses(false); }

    static sim::Target &target() { return sim::Target::get(); }

    // A new part as sConfig describes it, with no log and no reports yet. A driver that waits for
    // a character that the test never sent fails the test instead of waiting for ever.
    static void powerOn(const sim::Config &sConfig)
    {
        target().powerOn(sConfig);
        target().logAccesses(false);
        target().clearAccessLog();
        ClearErrorReports();
        for (unsigned uUart = 0; uUart < 3; uUart++) {
            target().terminal(uUart).onNeedInput([uUart]() -> int {
                throw std::runtime_error("UART " + std::to_string(uUart) +
                                         " waits for a character that the test never sent");
            });
        }
    }
    static void powerOn(sim::Device eDevice)
    {
        sim::Config sConfig;
        sConfig.eDevice = eDevice;
        powerOn(sConfig);
    }

    // Records every bus access from now on.
    static void startLog()
    {
        target().clearAccessLog();
        target().logAccesses(true);
    }

    // Stops recording and returns the accesses to addresses in [ulFrom, ulTo), in order.
    static std::vector<sim::Access> stopLog(uint32_t ulFrom = 0, uint32_t ulTo = 0xFFFFFFFF)
    {
        target().logAccesses(false);
        std::vector<sim::Access> vOut;
        for (const sim::Access &sAccess : target().accessLog()) {
            if (sAccess.ulAddr >= ulFrom && sAccess.ulAddr < ulTo) {
                vOut.push_back(sAccess);
            }
        }
        return vOut;
    }

    // Of vLog, the writes only, or the accesses to one address only.
    static std::vector<sim::Access> writesIn(const std::vector<sim::Access> &vLog)
    {
        std::vector<sim::Access> vOut;
        for (const sim::Access &sAccess : vLog) {
            if (sAccess.bWrite) {
                vOut.push_back(sAccess);
            }
        }
        return vOut;
    }
    static std::vector<sim::Access> accessesTo(const std::vector<sim::Access> &vLog, uint32_t ulAddr)
    {
        std::vector<sim::Access> vOut;
        for (const sim::Access &sAccess : vLog) {
            if (sAccess.ulAddr == ulAddr) {
                vOut.push_back(sAccess);
            }
        }
        return vOut;
    }
};

#endif // TOLVANE_TESTS_DRIVERS_DRIVER_TEST_H
