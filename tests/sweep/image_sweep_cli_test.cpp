// tolvane-cut-sweep --image and the replay of its saved cases as a program: a case that replays,
// and the inputs it refuses, each with the line or the file that is wrong named.
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/app/sim_process.h"
#include "tests/support/temp_dir.h"

namespace {

const std::string kSweep = TOLVANE_SWEEP_PATH;
const std::string kElf = TOLVANE_ARM_RELEASE_DIR "/tolvane.elf";

class ImageSweepCliTest : public TempDirTest {
protected:
    void SetUp() override
    {
        ASSERT_EQ(mkfifo((m_sDir + "/fifo").c_str(), 0600), 0);
    }

    // NAME.case with sText and NAME.bin, a blank region of iBytes.
    void write(const std::string &sName, const std::string &sText, size_t uBytes = 0x1000)
    {
        std::ofstream(m_sDir + "/" + sName + ".case") << sText;
        std::ofstream(m_sDir + "/" + sName + ".bin", std::ios::binary) << std::string(uBytes, '\xFF');
    }
};

// On a blank region the start-up formats it: operation 0 is its first block erase.
const std::string kGood = "image " + kElf + "\nsession short\ncut 0\nmode nearly\nseed 5\nline w 5 1234\nline r 5\n";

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

    struct Row {
        const char *pcWhat;
        std::vector<std::string> vArgs;
        int iStatus;
        const char *pcMessage;  // on standard output or error
    };
    const Row psRows[] = {
        {"a case that replays", {"--replay", "good.case"}, 0,
         "the start-up, operation 0, block erase nearly done"},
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
    };
    for (const Row &r : psRows) {
        SCOPED_TRACE(r.pcWhat);
        ProcessResult sResult = RunProcess(kSweep, r.vArgs, "", m_sDir);
        std::string sSaid = sResult.sErr + sResult.sOut;
        EXPECT_EQ(sResult.iStatus, r.iStatus) << sSaid;
        EXPECT_NE(sSaid.find(r.pcMessage), std::string::npos) << sSaid;
    }
}

} // namespace
