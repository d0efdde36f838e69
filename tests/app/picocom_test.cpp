// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// The terminal line of docs/tolvane-sim.md for tolvane-sim --pty, on a real picocom: with
// Backspace mapped to Ctrl-H (--omap delbs) it rubs a character out. Without the map picocom sends DEL, as most
// terminals do, and the pseudo-terminal hands it over as it is, like a serial line: DEL is an
// ordinary character to the firmware.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "softeeprom/softeeprom_layout.h"
#include "tests/app/sim_process.h"
#include "tests/support/child.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

const std::string kPicocom = TOLVANE_PICOCOM_PATH;  // empty when picocom is not installed

class Picocom : public TempDirTest {};

TEST_F(Picocom, TheReadmesLineRubsOutWithTheBackspaceKey)
{
    if (kPicocom.empty()) {
        GTEST_SKIP() << "no picocom";
    }
    struct Case {
        const char *pcWhat;
        std::vector<std::string> vMap;
        uint16_t usStored;  // of "w 2 12", Backspace, "3"
    };
    const Case psCases[] = {
        {"--omap delbs, as docs/tolvane-sim.md says", {"--omap", "delbs"}, 13},
        {"picocom as it comes: DEL", {}, 12},
    };
    for (const Case &c : psCases) {
        SCOPED_TRACE(c.pcWhat);
        std::filesystem::remove(path("flash.bin"));
        Child sSim({TOLVANE_SIM_PATH, "--pty", "--flash", "flash.bin"}, m_sDir,
                   {Stream::Capture(), Stream::Capture(), Stream::Pipe()});
        const std::string sLead = "UART 0 is on ";
        ASSERT_TRUE(sSim.waitFor(2, "\n", 10s)) << sSim.text(2);
        std::string sErr = sSim.text(2);
        size_t uAt = sErr.find(sLead);
        ASSERT_NE(uAt, std::string::npos) << sErr;
        std::string sPts = sErr.substr(uAt + sLead.size(), sErr.find('\n', uAt) - uAt - sLead.size());

        std::vector<std::string> vArgs = {"-b", "115200"};
        vArgs.insert(vArgs.end(), c.vMap.begin(), c.vMap.end());
        vArgs.push_back(sPts);
        TerminalRun sTerminal(kPicocom, vArgs, m_sDir);
        ASSERT_TRUE(sTerminal.waitFor("Terminal ready")) << sTerminal.out() << sTerminal.err();
        sTerminal.type("w 2 12\x7f" "3\r");
        sTerminal.type("r 2\r");
        std::string sValue = "ID 2: 0x" + std::string(c.usStored == 13 ? "000d (13)" : "000c (12)");
        EXPECT_TRUE(sTerminal.waitFor(sValue)) << sTerminal.out();
        sTerminal.type("\x01\x18");  // picocom's C-a C-x: exit
        EXPECT_EQ(sTerminal.wait(), 0) << sTerminal.err();

        ASSERT_EQ(kill(sSim.pid(), SIGTERM), 0);
        EXPECT_EQ(sSim.wait(10s), std::optional<int>(6)) << sSim.text(2);
        EXPECT_EQ(FlashImage::load(path("flash.bin")).word(BOARD_STORE_START + SOFTEEPROM_HEADER_BYTES),
                  SoftEEPROMEntryMake(2, c.usStored));
    }
}

} // namespace
