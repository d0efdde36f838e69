// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// tolvane-emu as a program: how each way of stopping ends the run (on probe images that fault,
// halt or read SRAM they never wrote), what it writes into the flash file, its own usage errors,
// the --stats report on the firmware images, and the --profile report on a probe whose counts
// are known and on the firmware images.
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "inc/board.h"
#include "sim/flash_ctrl_model.h"
#include "sim/target.h"
#include "softeeprom/softeeprom.h"
#include "tests/app/sim_process.h"
#include "tests/support/child.h"
#include "tests/support/temp_dir.h"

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

class EmuTest : public TempDirTest {
protected:

    ProcessResult run(std::vector<std::string> vArgs, const std::string &sKeys = "")
    {
        vArgs.insert(vArgs.end(), {"--flash", "flash.bin"});
        return RunProcess(kEmu, vArgs, sKeys, m_sDir);
    }

    static std::string probe(const std::string &sName)
    {
        return kProbeDir + "/probe-" + sName + ".elf";
    }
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

TEST_F(EmuTest, AFlashCommandOverTheImageIsAFaultThatNamesTheAddressAndChangesNothing)
{
    REQUIRE_PROBES();
    // Each probe starts its command at faulting, with the registers the handler's frame check
    // expects: the fault is precise, and the flash keeps the image.
    struct Case {
        const char *pcProbe;
        const char *pcCommand;
    };
    const Case psCases[] = {
        {"erase-image", "flash erase of the block at 0x00000000"},
        {"program-image", "flash program of the word at 0x[0-9a-f]{8}"},
        {"buffer-image", "buffered flash program of the row at 0x00000080"},
    };
    for (const Case &c : psCases) {
        SCOPED_TRACE(c.pcProbe);
        std::filesystem::remove(path("flash.bin"));
        ProcessResult r = run({probe(c.pcProbe)});
        EXPECT_EQ(r.iStatus, 5) << r.sErr;
        EXPECT_TRUE(std::regex_search(
            r.sErr, std::regex(std::string("fault: ") + c.pcCommand +
                               ", which holds bytes of the image \\(0x00000000 to 0x[0-9a-f]{8}\\) at "
                               "0x[0-9a-f]{8} \\(reset\\+0x[0-9a-f]+\\); the handler of exception 3 "
                               "spins at 0x[0-9a-f]{8} \\(frame_ok\\)")))
            << r.sErr;
        FlashImage sFlash = FlashImage::load(path("flash.bin"));
        EXPECT_EQ(sFlash.word(0), 0x20000400u);
        EXPECT_NE(sFlash.word(0x8c), 0u);
    }
    // Programming flash beyond the image is no fault: the profile probe programs 0x8000.
    ProcessResult r = run({probe("profile")});
    EXPECT_EQ(r.iStatus, 3) << r.sErr;
    EXPECT_EQ(FlashImage::load(path("flash.bin")).word(0x8000), 0x12345678u);
}

// An image with the nRF51 class's vector table runs on that part: its stores to flash reach the
// NVMC, which programs them under WEN only and erases under EEN; each store is run once and the
// code after it goes on; the FICR and UART 0 answer.
TEST_F(EmuTest, AnNrf51ImageStoresToFlashThroughTheNvmcAndGoesOn)
{
    REQUIRE_PROBES();
    FlashImage sStart;
    for (uint32_t ulAddr = 0x3F400; ulAddr < 0x3F800; ulAddr += 4) {
        sStart.word(ulAddr, 0);
    }
    sStart.save(path("flash.bin"));
    ProcessResult r = run({probe("nrf51-flash")});
    EXPECT_EQ(r.iStatus, 3) << r.sErr;
    EXPECT_EQ(r.sOut, "@") << "FICR's 1024 / 16";
    FlashImage sFlash = FlashImage::load(path("flash.bin"));
    EXPECT_EQ(sFlash.word(0x3F000), 0x12340078u) << "two programs ANDed";
    EXPECT_EQ(sFlash.word(0x3F004), 0xFFFF00FFu);
    EXPECT_EQ(sFlash.word(0x3F008), 0xFFFFFFFFu) << "a store without WEN is ignored";
    EXPECT_EQ(sFlash.word(0x3F400), 0xFFFFFFFFu) << "ERASEPAGE under EEN";
    EXPECT_EQ(sFlash.word(0x3F7FC), 0xFFFFFFFFu);

    r = run({probe("nrf51-program-image")});
    EXPECT_EQ(r.iStatus, 5) << r.sErr;
    EXPECT_TRUE(std::regex_search(
        r.sErr, std::regex("fault: flash program of the word at 0x00000008, which holds bytes of "
                           "the image \\(0x00000000 to 0x[0-9a-f]{8}\\) at 0x[0-9a-f]{8} "
                           "\\(reset\\+0x[0-9a-f]+\\)")))
        << r.sErr;
    EXPECT_NE(FlashImage::load(path("flash.bin")).word(8), 0u) << "the image is kept";
}

TEST_F(EmuTest, TheCodeRegionIsTheImagesElseTheOptionsElseTheBoards)
{
    REQUIRE_PROBES();
    // The probes hold a word at 0x6000. The board's code region ends at 0x4000; the image's
    // _vCodeTop or --code-size takes it further.
    struct Case {
        std::vector<std::string> vArgs;
        int iStatus;
        const char *pcReport;
    };
    const Case psCases[] = {
        {{probe("high")}, 2, "beyond 0x00004000, the end of the flash's code region"},
        {{probe("high"), "--code-size", "0x8000"}, 3, "the firmware halted"},
        {{probe("high"), "--code-size", "0x6000"}, 2, "beyond 0x00006000, the end of the flash's code region"},
        {{probe("high-top")}, 3, "the firmware halted"},
        {{probe("high-top"), "--code-size", "0x8000"}, 3, "the firmware halted"},
        {{probe("high-top"), "--code-size", "0x7000"}, 2,
         "the image's code region ends at 0x00008000 (_vCodeTop), not at 0x00007000"},
        {{probe("high-top"), "--flash-size", "0x6000"}, 2, "beyond 0x00006000, the end of the flash's code region"},
        {{probe("high"), "--code-size", "6"}, 2, "--code-size 6: not a whole number of words from 4 to"},
        {{probe("high"), "--code-size", "0x40004"}, 2, "--code-size 0x40004: not a whole number of words"},
    };
    for (const Case &c : psCases) {
        SCOPED_TRACE(c.vArgs.back());
        std::filesystem::remove(path("flash.bin"));
        ProcessResult r = run(c.vArgs);
        EXPECT_EQ(r.iStatus, c.iStatus) << r.sErr;
        EXPECT_NE(r.sErr.find(c.pcReport), std::string::npos) << r.sErr;
        EXPECT_EQ(std::filesystem::exists(path("flash.bin")), c.iStatus != 2);
        if (c.iStatus != 2) {
            EXPECT_EQ(FlashImage::load(path("flash.bin")).word(0x6000), 0x12345678u);
        }
    }
}

TEST_F(EmuTest, TheFlashAndSramAreAsLargeAsTheImageSays)
{
    REQUIRE_PROBES();
    // The small map's 4 KB of SRAM end at 0x20001000: its read there faults, where the board's
    // 64 KB would read paint; its flash file holds the 128 KB it says.
    ProcessResult r = run({probe("small-map")});
    EXPECT_EQ(r.iStatus, 5) << r.sErr;
    EXPECT_TRUE(std::regex_search(r.sErr, std::regex("read of unmapped address 0x20001000 .*\\(frame_ok\\)")))
        << r.sErr;
    EXPECT_EQ(std::filesystem::file_size(path("flash.bin")), 0x20000u);

    // An image without a map keeps the board's flash; --flash-size is taken, and one other than
    // the image's is said, both named; a flash file of another size is refused, with what to do.
    struct Case {
        std::vector<std::string> vArgs;
        int iStatus;
        const char *pcReport;
    };
    const Case psCases[] = {
        {{probe("small-map"), "--flash-size", "0x20000"}, 5, "read of unmapped address 0x20001000"},
        {{probe("small-map"), "--flash-size", "0x40000"}, 5,
         "tolvane-emu: --flash-size 262144: the image is linked for a flash of 131072 bytes (_vFlashSize); it "
         "runs on one of 262144 as asked"},
        {{probe("small-map"), "--code-size", "0x30000"}, 2, "--code-size 0x30000: not a whole number of words from "
                                                            "4 to the flash size 131072"},
        {{probe("small-map"), "--bad-block", "0x30000"}, 2, "beyond the image's flash of 131072 bytes"},
    };
    for (const Case &c : psCases) {
        SCOPED_TRACE(c.vArgs[1] + " " + c.vArgs[2]);
        std::filesystem::remove(path("flash.bin"));
        ProcessResult sCase = run(c.vArgs);
        EXPECT_EQ(sCase.iStatus, c.iStatus) << sCase.sErr;
        EXPECT_NE(sCase.sErr.find(c.pcReport), std::string::npos) << sCase.sErr;
    }
    // An SRAM the emulator cannot map as the part has it is refused, before a flash file is made.
    std::filesystem::remove(path("flash.bin"));
    r = run({probe("odd-map")});
    EXPECT_EQ(r.iStatus, 2);
    EXPECT_NE(r.sErr.find("the image says its SRAM is 4352 bytes (_vSramSize): the emulator models SRAM of whole 4 KB"),
              std::string::npos)
        << r.sErr;
    EXPECT_FALSE(std::filesystem::exists(path("flash.bin")));
    EXPECT_EQ(run({probe("halt")}).iStatus, 3);
    EXPECT_EQ(std::filesystem::file_size(path("flash.bin")), uint64_t(BOARD_FLASH_SIZE));
    r = run({probe("small-map")});
    EXPECT_EQ(r.iStatus, 2);
    EXPECT_NE(r.sErr.find("the flash file holds 262144 bytes, but the flash is 131072 bytes; the file is left "
                          "as it is: name another with --flash (a new file starts erased), or make one of "
                          "131072 bytes"),
              std::string::npos)
        << r.sErr;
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
        for (uint32_t ulAddr = BOARD_STORE_START; ulAddr < BOARD_STORE_END; ulAddr += 4) {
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
    EXPECT_NE(r.sOut.find("--gdb PORT"), std::string::npos);
    EXPECT_NE(r.sOut.find("--profile FILE"), std::string::npos);
    EXPECT_NE(r.sOut.find("--code-size BYTES"), std::string::npos);
}

TEST_F(EmuTest, ADebuggerPortOrProfileItCannotUseIsAUsageError)
{
    REQUIRE_PROBES();
    // A port another socket listens on.
    int iBusy = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(iBusy, 0);
    struct sockaddr_in sAddr = {};
    sAddr.sin_family = AF_INET;
    sAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t uLen = sizeof sAddr;
    ASSERT_EQ(bind(iBusy, reinterpret_cast<sockaddr *>(&sAddr), sizeof sAddr), 0);
    ASSERT_EQ(listen(iBusy, 1), 0);
    ASSERT_EQ(getsockname(iBusy, reinterpret_cast<sockaddr *>(&sAddr), &uLen), 0);
    const std::string sBusy = std::to_string(ntohs(sAddr.sin_port));

    struct Case {
        std::vector<std::string> vArgs;
        std::string sReport;
    };
    const Case psCases[] = {
        {{"--gdb"}, "--gdb needs a value"},
        {{"--gdb", "65536"}, "--gdb 65536: not a port number from 0 to 65535"},
        {{"--gdb=+10"}, "--gdb +10: not a port number"},  // numbers take no sign
        {{"--gdb", sBusy}, "--gdb " + sBusy + ": cannot listen on 127.0.0.1:" + sBusy},
        {{"--profile", "no/such/folder/profile.txt"}, "--profile no/such/folder/profile.txt: cannot write"},
    };
    for (const Case &c : psCases) {
        SCOPED_TRACE(c.sReport);
        // The case's options last, so that a missing value is missing.
        std::vector<std::string> vArgs = {probe("halt"), "--flash", "flash.bin"};
        vArgs.insert(vArgs.end(), c.vArgs.begin(), c.vArgs.end());
        ProcessResult r = RunProcess(kEmu, vArgs, "", m_sDir);
        EXPECT_EQ(r.iStatus, 2);
        EXPECT_NE(r.sErr.find(c.sReport), std::string::npos) << r.sErr;
        EXPECT_FALSE(std::filesystem::exists(path("flash.bin")));
    }
    close(iBusy);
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

        // Target time: at least a cycle an instruction, in microseconds at the clock main sets; the
        // start-up erases two blocks to format the region, the write programs a word.
        std::regex sTime("stats: (start-up to the first wait for a key|line \\d+ \"([^\"]*)\"|"
                         "total): (\\d+) instructions, (\\d+) cycles, (\\d+)\\.\\d us");
        std::map<std::string, std::pair<uint64_t, uint64_t>> mTimes;  // cycles and whole us
        for (auto it = std::sregex_iterator(r.sErr.begin(), r.sErr.end(), sTime);
             it != std::sregex_iterator(); ++it) {
            uint64_t ullCycles = std::stoull((*it)[4]), ullUs = std::stoull((*it)[5]);
            EXPECT_GE(ullCycles, std::stoull((*it)[3])) << (*it)[0];
            std::string sKeys = (*it)[1] == "total" ? "total" : (*it)[2].str();
            if (sKeys != "total" && !sKeys.empty()) {
                EXPECT_EQ(ullUs, ullCycles / 8) << (*it)[0];  // the start-up begins at 16 MHz
            }
            mTimes[sKeys] = {ullCycles, ullUs};
        }
        ASSERT_EQ(mTimes.size(), 5u) << r.sErr;
        EXPECT_GE(mTimes["w 1 2\\r"].second, sim::FlashCtrlModel::kProgramMicroseconds) << r.sErr;
        EXPECT_GE(mTimes[""].second, 2 * sim::FlashCtrlModel::kEraseMicroseconds) << r.sErr;
        EXPECT_NE(r.sErr.find("stats: system clock at the end: 8000000 Hz"), std::string::npos) << r.sErr;

        // Some of the stack, and not all of it.
        std::regex sStack("stats: stack: (\\d+) of (\\d+) bytes used at most");
        ASSERT_TRUE(std::regex_search(r.sErr, m, sStack)) << r.sErr;
        EXPECT_GT(std::stoul(m[1]), 64u);
        EXPECT_LT(std::stoul(m[1]), std::stoul(m[2]));
    }
}

//-----------------------------------------------------------------------------
// The reports stay bounded however long the run: beyond the first 2000 lines, --stats and
// --profile sum the lines in one entry (whose counts still add up to the total), and a line shows
// its first 200 keys.
//-----------------------------------------------------------------------------
TEST_F(EmuTest, BeyondTheFirst2000LinesTheReportsSumTheLines)
{
    const Image &sImage = g_psImages[1];
    REQUIRE_IMAGE(sImage);
    std::string sKeys = std::string(300, 'x') + "\r" + std::string(2002, '\r');
    ProcessResult r = run({sImage.sDir + "/tolvane.elf", "--stats", "--profile", "profile.txt"}, sKeys);
    ASSERT_EQ(r.iStatus, 0) << r.sErr;
    EXPECT_NE(r.sErr.find("stats: line 1 \"" + std::string(200, 'x') + "\" and 101 more keys: "),
              std::string::npos) << r.sErr.substr(0, 600);
    EXPECT_NE(r.sErr.find("stats: line 2000 \"\\r\": "), std::string::npos);
    EXPECT_EQ(r.sErr.find("stats: line 2001 "), std::string::npos);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.sErr, m, std::regex("stats: lines 2001 to 2003, summed: (\\d+) "
                                                         "instructions, \\d+ cycles, [0-9.]+ us\n")))
        << r.sErr.substr(r.sErr.size() - 600);
    uint64_t ullSum = 0;
    std::regex sCount("stats: (start-up|line|lines) [^\n]*: (\\d+) instructions, ");
    for (auto it = std::sregex_iterator(r.sErr.begin(), r.sErr.end(), sCount);
         it != std::sregex_iterator(); ++it) {
        ullSum += std::stoull((*it)[2]);
    }
    ASSERT_TRUE(std::regex_search(r.sErr, m, std::regex("stats: total: (\\d+) instructions")));
    EXPECT_EQ(ullSum, std::stoull(m[1]));

    std::string sProfile = ReadFile(path("profile.txt"));
    EXPECT_NE(sProfile.find("\nline 2000 \"\\r\": "), std::string::npos);
    EXPECT_EQ(sProfile.find("\nline 2001 "), std::string::npos);
    EXPECT_NE(sProfile.find("\nlines 2001 to 2003, summed (the first 2000 are shown one by one): "),
              std::string::npos);
}

//-----------------------------------------------------------------------------
// Functions that branch into each other for ever are calls that never return: the profile folds
// its call stack instead of growing it, and the run ends as it does without --profile (it runs on
// until a signal ends it).
//-----------------------------------------------------------------------------
TEST_F(EmuTest, TheProfileOfCallsThatNeverReturnStaysSmallAndKeepsTheVerdict)
{
    REQUIRE_PROBES();
    for (bool bProfile : {false, true}) {
        SCOPED_TRACE(bProfile ? "with --profile" : "without");
        std::filesystem::remove(path("flash.bin"));
        std::vector<std::string> vArgs = {kEmu, probe("pingpong"), "--flash", "flash.bin"};
        if (bProfile) {
            vArgs.insert(vArgs.end(), {"--profile", "profile.txt"});
        }
        Child sRun(vArgs, m_sDir, {Stream::Pipe(), Stream::Capture(), Stream::Capture()});
        std::this_thread::sleep_for(std::chrono::seconds(1));
        EXPECT_FALSE(sRun.wait(std::chrono::milliseconds(0))) << "it ended by itself";
        kill(sRun.pid(), SIGTERM);
        EXPECT_EQ(sRun.wait(std::chrono::seconds(20)), std::optional<int>(6)) << sRun.text(2);
        if (bProfile) {
            std::string sProfile = ReadFile(path("profile.txt"));
            EXPECT_LT(sProfile.size(), 4096u) << sProfile.substr(0, 2000);
            std::smatch m;
            ASSERT_TRUE(std::regex_search(sProfile, m, std::regex("total: (\\d+) instructions")));
            // Far more calls than the 1024 frames the profile follows, even on a loaded machine.
            EXPECT_GT(std::stoull(m[1]), 100000u);
            EXPECT_TRUE(std::regex_search(sProfile, std::regex("\n *\\d+ +[^\n]* ping\n"))) << sProfile;
            EXPECT_TRUE(std::regex_search(sProfile, std::regex("\n *\\d+ +[^\n]* pong\n"))) << sProfile;
        }
    }
}

//-----------------------------------------------------------------------------
// --profile.
//-----------------------------------------------------------------------------

// One row of a profile table.
struct Row {
    uint64_t ullSelf, ullWithCallees, ullCalls, ullFlashSelf, ullFlashWith, ullBusSelf, ullBusWith;
    uint64_t ullCyclesSelf, ullCyclesWith;
    bool operator==(const Row &) const = default;
};

std::ostream &operator<<(std::ostream &sOut, const Row &r)
{
    return sOut << "{" << r.ullSelf << ", " << r.ullWithCallees << ", " << r.ullCalls << ", "
                << r.ullFlashSelf << ", " << r.ullFlashWith << ", " << r.ullBusSelf << ", "
                << r.ullBusWith << ", " << r.ullCyclesSelf << ", " << r.ullCyclesWith << "}";
}

// The table under the line that starts with sHeading: each function's row, in order.
std::vector<std::pair<std::string, Row>> Table(const std::string &sProfile,
                                               const std::string &sHeading)
{
    std::vector<std::pair<std::string, Row>> vRows;
    size_t uAt = sProfile.find("\n" + sHeading);
    if (uAt == std::string::npos) {
        return vRows;
    }
    std::regex sRow(" *(\\d+) +[0-9.]+% +(\\d+) +[0-9.]+% +(\\d+) +(\\d+) +(\\d+) +(\\d+) +(\\d+) +(\\d+) +(\\d+)  "
                    "(\\S+)");
    std::istringstream sLines(sProfile.substr(uAt + 1));
    std::string sLine;
    std::getline(sLines, sLine);  // the heading
    while (std::getline(sLines, sLine) && !sLine.empty()) {
        std::smatch m;
        if (std::regex_match(sLine, m, sRow)) {
            Row r{std::stoull(m[1]), std::stoull(m[2]), std::stoull(m[3]), std::stoull(m[4]),
                  std::stoull(m[5]), std::stoull(m[6]), std::stoull(m[7]), std::stoull(m[8]),
                  std::stoull(m[9])};
            vRows.emplace_back(m[10], r);
        }
    }
    return vRows;
}

TEST_F(EmuTest, TheProfileCountsEachFunctionsInstructionsAccessesAndFlashOperations)
{
    REQUIRE_PROBES();
    ProcessResult r = run({probe("profile"), "--profile", "profile.txt"});
    EXPECT_EQ(r.iStatus, 3) << r.sErr;
    std::string sProfile = ReadFile(path("profile.txt"));
    EXPECT_NE(sProfile.find("total: 38 instructions, 1 flash operations, 8 bus accesses, 1051 target cycles"),
              std::string::npos) << sProfile;

    // Counted by hand in probe.S; sorted by the instructions of each function itself. A cycle for
    // each instruction and 2 for each register access; the program lasts its 20 us at the
    // controller's reset timing, 50 cycles a microsecond, from the write that starts it, and the
    // instruction and poll that see it busy (3 cycles) run within that time.
    using Rows = std::vector<std::pair<std::string, Row>>;
    const uint64_t ullProgram = sim::FlashCtrlModel::kProgramMicroseconds * 50 - 3;
    const Rows vExpected = {
        {"program", {14, 14, 1, 1, 1, 5, 5, 14 + 10 + ullProgram, 14 + 10 + ullProgram}},
        {"outer", {13, 36, 1, 0, 1, 0, 8, 13, 13 + 15 + 24 + ullProgram}},
        {"leaf", {9, 9, 3, 0, 0, 3, 3, 15, 15}},
        {"reset", {2, 38, 1, 0, 1, 0, 8, 2, 2 + 13 + 15 + 24 + ullProgram}},
    };
    EXPECT_EQ(Table(sProfile, "functions:"), vExpected) << sProfile;
    // The run never waited for a key: it is all one stretch.
    EXPECT_EQ(Table(sProfile, "from reset, never waiting for a key: 38 instructions"), vExpected)
        << sProfile;
}

// The store on the host, on the virtual target: the flash operations and bus accesses of a
// write of ID 5 to a region just formatted, and of the read of it that follows.
struct HostCost {
    uint64_t ullWriteOps, ullWriteBus, ullReadBus;
};

HostCost StoreOnTheHost()
{
    sim::Target &sTarget = sim::Target::get();
    sTarget.powerOn();
    EXPECT_EQ(SoftEEPROMInit(BOARD_STORE_START, BOARD_STORE_END, BOARD_STORE_PAGE_SIZE), 0);
    HostCost sCost;
    uint64_t ullOps = sTarget.flash().operationCount(), ullBus = sTarget.accessCount();
    EXPECT_EQ(SoftEEPROMWrite(5, 1234), 0);
    sCost.ullWriteOps = sTarget.flash().operationCount() - ullOps;
    sCost.ullWriteBus = sTarget.accessCount() - ullBus;
    uint16_t usData = 0;
    tBoolean bFound = 0;
    ullBus = sTarget.accessCount();
    EXPECT_EQ(SoftEEPROMRead(5, &usData, &bFound), 0);
    sCost.ullReadBus = sTarget.accessCount() - ullBus;
    EXPECT_EQ(usData, 1234);
    return sCost;
}

TEST_F(EmuTest, TheProfileOfTheFirmwareShowsTheStoresOwnCostOnEachLine)
{
    const HostCost sHost = StoreOnTheHost();
    for (const Image &sImage : g_psImages) {
        SCOPED_TRACE(sImage.pcName);
        REQUIRE_IMAGE(sImage);
        std::filesystem::remove(path("flash.bin"));
        ProcessResult r = run({sImage.sDir + "/tolvane.elf", "--profile", "profile.txt"},
                              "w 5 1234\rr 5\r");
        ASSERT_EQ(r.iStatus, 0) << r.sErr;
        std::string sProfile = ReadFile(path("profile.txt"));
        auto Find = [](const std::vector<std::pair<std::string, Row>> &vRows, const char *pcName) {
            for (const auto &[sName, sRow] : vRows) {
                if (sName == pcName) {
                    return sRow;
                }
            }
            return Row{};
        };

        // The reset handler holds every instruction, with its callees.
        std::smatch m;
        ASSERT_TRUE(std::regex_search(sProfile, m, std::regex("total: (\\d+) instructions"))) << sProfile;
        uint64_t ullMost = 0;
        for (const auto &[sName, sRow] : Table(sProfile, "functions:")) {
            ullMost = std::max(ullMost, sRow.ullWithCallees);
        }
        EXPECT_EQ(ullMost, std::stoull(m[1])) << sProfile;

        // The ARM image's store makes the bus accesses and flash operations of the host build,
        // and the write makes every flash operation of its line.
        auto vWrite = Table(sProfile, "line 1 \"w 5 1234\\r\": ");
        Row sWrite = Find(vWrite, "SoftEEPROMWrite");
        EXPECT_EQ(sWrite.ullCalls, 1u) << sProfile;
        EXPECT_EQ(sWrite.ullFlashWith, sHost.ullWriteOps) << sProfile;
        EXPECT_EQ(sWrite.ullBusWith, sHost.ullWriteBus) << sProfile;
        EXPECT_GT(sWrite.ullWithCallees, sWrite.ullSelf);
        // Its time: a cycle for each instruction, at most 2 for each bus access (the flash words
        // read are none), and the program's 20 us at the 8 MHz main sets.
        const uint64_t ullProgram = sim::FlashCtrlModel::kProgramMicroseconds * 8;
        EXPECT_GE(sWrite.ullCyclesWith, sWrite.ullWithCallees + ullProgram) << sProfile;
        EXPECT_LE(sWrite.ullCyclesWith, sWrite.ullWithCallees + ullProgram + 2 * sWrite.ullBusWith)
            << sProfile;
        std::smatch mLine;
        ASSERT_TRUE(std::regex_search(sProfile, mLine,
                                      std::regex("line 1 \"w 5 1234\\\\r\": \\d+ instructions, (\\d+) flash")));
        EXPECT_EQ(std::stoull(mLine[1]), sHost.ullWriteOps);

        Row sRead = Find(Table(sProfile, "line 2 \"r 5\\r\": "), "SoftEEPROMRead");
        EXPECT_EQ(sRead.ullCalls, 1u) << sProfile;
        EXPECT_EQ(sRead.ullFlashWith, 0u);
        EXPECT_EQ(sRead.ullBusWith, sHost.ullReadBus) << sProfile;
        EXPECT_GE(sRead.ullCyclesWith, sRead.ullWithCallees) << sProfile;
        EXPECT_LE(sRead.ullCyclesWith, sRead.ullWithCallees + 2 * sRead.ullBusWith) << sProfile;
    }
}

} // namespace
