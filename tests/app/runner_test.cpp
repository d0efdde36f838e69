// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// How the runner ends the process for each way the firmware can stop, seen from outside.
#include <stdlib.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/app/sim_process.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(Runner, EachWayOfStoppingHasItsExitStatus)
{
    struct Case {
        const char *pcMode;
        int iStatus;
        const char *pcReport;  // found on standard error
    };
    const Case psCases[] = {
        {"halt", 3, "halted"},
        {"cut", 4, "power cut: before flash operation 1"},
        {"fault", 5, "fault: no model at 0x40100000"},
        {"return", 1, "returned"},
        {"throw", 1, "something else"},
    };

    TempDir sTemp;
    const std::string &sDir = sTemp.dir();
    for (const Case &c : psCases) {
        SCOPED_TRACE(c.pcMode);
        ProcessResult r = RunProcess(TOLVANE_PROBE_PATH, {"--flash", "flash.bin"}, "", sDir,
                                     {std::string("PROBE=") + c.pcMode});
        EXPECT_EQ(r.iStatus, c.iStatus);
        EXPECT_EQ(r.sOut, "");
        EXPECT_NE(r.sErr.find(c.pcReport), std::string::npos) << r.sErr;
    }
}

} // namespace
