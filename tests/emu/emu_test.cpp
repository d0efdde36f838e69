// tolvane-emu as a program: how each way of stopping ends the run (on probe images that fault,
// halt or read SRAM they never wrote), what it writes into the flash file, its own usage errors,
// and the --stats report on the firmware images.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/app/sim_process.h"

namespace {

const std::string kEmu = TOLVANE_EMU_PATH;
const std::string kProbeDir = TOLVANE_PROBE_DIR;

struct Image {
    const char *pcName;
    std::string sDir;
};
const Image g_psImages[] = {
    {"debug", TOLVANE_ARM_DEBUG_DIR},
    {"release", TOLVANE_ARM_RELEASE_DIR},
};

class EmuTest : public testing::Test {
protected:
    void SetUp() override
    {
        char pcTemplate[] = "/tmp/tolvane-emu-XXXXXX";
        ASSERT_NE(mkdtemp(pcTemplate), nullptr);
        m_sDir = pcTemplate;
    }
    void TearDown() override { std::filesystem::remove_all(m_sDir); }

    std::string path(const std::string &sName) const { return m_sDir + "/" + sName; }

    ProcessResult run(std::vector<std::string> vArgs, const std::string &sKeys = "")
    {
        vArgs.insert(vArgs.end(), {"--flash", "flash.bin"});
        return RunProcess(kEmu, vArgs, sKeys, m_sDir);
    }

    static std::string probe(const std::string &sName)
    {
        return kProbeDir + "/probe-" + sName + ".elf";
    }

    std::string m_sDir;
};

#define REQUIRE_PROBES()                                                                           \
    if (kProbeDir.empty()) {                                                                       \
        GTEST_SKIP() << "no ARM toolchain to assemble the probe images";                           \
    }

#define REQUIRE_IMAGE(image)                                                                       \
    if (!std::filesystem::exists((image).sDir + "/tolvane.elf")) {                                 \
        GTEST_SKIP() << "no " << (image).pcName << " image in " << (image).sDir;                   \
    }

//-----------------------------------------------------------------------------
// Stopping: the probes' reports name the function the core spins in. A fault handler spins in
// frame_ok only when the frame, SP, LR and IPSR are what the core would have left.
//-----------------------------------------------------------------------------
TEST_F(EmuTest, EachWayOfStoppingEndsTheRunWithItsStatus)
{
    REQUIRE_PROBES();
    struct Case {
        const char *pcProbe;
        int iStatus;
        const char *pcReport;  // a pattern found on standard error
    };
    const Case psCases[] = {
        {"unmapped", 5,
         "fault: bus fault: 4-byte read of unmapped address 0x30000000 at 0x[0-9a-f]{8} "
         "\\(reset\\+0x[0-9a-f]+\\); the handler of exception 3 spins at 0x[0-9a-f]{8} \\(frame_ok\\)"},
        {"gated", 5, "fault: bus fault: UART1 .*gated.* \\(reset\\+0x[0-9a-f]+\\); .*\\(frame_ok\\)"},
        {"undefined", 5, "fault: undefined instruction at .*\\(reset\\+0x[0-9a-f]+\\); .*\\(frame_ok\\)"},
        {"lockup", 5, "\\(hard_fault\\) inside the handler of exception 3 .*: the core locks up"},
        {"halt", 3, "the firmware halted: it spins at 0x[0-9a-f]{8} \\(reset\\)"},
        // SRAM is painted at power-on: a variable that start-up forgets to clear is not zero.
        {"paint", 3, "the firmware halted: it spins at 0x[0-9a-f]{8} \\(sram_painted\\)"},
    };
    for (const Case &c : psCases) {
        SCOPED_TRACE(c.pcProbe);
        ProcessResult r = run({probe(c.pcProbe)});
        EXPECT_EQ(r.iStatus, c.iStatus) << r.sErr;
        EXPECT_EQ(r.sOut, "");
        EXPECT_TRUE(std::regex_search(r.sErr, std::regex(c.pcReport))) << r.sErr;
    }
}

TEST_F(EmuTest, TheStackMeasureCountsFromTheVectorTablesStackPointerToTheDeepestWrite)
{
    REQUIRE_PROBES();
    // The probe's stack runs from 0x20000400 down to its 16 bytes of variables.
    ProcessResult r = run({probe("stack"), "--stats"});
    EXPECT_EQ(r.iStatus, 3) << r.sErr;
    EXPECT_NE(r.sErr.find("stats: stack: 64 of 1008 bytes used at most (0x20000010 to 0x20000400)"),
              std::string::npos)
        << r.sErr;
    // A fault pushes its frame: 32 bytes below the probe's SP, 8-byte aligned.
    r = run({probe("unmapped"), "--stats"});
    EXPECT_NE(r.sErr.find("stats: stack: 48 of 1008 bytes"), std::string::npos) << r.sErr;
}

//-----------------------------------------------------------------------------
// The flash file.
//-----------------------------------------------------------------------------
TEST_F(EmuTest, OnlyTheImagesBytesAreWrittenTheRestOfTheFlashKeepsWhatTheFileHolds)
{
    for (const Image &sImage : g_psImages) {
        SCOPED_TRACE(sImage.pcName);
        REQUIRE_IMAGE(sImage);
        const std::string sCode = ReadFile(sImage.sDir + "/tolvane.bin");
        ASSERT_FALSE(sCode.empty());

        // Everything outside the store's region holds a pattern; the region holds whatever the
        // run leaves there, taken from a first run.
        FlashImage sStart;
        for (uint32_t ulAddr = 0; ulAddr < sStart.bytes().size(); ulAddr += 4) {
            sStart.word(ulAddr, 0x5A5A5A5A);
        }
        std::filesystem::remove(path("flash.bin"));
        ProcessResult r = run({sImage.sDir + "/tolvane.elf"}, "w 5 1234\r");
        ASSERT_EQ(r.iStatus, 0) << r.sErr;
        FlashImage sFirst = FlashImage::load(path("flash.bin"));
        for (uint32_t ulAddr = 0x4000; ulAddr < 0x5000; ulAddr += 4) {
            sStart.word(ulAddr, sFirst.word(ulAddr));
        }
        sStart.save(path("flash.bin"));

        r = run({sImage.sDir + "/tolvane.elf"}, "r 5\r");
        EXPECT_EQ(r.iStatus, 0) << r.sErr;
        EXPECT_NE(r.sOut.find("ID 5: 0x04d2 (1234) "), std::string::npos) << r.sOut;

        FlashImage sExpected = sStart;
        for (uint32_t ulAddr = 0; ulAddr < sCode.size(); ulAddr += 4) {
            uint32_t ulWord = 0;
            for (uint32_t i = 0; i < 4 && ulAddr + i < sCode.size(); i++) {
                ulWord |= uint32_t(static_cast<uint8_t>(sCode[ulAddr + i])) << (8 * i);
            }
            if (sCode.size() - ulAddr < 4) {
                ulWord |= 0x5A5A5A5Au << (8 * (sCode.size() - ulAddr));
            }
            sExpected.word(ulAddr, ulWord);
        }
        EXPECT_EQ(FlashImage::load(path("flash.bin")).diff(sExpected), "");
    }
}

TEST_F(EmuTest, AnImageItCannotRunIsAUsageError)
{
    std::FILE *pFile = std::fopen(path("notes.elf").c_str(), "wb");
    ASSERT_NE(pFile, nullptr);
    std::fputs("not an image\n", pFile);
    std::fclose(pFile);

    struct Case {
        std::vector<std::string> vArgs;
        const char *pcReport;
    };
    std::vector<Case> vCases = {
        {{}, "missing IMAGE.elf"},
        {{"missing.elf"}, "missing.elf: cannot open"},
        {{"notes.elf"}, "notes.elf: not an executable image"},
        {{"notes.elf", "--stats=yes"}, "--stats takes no value"},
    };
    if (std::filesystem::exists(g_psImages[0].sDir + "/tolvane.elf")) {
        const std::string sElf = g_psImages[0].sDir + "/tolvane.elf";
        vCases.push_back({{sElf, sElf}, "unexpected argument"});
        vCases.push_back({{sElf, "--flash-size", "4096"}, "beyond 0x00001000"});
    }
    // No image that is refused leaves a flash file behind.
    for (const Case &c : vCases) {
        SCOPED_TRACE(c.pcReport);
        ProcessResult r = run(c.vArgs, "r 5\r");
        EXPECT_EQ(r.iStatus, 2);
        EXPECT_EQ(r.sOut, "");
        EXPECT_NE(r.sErr.find(c.pcReport), std::string::npos) << r.sErr;
        EXPECT_FALSE(std::filesystem::exists(path("flash.bin")));
    }

    ProcessResult r = RunProcess(kEmu, {"--help"}, "", m_sDir);
    EXPECT_EQ(r.iStatus, 0);
    EXPECT_NE(r.sOut.find("Usage: tolvane-emu [OPTION]... IMAGE.elf"), std::string::npos);
    EXPECT_NE(r.sOut.find("--stats"), std::string::npos);
}

//-----------------------------------------------------------------------------
// --stats on the firmware.
//-----------------------------------------------------------------------------
TEST_F(EmuTest, StatsCountEveryInstructionOnceAndMeasureTheFirmwaresStack)
{
    for (const Image &sImage : g_psImages) {
        SCOPED_TRACE(sImage.pcName);
        REQUIRE_IMAGE(sImage);
        std::filesystem::remove(path("flash.bin"));
        ProcessResult r = run({sImage.sDir + "/tolvane.elf", "--stats"}, "r 5\r\nw 1 2\r");
        ASSERT_EQ(r.iStatus, 0) << r.sErr;

        // The start-up, then each line with the keys it took (the LF of a CR LF pair is a line
        // of its own), then the total: the parts add up to it.
        std::smatch m;
        std::vector<std::string> vKeys;
        uint64_t ullSum = 0, ullTotal = 0;
        std::regex sLine("stats: (start-up to the first wait for a key|line \\d+ \"([^\"]*)\"|"
                         "total): (\\d+) instructions");
        for (auto it = std::sregex_iterator(r.sErr.begin(), r.sErr.end(), sLine);
             it != std::sregex_iterator(); ++it) {
            uint64_t ullCount = std::stoull((*it)[3]);
            EXPECT_GT(ullCount, 0u) << (*it)[0];
            if ((*it)[1] == "total") {
                ullTotal = ullCount;
            } else {
                ullSum += ullCount;
                vKeys.push_back((*it)[2]);
            }
        }
        EXPECT_EQ(vKeys, (std::vector<std::string>{"", "r 5\\r", "\\n", "w 1 2\\r"})) << r.sErr;
        EXPECT_EQ(ullSum, ullTotal) << r.sErr;

        // Some of the stack, and not all of it.
        std::regex sStack("stats: stack: (\\d+) of (\\d+) bytes used at most");
        ASSERT_TRUE(std::regex_search(r.sErr, m, sStack)) << r.sErr;
        EXPECT_GT(std::stoul(m[1]), 64u);
        EXPECT_LT(std::stoul(m[1]), std::stoul(m[2]));
    }
}

} // namespace
