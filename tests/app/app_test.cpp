// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// End-to-end runs of tolvane-sim: scripted keys in, every byte of the console and the final flash
// image out. Expected console text is written as it goes out on the wire: every LF of the firmware
// as CR LF, so its "\r\n" texts as CR CR LF.
//
// The same runs serve any program that runs the firmware. TOLVANE_RUNNER_COMMAND names it with its
// leading arguments, separated by spaces (tolvane-emu and an image), and TOLVANE_RUNNER_CODE the
// raw image that such a program writes at the start of the flash: the flash file must hold it
// there, and the rest of the file is compared as for tolvane-sim. Both are compiled in and may be
// overridden from the environment variables of the same names; by default the runner is
// tolvane-sim.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "inc/board.h"
#include "softeeprom/softeeprom.h"
#include "tests/app/sim_process.h"
#include "tests/support/temp_dir.h"

namespace {

#ifndef TOLVANE_RUNNER_COMMAND
#define TOLVANE_RUNNER_COMMAND TOLVANE_SIM_PATH
#define TOLVANE_RUNNER_CODE ""
#endif

struct Runner {
    std::vector<std::string> vCommand;  // the program and its leading arguments
    std::string sCode;                  // the bytes it writes at flash address 0
};

const Runner &TheRunner()
{
    static const Runner sRunner = [] {
        Runner s;
        const char *pcCommand = getenv("TOLVANE_RUNNER_COMMAND");
        std::string sCommand = pcCommand && *pcCommand ? pcCommand : TOLVANE_RUNNER_COMMAND;
        for (size_t uAt = 0; uAt < sCommand.size();) {
            size_t uEnd = sCommand.find(' ', uAt);
            uEnd = uEnd == std::string::npos ? sCommand.size() : uEnd;
            if (uEnd > uAt) {
                s.vCommand.push_back(sCommand.substr(uAt, uEnd - uAt));
            }
            uAt = uEnd + 1;
        }
        const char *pcCode = getenv("TOLVANE_RUNNER_CODE");
        pcCode = pcCode ? pcCode : TOLVANE_RUNNER_CODE;
        if (pcCode && *pcCode) {
            s.sCode = ReadFile(pcCode);
            if (s.sCode.empty()) {
                throw std::runtime_error(std::string("cannot read ") + pcCode);
            }
        }
        return s;
    }();
    return sRunner;
}

// Runs the program under test with vArgs after its leading arguments.
ProcessResult RunSim(const std::vector<std::string> &vArgs, const std::string &sInput,
                     const std::string &sDir)
{
    const Runner &sRunner = TheRunner();
    std::vector<std::string> vAll(sRunner.vCommand.begin() + 1, sRunner.vCommand.end());
    vAll.insert(vAll.end(), vArgs.begin(), vArgs.end());
    return RunProcess(sRunner.vCommand[0], vAll, sInput, sDir);
}

// A flash file after a run. The code the program wrote at address 0 must be there; it is erased
// in the image returned, so that the rest compares the same for every program.
FlashImage LoadFlash(const std::string &sPath)
{
    FlashImage sImage = FlashImage::load(sPath);
    const std::string &sCode = TheRunner().sCode;
    if (!sCode.empty()) {
        std::vector<uint8_t> vBytes = sImage.bytes();
        EXPECT_TRUE(vBytes.size() >= sCode.size() &&
                    std::equal(sCode.begin(), sCode.end(), vBytes.begin(),
                               [](char c, uint8_t uc) { return static_cast<uint8_t>(c) == uc; }))
            << sPath << " does not hold the image at address 0";
        for (uint32_t ulAddr = 0; ulAddr < sCode.size() && ulAddr + 4 <= vBytes.size(); ulAddr += 4) {
            sImage.word(ulAddr, 0xFFFFFFFF);
        }
    }
    return sImage;
}

// The region: two 2 KB pages.
constexpr uint32_t kPage0 = BOARD_STORE_START;
constexpr uint32_t kPage1 = BOARD_STORE_START + BOARD_STORE_PAGE_SIZE;

//-----------------------------------------------------------------------------
// The console's texts, on the wire.
//-----------------------------------------------------------------------------
const std::string kBanner = "\r\n\r\nSoft EEPROM Example Program\r\nType 'help' for help.\r\n";
const std::string kPrompt = "\r\n> ";
const std::string kLineEnd = "\r\r\n";  // the answer to the key that ends a line
const std::string kBadCommand = "Bad command!\r\n";
const std::string kTooMany = "Too many arguments for command processor!\r\n";
const std::string kRange = "Only IDs 0-15 are supported by this example.\r\n";
const std::string kReadNeedsId =
    "The read command requires an argument.\r\nType help for usage details.\r\n";
const std::string kWriteNeedsTwo =
    "The write command requires two arguments.\r\nType help for usage details.\r\n";
const std::string kHelp =
    "\r\n------------------------------------------------------\r\n"
    "This application allows you to read, write, clear,\r\n"
    "and dump the soft EEPROM.  IDs 0-15 are supported.\r\n"
    "\r\nAvailable commands\r\n"
    "------------------\r\n"
    "help : Display list of commands\r\n"
    "h    : alias for help\r\n"
    "?    : alias for help\r\n"
    "w    : Write soft EEPROM - Usage: w <ID> <Value>\r\n"
    "r    : Read soft EEPROM  - Usage: r <ID>\r\n"
    "c    : Clear soft EEPROM - Usage: c\r\n"
    "d    : Dump soft EEPROM  - Usage: d\r\n";

const std::string kInitLeadIn = "\rAn error occurred during Soft EEPROM initialization!";
const std::string kWriteLeadIn = "\rAn error occurred during a soft EEPROM write operation";
const std::string kClearLeadIn = "\rAn error occurred during a soft EEPROM clear operation";
const std::string kEraseError = "\r\r\nERROR: Soft EEPROM page erase error!";
const std::string kWriteError = "\r\r\nERROR: Soft EEPROM page write error!";
const std::string kRangeError = "\r\r\nERROR: Soft EEPROM specified out of range!";
const std::string kTwoActiveError = "\r\r\nERROR: Two active pages found but not full!";
const std::string kSwapLine = "\r\r\nOccurred during the swap operation.";

// The value line of an ID the store holds: note the space before the line end.
std::string Value(int iId, int iValue)
{
    char pcLine[64];
    snprintf(pcLine, sizeof pcLine, "ID %d: 0x%04x (%d) \r\n", iId, iValue, iValue);
    return pcLine;
}

std::string Unset(int iId)
{
    return "ID " + std::to_string(iId) +
           ": 0xffff (65535) - The variable with this ID has not been initialized.\r\n";
}

//-----------------------------------------------------------------------------
// Sessions: the keys of each line, what the console echoes and what the command answers.
//-----------------------------------------------------------------------------
struct Line {
    std::string sKeys;    // everything typed, line end included
    std::string sEcho;    // what the console echoes before its line end
    std::string sAnswer;  // what follows the line end, before the next prompt
};

// A line typed plainly and ended with CR.
Line Cmd(const std::string &sText, const std::string &sAnswer)
{
    return {sText + "\r", sText, sAnswer};
}

std::string Keys(const std::vector<Line> &vLines)
{
    std::string s;
    for (const Line &l : vLines) {
        s += l.sKeys;
    }
    return s;
}

// What the terminal shows from power-on to the prompt that waits when the keys run out.
std::string Transcript(const std::vector<Line> &vLines)
{
    std::string s = kBanner + kPrompt;
    for (const Line &l : vLines) {
        s += l.sEcho + kLineEnd + l.sAnswer + kPrompt;
    }
    return s;
}

//-----------------------------------------------------------------------------
// Flash images.
//-----------------------------------------------------------------------------
// An entry word as the store writes it, with the store's own check byte.
uint32_t Entry(uint32_t ulId, uint32_t ulValue)
{
    return SoftEEPROMEntryMake((uint8_t)ulId, (uint16_t)ulValue);
}

// Right after the first opening: page 0 active with counter 0, nothing stored.
FlashImage Formatted()
{
    return FlashImage().word(kPage0, 0);
}

// Page 0 active and full: slot i holds ID i % 16 with the value i. The newest value of ID k is
// 496 + k for k up to 13, and 480 + k for 14 and 15.
FlashImage FullPage0()
{
    FlashImage s = Formatted();
    for (uint32_t i = 0; i < 510; i++) {
        s.word(kPage0 + 8 + 4 * i, Entry(i % 16, i));
    }
    return s;
}

int NewestInFullPage(int iId)
{
    return iId <= 13 ? 496 + iId : 480 + iId;
}

// What a completed swap out of FullPage0 puts into page 1: the newest entry of each ID, newest
// first (slot 509 holds ID 13, slot 494 ID 14), then the counter 1.
FlashImage WithPage1Copy(FlashImage s)
{
    for (uint32_t j = 0; j < 16; j++) {
        s.word(kPage1 + 8 + 4 * j, Entry((509 - j) % 16, 509 - j));
    }
    return s.word(kPage1, 1);
}

std::string DumpOfFullPage()
{
    std::string s;
    for (int iId = 0; iId < 16; iId++) {
        s += Value(iId, NewestInFullPage(iId));
    }
    return s;
}

//-----------------------------------------------------------------------------
// The fixture: a folder of its own for each test, the flash file flash.bin in it.
//-----------------------------------------------------------------------------
class AppTest : public TempDirTest {
protected:

    ProcessResult run(const std::string &sKeys, std::vector<std::string> vArgs = {})
    {
        vArgs.insert(vArgs.begin(), {"--flash", "flash.bin"});
        return RunSim(vArgs, sKeys, m_sDir);
    }

    void setFlash(const FlashImage &sImage) { sImage.save(path("flash.bin")); }
    FlashImage flash() const { return LoadFlash(path("flash.bin")); }

    // Runs the session and checks every byte of it, and that it ends waiting for a key.
    void expectSession(const std::vector<Line> &vLines, const std::vector<std::string> &vArgs = {})
    {
        ProcessResult r = run(Keys(vLines), vArgs);
        EXPECT_EQ(r.iStatus, 0) << r.sErr;
        EXPECT_EQ(r.sOut, Transcript(vLines));
    }

    // Runs sKeys from sStart with the power cut after 0, 1, 2, ... flash operations, until a run
    // needs no cut. After each cut, the console so far must be the start of the uncut one; then
    // a run on sRecoverKeys (without a cut) goes to pfnCheck with the number of operations that
    // completed. Returns the number of operations of the whole sequence.
    uint64_t sweepCuts(const FlashImage &sStart, const std::vector<Line> &vLines,
                       const std::string &sRecoverKeys,
                       const std::function<void(uint64_t, const ProcessResult &)> &pfnCheck)
    {
        const std::string sUncut = Transcript(vLines);
        for (uint64_t n = 0; n < 200; n++) {
            SCOPED_TRACE(testing::Message() << "power cut after " << n << " flash operations");
            setFlash(sStart);
            ProcessResult sCut = run(Keys(vLines), {"--cut-after", std::to_string(n)});
            if (sCut.iStatus == 0) {
                EXPECT_EQ(sCut.sOut, sUncut);
                return n;
            }
            EXPECT_EQ(sCut.iStatus, 4) << sCut.sErr;
            EXPECT_EQ(sUncut.compare(0, sCut.sOut.size(), sCut.sOut), 0) << sCut.sOut;
            EXPECT_GT(sCut.sOut.size(), (kBanner + kPrompt).size());

            ProcessResult sRecover = run(sRecoverKeys);
            EXPECT_EQ(sRecover.iStatus, 0) << sRecover.sErr;
            pfnCheck(n, sRecover);
            if (HasFailure()) {
                return n;
            }
        }
        ADD_FAILURE() << "the sequence never completed";
        return 0;
    }
};

//-----------------------------------------------------------------------------
// Start-up.
//-----------------------------------------------------------------------------
TEST_F(AppTest, FirstRunCreatesTheFlashFileFormatsTheRegionAndGreets)
{
    ProcessResult r = run("");
    EXPECT_EQ(r.iStatus, 0) << r.sErr;
    EXPECT_EQ(r.sOut, kBanner + kPrompt);
    EXPECT_EQ(flash().diff(Formatted()), "");
}

TEST_F(AppTest, FlashFileDefaultsToTheCurrentFolder)
{
    ProcessResult r = RunSim({}, "w 1 2\r", m_sDir);
    EXPECT_EQ(r.iStatus, 0) << r.sErr;
    FlashImage sImage = LoadFlash(path("tolvane-flash.bin"));
    EXPECT_EQ(sImage.diff(Formatted().word(kPage0 + 8, Entry(1, 2))), "");
}

TEST_F(AppTest, EveryDeviceAndAPartWithoutWriteBufferGreet)
{
    const std::vector<std::vector<std::string>> vArgSets = {
        {"--device", "orvel"},      {"--device", "kessin-a2"}, {"--device", "brammet-a0"},
        {"--device", "other"},      {"--no-write-buffer"},
    };
    for (const auto &vArgs : vArgSets) {
        SCOPED_TRACE(vArgs[vArgs.size() - 1]);
        std::filesystem::remove(path("flash.bin"));
        expectSession({Cmd("w 2 0x1234", ""), Cmd("r 2", Value(2, 0x1234))}, vArgs);
        EXPECT_EQ(flash().diff(Formatted().word(kPage0 + 8, Entry(2, 0x1234))), "");
    }
}

//-----------------------------------------------------------------------------
// Commands.
//-----------------------------------------------------------------------------
TEST_F(AppTest, ReadAndWriteParseTheirArguments)
{
    expectSession({
        Cmd("w 3 0xAB", ""),
        Cmd("r 3", Value(3, 0xab)),
        Cmd("r 3 and more words", Value(3, 0xab)),
        Cmd("r 256", Unset(0)),  // only the low 8 bits of the ID are tested
        Cmd("w 15 7", ""),
        Cmd("r 271", Value(15, 7)),
        Cmd("r 0x0F", Value(15, 7)),
        Cmd("r 017", Value(15, 7)),
        Cmd("r 16", kRange),
        Cmd("r -1", kRange),     // low 8 bits 255
        Cmd("w 16 1", kRange),
        Cmd("w -1 abc", kRange),
        Cmd("w 5 70000", ""),    // cut to 16 bits: 4464
        Cmd("r 5", Value(5, 4464)),
        Cmd("w 5 -1", ""),
        Cmd("r 5", Value(5, 0xffff)),  // found, so no suffix
        Cmd("w 5 abc", ""),
        Cmd("r 5", Value(5, 0)),
        Cmd("r", kReadNeedsId),
        Cmd("w 5", kWriteNeedsTwo),
        Cmd("w", kWriteNeedsTwo),
    });
    EXPECT_EQ(flash().diff(Formatted()
                               .word(kPage0 + 0x08, Entry(3, 0xab))
                               .word(kPage0 + 0x0C, Entry(15, 7))
                               .word(kPage0 + 0x10, Entry(5, 4464))
                               .word(kPage0 + 0x14, Entry(5, 0xffff))
                               .word(kPage0 + 0x18, Entry(5, 0))),
              "");
}

TEST_F(AppTest, LinesThatRunNoCommandGetTheProcessorsMessages)
{
    expectSession({
        Cmd("", kBadCommand),
        Cmd("   ", kBadCommand),
        Cmd("HELP", kBadCommand),
        Cmd("x 1", kBadCommand),
        Cmd("r\t5", kBadCommand),  // a tab does not separate words
        Cmd("c 1 2 3 4 5 6 7 8", kTooMany),
        Cmd("  r   3  ", Unset(3)),
    });
    // The nine-word clear never ran.
    EXPECT_EQ(flash().diff(Formatted()), "");
}

TEST_F(AppTest, HelpAndItsAliasesListTheCommands)
{
    expectSession({Cmd("help", kHelp), Cmd("h", kHelp), Cmd("?", kHelp)});
}

TEST_F(AppTest, DumpListsAllSixteenIds)
{
    setFlash(Formatted().word(kPage0 + 8, Entry(2, 0x1234)).word(kPage0 + 12, Entry(15, 0)));
    std::string sDump;
    for (int iId = 0; iId < 16; iId++) {
        sDump += iId == 2 ? Value(2, 0x1234) : iId == 15 ? Value(15, 0) : Unset(iId);
    }
    // Eight words are accepted; the words after d are ignored.
    expectSession({Cmd("d", sDump), Cmd("d 1 2 3 4 5 6 7", sDump)});
}

TEST_F(AppTest, ClearForgetsEveryValueAndMovesToTheNextPage)
{
    setFlash(Formatted().word(kPage0 + 8, Entry(5, 1234)));
    expectSession({
        Cmd("r 5", Value(5, 1234)),
        Cmd("c now", ""),
        Cmd("r 5", Unset(5)),
        Cmd("w 5 9", ""),
        Cmd("r 5", Value(5, 9)),
    });
    EXPECT_EQ(flash().diff(Formatted()
                               .word(kPage0 + 4, 0)
                               .word(kPage0 + 8, Entry(5, 1234))
                               .word(kPage1, 1)
                               .word(kPage1 + 8, Entry(5, 9))),
              "");
}

TEST_F(AppTest, ValuesPersistAcrossRuns)
{
    expectSession({Cmd("w 5 1234", "")});
    FlashImage sAfterWrite = flash();
    EXPECT_EQ(sAfterWrite.diff(Formatted().word(kPage0 + 8, Entry(5, 1234))), "");

    expectSession({Cmd("r 5", Value(5, 1234))});
    EXPECT_EQ(flash().diff(sAfterWrite), "");
}

// A torn cut leaves the entry in flight part programmed, the same way for the same seed; the next
// run passes over the torn word, whose check byte is not the count of its 0 bits.
TEST_F(AppTest, ATornCutLeavesTheEntryInFlightPartProgrammed)
{
    // Formatting the blank region takes three operations; the entry is the fourth.
    const std::vector<Line> vLines = {Cmd("w 5 1234", "")};
    const uint32_t ulEntry = Entry(5, 1234);
    uint32_t ulTorn = 0;
    for (int iRun = 0; iRun < 2; iRun++) {
        setFlash(FlashImage());
        ProcessResult r = run(Keys(vLines), {"--cut-after", "3", "--torn", "7"});
        EXPECT_EQ(r.iStatus, 4) << r.sErr;
        EXPECT_NE(r.sErr.find("power cut: tearing flash operation 4 (program of 0x00004008)"),
                  std::string::npos) << r.sErr;
        uint32_t ulWord = flash().word(kPage0 + 8);
        EXPECT_EQ(ulWord & ulEntry, ulEntry);  // only bits the entry clears may still be set
        EXPECT_NE(ulWord, ulEntry);
        EXPECT_NE(ulWord, 0xFFFFFFFFu);
        if (iRun == 1) {
            EXPECT_EQ(ulWord, ulTorn);
        }
        ulTorn = ulWord;
    }
    expectSession({Cmd("r 5", Unset(5)), Cmd("w 5 99", ""), Cmd("r 5", Value(5, 99))});
    EXPECT_EQ(flash().word(kPage0 + 12), Entry(5, 99));
}

TEST_F(AppTest, AWriteIntoAFullPageSwapsFirst)
{
    for (const std::vector<std::string> &vArgs :
         {std::vector<std::string>{}, std::vector<std::string>{"--no-write-buffer"}}) {
        SCOPED_TRACE(vArgs.empty() ? "with the write buffer" : "without the write buffer");
        setFlash(FullPage0());
        expectSession({Cmd("w 1 999", ""), Cmd("r 1", Value(1, 999)), Cmd("r 14", Value(14, 494))},
                      vArgs);
        EXPECT_EQ(flash().diff(WithPage1Copy(FullPage0())
                                   .word(kPage0 + 4, 0)
                                   .word(kPage1 + 8 + 4 * 16, Entry(1, 999))),
                  "");
    }
}

//-----------------------------------------------------------------------------
// Line input: line ends of every kind of terminal, editing, the length limit.
//-----------------------------------------------------------------------------
TEST_F(AppTest, EachKindOfLineEndEndsOneLine)
{
    struct Terminal {
        const char *pcName;
        std::string sEnd;
    };
    const Terminal psTerminals[] = {{"CR LF", "\r\n"}, {"CR", "\r"}, {"LF", "\n"}};
    for (const Terminal &t : psTerminals) {
        SCOPED_TRACE(t.pcName);
        std::vector<Line> vLines = {
            {"r 5" + t.sEnd, "r 5", Unset(5)},
            {t.sEnd, "", kBadCommand},
            {"r 6" + t.sEnd, "r 6", Unset(6)},
        };
        expectSession(vLines);
    }
}

TEST_F(AppTest, AnLfAfterACrEndedLineIsSkippedEvenLater)
{
    // The LF completes the pair that the CR began, so the second line runs on to the next CR.
    expectSession({{"r 5\r", "r 5", Unset(5)}, {"r 6\nr 7\r", "r 6r 7", Unset(6)}});
}

TEST_F(AppTest, LineEditing)
{
    const std::string sLong = "r" + std::string(61, ' ') + "1";  // 63 characters
    expectSession({
        {"w 5 12\b3\r", "w 5 12\b \b3", ""},              // backspace rubs out the 2
        {"r 5\r", "r 5", Value(5, 13)},
        {"\b\bx\b\br 5\r", "x\b \br 5", Value(5, 13)},  // nothing to rub out: no echo
        {"r 5\x7f\r\n", "r 5\x7f", Value(5, 13)},       // DEL is an ordinary character
        // The LF above completed its CR; ESC ends a line like CR but starts no pair, so the
        // LF after it ends an empty line.
        {"r 5\x1b", "r 5", Value(5, 13)},
        {"\n", "", kBadCommand},
        {sLong + "5\r", sLong, Unset(1)},  // the 64th character is dropped unechoed
    });
}

// At a terminal the Backspace key (DEL on most terminals) reaches the firmware as Ctrl-H and rubs
// a character out; --raw-keys hands DEL over as it is, an ordinary character, as piped input does.
TEST_F(AppTest, TheBackspaceKeyOfATerminalRubsOut)
{
    const Runner &sRunner = TheRunner();
    const std::string sKeys = "w 6 12\x7f\x7f" "99\rr 6\r";
    struct Case {
        std::vector<std::string> vArgs;
        std::string sEcho;  // of the first line
        int iStored;
    };
    const Case psCases[] = {
        {{}, "w 6 12\b \b\b \b" "99", 99},
        {{"--raw-keys"}, "w 6 12\x7f\x7f" "99", 12},
    };
    for (const Case &c : psCases) {
        SCOPED_TRACE(c.vArgs.empty() ? "translated" : c.vArgs[0]);
        std::filesystem::remove(path("flash.bin"));
        std::vector<std::string> vArgs(sRunner.vCommand.begin() + 1, sRunner.vCommand.end());
        vArgs.insert(vArgs.end(), {"--flash", "flash.bin"});
        vArgs.insert(vArgs.end(), c.vArgs.begin(), c.vArgs.end());
        ProcessResult r = RunOnTerminal(sRunner.vCommand[0], vArgs, sKeys, kPrompt, m_sDir);
        EXPECT_EQ(r.iStatus, 0) << r.sErr;
        EXPECT_EQ(r.sOut, kBanner + kPrompt + c.sEcho + kLineEnd + kPrompt + "r 6" + kLineEnd +
                              Value(6, c.iStored) + kPrompt);
        EXPECT_EQ(flash().diff(Formatted().word(kPage0 + 8, Entry(6, c.iStored))), "");
    }
    // Piped, the same keys are never translated.
    ProcessResult r = run(sKeys);
    EXPECT_NE(r.sOut.find(Value(6, 12)), std::string::npos) << r.sOut;
}

//-----------------------------------------------------------------------------
// Store errors: a lead-in, the error's text, the swap line when it applies, then the halt.
//-----------------------------------------------------------------------------
TEST_F(AppTest, StoreErrorsAreWrittenAndHalt)
{
    struct Case {
        const char *pcName;
        bool bHasImage;
        FlashImage sImage;  // the flash before the run (missing file when !bHasImage)
        std::vector<std::string> vArgs;
        std::string sKeys;
        std::string sOut;
        FlashImage sFlashAfter;
    };
    const std::string sGreeted = kBanner + kPrompt;
    const Case psCases[] = {
        {"opening cannot erase the first page", false, FlashImage(), {"--bad-block", "0x4000"}, "",
         kInitLeadIn + kEraseError, FlashImage()},
        {"two active pages, neither full", true, Formatted().word(kPage1, 1), {}, "",
         kInitLeadIn + kTwoActiveError, Formatted().word(kPage1, 1)},
        {"region beyond a 16 KB flash", false, FlashImage(), {"--flash-size", "16384"}, "",
         kInitLeadIn + kRangeError, FlashImage(16384)},
        {"an entry cannot be programmed", true, Formatted(), {"--bad-block", "16384"}, "w 5 1\r",
         sGreeted + "w 5 1" + kLineEnd + kWriteLeadIn + kWriteError, Formatted()},
        {"a swap cannot erase the next page", true, FullPage0(), {"--bad-block", "0x4800"},
         "w 1 1\r", sGreeted + "w 1 1" + kLineEnd + kWriteLeadIn + kEraseError + kSwapLine,
         FullPage0()},
        {"a swap cannot retire the full page", true, FullPage0(), {"--bad-block", "0x4000"},
         "w 1 1\r", sGreeted + "w 1 1" + kLineEnd + kWriteLeadIn + kWriteError + kSwapLine,
         WithPage1Copy(FullPage0())},
        {"a clear cannot erase the next page", true, Formatted(), {"--bad-block", "0x4c00"},
         "c\r", sGreeted + "c" + kLineEnd + kClearLeadIn + kEraseError,
         Formatted().word(kPage0 + 4, 0)},
        {"a clear cannot retire the active page", true, Formatted(), {"--bad-block", "0x4000"},
         "c\r", sGreeted + "c" + kLineEnd + kClearLeadIn + kWriteError, Formatted()},
    };
    for (const Case &c : psCases) {
        SCOPED_TRACE(c.pcName);
        std::filesystem::remove(path("flash.bin"));
        if (c.bHasImage) {
            setFlash(c.sImage);
        }
        // Keys after the failing line are never read: the firmware has halted.
        ProcessResult r = run(c.sKeys + "r 5\r", c.vArgs);
        EXPECT_EQ(r.iStatus, 3) << r.sErr;
        EXPECT_EQ(r.sOut, c.sOut);
        EXPECT_EQ(flash().diff(c.sFlashAfter), "");
    }
}

// A flash that wears out in the run: each 1 KB block takes --endurance erases, then refuses them.
// With none, the first swap cannot erase page 1: the write fails, and every value stays readable.
// With one, the swap into page 1 and the clear into page 0 take their blocks' one erase each; the
// next clear finds page 1 worn out.
TEST_F(AppTest, AWornOutBlockRefusesTheEraseAfterItsEndurance)
{
    const std::string sGreeted = kBanner + kPrompt;
    setFlash(FullPage0());
    ProcessResult r = run("w 1 999\rr 5\r", {"--endurance", "0"});
    EXPECT_EQ(r.iStatus, 3) << r.sErr;
    EXPECT_EQ(r.sOut, sGreeted + "w 1 999" + kLineEnd + kWriteLeadIn + kEraseError + kSwapLine);
    EXPECT_EQ(flash().diff(FullPage0()), "");
    expectSession({Cmd("d", DumpOfFullPage())});

    setFlash(FullPage0());
    r = run("w 1 999\rc\rw 2 7\rc\rr 2\r", {"--endurance=1"});
    EXPECT_EQ(r.iStatus, 3) << r.sErr;
    EXPECT_EQ(r.sOut, sGreeted + "w 1 999" + kLineEnd + kPrompt + "c" + kLineEnd + kPrompt + "w 2 7" +
                          kLineEnd + kPrompt + "c" + kLineEnd + kClearLeadIn + kEraseError);
    // Page 0 cleared into, written and retired; page 1, retired by the first clear, left as it was.
    EXPECT_EQ(flash().diff(WithPage1Copy(FlashImage())
                               .word(kPage1 + 4, 0)
                               .word(kPage1 + 8 + 4 * 16, Entry(1, 999))
                               .word(kPage0, 2)
                               .word(kPage0 + 4, 0)
                               .word(kPage0 + 8, Entry(2, 7))),
              "");
}

TEST_F(AppTest, TheNextRunRecoversFromAFailedSwap)
{
    // The swap completed but the full page could not be retired: two active pages, both full
    // enough for the opening to take the first, and the next write repeats the whole swap.
    setFlash(WithPage1Copy(FullPage0()));
    expectSession({Cmd("d", DumpOfFullPage()), Cmd("w 1 999", ""), Cmd("r 1", Value(1, 999))});
    EXPECT_EQ(flash().diff(WithPage1Copy(FullPage0())
                               .word(kPage0 + 4, 0)
                               .word(kPage1 + 8 + 4 * 16, Entry(1, 999))),
              "");
}

//-----------------------------------------------------------------------------
// Power cuts: every flash operation of a clear and of a swap, each followed by a run that
// recovers.
//-----------------------------------------------------------------------------
TEST_F(AppTest, AClearCutShortIsCompletedAtTheNextStart)
{
    const FlashImage sStart = Formatted().word(kPage0 + 8, Entry(5, 1234));
    const std::string sAfter = "r 5\rw 6 6\rr 6\r";
    uint64_t ulOps = sweepCuts(sStart, {Cmd("c", "")}, sAfter,
                               [](uint64_t n, const ProcessResult &r) {
        // Cut before the first step, nothing happened; after it, the clear is completed.
        std::string sRead = n == 0 ? Value(5, 1234) : Unset(5);
        EXPECT_EQ(r.sOut, Transcript({Cmd("r 5", sRead), Cmd("w 6 6", ""), Cmd("r 6", Value(6, 6))}));
    });
    // Retire, erase two blocks, program the new counter.
    EXPECT_EQ(ulOps, 4u);
}

TEST_F(AppTest, ASwapCutShortLosesNothing)
{
    const std::string sAfter = "d\rw 2 222\rr 2\r";
    uint64_t ulOps = sweepCuts(FullPage0(), {Cmd("w 1 999", "")}, sAfter,
                               [](uint64_t, const ProcessResult &r) {
        EXPECT_EQ(r.sOut, Transcript({Cmd("d", DumpOfFullPage()), Cmd("w 2 222", ""),
                                      Cmd("r 2", Value(2, 222))}));
    });
    // Erase two blocks, copy 16 entries, program the counter and the marker, then the entry.
    EXPECT_EQ(ulOps, 21u);
}

//-----------------------------------------------------------------------------
// The program's own errors: exit status 2, nothing on standard output.
//-----------------------------------------------------------------------------
TEST_F(AppTest, UsageErrorsAreRefused)
{
    const std::vector<std::vector<std::string>> vCases = {
        {"--bogus"},
        {"stray"},
        {"--flash"},
        {"--flash-size", "1000"},
        {"--flash-size", "0"},
        {"--flash-size", "abc"},
        {"--device", "toaster"},
        {"--bad-block", "0x4001"},
        {"--bad-block", "0x40000"},  // beyond the 256 KB flash
        {"--bad-block", "12x"},
        {"--cut-after", "-1"},
        {"--torn", "5"},  // without --cut-after
        {"--cut-after", "3", "--torn", "x"},
        {"--endurance", "-1"},
        {"--endurance", "many"},
        {"--endurance"},
        {"--pty=yes"},
    };
    for (const auto &vArgs : vCases) {
        SCOPED_TRACE(vArgs[0] + (vArgs.size() > 1 ? " " + vArgs[1] : ""));
        ProcessResult r = RunSim(vArgs, "", m_sDir);
        EXPECT_EQ(r.iStatus, 2);
        EXPECT_EQ(r.sOut, "");
        EXPECT_NE(r.sErr, "");
    }
    EXPECT_FALSE(std::filesystem::exists(path("tolvane-flash.bin")));
}

TEST_F(AppTest, AFlashFileThatDoesNotFitIsRefusedAndLeftAlone)
{
    const std::string sOdd = "not a flash image";
    std::FILE *pFile = std::fopen(path("flash.bin").c_str(), "wb");
    ASSERT_NE(pFile, nullptr);
    std::fwrite(sOdd.data(), 1, sOdd.size(), pFile);
    std::fclose(pFile);
    std::filesystem::create_directory(path("folder"));

    const std::vector<std::vector<std::string>> vCases = {
        {"--flash", "flash.bin"},
        {"--flash", "flash.bin", "--flash-size", "65536"},
        {"--flash", "folder"},
        {"--flash", "missing/flash.bin"},
    };
    for (const auto &vArgs : vCases) {
        SCOPED_TRACE(vArgs[1]);
        ProcessResult r = RunSim(vArgs, "r 5\r", m_sDir);
        EXPECT_EQ(r.iStatus, 2);
        EXPECT_EQ(r.sOut, "");
        EXPECT_NE(r.sErr.find(vArgs[1]), std::string::npos) << r.sErr;
    }
    EXPECT_EQ(ReadFile(path("flash.bin")), sOdd);

    // The right size is taken as it is (16 KB: room for an image, none for the store).
    FlashImage(16384).save(path("small.bin"));
    ProcessResult r = RunSim({"--flash", "small.bin", "--flash-size", "16384"}, "", m_sDir);
    EXPECT_EQ(r.iStatus, 3);  // too small for the store: the range error
    EXPECT_EQ(r.sOut, kInitLeadIn + kRangeError);
}

TEST_F(AppTest, HelpNamesEveryOption)
{
    ProcessResult r = RunSim({"--help"}, "", m_sDir);
    EXPECT_EQ(r.iStatus, 0);
    for (const char *pcOption : {"--flash FILE", "--flash-size BYTES", "--no-write-buffer",
                                 "--device", "--bad-block ADDR", "--endurance N", "--cut-after N",
                                 "--torn SEED", "--pty", "--raw-keys"}) {
        EXPECT_NE(r.sOut.find(pcOption), std::string::npos) << pcOption;
    }
    EXPECT_FALSE(std::filesystem::exists(path("tolvane-flash.bin")));
}

} // namespace
