// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// tolvane-cut-sweep --image and the replay of its saved cases as a program: a case that replays,
// and the inputs it refuses, each with the line or the file that is wrong named.
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "inc/board.h"
#include "tests/app/sim_process.h"
#include "tests/support/child.h"
#include "tests/support/temp_dir.h"

namespace {

const std::string kSweep = TOLVANE_SWEEP_PATH;
// Has to stand above kGood and kBoots, which copy it while the file's constants are initialized in
// order.
const std::string kElf = TOLVANE_ARM_RELEASE_DIR "/tolvane.elf";
// tolvane-emu's probe with a word at 0x6000 and no _vCodeTop: beyond the board's code region.
const std::string kHigh = TOLVANE_PROBE_HIGH;

// Gives each test a fresh folder holding a FIFO, and write() to add case files with their region
// images. The tests then name these files relative to that folder.
class ImageSweepCliTest : public TempDirTest {
protected:
    void SetUp() override
    {
        // Opening a FIFO for reading normally blocks until a writer comes, and nothing here writes
        // to this one. A program that simply opened it would hang instead of refusing it.
        ASSERT_EQ(mkfifo((m_sDir + "/fifo").c_str(), 0600), 0);
    }

    // NAME.case with sText and NAME.bin, a blank region of iBytes.
    void write(const std::string &sName, const std::string &sText, size_t uBytes = 0x1000)
    {
        // Both streams are temporaries, closed at the end of their statements, so the files are
        // complete before a program reads them. The default of 0x1000 bytes is the 4096 that the
        // wrong-size row expects in its message.
        std::ofstream(m_sDir + "/" + sName + ".case") << sText;
        std::ofstream(m_sDir + "/" + sName + ".bin", std::ios::binary) << std::string(uBytes, '\xFF');
    }
};

// On a blank region the start-up formats it: operation 0 is its first block erase.
const std::string kGood = "image " + kElf + "\nsession short\ncut 0\nmode nearly\nseed 5\nline w 5 1234\nline r 5\n";
// The same cut in a workload of two boots, each typing a line; the store checks alone.
const std::string kBoots = "image " + kElf + "\nchecks store\nregion 0x4000 0x5000\ncut 0\nmode nearly\nseed 5\n"
                           "boot\ninput w 5 1234\nboot\ninput r 5\n";

TEST_F(ImageSweepCliTest, ACaseReplaysAndEveryInputItRefusesIsNamed)
{
    write("good", kGood);
    write("mode", "image " + kElf + "\ncut 0\nmode sideways\nseed 5\nline w 5 1234\n");
    write("twice", kGood + "cut 1\n");
    write("again", kGood + "again 0\n");
    write("line", kGood + "line x 5\n");
    write("octal", kGood + "line w 5 01234\n");
    write("nolines", "image " + kElf + "\ncut 0\nmode nearly\nseed 5\n");
    write("beyond", "image " + kElf + "\ncut 99\nmode nearly\nseed 5\nline w 5 1234\n");
    write("short", kGood, 100);
    write("boots", kBoots);
    write("early", "image " + kElf + "\ncut 0\nmode nearly\nseed 5\ninput r 5\nboot\n");
    write("escape", "image " + kElf + "\ncut 0\nmode nearly\nseed 5\nboot\ninput r \\q\n");
    write("both", kGood + "boot\n");
    write("elsewhere", "image " + kElf + "\nregion 0x8000 0x9000\ncut 0\nmode nearly\nseed 5\nboot\n");
    write("codesize", "image " + kElf + "\ncode-size 0x40004\ncut 0\nmode nearly\nseed 5\nboot\n");
    write("codetop", "image " + kElf + "\ncode-size 0x8000\ncut 0\nmode nearly\nseed 5\nboot\n");
    // A case file is held to what the options take: 10,000 boots, an input of 1 MB.
    std::string sBootLines;
    for (int i = 0; i < 10001; i++) {
        sBootLines += "boot\n";
    }
    write("manyboots", "image " + kElf + "\ncut 0\nmode nearly\nseed 5\n" + sBootLines);
    std::string sInputLines = "boot\n";
    for (int i = 0; i < 1100; i++) {
        sInputLines += "input " + std::string(999, 'r') + "\n";
    }
    write("bigin", "image " + kElf + "\ncut 0\nmode nearly\nseed 5\n" + sInputLines);
    std::ofstream(m_sDir + "/manylines.txt") << std::string(10001, '\n');
    std::string sLines;
    for (int i = 0; i < 15; i++) {
        sLines += "w 5 1234\n";  // 135 bytes
    }
    std::ofstream(m_sDir + "/lines.txt") << sLines;
    // The image without its section headers, and so without symbols, as a strip leaves it.
    std::string sImage = ReadFile(kElf);
    std::fill_n(sImage.begin() + 0x20, 4, '\0');  // e_shoff
    std::fill_n(sImage.begin() + 0x30, 4, '\0');  // e_shnum, e_shstrndx
    std::ofstream(m_sDir + "/stripped.elf", std::ios::binary) << sImage;

    struct Row {
        const char *pcWhat;
        std::vector<std::string> vArgs;
        int iStatus;
        const char *pcMessage;  // on standard output or error
    };
    const Row psRows[] = {
        {"a case that replays", {"--replay", "good.case"}, 0,
         "the start-up, flash operation 1 of the session, block erase nearly done"},
        {"--out below a device", {"--image", kElf, "--out", "/dev/null/x"}, 2,
         "--out /dev/null/x: /dev/null is not a folder"},
        {"a FIFO as the image", {"--image", "fifo"}, 2, "fifo is a FIFO"},
        {"a FIFO as the image of a replay", {"--replay", "good.case", "--image", "fifo"}, 2,
         "fifo is a FIFO"},
        {"no worker", {"--image", kElf, "--jobs", "0"}, 2, "--jobs 0: not a number"},
        {"an unknown mode", {"--replay", "mode.case"}, 2, "mode.case: line 3 (mode sideways): not a mode"},
        {"a key twice", {"--replay", "twice.case"}, 2,
         "twice.case: line 8 (cut 1): cut is given again (first on line 3)"},
        {"again without its seed", {"--replay", "again.case"}, 2, "again without again-seed"},
        {"a line the sweep never types", {"--replay", "line.case"}, 2,
         "line.case: line 8 (line x 5): not a console line"},
        {"a number the console reads as octal", {"--replay", "octal.case"}, 2,
         "octal.case: line 8 (line w 5 01234): not a console line"},
        {"no console line", {"--replay", "nolines.case"}, 2, "nolines.case: no console line"},
        {"a cut beyond the session", {"--replay", "beyond.case"}, 2, "none at 99"},
        {"a region image of the wrong size", {"--replay", "short.case"}, 2,
         "short.bin: 100 bytes, not a region image of 4096"},
        {"a case of boots that replays", {"--replay", "boots.case"}, 0,
         "boot 1 in SoftEEPROMInit(0x00004000, 0x00005000, 2048), flash operation 1 of the boot, block erase "
         "nearly done"},
        {"an input line before the first boot", {"--replay", "early.case"}, 2,
         "early.case: line 5 (input r 5): an input line before the first boot"},
        {"an input line escaped wrongly", {"--replay", "escape.case"}, 2,
         // (the case file's bytes shown escaped: its one backslash doubled)
         "escape.case: line 6 (input r \\\\q): not an input line"},
        {"console lines and boots", {"--replay", "both.case"}, 2, "a case holds the one or the other"},
        {"a region the workload does not open", {"--replay", "elsewhere.case"}, 2,
         "the workload opens the store over 0x00004000 to 0x00005000, the case file names 0x00008000 to "
         "0x00009000"},
        {"checks of another name", {"--image", kElf, "--checks", "sideways"}, 2,
         "--checks sideways: the checks are store or all"},
        {"two workloads", {"--image", kElf, "--long", "--boots", "2"}, 2,
         "--long is the sweep's own session: it goes without --boots and --input"},
        {"a boot per line in a number of boots", {"--image", kElf, "--input", "lines.txt", "--boot-per-line",
                                                  "--boots", "2"}, 2,
         "--boot-per-line makes a boot of each line of the input: it goes without --boots"},
        {"boots that type more than 1 MB", {"--image", kElf, "--input", "lines.txt", "--boots", "10000"}, 2,
         "--input lines.txt --boots 10000: 10000 boots of its 135 bytes type more than 1 MB"},
        {"a start flash for the session", {"--image", kElf, "--flash", "blank.flash"}, 2,
         "--flash: the sweep's own session starts from a blank flash"},
        {"a start flash of another size", {"--image", kElf, "--boots", "1", "--flash", "short.bin"}, 2,
         "--flash short.bin: 100 bytes, not a flash file of the image's 262144"},
        {"a stripped image", {"--image", "stripped.elf", "--boots", "1"}, 2,
         "stripped.elf has no symbols (a stripped image): the sweep finds the store's calls by their names"},
        {"a boot per line without input", {"--image", kElf, "--boot-per-line"}, 2,
         "--boot-per-line goes with --input"},
        {"a flash size no part has", {"--image", kElf, "--flash-size", "3000"}, 2,
         "--flash-size 3000: not a multiple of 2048"},
        {"console checks without the session", {"--image", kElf, "--boots", "2", "--checks", "all"}, 2,
         "the console checks run on the sweep's own session only"},
        {"a FIFO as the input", {"--image", kElf, "--input", "fifo"}, 2, "fifo is a FIFO"},
        // The code region as tolvane-emu takes it: the image's _vCodeTop, else --code-size.
        {"an image beyond the board's code region", {"--image", kHigh}, 2,
         "beyond 0x00004000, the end of the flash's code region"},
        {"--code-size takes the code region further", {"--image", kHigh, "--code-size", "0x8000"}, 2,
         "has no function SoftEEPROMInit among its symbols"},
        {"a code region beyond the flash",
         {"--image", kHigh, "--code-size", "0x8000", "--flash-size", "0x6000"}, 2,
         "--code-size 0x8000: not a whole number of words from 4 to the flash size 24576"},
        {"a code region the image's _vCodeTop contradicts", {"--image", kElf, "--code-size", "0x8000"}, 2,
         "the image's code region ends at 0x00004000 (_vCodeTop), not at 0x00008000"},
        {"a case's code region beyond its flash", {"--replay", "codesize.case"}, 2,
         "codesize.case: line 2 (code-size 0x40004): not a code size: 0x40004: not a whole number of words"},
        {"a case's code region the image contradicts", {"--replay", "codetop.case"}, 2,
         "(_vCodeTop), not at 0x00008000"},
        {"a case of more boots than --boots takes", {"--replay", "manyboots.case"}, 2,
         "manyboots.case: line 10005 (boot): more than 10000 boots, the most --boots takes"},
        {"a case of more input than --input takes", {"--replay", "bigin.case"}, 2,
         "bigin.case: line 1054 (input rrr"},
        {"more boots per line than --boots takes", {"--image", kElf, "--input", "manylines.txt", "--boot-per-line"},
         2, "--input manylines.txt --boot-per-line: 10001 lines, more than the 10000 boots --boots takes"},
        {"a limit of no instruction", {"--image", kElf, "--limit", "0"}, 2, "--limit 0: not a number of instructions"},
    };
    for (const Row &r : psRows) {
        SCOPED_TRACE(r.pcWhat);
        ProcessResult sResult = RunProcess(kSweep, r.vArgs, "", m_sDir);
        std::string sSaid = sResult.sErr + sResult.sOut;
        EXPECT_EQ(sResult.iStatus, r.iStatus) << sSaid;
        EXPECT_NE(sSaid.find(r.pcMessage), std::string::npos) << sSaid;
    }
}

// The lines of a file typed into the application, all in one boot, a boot for each, or all in
// each of a number of boots; the store checks alone, the console checks being the sweep's own
// session's.
TEST_F(ImageSweepCliTest, AnInputFileIsTypedInOneBootOrInABootForEachLine)
{
    std::ofstream(m_sDir + "/lines.txt") << "w 5 1234\r\nr 5\nc\n";
    struct Row {
        std::vector<std::string> vArgs;
        const char *pcWorkload;
    };
    const Row psRows[] = {
        {{}, "1 boot typing 3 lines from a blank flash; 4 store calls (1 write, 1 clear)"},
        {{"--boot-per-line"}, "3 boots typing 3 lines from a blank flash; 6 store calls (1 write, 1 clear)"},
        // Each of a number of boots types every line, here from a flash given.
        {{"--boots", "2", "--flash", "erased.flash"},
         "2 boots typing 6 lines from the flash given; 8 store calls (2 writes, 2 clears)"},
    };
    std::ofstream(m_sDir + "/erased.flash", std::ios::binary) << std::string(BOARD_FLASH_SIZE, '\xFF');
    for (const Row &r : psRows) {
        std::vector<std::string> vArgv = {kSweep, "--image", kElf, "--input", "lines.txt", "--out", "bad"};
        vArgv.insert(vArgv.end(), r.vArgs.begin(), r.vArgs.end());
        // A whole sweep: in the sanitizer build it may take a while.
        Child sChild(vArgv, m_sDir, {Stream::Closed(), Stream::Capture(), Stream::Capture()});
        std::optional<int> oStatus = sChild.wait(std::chrono::minutes(5));
        ASSERT_TRUE(oStatus) << "the sweep still runs after 5 minutes";
        std::string sOut = sChild.text(1);
        EXPECT_EQ(*oStatus, 0) << sChild.text(2) << sOut;
        EXPECT_NE(sOut.find(r.pcWorkload), std::string::npos) << sOut;
        EXPECT_NE(sOut.find("; store checks\n"), std::string::npos) << sOut;
        EXPECT_NE(sOut.find("No bad case."), std::string::npos) << sOut;
    }
    EXPECT_FALSE(std::filesystem::exists(m_sDir + "/bad")) << "a folder for bad cases with none to save";
}

// A boot of the uncut workload that the instruction limit stops has not halted: one line of
// 100,004 characters keeps the console busy past the limit of a boot that types one line. The
// sweep builds no case on it (none saved, none called bad): it names the boot and the limit, says
// how to raise it, and ends with a status of its own.
TEST_F(ImageSweepCliTest, ABootTheInstructionLimitStopsIsNoHalt)
{
    std::ofstream(m_sDir + "/long.txt") << std::string(100004, 'w') << "\n";
    // Twelve million instructions: in the sanitizer build on a loaded machine it may take a while.
    Child sChild({kSweep, "--image", kElf, "--input", "long.txt", "--out", "bad"}, m_sDir,
                 {Stream::Closed(), Stream::Capture(), Stream::Capture()});
    std::optional<int> oStatus = sChild.wait(std::chrono::minutes(5));
    ASSERT_TRUE(oStatus) << "the sweep still runs after 5 minutes";
    const std::string sErr = sChild.text(2), sOut = sChild.text(1);
    EXPECT_EQ(*oStatus, 4) << sErr << sOut;
    EXPECT_NE(sErr.find("boot 1 of the workload ran into the instruction limit before it halted or waited "
                        "for input: it ran 12000000 instructions"),
              std::string::npos)
        << sErr;
    EXPECT_NE(sErr.find("raise the limit with --limit N (instructions per boot, now 12000000)"), std::string::npos)
        << sErr;
    EXPECT_EQ(sOut.find("bad cases"), std::string::npos) << sOut;
    EXPECT_FALSE(std::filesystem::exists(m_sDir + "/bad"));
}

} // namespace
