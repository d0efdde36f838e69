// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// Both cut sweeps as a person runs them: on a terminal a progress line on standard error, none with
// --quiet; and a signal in the middle of a sweep ends it within a second with the table of what was
// done and status 6, leaving no worker process behind.
//
// This process takes the sweep's orphans (it is a child subreaper), so that a worker the sweep
// left would become its child and show.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/child.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

const std::string kSweep = TOLVANE_SWEEP_PATH;
const std::string kElf = TOLVANE_ARM_RELEASE_DIR "/tolvane.elf";

// A pseudo-terminal for a child's standard error; what the child writes there is read as it comes.
class Terminal {
public:
    Terminal()
    {
        m_iMaster = posix_openpt(O_RDWR | O_NOCTTY);
        if (m_iMaster < 0 || grantpt(m_iMaster) != 0 || unlockpt(m_iMaster) != 0 || !ptsname(m_iMaster)) {
            throw std::runtime_error("cannot make a pseudo-terminal");
        }
        m_sSlave = ptsname(m_iMaster);
        fcntl(m_iMaster, F_SETFL, fcntl(m_iMaster, F_GETFL) | O_NONBLOCK);
    }
    ~Terminal() { close(m_iMaster); }

    const std::string &slave() const { return m_sSlave; }
    // Everything the child has written so far.
    const std::string &read()
    {
        char pcBuf[4096];
        for (ssize_t lGot; (lGot = ::read(m_iMaster, pcBuf, sizeof pcBuf)) > 0;) {
            m_sText.append(pcBuf, static_cast<size_t>(lGot));
        }
        return m_sText;
    }

private:
    int m_iMaster = -1;
    std::string m_sSlave;
    std::string m_sText;
};

class SweepSignalTest : public TempDirTest {
protected:
    void SetUp() override { ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }

    // Waits up to tLimit for the child to end, reading the terminal meanwhile so that it never
    // fills.
    std::optional<int> waitReading(Child &sChild, Terminal &sTerminal, std::chrono::milliseconds tLimit)
    {
        auto tEnd = std::chrono::steady_clock::now() + tLimit;
        for (;;) {
            sTerminal.read();
            std::optional<int> oStatus = sChild.wait(10ms);
            if (oStatus || std::chrono::steady_clock::now() > tEnd) {
                return oStatus;
            }
        }
    }

    // No process is left that the sweep started: none is this process's child any more.
    void expectNoneLeft()
    {
        errno = 0;
        pid_t iPid = waitpid(-1, nullptr, WNOHANG);
        EXPECT_EQ(iPid, -1) << "process " << iPid << " outlived the sweep";
        EXPECT_EQ(errno, ECHILD);
    }
};

TEST_F(SweepSignalTest, ASignalEndsASweepWithThePartialTableAndNoWorkerLeft)
{
    struct Case {
        const char *pcWhat;
        std::vector<std::string> vArgs;
        int iSignal;
        const char *pcUnderWay;  // on standard output once the cuts have begun
        const char *pcTable;
        const char *pcStopped;
    };
    const Case psCases[] = {
        {"the image sweep over three workers, SIGINT", {"--image", kElf, "--long", "--jobs", "3"}, SIGINT,
         "cases; store and console checks\n", "Cut in the workload (cuts tried / bad cases):",
         "Stopped by SIGINT after "},
        {"the image sweep in one process, SIGTERM", {"--image", kElf, "--long", "--jobs", "1"}, SIGTERM,
         "cases; store and console checks\n", "Cut in the workload (cuts tried / bad cases):",
         "Stopped by SIGTERM after "},
        {"the host sweep over three workers, SIGINT", {"--workload", "255-ids-1k", "--long", "--jobs", "3"}, SIGINT,
         "workload 255-ids-1k", "Cut in a write or clear (cuts tried / bad cases):",
         "Stopped by SIGINT after "},
    };
    for (const Case &c : psCases) {
        SCOPED_TRACE(c.pcWhat);
        Terminal sTerminal;
        std::vector<std::string> vArgv = {kSweep};
        vArgv.insert(vArgv.end(), c.vArgs.begin(), c.vArgs.end());
        vArgv.insert(vArgv.end(), {"--out", path("bad")});
        Child sChild(vArgv, m_sDir,
                     {Stream::Closed(), Stream::Pipe(), Stream::Path(sTerminal.slave(), O_RDWR)});
        ASSERT_TRUE(sChild.waitFor(1, c.pcUnderWay, 120s)) << sChild.text(1);
        // Some cases done, and the progress line drawn.
        auto tEnd = std::chrono::steady_clock::now() + 60s;
        while (sTerminal.read().find(" cuts/s, ") == std::string::npos && std::chrono::steady_clock::now() < tEnd) {
            std::this_thread::sleep_for(20ms);
        }
        EXPECT_THAT(sTerminal.read(), testing::ContainsRegex("[0-9]+ of [0-9]+ cases, [0-9]+ cuts, [0-9]+ bad"));

        ASSERT_EQ(kill(sChild.pid(), c.iSignal), 0);
        auto tSent = std::chrono::steady_clock::now();
        std::optional<int> oStatus = waitReading(sChild, sTerminal, 10s);
        ASSERT_TRUE(oStatus) << "the sweep still runs 10 s after the signal";
        EXPECT_LT(std::chrono::steady_clock::now() - tSent, 3s);
        EXPECT_EQ(*oStatus, 6);
        sChild.waitFor(1, "(the end of the output)", 5s);
        std::string sOut = sChild.text(1);
        EXPECT_THAT(sOut, testing::HasSubstr(c.pcTable));
        EXPECT_THAT(sOut, testing::HasSubstr(c.pcStopped));
        // The progress line is gone from the terminal before the sweep ends.
        EXPECT_THAT(sTerminal.read(), testing::EndsWith("\r\033[K"));
        expectNoneLeft();
    }
}

TEST_F(SweepSignalTest, QuietDrawsNoProgressLine)
{
    Terminal sTerminal;
    Child sChild({kSweep, "--image", kElf, "--boots", "1", "--quiet", "--out", path("bad")}, m_sDir,
                 {Stream::Closed(), Stream::Pipe(), Stream::Path(sTerminal.slave(), O_RDWR)});
    std::optional<int> oStatus = waitReading(sChild, sTerminal, 120s);
    ASSERT_TRUE(oStatus);
    EXPECT_EQ(*oStatus, 0);
    sChild.waitFor(1, "(the end of the output)", 5s);
    EXPECT_THAT(sChild.text(1), testing::HasSubstr("No bad case."));
    EXPECT_EQ(sTerminal.read(), "");
    expectNoneLeft();
}

} // namespace
