// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// image_sweep.cpp: the workloads, the cases and their checks, the table, saved cases and replay.
//
// A case is one cut of one flash operation of the workload, in one mode: the boot the operation
// belongs to is started from the flash it started from uncut, its lines are typed, and the power
// fails at that operation. The start that follows runs uncut and is checked; the flash operations
// of its opening are then each cut in turn from the same flash, in the same mode, and the start
// after that is checked too. Every start is a new part, from reset, with nothing but the flash
// kept, so a boot runs the same from the same flash whatever came before it.
//
// What a case expects comes from the uncut run's record of the store's calls: the values of the
// writes and clears that returned 0 before the operation cut, and the call in flight at it.
#include "tools/sweep/image_sweep.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "inc/hw_flash.h"
#include "inc/hw_sysctl.h"
#include "softeeprom/softeeprom_layout.h"
#include "tools/sweep/cut_kinds.h"
#include "tools/sweep/image_run.h"
#include "tools/sweep/resume.h"
#include "tools/sweep/jobs.h"
#include "tools/sweep/progress.h"
#include "tools/common/host_files.h"
#include "tools/common/number.h"
#include "tools/emu/elf_file.h"
#include "tools/inspector/inspect.h"
#include "tools/runner/runner.h"

namespace imagesweep {

namespace {

//-----------------------------------------------------------------------------
// Modes, kinds of flash operation, seeds.
//-----------------------------------------------------------------------------
using cutkinds::g_ppcKinds;
using cutkinds::g_ppcModeKeys;
using cutkinds::g_ppcModes;
using cutkinds::Kind;
using cutkinds::Mix;
using cutkinds::kEntry;
using cutkinds::kErase;
using cutkinds::kHeader;
using cutkinds::kMarker;

std::optional<sim::TornMode> TornModeOf(int iMode)
{
    if (iMode == 0) {
        return std::nullopt;
    }
    return static_cast<sim::TornMode>(iMode - 1);
}

static_assert(kModes == cutkinds::kModes && kKinds == cutkinds::kKinds);

// The end of console text, quoted, inside a one-line report.
std::string Tail(const std::string &sText, size_t uChars = 160)
{
    const std::string sShown = sText.size() > uChars ? "..." + sText.substr(sText.size() - uChars) : sText;
    return "\"" + tool::Printable(sShown) + "\"";
}

//-----------------------------------------------------------------------------
// Console lines and what they do to the values of IDs 0 to 15.
//-----------------------------------------------------------------------------
constexpr uint32_t kIDs = 16;
using Values = std::array<int32_t, kIDs>;  // -1: no value

Values NoValues()
{
    Values a;
    a.fill(-1);
    return a;
}

struct Line {
    enum Kind { Write, Read, Dump, Clear } eKind;
    uint8_t ucID = 0;
    uint16_t usValue = 0;
    std::string sText;
};

Line Write(uint8_t ucID, uint16_t usValue, bool bHex = false)
{
    char pcText[32];
    snprintf(pcText, sizeof pcText, bHex ? "w %u 0x%x" : "w %u %u", ucID, usValue);
    return {Line::Write, ucID, usValue, pcText};
}
Line Read(uint8_t ucID) { return {Line::Read, ucID, 0, "r " + std::to_string(ucID)}; }
Line Dump() { return {Line::Dump, 0, 0, "d"}; }
Line Clear() { return {Line::Clear, 0, 0, "c"}; }

// A line as a saved case holds it: one of the forms above.
std::optional<Line> ParseLine(const std::string &sText)
{
    std::istringstream s(sText);
    std::vector<std::string> vWords;
    for (std::string sWord; s >> sWord;) {
        vWords.push_back(sWord);
    }
    std::string sJoined;
    for (const std::string &sWord : vWords) {
        sJoined += (sJoined.empty() ? "" : " ") + sWord;
    }
    if (vWords.empty() || sJoined != sText) {
        return std::nullopt;
    }
    // A decimal number without a leading 0, or 0x and hexadecimal digits: read the same by the
    // console and by tool::ParseNumber.
    auto fnNumber = [](const std::string &sNumber, uint64_t ullMax) -> std::optional<uint64_t> {
        uint64_t ullValue = 0;
        bool bHex = sNumber.rfind("0x", 0) == 0;
        if ((!bHex && sNumber.size() > 1 && sNumber[0] == '0') ||
            !tool::ParseNumber(sNumber, ullValue) || ullValue > ullMax) {
            return std::nullopt;
        }
        return ullValue;
    };
    const std::string &sCommand = vWords[0];
    if ((sCommand == "d" || sCommand == "c") && vWords.size() == 1) {
        return sCommand == "d" ? Dump() : Clear();
    }
    std::optional<uint64_t> oID = vWords.size() > 1 ? fnNumber(vWords[1], kIDs - 1) : std::nullopt;
    if (sCommand == "r" && oID && vWords.size() == 2) {
        return Read(static_cast<uint8_t>(*oID));
    }
    std::optional<uint64_t> oValue = vWords.size() == 3 ? fnNumber(vWords[2], 0xFFFF) : std::nullopt;
    if (sCommand == "w" && oID && oValue) {
        Line sLine = Write(static_cast<uint8_t>(*oID), static_cast<uint16_t>(*oValue));
        sLine.sText = sText;
        return sLine;
    }
    return std::nullopt;
}

void Apply(Values &aValues, const Line &sLine)
{
    if (sLine.eKind == Line::Write) {
        aValues[sLine.ucID] = sLine.usValue;
    } else if (sLine.eKind == Line::Clear) {
        aValues = NoValues();
    }
}

// The console's line for one ID, as r and d print it (without the line end).
std::string ValueLine(uint32_t ulID, int32_t lValue)
{
    char pcText[128];
    if (lValue < 0) {
        snprintf(pcText, sizeof pcText,
                 "ID %u: 0xffff (65535) - The variable with this ID has not been initialized.", ulID);
    } else {
        snprintf(pcText, sizeof pcText, "ID %u: 0x%04x (%d) ", ulID, lValue, lValue);
    }
    return pcText;
}

// The lines of the output that begin "ID ".
std::vector<std::string> ValueLines(const std::string &sOutput)
{
    std::vector<std::string> v;
    size_t uAt = 0;
    while (uAt < sOutput.size()) {
        size_t uEnd = sOutput.find("\r\n", uAt);
        std::string sLine = sOutput.substr(uAt, uEnd == std::string::npos ? std::string::npos : uEnd - uAt);
        if (sLine.rfind("ID ", 0) == 0) {
            v.push_back(sLine);
        }
        uAt = uEnd == std::string::npos ? sOutput.size() : uEnd + 2;
    }
    return v;
}

// The value that a line of r or d shows for ulID, or nothing if it is no such line.
std::optional<int32_t> ShownValue(const std::string &sLine, uint32_t ulID)
{
    unsigned uID = 0, uHex = 0;
    int iDecimal = 0;
    if (sscanf(sLine.c_str(), "ID %u: 0x%x (%d)", &uID, &uHex, &iDecimal) != 3 || uID != ulID) {
        return std::nullopt;
    }
    for (int32_t lValue : {-1, static_cast<int32_t>(uHex)}) {
        if (sLine == ValueLine(ulID, lValue)) {
            return lValue;
        }
    }
    return std::nullopt;
}

const char kBanner[] = "\r\n\r\nSoft EEPROM Example Program\r\nType 'help' for help.\r\n";

std::string Describe(const Values &aValues)
{
    std::string s;
    for (uint32_t ulID = 0; ulID < kIDs; ulID++) {
        s += (ulID ? " " : "") + (aValues[ulID] < 0 ? std::string("-") : tool::Hex(aValues[ulID], 4, true));
    }
    return s;
}

//-----------------------------------------------------------------------------
// The sessions.
//-----------------------------------------------------------------------------
struct Session {
    std::string sName;
    uint64_t ullSeed = 0;
    std::vector<Line> vPrepare;  // typed on a blank region first, never cut
    std::vector<Line> vLines;
    int iSeedsPerRareCut = 1;    // seeds for each torn mode of a header, marker or erase
};

// The sessions are typed on the application, which opens its store over pages of 2 KB: 510
// entries each.
constexpr uint32_t kSlots = SoftEEPROMPageSlots(BOARD_STORE_PAGE_SIZE);

// The short session starts from a page six writes short of full: sixteen writes of every ID in
// a shuffled order (the seventh swaps), reads and dumps, and three clears, two of them in a row.
Session ShortSession()
{
    Session s;
    s.sName = "short";
    s.ullSeed = 0x5E55100;
    s.iSeedsPerRareCut = 4;
    uint64_t ullState = s.ullSeed;
    auto fnDraw = [&ullState] { return Mix(ullState++); };
    for (uint32_t i = 0; i < kSlots - 6; i++) {
        s.vPrepare.push_back(Write(i % kIDs, static_cast<uint16_t>(fnDraw())));
    }
    std::array<uint8_t, kIDs> aOrder;
    for (uint32_t i = 0; i < kIDs; i++) {
        aOrder[i] = static_cast<uint8_t>(i);
    }
    for (uint32_t i = kIDs - 1; i > 0; i--) {
        std::swap(aOrder[i], aOrder[fnDraw() % (i + 1)]);
    }
    auto fnWrite = [&](uint8_t ucID) {
        uint64_t ullDraw = fnDraw();
        s.vLines.push_back(Write(ucID, static_cast<uint16_t>(ullDraw >> 8), ullDraw % 4 == 0));
    };
    s.vLines.push_back(Read(aOrder[3]));
    for (uint32_t i = 0; i < kIDs; i++) {
        fnWrite(aOrder[i]);
        if (i == 5 || i == 9) {
            s.vLines.push_back(Read(aOrder[i - 2]));
        }
    }
    s.vLines.push_back(Dump());
    fnWrite(aOrder[0]);
    fnWrite(aOrder[7]);
    s.vLines.push_back(Clear());
    s.vLines.push_back(Read(aOrder[7]));
    fnWrite(aOrder[2]);
    fnWrite(aOrder[2]);
    fnWrite(aOrder[11]);
    s.vLines.push_back(Clear());
    s.vLines.push_back(Clear());
    fnWrite(aOrder[5]);
    s.vLines.push_back(Read(aOrder[5]));
    fnWrite(aOrder[1]);
    s.vLines.push_back(Dump());
    return s;
}

// The long session starts from a blank region, so the first start formats it: every ID
// written, then writes of random IDs through two swaps, reads among them and a few dumps, then
// clears with writes between and after.
Session LongSession()
{
    Session s;
    s.sName = "long";
    s.ullSeed = 0x5E55200;
    s.iSeedsPerRareCut = 16;
    uint64_t ullState = s.ullSeed;
    auto fnDraw = [&ullState] { return Mix(ullState++); };
    auto fnWrite = [&](uint8_t ucID) {
        uint64_t ullDraw = fnDraw();
        s.vLines.push_back(Write(ucID, static_cast<uint16_t>(ullDraw >> 8), ullDraw % 4 == 0));
    };
    for (uint32_t i = 0; i < kIDs; i++) {
        fnWrite(static_cast<uint8_t>((i * 7) % kIDs));
    }
    // Two swaps: the first at write 511, the second 494 writes later (16 entries copied).
    const uint32_t ulWrites = 2 * kSlots + 30;
    for (uint32_t i = kIDs; i < ulWrites; i++) {
        uint64_t ullDraw = fnDraw();
        fnWrite(static_cast<uint8_t>(ullDraw % kIDs));
        if ((ullDraw >> 32) % 12 == 0) {
            s.vLines.push_back(Read(static_cast<uint8_t>((ullDraw >> 40) % kIDs)));
        }
        if (i % 300 == 150) {
            s.vLines.push_back(Dump());
        }
    }
    s.vLines.push_back(Clear());
    s.vLines.push_back(Dump());
    for (uint32_t i = 0; i < 10; i++) {
        fnWrite(static_cast<uint8_t>(fnDraw() % kIDs));
    }
    s.vLines.push_back(Read(3));
    s.vLines.push_back(Clear());
    s.vLines.push_back(Clear());
    for (uint32_t i = 0; i < 5; i++) {
        fnWrite(static_cast<uint8_t>(fnDraw() % kIDs));
    }
    s.vLines.push_back(Dump());
    return s;
}

std::vector<std::string> Texts(const std::vector<Line> &vLines)
{
    std::vector<std::string> v;
    for (const Line &sLine : vLines) {
        v.push_back(sLine.sText);
    }
    return v;
}

//-----------------------------------------------------------------------------
// The store's values, as its calls leave them: every ID of the store.
//-----------------------------------------------------------------------------
using StoreValues = std::array<int32_t, SOFTEEPROM_NUM_IDS>;  // -1: no value

StoreValues NoStoreValues()
{
    StoreValues a;
    a.fill(-1);
    return a;
}

// A flash operation in words: "erase of 0x00020c00", "program of 0x00020ffc = 0x00000001".
std::string OpText(const sim::FlashOp &sOp)
{
    return sOp.eKind == sim::FlashOp::Erase ? "erase of " + tool::Hex(sOp.ulAddr)
                                            : "program of " + tool::Hex(sOp.ulAddr) + " = " + tool::Hex(sOp.ulValue);
}

// What is wrong with the timing of an operation that TimedForClock refuses.
std::string Mistimed(const sim::FlashOp &sOp)
{
    return "timed for " + std::to_string(sOp.ulCyclesPerUs) + " MHz (FLASH_USECRL " +
           std::to_string(sOp.ulCyclesPerUs - 1) + ") with the clock at " + std::to_string(sOp.ulClockHz) +
           " Hz: " + (sOp.ulCyclesPerUs * 1000000ull < sOp.ulClockHz ? "too short for the flash" : "longer than needed") +
           "; after a clock change the firmware must call FlashUsecSet(SysCtlClockGet() / 1000000) before the "
           "store's next write or clear";
}

// What a call that returned 0 leaves of aValues.
void ApplyCall(StoreValues &aValues, const StoreCall &sCall)
{
    if (sCall.eFn == StoreFn::Write) {
        aValues[sCall.pulArgs[0] & 0xFF] = static_cast<int32_t>(sCall.pulArgs[1] & 0xFFFF);
    } else if (sCall.eFn == StoreFn::Clear) {
        aValues = NoStoreValues();
    }
}

std::string ValueText(int32_t lValue) { return lValue < 0 ? std::string("nothing") : tool::Hex(lValue, 4, true); }

// The IDs whose values differ, as " ID 3 reads 0x1234, expected nothing;", the first few. A write
// in flight may also leave its ID at its new value.
std::string StoreDifferences(const StoreValues &aFound, const StoreValues &aExpected,
                             const StoreCall *pWrite = nullptr)
{
    std::string s;
    int iShown = 0;
    for (uint32_t ulID = 0; ulID < SOFTEEPROM_NUM_IDS; ulID++) {
        bool bInFlight = pWrite && (pWrite->pulArgs[0] & 0xFF) == ulID;
        if (aFound[ulID] != aExpected[ulID] && iShown++ < 6) {
            s += " ID " + std::to_string(ulID) + " reads " + ValueText(aFound[ulID]) + ", expected " +
                 ValueText(aExpected[ulID]) +
                 (bInFlight ? " or " + ValueText(static_cast<int32_t>(pWrite->pulArgs[1] & 0xFFFF)) : "") + ";";
        }
    }
    return s;
}

// Whether aFound is what a cut leaves of aBefore with pInFlight under way (a write: its ID old or
// new; a clear: all or nothing). Returns "" or what is wrong.
std::string NotLeftBy(const StoreValues &aFound, const StoreValues &aBefore, const StoreCall *pInFlight)
{
    if (pInFlight && pInFlight->eFn == StoreFn::Clear) {
        return aFound == aBefore || aFound == NoStoreValues()
                   ? ""
                   : "a clear in flight was neither done nor undone:" + StoreDifferences(aFound, aBefore);
    }
    StoreValues aAllowed = aFound;
    const StoreCall *pWrite = pInFlight && pInFlight->eFn == StoreFn::Write ? pInFlight : nullptr;
    if (pWrite) {
        StoreValues aAfter = aBefore;
        ApplyCall(aAfter, *pWrite);
        uint32_t ulID = pWrite->pulArgs[0] & 0xFF;
        if (aFound[ulID] == aAfter[ulID]) {
            aAllowed[ulID] = aBefore[ulID];
        }
    }
    return aAllowed == aBefore ? "" : "values lost or changed:" + StoreDifferences(aAllowed, aBefore, pWrite);
}

//-----------------------------------------------------------------------------
// Lines of an input file as a saved case holds them: a backslash doubled, every byte that is no
// printable character as \xNN.
//-----------------------------------------------------------------------------
std::string InputToText(const std::string &sLine)
{
    std::string s;
    for (unsigned char c : sLine) {
        if (c == '\\') {
            s += "\\\\";
        } else if (c < 0x20 || c >= 0x7F) {
            char pcEscape[8];
            snprintf(pcEscape, sizeof pcEscape, "\\x%02x", c);
            s += pcEscape;
        } else {
            s += static_cast<char>(c);
        }
    }
    return s;
}

std::optional<std::string> TextToInput(const std::string &sText)
{
    std::string s;
    for (size_t i = 0; i < sText.size(); i++) {
        unsigned char c = static_cast<unsigned char>(sText[i]);
        if (c < 0x20 || c >= 0x7F) {
            return std::nullopt;
        }
        if (c != '\\') {
            s += static_cast<char>(c);
        } else if (i + 1 < sText.size() && sText[i + 1] == '\\') {
            s += '\\';
            i++;
        } else if (i + 3 < sText.size() && sText[i + 1] == 'x' && isxdigit(static_cast<unsigned char>(sText[i + 2])) &&
                   isxdigit(static_cast<unsigned char>(sText[i + 3]))) {
            s += static_cast<char>(std::stoi(sText.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else {
            return std::nullopt;
        }
    }
    return s;
}

//-----------------------------------------------------------------------------
// Instruction limits: the application's start-up takes about 1.1 million, a dump about half a
// million. A boot of a workload may run 10 million and 2 million more for each line it types,
// unless --limit says how many. A boot of the uncut workload that the limit stops is no halt:
// nothing is known of what it would have done next, so the sweep builds no case on it.
//-----------------------------------------------------------------------------
constexpr uint64_t kCheckLimit = 30'000'000;
constexpr uint64_t kBootLimit = 10'000'000;
constexpr uint64_t kLineLimit = 2'000'000;
constexpr uint64_t kMaxLimit = 1'000'000'000'000;

// The largest workload the options take, which a case file is held to as well: --boots up to
// 10,000 (so also the boots of --boot-per-line, and a session's lines), an --input file up to
// 1 MB.
constexpr uint32_t kMaxBoots = 10000;
constexpr uint64_t kMaxInputBytes = 1 << 20;
// A case file holds the input escaped (up to 4 bytes for one) with a key on each line.
constexpr uint64_t kMaxCaseBytes = 6 * kMaxInputBytes;

// The limit of an uncut boot typing uLines lines.
// The fewest instructions of an uncut boot whose cases are resumed from a paused run: in a
// shorter one a replay costs less than the forks of a resume.
constexpr uint64_t kResumeFrom = 2'000'000;

uint64_t UncutLimit(const std::optional<uint64_t> &oLimit, size_t uLines)
{
    return oLimit.value_or(kBootLimit + kLineLimit * uLines);
}

// Why an uncut run that the limit stopped is refused, for sWhich ("boot 2 of the workload").
std::string LimitStopped(const std::string &sWhich, const Run &sRun, uint64_t ullLimit)
{
    return sWhich + " ran into the instruction limit before it halted or waited for input: " + sRun.sWhy +
           ". A boot the limit stops has not halted, and the sweep builds no case on it: raise the limit "
           "with --limit N (instructions per boot, now " + std::to_string(ullLimit) + ")";
}

// A power-on of a case: one that a stop asked for interrupted ends the case. It keeps no snapshot
// of the flash unless sOptions asks for it.
Run CaseRun(const Image &sImage, const Flash &vFlash, const std::vector<std::string> &vLines,
            const std::optional<Cut> &oCut, uint64_t ullLimit, PowerOnOptions sOptions = {false, false, false})
{
    Run sRun = PowerOn(sImage, vFlash, vLines, oCut, ullLimit, sOptions);
    if (sRun.eEnd == End::Interrupted) {
        throw jobs::Stopped();
    }
    return sRun;
}

} // namespace

//-----------------------------------------------------------------------------
// The state shared by every case: built in this process before the workers fork.
//-----------------------------------------------------------------------------
struct Sweep::State {
    Image sImage;
    std::optional<bool> oConsole;  // hasConsole's answer, once asked
    Checks eChecks = Checks::All;

    // The workload: the lines typed in each boot, from the flash it starts from. The
    // application's session is one boot, with its lines' meaning for the console checks.
    Workload sWork;
    Session sSession;
    std::vector<std::vector<std::string>> vBoots;
    Flash vStart;
    std::vector<Values> vBefore;  // the session: the console's values before each line, and after

    // The uncut run: each boot (without the flash it left), the flash it started from, its
    // instruction limit, and the number in the workload of its first flash operation. A boot's
    // start is kept as the blocks in which it differs from vStart, the last entry the flash the
    // workload leaves, so that a workload of many boots keeps what they change, not a whole flash
    // for each.
    using Blocks = imagesweep::Blocks;
    std::vector<Run> vUncut;
    std::vector<Blocks> vBootStart;
    std::vector<uint64_t> vBootLimit;
    std::vector<uint64_t> vFirstOp;
    uint64_t ullCheckLimit = kCheckLimit;
    std::optional<uint64_t> oLimit;  // --limit: each uncut boot's instruction limit
    bool bLimited = false;           // the uncut workload was refused: the limit stopped a boot

    // What the store's calls say: the region the first opening opened, the first call of a
    // boot, every call in order and the values before each (and after the last); and for each
    // flash operation of the workload, its boot, its number in the boot and the call it belongs
    // to (or the next call after it).
    tSoftEEPROMRegion sRegion = inspector::kAppRegion;
    StoreCall sFirstCall;
    std::vector<StoreCall> vCalls;
    std::vector<StoreValues> vCallBefore;
    struct OpAt {
        size_t uBoot;
        uint64_t ulLocal;
        size_t uCall;
        bool bInFlight;
    };
    std::vector<OpAt> vOpAt;

    struct Case {
        uint64_t ulOp;  // the operation cut, numbered through the workload
        int iTry;
        int iMode;
        uint64_t ullSeed;
    };
    std::vector<Case> vCases;
    bool bResume = true;  // a case's cut run resumed from the paused uncut run (resume.h)

    bool session() const { return sWork.eKind == Workload::Session; }
    bool consoleChecks() const { return eChecks != Checks::Store; }
    bool storeChecks() const { return eChecks != Checks::Console; }
    // The flash boot uBoot started from (the number of boots: the flash the workload left).
    Flash bootStart(size_t uBoot) const
    {
        Flash vFlash = vStart;
        const Blocks &b = vBootStart[uBoot];
        for (size_t i = 0; i < b.vAddrs.size(); i++) {
            std::copy_n(b.vBytes.begin() + static_cast<std::ptrdiff_t>(i * FLASH_ERASE_SIZE),
                        FLASH_ERASE_SIZE, vFlash.begin() + b.vAddrs[i]);
        }
        return vFlash;
    }
    const sim::FlashOp &op(uint64_t ulOp) const
    {
        const OpAt &o = vOpAt[ulOp];
        return vUncut[o.uBoot].vOps[o.ulLocal];
    }
    // The console line of the session an operation belongs to.
    int lineOf(uint64_t ulOp) const { return vUncut[0].vOpLines[ulOp]; }
    const Values &before(int iLine) const { return vBefore[iLine == kStartUp ? 0 : iLine]; }
    Kind kindOf(const sim::FlashOp &sOp) const { return cutkinds::KindOf(sOp, sRegion.ulStart, sRegion.ulPageSize); }
    bool inRegion(uint32_t ulAddr) const { return ulAddr >= sRegion.ulStart && ulAddr < sRegion.ulEnd; }
};

namespace {

using State = Sweep::State;
using Case = State::Case;

// The IDs whose values differ, as " ID 3 shows 0x1234, expected nothing;".
std::string Differences(const Values &aShown, const Values &aExpected, const char *pcVerb = "shows")
{
    std::string s;
    for (uint32_t ulID = 0; ulID < kIDs; ulID++) {
        if (aShown[ulID] != aExpected[ulID]) {
            s += " ID " + std::to_string(ulID) + " " + pcVerb + " " +
                 (aShown[ulID] < 0 ? std::string("nothing") : tool::Hex(aShown[ulID], 4, true)) + ", expected " +
                 (aExpected[ulID] < 0 ? std::string("nothing") : tool::Hex(aExpected[ulID], 4, true)) + ";";
        }
    }
    return s;
}

// What a case's line leaves possible, checked against the values shown.
std::string Unexpected(const State &s, int iLine, const Values &aShown)
{
    const Values &aBefore = s.before(iLine);
    if (iLine == kStartUp) {
        return aShown == aBefore ? "" : "the values before the start-up changed:" + Differences(aShown, aBefore);
    }
    const Line &sLine = s.sSession.vLines[iLine];
    if (sLine.eKind == Line::Clear) {
        return aShown == aBefore || aShown == NoValues()
                   ? ""
                   : "a clear in flight was neither done nor undone:" + Differences(aShown, aBefore);
    }
    Values aAllowed = aShown;
    if (aShown[sLine.ucID] == sLine.usValue) {
        aAllowed[sLine.ucID] = aBefore[sLine.ucID];
    }
    return aAllowed == aBefore ? "" : "values lost or changed:" + Differences(aShown, aBefore);
}

// What the store's host code reads from the region of a whole flash: whether it opens, how it
// describes the opening, and the values.
struct HostRead {
    bool bOpens = false;
    std::string sOpening;
    StoreValues aValues = NoStoreValues();
};

// What the host code reads from vRegion, the region's bytes alone.
HostRead ReadRegionByHost(const tSoftEEPROMRegion &sRegion, const std::vector<uint8_t> &vRegion)
{
    inspector::Report sReport = inspector::Inspect(vRegion, sRegion, sRegion.ulStart);
    HostRead h;
    h.bOpens = sReport.sOpening.lResult == 0;
    h.sOpening = sReport.sOpening.sDescription;
    for (const inspector::Value &sValue : sReport.vValues) {
        h.aValues[sValue.ucID] = sValue.usValue;
    }
    return h;
}

HostRead ReadByHost(const tSoftEEPROMRegion &sRegion, const Flash &vFlash)
{
    // The region alone, at its address: the host code reads nothing else.
    return ReadRegionByHost(sRegion, std::vector<uint8_t>(vFlash.begin() + sRegion.ulStart,
                                                          vFlash.begin() + sRegion.ulEnd));
}

// What the store's host code reads from vRegion, the region's bytes, against the values the
// console showed.
std::string HostDisagrees(const State &s, const std::vector<uint8_t> &vRegion, const Values &aShown,
                          const char *pcWhich)
{
    HostRead h = ReadRegionByHost(s.sRegion, vRegion);
    if (!h.bOpens) {
        return std::string("the store's host code does not open ") + pcWhich + ": it " + h.sOpening;
    }
    Values aHost = NoValues();
    for (uint32_t ulID = 0; ulID < SOFTEEPROM_NUM_IDS; ulID++) {
        if (h.aValues[ulID] < 0) {
            continue;
        }
        if (ulID >= kIDs) {
            return std::string("the store's host code reads ID ") + std::to_string(ulID) + " = " +
                   tool::Hex(h.aValues[ulID], 4, true) + " from " + pcWhich + ", an ID no line wrote";
        }
        aHost[ulID] = h.aValues[ulID];
    }
    if (aHost != aShown) {
        return std::string("the store's host code reads other values from ") + pcWhich +
               " than the console showed:" + Differences(aHost, aShown, "reads");
    }
    return "";
}

//-----------------------------------------------------------------------------
// The flash of a case: the workload's start (State::vStart, which every worker shares with the
// process that forked it) with blocks over it, so that a case holds the blocks its runs change and
// not a copy of the whole flash for each of them.
//-----------------------------------------------------------------------------

// The bytes of the block at ulBlock of the workload's start with b over it.
const uint8_t *BlockIn(const State &s, const Blocks &b, uint32_t ulBlock)
{
    auto it = std::lower_bound(b.vAddrs.begin(), b.vAddrs.end(), ulBlock);
    return it != b.vAddrs.end() && *it == ulBlock
               ? &b.vBytes[static_cast<size_t>(it - b.vAddrs.begin()) * FLASH_ERASE_SIZE]
               : &s.vStart[ulBlock];
}

// The blocks of b with those of c over them (both ascending): c's where both have a block.
Blocks Over(const Blocks &b, const Blocks &c)
{
    Blocks sOut;
    size_t i = 0, j = 0;
    while (i < b.vAddrs.size() || j < c.vAddrs.size()) {
        bool bFromC = j < c.vAddrs.size() && (i == b.vAddrs.size() || c.vAddrs[j] <= b.vAddrs[i]);
        const Blocks &sFrom = bFromC ? c : b;
        size_t uAt = bFromC ? j : i;
        if (bFromC && i < b.vAddrs.size() && b.vAddrs[i] == c.vAddrs[j]) {
            i++;
        }
        (bFromC ? j : i)++;
        sOut.vAddrs.push_back(sFrom.vAddrs[uAt]);
        auto itBytes = sFrom.vBytes.begin() + static_cast<std::ptrdiff_t>(uAt * FLASH_ERASE_SIZE);
        sOut.vBytes.insert(sOut.vBytes.end(), itBytes, itBytes + FLASH_ERASE_SIZE);
    }
    return sOut;
}

// The store's region of the case flash b.
std::vector<uint8_t> RegionIn(const State &s, const Blocks &b)
{
    std::vector<uint8_t> vRegion(s.vStart.begin() + s.sRegion.ulStart, s.vStart.begin() + s.sRegion.ulEnd);
    for (size_t i = 0; i < b.vAddrs.size(); i++) {
        if (s.inRegion(b.vAddrs[i])) {
            std::copy_n(b.vBytes.begin() + static_cast<std::ptrdiff_t>(i * FLASH_ERASE_SIZE), FLASH_ERASE_SIZE,
                        vRegion.begin() + (b.vAddrs[i] - s.sRegion.ulStart));
        }
    }
    return vRegion;
}

// The whole case flash b, for the replay's files.
Flash WholeFlash(const State &s, const Blocks &b)
{
    Flash vFlash = s.vStart;
    for (size_t i = 0; i < b.vAddrs.size(); i++) {
        std::copy_n(b.vBytes.begin() + static_cast<std::ptrdiff_t>(i * FLASH_ERASE_SIZE), FLASH_ERASE_SIZE,
                    vFlash.begin() + b.vAddrs[i]);
    }
    return vFlash;
}

// The first word outside the store's region where the case flash vNow differs from vWas, in
// words, or "".
std::string ChangedOutside(const State &s, const Blocks &vNow, const Blocks &vWas, const char *pcWhich)
{
    std::vector<uint32_t> vAddrs;
    std::set_union(vNow.vAddrs.begin(), vNow.vAddrs.end(), vWas.vAddrs.begin(), vWas.vAddrs.end(),
                   std::back_inserter(vAddrs));
    for (uint32_t ulBlock : vAddrs) {
        if (s.inRegion(ulBlock)) {
            continue;
        }
        const uint8_t *pucNow = BlockIn(s, vNow, ulBlock), *pucWas = BlockIn(s, vWas, ulBlock);
        for (uint32_t i = 0; i < FLASH_ERASE_SIZE; i += 4) {
            uint32_t ulNow = 0, ulWas = 0;
            memcpy(&ulNow, pucNow + i, 4);
            memcpy(&ulWas, pucWas + i, 4);
            if (ulNow != ulWas) {
                return std::string(pcWhich) + " changed outside the store's region: the word at " +
                       tool::Hex(ulBlock + i) + " reads " + tool::Hex(ulNow) + ", was " + tool::Hex(ulWas);
            }
        }
    }
    return "";
}

// The region of vBase with the blocks of b over it, and in sOutside the first word outside the
// region where b differs from vBase, in words ("" when none does).
std::vector<uint8_t> RegionWithBlocks(const State &s, const Flash &vBase, const Blocks &b, const char *pcWhich,
                                      std::string &sOutside)
{
    std::vector<uint8_t> vRegion(vBase.begin() + s.sRegion.ulStart, vBase.begin() + s.sRegion.ulEnd);
    sOutside.clear();
    for (size_t uAt = 0; uAt < b.vAddrs.size(); uAt++) {
        const uint32_t ulBlock = b.vAddrs[uAt];
        const uint8_t *pucBytes = &b.vBytes[uAt * FLASH_ERASE_SIZE];
        if (s.inRegion(ulBlock)) {
            std::copy_n(pucBytes, FLASH_ERASE_SIZE, vRegion.begin() + (ulBlock - s.sRegion.ulStart));
            continue;
        }
        for (uint32_t i = 0; i < FLASH_ERASE_SIZE && sOutside.empty(); i += 4) {
            uint32_t ulNow = 0, ulWas = 0;
            memcpy(&ulNow, pucBytes + i, 4);
            memcpy(&ulWas, &vBase[ulBlock + i], 4);
            if (ulNow != ulWas) {
                sOutside = std::string(pcWhich) + " changed outside the store's region: the word at " +
                           tool::Hex(ulBlock + i) + " reads " + tool::Hex(ulNow) + ", was " + tool::Hex(ulWas);
            }
        }
    }
    return vRegion;
}

// The lines typed in the start after a cut: for the session, a dump, a write of an ID the line
// in flight did not write and its read; else none (the firmware runs until it waits or halts).
std::vector<Line> CheckLines(const State &s, const Case &c)
{
    if (!s.session()) {
        return {};
    }
    int iLine = s.lineOf(c.ulOp);
    uint8_t ucProbe = 0;
    if (iLine != kStartUp && s.sSession.vLines[iLine].eKind == Line::Write) {
        ucProbe = static_cast<uint8_t>((s.sSession.vLines[iLine].ucID + 1) % kIDs);
    }
    uint16_t usProbe = static_cast<uint16_t>(0xC000 | (c.ulOp & 0x3FFF));
    return {Dump(), Write(ucProbe, usProbe), Read(ucProbe)};
}

// The store checks of the start sRun after the cut of operation ulOp, from vCut, the flash the
// cut left. Returns "" or what is wrong.
std::string StoreChecks(const State &s, uint64_t ulOp, const Blocks &vCut, const Run &sRun)
{
    const State::OpAt &o = s.vOpAt[ulOp];
    const StoreValues &aBefore = s.vCallBefore[o.uCall];
    const StoreCall *pInFlight = o.bInFlight ? &s.vCalls[o.uCall] : nullptr;

    std::string sError = ChangedOutside(s, vCut, s.vBootStart[o.uBoot], "the flash the cut left");
    if (!sError.empty()) {
        return sError;
    }
    // From here on vCut is the flash the boot started from wherever the region is not.
    const std::vector<uint8_t> vCutRegion = RegionIn(s, vCut);
    HostRead sHost = ReadRegionByHost(s.sRegion, vCutRegion);
    if (!sHost.bOpens) {
        return "the store's host code does not open the flash the cut left: it " + sHost.sOpening;
    }
    sError = NotLeftBy(sHost.aValues, aBefore, pInFlight);
    if (!sError.empty()) {
        return "as the store's host code reads the flash the cut left, " + sError;
    }

    std::string sStart = "the start after the cut";
    if (!sRun.sNested.empty()) {
        return sStart + " called the store inside itself: " + sRun.sNested;
    }
    for (const sim::FlashOp &sOp : sRun.vOps) {
        if (!sim::TimedForClock(sOp)) {
            return sStart + " started a flash command (" + OpText(sOp) + ") " + Mistimed(sOp);
        }
    }
    End eUncut = s.vUncut[o.uBoot].eEnd;
    if (sRun.eEnd != eUncut) {
        return sStart + " ended: " + EndName(sRun.eEnd) + (sRun.sWhy.empty() ? "" : ", " + sRun.sWhy) +
               " (uncut: " + EndName(eUncut) + "); it printed " + Tail(sRun.sOutput);
    }
    if (sRun.vCalls.empty()) {
        return sStart + " never called the store";
    }
    const StoreCall &sFirst = sRun.vCalls[0];
    if (sFirst.eFn != s.sFirstCall.eFn || sFirst.pulArgs != s.sFirstCall.pulArgs) {
        return sStart + " first called " + sFirst.describe() + ", not " + s.sFirstCall.describe();
    }
    StoreValues aModel = sHost.aValues;
    bool bOpened = false;
    for (const StoreCall &sCall : sRun.vCalls) {
        if (!sCall.bReturned) {
            return sStart + " ended inside " + sCall.describe();
        }
        if (sCall.lResult != 0) {
            return sStart + ": " + sCall.describe() + " returned " + std::to_string(sCall.lResult);
        }
        if (sCall.eFn == StoreFn::Init && !bOpened) {
            bOpened = true;
            if (sCall.pulArgs[0] != s.sRegion.ulStart || sCall.pulArgs[1] != s.sRegion.ulEnd ||
                sCall.pulArgs[2] != s.sRegion.ulPageSize) {
                return sStart + " opened the store with " + sCall.describe() + ", not over its region";
            }
            const Blocks vAfterInit = sRun.oAfterInitBlocks ? Over(vCut, *sRun.oAfterInitBlocks) : Blocks();
            const std::vector<uint8_t> vOpened = sRun.oAfterInitBlocks ? RegionIn(s, vAfterInit) : vCutRegion;
            if (vOpened != vCutRegion) {
                sError = ChangedOutside(s, vAfterInit, vCut, "the start's opening");
                HostRead sOpened = ReadRegionByHost(s.sRegion, vOpened);
                if (sError.empty() && !sOpened.bOpens) {
                    sError = "the store's host code does not open the flash after the start's opening: it " +
                             sOpened.sOpening;
                }
                if (sError.empty() && sOpened.aValues != sHost.aValues) {
                    sError = "the store's host code reads other values after the start's opening than before "
                             "it:" + StoreDifferences(sOpened.aValues, sHost.aValues);
                }
                if (!sError.empty()) {
                    return sError;
                }
            }
        } else if (!bOpened) {
            return sStart + " called " + sCall.describe() + " before it opened the store";
        }
        if (sCall.eFn == StoreFn::Read) {
            int32_t lValue = aModel[sCall.pulArgs[0] & 0xFF];
            int32_t lRead = sCall.bFound ? sCall.usValue : -1;
            if (lRead != lValue) {
                return sStart + ": " + sCall.describe() + " read " + ValueText(lRead) + ", but the flash the cut "
                       "left holds " + ValueText(lValue) + " as the store's host code reads it";
            }
        }
        ApplyCall(aModel, sCall);
    }
    const Blocks vLeft = Over(vCut, sRun.sLeft);
    sError = ChangedOutside(s, vLeft, vCut, sStart.c_str());
    if (!sError.empty()) {
        return sError;
    }
    // A start that changed nothing leaves what the host code read from the flash the cut left.
    const std::vector<uint8_t> vLeftRegion = RegionIn(s, vLeft);
    HostRead sLeft = vLeftRegion == vCutRegion ? sHost : ReadRegionByHost(s.sRegion, vLeftRegion);
    if (!sLeft.bOpens) {
        return "the store's host code does not open the flash the start after the cut left: it " + sLeft.sOpening;
    }
    if (sLeft.aValues != aModel) {
        return "the writes of the start after the cut do not hold in the flash it left:" +
               StoreDifferences(sLeft.aValues, aModel);
    }
    return "";
}

// The console checks of the start sRun after a cut in iLine of the session, from vCut: it must
// print its banner, dump what iLine leaves possible, take a write and read it back; the host
// code must read the same from vCut and from the flash after the opening.
std::string ConsoleChecks(const State &s, const Case &c, int iLine, const Blocks &vCut, const Run &sRun)
{
    std::vector<Line> vCheck = CheckLines(s, c);
    const Line &sProbe = vCheck[1];
    if (sRun.eEnd != End::InputEnded) {
        return std::string("the start after the cut ended: ") + EndName(sRun.eEnd) + ", " +
               sRun.sWhy + "; it printed " + Tail(sRun.sOutput);
    }
    if (sRun.sOutput.rfind(kBanner, 0) != 0) {
        return "the start after the cut printed no banner: " + Tail(sRun.sOutput.substr(0, 120));
    }
    std::vector<std::string> vShown = ValueLines(sRun.sOutput);
    if (vShown.size() != kIDs + 1) {
        return "the start after the cut printed " + std::to_string(vShown.size()) +
               " value lines, not 17: " + Tail(sRun.sOutput);
    }
    Values aShown;
    for (uint32_t ulID = 0; ulID < kIDs; ulID++) {
        std::optional<int32_t> oValue = ShownValue(vShown[ulID], ulID);
        if (!oValue) {
            return "d printed \"" + tool::Printable(vShown[ulID]) + "\" for ID " + std::to_string(ulID);
        }
        aShown[ulID] = *oValue;
    }
    std::string sError = Unexpected(s, iLine, aShown);
    if (sError.empty() && vShown[kIDs] != ValueLine(sProbe.ucID, sProbe.usValue)) {
        sError = "the write after the start did not land: r printed \"" +
                 tool::Printable(vShown[kIDs]) + "\"";
    }
    if (sError.empty()) {
        sError = HostDisagrees(s, RegionIn(s, vCut), aShown, "the flash the cut left");
    }
    if (sError.empty() && sRun.oAtPromptBlocks) {
        sError = HostDisagrees(s, RegionIn(s, Over(vCut, *sRun.oAtPromptBlocks)), aShown,
                               "the flash after the start's opening");
    }
    return sError;
}

// The start after a cut, from vCut, checked. Its opening's flash operations go to pvOpening, and
// the number in the start's run of the first of them to puOpeningAt.
std::string CheckStart(const State &s, const Case &c, const Blocks &vCut, std::vector<sim::FlashOp> *pvOpening,
                       size_t *puOpeningAt = nullptr, Run *pRun = nullptr)
{
    Run sRun = CaseRun(s.sImage, s.vStart, Texts(CheckLines(s, c)), std::nullopt, s.ullCheckLimit,
                       {s.storeChecks(), false, false, &vCut, s.storeChecks(), true, s.consoleChecks()});
    if (pvOpening && !s.storeChecks()) {
        // Without the record, the opening is all the start-up does before it waits for a key.
        pvOpening->clear();
        for (size_t i = 0; i < sRun.vOps.size() && sRun.vOpLines[i] == kStartUp; i++) {
            pvOpening->push_back(sRun.vOps[i]);
        }
        if (puOpeningAt) {
            *puOpeningAt = 0;
        }
    } else if (pvOpening) {
        pvOpening->clear();
        for (const StoreCall &sCall : sRun.vCalls) {
            if (sCall.eFn == StoreFn::Init) {
                pvOpening->assign(sRun.vOps.begin() + static_cast<std::ptrdiff_t>(sCall.uFirstOp),
                                  sRun.vOps.begin() + static_cast<std::ptrdiff_t>(sCall.uEndOp));
                if (puOpeningAt) {
                    *puOpeningAt = sCall.uFirstOp;
                }
                break;
            }
        }
    }
    std::string sError = s.storeChecks() ? StoreChecks(s, c.ulOp, vCut, sRun) : "";
    if (sError.empty() && s.consoleChecks()) {
        sError = ConsoleChecks(s, c, s.lineOf(c.ulOp), vCut, sRun);
    }
    if (pRun) {
        *pRun = std::move(sRun);
    }
    return sError;
}

// The boot of the operation cut, typed from its start with the power cut at that operation; the
// flash it left goes to vCut.
// Resumed from the boot's uncut run paused at that operation when pResumer is given and can, else
// replayed from reset: the same run either way.
Run CutWorkload(const State &s, const Case &c, Blocks &vCut, Resumer *pResumer = nullptr, bool *pbResumed = nullptr)
{
    const State::OpAt &o = s.vOpAt[c.ulOp];
    const Cut sCut{o.ulLocal, TornModeOf(c.iMode), c.ullSeed};
    const PowerOnOptions sOptions{false, false, false, &s.vBootStart[o.uBoot], false, true, false, {}};
    std::optional<Run> oRun;
    if (pResumer) {
        oRun = pResumer->cut(o.uBoot, s.sImage, s.vStart, s.vBoots[o.uBoot], sCut, s.vBootLimit[o.uBoot], sOptions);
        if (oRun && oRun->eEnd == End::Interrupted) {
            throw jobs::Stopped();
        }
    }
    if (pbResumed) {
        *pbResumed = oRun.has_value();
    }
    Run sRun = oRun ? std::move(*oRun) : CaseRun(s.sImage, s.vStart, s.vBoots[o.uBoot], sCut, s.vBootLimit[o.uBoot], sOptions);
    vCut = Over(s.vBootStart[o.uBoot], sRun.sLeft);
    return sRun;
}

// The start from vFrom with the power cut at its operation ulAt; the flash it left goes to vCut.
Run CutStart(const Blocks &vFrom, const State &s, const Case &c, uint64_t ulAt, uint64_t ullSeed, Blocks &vCut)
{
    Run sRun = CaseRun(s.sImage, s.vStart, Texts(CheckLines(s, c)), Cut{ulAt, TornModeOf(c.iMode), ullSeed},
                       s.ullCheckLimit, {false, false, false, &vFrom, false, true, false});
    vCut = Over(vFrom, sRun.sLeft);
    return sRun;
}

uint64_t AgainSeed(const Case &c, uint64_t ulAgain) { return Mix(c.ullSeed + ulAgain + 1); }

std::string NotCut(const Run &sRun)
{
    return std::string("the cut did not fire: the run ended: ") + EndName(sRun.eEnd) +
           (sRun.sWhy.empty() ? "" : ", " + sRun.sWhy);
}

//-----------------------------------------------------------------------------
// A case's results, as a worker hands them over: one line per cut, in order.
//-----------------------------------------------------------------------------
struct Outcome {
    int iPhase = 0;
    int iKind = 0;
    uint64_t ulAgain = 0;  // phase 1: the operation of the start cut again
    std::string sError;
};

std::string Encode(const std::vector<Outcome> &vOutcomes)
{
    std::string s;
    for (const Outcome &o : vOutcomes) {
        std::string sError = o.sError;
        std::replace(sError.begin(), sError.end(), '\n', ' ');
        s += std::to_string(o.iPhase) + " " + std::to_string(o.iKind) + " " +
             std::to_string(o.ulAgain) + " " + sError + "\n";
    }
    return s;
}

std::vector<Outcome> Decode(const std::string &sText)
{
    std::vector<Outcome> v;
    std::istringstream s(sText);
    std::string sLine;
    while (std::getline(s, sLine)) {
        Outcome o;
        std::istringstream sFields(sLine);
        sFields >> o.iPhase >> o.iKind >> o.ulAgain;
        std::getline(sFields, o.sError);
        if (!o.sError.empty() && o.sError[0] == ' ') {
            o.sError.erase(0, 1);
        }
        v.push_back(o);
    }
    return v;
}

std::vector<Outcome> RunCase(const State &s, const Case &c, Resumer *pResumer)
{
    std::vector<Outcome> v;
    Outcome sFirst;
    sFirst.iKind = s.kindOf(s.op(c.ulOp));
    Blocks vCut;
    Run sCut = CutWorkload(s, c, vCut, pResumer);
    if (sCut.eEnd != End::PowerCut) {
        sFirst.sError = NotCut(sCut);
        v.push_back(sFirst);
        return v;
    }
    std::vector<sim::FlashOp> vOpening;
    size_t uOpeningAt = 0;
    sFirst.sError = CheckStart(s, c, vCut, &vOpening, &uOpeningAt);
    v.push_back(sFirst);

    for (uint64_t ulAgain = 0; ulAgain < vOpening.size(); ulAgain++) {
        Outcome sAgain;
        sAgain.iPhase = 1;
        sAgain.iKind = s.kindOf(vOpening[ulAgain]);
        sAgain.ulAgain = ulAgain;
        Blocks vCutAgain;
        Run sCutAgain = CutStart(vCut, s, c, uOpeningAt + ulAgain, AgainSeed(c, ulAgain), vCutAgain);
        sAgain.sError = sCutAgain.eEnd == End::PowerCut ? CheckStart(s, c, vCutAgain, nullptr) : NotCut(sCutAgain);
        v.push_back(sAgain);
    }
    return v;
}

//-----------------------------------------------------------------------------
// Saved cases.
//-----------------------------------------------------------------------------
std::string CaseName(const State &s, const Case &c, const Outcome &o)
{
    std::string sWhere;
    if (s.session()) {
        int iLine = s.lineOf(c.ulOp);
        sWhere = iLine == kStartUp ? std::string("startup") : "line" + std::to_string(iLine);
    } else {
        sWhere = "boot" + std::to_string(s.vOpAt[c.ulOp].uBoot + 1);
    }
    return sWhere + "-op" + std::to_string(c.ulOp) + "-" + g_ppcModeKeys[c.iMode] +
           (c.iTry >= kModes ? "-try" + std::to_string(c.iTry) : "") +
           (o.iPhase ? "-again" + std::to_string(o.ulAgain) : "");
}

// Saves the case as NAME.case and the store's region of the flash the workload starts from as
// NAME.bin in sDir, both or neither, each written beside its name and renamed into place (never
// through a link, nor onto the image). Returns the .case file, or why it could not be saved (then
// bSaved is false).
std::string SaveCase(const std::string &sDir, const State &s, const Case &c, const Outcome &o,
                     bool &bSaved)
{
    bSaved = false;
    std::error_code sError;
    std::filesystem::create_directories(sDir, sError);
    if (sError) {
        return "cannot make " + sDir + ": " + sError.message();
    }
    std::string sBase = sDir + "/" + CaseName(s, c, o);
    std::ostringstream sText;
    std::filesystem::path sImage = std::filesystem::absolute(s.sImage.path(), sError);
    sText << "image " << (sError ? s.sImage.path() : sImage.string()) << "\n"
          << "flash-size " << s.sImage.flashSize() << "\n";
    if (s.sImage.codeSize()) {
        sText << "code-size " << s.sImage.codeSize() << "\n";
    }
    sText << "region " << tool::Hex(s.sRegion.ulStart) << " " << tool::Hex(s.sRegion.ulEnd) << "\n"
          << "checks " << (s.consoleChecks() ? "all" : "store") << "\n";
    if (s.oLimit) {
        sText << "limit " << *s.oLimit << "\n";
    }
    if (s.session()) {
        sText << "session " << s.sSession.sName << "\n";
    }
    sText << "cut " << c.ulOp << "\n"
          << "mode " << g_ppcModeKeys[c.iMode] << "\n"
          << "seed " << c.ullSeed << "\n";
    if (o.iPhase) {
        sText << "again " << o.ulAgain << "\n"
              << "again-seed " << AgainSeed(c, o.ulAgain) << "\n";
    }
    if (s.session()) {
        for (const Line &sLine : s.sSession.vLines) {
            sText << "line " << sLine.sText << "\n";
        }
    } else {
        for (const std::vector<std::string> &vLines : s.vBoots) {
            sText << "boot\n";
            for (const std::string &sLine : vLines) {
                sText << "input " << InputToText(sLine) << "\n";
            }
        }
    }
    std::string sRegion(s.vStart.begin() + s.sRegion.ulStart, s.vStart.begin() + s.sRegion.ulEnd);
    std::string sFailed = tool::ReplaceFiles({{sBase + ".bin", sRegion}, {sBase + ".case", sText.str()}},
                                             {{"the image " + s.sImage.path(), s.sImage.elf().fileStat()}});
    if (!sFailed.empty()) {
        return sFailed;
    }
    bSaved = true;
    return sBase + ".case";
}

std::string DescribeCase(const State &s, const Case &c, const Outcome &o)
{
    // Operations are numbered from 1 in the run that makes them, as the flash counts them when
    // it is cut ("before flash operation 3"): in the session or the boot, and in the start's
    // opening.
    std::string sWhere;
    const State::OpAt &a = s.vOpAt[c.ulOp];
    if (s.session()) {
        int iLine = s.lineOf(c.ulOp);
        sWhere = iLine == kStartUp ? std::string("the start-up")
                                   : "line " + std::to_string(iLine) + " \"" + s.sSession.vLines[iLine].sText + "\"";
        sWhere += ", flash operation " + std::to_string(a.ulLocal + 1) + " of the session";
    } else {
        sWhere = "boot " + std::to_string(a.uBoot + 1);
        if (a.bInFlight) {
            sWhere += " in " + s.vCalls[a.uCall].describe();
        }
        sWhere += ", flash operation " + std::to_string(a.ulLocal + 1) + " of the boot";
    }
    return sWhere + ", " + g_ppcKinds[s.kindOf(s.op(c.ulOp))] + " " + g_ppcModes[c.iMode] +
           (o.iPhase ? ", cut again at flash operation " + std::to_string(o.ulAgain + 1) + " (" +
                           g_ppcKinds[o.iKind] + ") of the start's opening"
                     : "");
}

//-----------------------------------------------------------------------------
// Preparing a workload.
//-----------------------------------------------------------------------------

// The uncut run of vLines from vRegion: every value line it printed must show what the lines
// before it leave, and it must end waiting for a key.
std::string CheckUncut(const Run &sRun, const std::vector<Line> &vLines, Values aValues)
{
    if (sRun.eEnd != End::InputEnded) {
        return std::string("the uncut run ended: ") + EndName(sRun.eEnd) + ", " + sRun.sWhy +
               "; it printed " + Tail(sRun.sOutput);
    }
    std::vector<std::string> vExpected;
    for (const Line &sLine : vLines) {
        if (sLine.eKind == Line::Read) {
            vExpected.push_back(ValueLine(sLine.ucID, aValues[sLine.ucID]));
        } else if (sLine.eKind == Line::Dump) {
            for (uint32_t ulID = 0; ulID < kIDs; ulID++) {
                vExpected.push_back(ValueLine(ulID, aValues[ulID]));
            }
        }
        Apply(aValues, sLine);
    }
    std::vector<std::string> vShown = ValueLines(sRun.sOutput);
    for (size_t i = 0; i < std::max(vShown.size(), vExpected.size()); i++) {
        std::string sShown = i < vShown.size() ? vShown[i] : "nothing";
        std::string sExpected = i < vExpected.size() ? vExpected[i] : "nothing";
        if (sShown != sExpected) {
            return "the uncut run printed \"" + tool::Printable(sShown) + "\" as value line " +
                   std::to_string(i + 1) + ", expected \"" + tool::Printable(sExpected) + "\"";
        }
    }
    if (sRun.sOutput.rfind(kBanner, 0) != 0) {
        return "the uncut run printed no banner: " + Tail(sRun.sOutput.substr(0, 120));
    }
    return "";
}


// The store checks of the uncut run, which every case then builds on: every boot ends waiting for
// input or halted, outside any store call and without one inside another; each starts with the
// same store call; every call returns 0, every read gives the values of the writes and clears
// before it, and every opening is over the same region, which holds every flash operation and
// outside which the flash never changes. Builds the record the cases read: the region, the calls,
// the values before each, and where each flash operation falls. Returns "" or what is wrong.
std::string CheckUncutStore(State &s)
{
    auto fnBoot = [&](size_t uBoot) {
        return s.session() ? std::string("the session") : "boot " + std::to_string(uBoot + 1) + " of the workload";
    };
    // The region, from the first opening.
    const StoreCall *pOpen = nullptr;
    for (const Run &sRun : s.vUncut) {
        for (const StoreCall &sCall : sRun.vCalls) {
            if (!pOpen && sCall.eFn == StoreFn::Init) {
                pOpen = &sCall;
            }
        }
    }
    if (!pOpen) {
        return "the workload never opens the store: the image makes no call of SoftEEPROMInit";
    }
    s.sRegion.ulStart = pOpen->pulArgs[0];
    s.sRegion.ulEnd = pOpen->pulArgs[1];
    s.sRegion.ulPageSize = pOpen->pulArgs[2];
    if (s.sRegion.ulEnd > s.sImage.flashSize()) {
        return "the workload opens the store with " + pOpen->describe() + ", beyond the part's flash of " +
               std::to_string(s.sImage.flashSize()) + " bytes: give the part's with --flash-size";
    }
    std::string sError = inspector::CheckRegion(s.sRegion, s.sImage.flashSize());
    if (!sError.empty()) {
        return "the workload opens the store with " + pOpen->describe() + ": " + sError;
    }
    // The image's link says where its store is: the firmware must open it there.
    if (const std::optional<tSoftEEPROMRegion> &oStore = s.sImage.elf().map().oStore;
        oStore && (oStore->ulStart != s.sRegion.ulStart || oStore->ulEnd != s.sRegion.ulEnd ||
                   oStore->ulPageSize != s.sRegion.ulPageSize)) {
        return "the workload opens the store with " + pOpen->describe() + ", but the image's link script "
               "puts the store's region at " + tool::Hex(oStore->ulStart) + " to " + tool::Hex(oStore->ulEnd) +
               " in pages of " + std::to_string(oStore->ulPageSize) +
               " bytes (_vStoreStart, _vStoreEnd, _vStorePageSize): open it there (inc/image_map.h)";
    }

    // The values at the start, as the host code reads them (none on a blank flash).
    HostRead sAtStart = ReadByHost(s.sRegion, s.vStart);
    if (!sAtStart.bOpens) {
        return "the store's host code does not open the flash the workload starts from: it " + sAtStart.sOpening;
    }
    s.vCalls.clear();
    s.vCallBefore.clear();
    s.vOpAt.clear();
    StoreValues aValues = sAtStart.aValues;
    for (size_t uBoot = 0; uBoot < s.vUncut.size(); uBoot++) {
        const Run &sRun = s.vUncut[uBoot];
        const std::string sBoot = fnBoot(uBoot);
        if (!sRun.sNested.empty()) {
            return sBoot + " called the store inside itself: " + sRun.sNested;
        }
        if (sRun.eEnd != End::InputEnded && sRun.eEnd != End::Halted) {
            return sBoot + " ended: " + EndName(sRun.eEnd) + ", " + sRun.sWhy + "; it printed " + Tail(sRun.sOutput);
        }
        if (sRun.vCalls.empty()) {
            return sBoot + " never called the store";
        }
        if (uBoot == 0) {
            s.sFirstCall = sRun.vCalls[0];
        } else if (sRun.vCalls[0].eFn != s.sFirstCall.eFn || sRun.vCalls[0].pulArgs != s.sFirstCall.pulArgs) {
            return sBoot + " first called " + sRun.vCalls[0].describe() + ", the first boot " +
                   s.sFirstCall.describe() + ": every start must open the store the same way";
        }
        size_t uFirstCall = s.vCalls.size();
        for (const StoreCall &sCall : sRun.vCalls) {
            if (!sCall.bReturned) {
                return sBoot + " ended inside " + sCall.describe() + " (" + EndName(sRun.eEnd) + ", " + sRun.sWhy + ")";
            }
            if (sCall.lResult != 0) {
                return sBoot + ": " + sCall.describe() + " returned " + std::to_string(sCall.lResult);
            }
            if (sCall.eFn == StoreFn::Init && sCall.pulArgs != pOpen->pulArgs) {
                return sBoot + " opened the store with " + sCall.describe() + " after " + pOpen->describe() +
                       ": the sweep takes one region";
            }
            if (sCall.eFn == StoreFn::Read) {
                int32_t lRead = sCall.bFound ? sCall.usValue : -1;
                if (lRead != aValues[sCall.pulArgs[0] & 0xFF]) {
                    return sBoot + ": " + sCall.describe() + " read " + ValueText(lRead) + ", not " +
                           ValueText(aValues[sCall.pulArgs[0] & 0xFF]) + " that the writes and clears before it left";
                }
            }
            s.vCalls.push_back(sCall);
            s.vCallBefore.push_back(aValues);
            ApplyCall(aValues, sCall);
        }
        for (uint64_t ulOp = 0; ulOp < sRun.vOps.size(); ulOp++) {
            const sim::FlashOp &sOp = sRun.vOps[ulOp];
            if (!s.inRegion(sOp.ulAddr)) {
                return sBoot + " made a flash operation outside the store's region, at " + tool::Hex(sOp.ulAddr);
            }
            State::OpAt sAt{uBoot, ulOp, s.vCalls.size(), false};
            for (size_t uCall = uFirstCall; uCall < s.vCalls.size(); uCall++) {
                if (s.vCalls[uCall].uEndOp > ulOp) {
                    sAt.uCall = uCall;
                    sAt.bInFlight = s.vCalls[uCall].uFirstOp <= ulOp;
                    break;
                }
            }
            if (!sAt.bInFlight) {
                // Only the store changes its region: an operation there between its calls is the
                // firmware's own, and no cut of it can be judged by what the calls say.
                return sBoot + " made a flash operation in the store's region outside any store call: " +
                       OpText(sOp) + (sAt.uCall > uFirstCall ? ", after " + s.vCalls[sAt.uCall - 1].describe() +
                                                                     " returned"
                                                               : "");
            }
            if (!sim::TimedForClock(sOp)) {
                return sBoot + ": " + s.vCalls[sAt.uCall].describe() + " started a flash command (" + OpText(sOp) +
                       ") " + Mistimed(sOp);
            }
            s.vOpAt.push_back(sAt);
        }
        // The blocks the boot left changed from the workload's start, outside the region.
        RegionWithBlocks(s, s.vStart, s.vBootStart[uBoot + 1], sBoot.c_str(), sError);
        if (!sError.empty()) {
            return sError;
        }
    }
    s.vCallBefore.push_back(aValues);
    if (s.vOpAt.empty()) {
        return "the workload makes no flash operation: there is nothing to cut";
    }
    return "";
}

// The session's calls of the store as its lines make them, against the record: the recorder
// itself is checked on the application. Returns "" or the first difference.
std::string CheckCallsOfLines(const State &s)
{
    struct Expected {
        StoreFn eFn;
        uint32_t ulID;
        uint32_t ulValue;
        int iLine;
    };
    std::vector<Expected> vExpected;
    for (size_t i = 0; i < s.sSession.vLines.size(); i++) {
        const Line &sLine = s.sSession.vLines[i];
        int iLine = static_cast<int>(i);
        if (sLine.eKind == Line::Write) {
            vExpected.push_back({StoreFn::Write, sLine.ucID, sLine.usValue, iLine});
        } else if (sLine.eKind == Line::Read) {
            vExpected.push_back({StoreFn::Read, sLine.ucID, 0, iLine});
        } else if (sLine.eKind == Line::Clear) {
            vExpected.push_back({StoreFn::Clear, 0, 0, iLine});
        } else {
            for (uint32_t ulID = 0; ulID < kIDs; ulID++) {
                vExpected.push_back({StoreFn::Read, ulID, 0, iLine});
            }
        }
    }
    const std::vector<StoreCall> &vCalls = s.vUncut[0].vCalls;
    if (vCalls.empty() || vCalls[0].eFn != StoreFn::Init || vCalls[0].iLine != kStartUp) {
        return "the session's record does not begin with the opening at start-up";
    }
    for (size_t i = 0; i < std::max(vExpected.size(), vCalls.size() - 1); i++) {
        const StoreCall *pCall = i + 1 < vCalls.size() ? &vCalls[i + 1] : nullptr;
        const Expected *pExpected = i < vExpected.size() ? &vExpected[i] : nullptr;
        bool bSame = pCall && pExpected && pCall->eFn == pExpected->eFn && pCall->iLine == pExpected->iLine &&
                     (pCall->eFn == StoreFn::Clear || (pCall->pulArgs[0] & 0xFF) == pExpected->ulID) &&
                     (pCall->eFn != StoreFn::Write || (pCall->pulArgs[1] & 0xFFFF) == pExpected->ulValue);
        if (!bSame) {
            return "the store's calls recorded in the session are not those of its lines: call " +
                   std::to_string(i + 2) + " is " + (pCall ? pCall->describe() : std::string("missing")) +
                   (pExpected ? ", line \"" + s.sSession.vLines[pExpected->iLine].sText + "\" makes another"
                              : ", after the calls of every line");
        }
    }
    return "";
}

// The values the store's host code reads from a flash, for IDs 0 to 15, or nothing when it does
// not open it or reads an ID above 15.
std::optional<Values> HostValues(const tSoftEEPROMRegion &sRegion, const Flash &vFlash)
{
    HostRead h = ReadByHost(sRegion, vFlash);
    if (!h.bOpens) {
        return std::nullopt;
    }
    Values aValues = NoValues();
    for (uint32_t ulID = 0; ulID < SOFTEEPROM_NUM_IDS; ulID++) {
        if (h.aValues[ulID] >= 0 && ulID >= kIDs) {
            return std::nullopt;
        }
        if (ulID < kIDs) {
            aValues[ulID] = h.aValues[ulID];
        }
    }
    return aValues;
}

// The blocks of vTo that differ from vFrom, a flash of the same size.
State::Blocks ChangedBlocks(const Flash &vFrom, const Flash &vTo)
{
    State::Blocks b;
    for (size_t uAt = 0; uAt < vTo.size(); uAt += FLASH_ERASE_SIZE) {
        auto itFrom = vFrom.begin() + static_cast<std::ptrdiff_t>(uAt);
        auto itTo = vTo.begin() + static_cast<std::ptrdiff_t>(uAt);
        if (!std::equal(itTo, itTo + FLASH_ERASE_SIZE, itFrom)) {
            b.vAddrs.push_back(static_cast<uint32_t>(uAt));
            b.vBytes.insert(b.vBytes.end(), itTo, itTo + FLASH_ERASE_SIZE);
        }
    }
    return b;
}

// With the image, the workload and the flash it starts from in place: the uncut run, its checks
// and the cases. aStart holds the session's values at its start.
std::string Plan(State &s, Values aStart)
{
    s.vBefore.clear();
    if (s.session()) {
        for (const Line &sLine : s.sSession.vLines) {
            s.vBefore.push_back(aStart);
            Apply(aStart, sLine);
        }
        s.vBefore.push_back(aStart);
    }

    s.vUncut.clear();
    s.vBootStart.clear();
    s.vBootLimit.clear();
    s.vFirstOp.clear();
    Flash vFlash = s.vStart;
    uint64_t ulOps = 0;
    for (const std::vector<std::string> &vLines : s.vBoots) {
        s.vBootStart.push_back(ChangedBlocks(s.vStart, vFlash));
        s.vFirstOp.push_back(ulOps);
        const uint64_t ullLimit = UncutLimit(s.oLimit, vLines.size());
        Run sRun = PowerOn(s.sImage, vFlash, vLines, std::nullopt, ullLimit, PowerOnOptions{true, false, false, nullptr});
        if (sRun.eEnd == End::Interrupted) {
            return "stopped";
        }
        if (sRun.eEnd == End::Limit) {
            s.bLimited = true;
            return LimitStopped(s.session() ? std::string("the session")
                                            : "boot " + std::to_string(s.vUncut.size() + 1) + " of the workload",
                                sRun, ullLimit);
        }
        // Every cut run stops sooner than this: twice the whole boot and a start-up more.
        s.vBootLimit.push_back(2 * sRun.ullInstructions + 5'000'000);
        ulOps += sRun.vOps.size();
        vFlash = std::move(sRun.vFlash);
        sRun.vFlash.clear();
        sRun.oAtPrompt.reset();
        sRun.oAfterInit.reset();
        s.vUncut.push_back(std::move(sRun));
    }
    s.vBootStart.push_back(ChangedBlocks(s.vStart, vFlash));
    // A start after a cut may run as long as the longest uncut boot with its margin.
    s.ullCheckLimit = std::max(s.session() ? kCheckLimit : kBootLimit, s.oLimit.value_or(0));
    for (uint64_t ullBootLimit : s.vBootLimit) {
        s.ullCheckLimit = std::max(s.ullCheckLimit, ullBootLimit);
    }

    std::string sError;
    if (s.session() && s.consoleChecks()) {
        sError = CheckUncut(s.vUncut[0], s.sSession.vLines, s.vBefore[0]);
        if (!sError.empty()) {
            return "the session: " + sError;
        }
    }
    sError = CheckUncutStore(s);
    if (!sError.empty()) {
        return sError;
    }
    if (s.session() && s.consoleChecks()) {
        sError = CheckCallsOfLines(s);
        if (!sError.empty()) {
            return sError;
        }
    }

    // Entries are many and alike: each mode once. Headers, markers and erases are few and each
    // matters: each tear mode with several seeds.
    s.vCases.clear();
    for (uint64_t ulOp = 0; ulOp < s.vOpAt.size(); ulOp++) {
        bool bRare = s.kindOf(s.op(ulOp)) != kEntry;
        int iTries = kModes + (bRare ? (kModes - 1) * (s.sSession.iSeedsPerRareCut - 1) : 0);
        for (int iTry = 0; iTry < iTries; iTry++) {
            int iMode = iTry < kModes ? iTry : 1 + (iTry - kModes) % (kModes - 1);
            s.vCases.push_back({ulOp, iTry, iMode, Mix(s.sSession.ullSeed ^ (ulOp << 24) ^ uint64_t(iTry))});
        }
    }
    return "";
}

// A workload that is not the application's session: every rare cut torn with four seeds, as in
// the short session.
Session OwnSession(const Workload &sWork)
{
    Session s;
    s.sName = sWork.eKind == Workload::Boots ? "boots" : "input";
    s.ullSeed = 0x5E55300;
    s.iSeedsPerRareCut = 4;
    return s;
}

// Types the lines that prepare the flash on a blank one, then plans the workload.
std::string Prepare(State &s, const Workload &sWork)
{
    s.sWork = sWork;
    s.vStart = s.sImage.blankFlash();
    s.vBoots.clear();
    Values aStart = NoValues();
    if (sWork.eKind != Workload::Session) {
        if (!sWork.vFlash.empty()) {
            if (sWork.vFlash.size() != s.vStart.size()) {
                return "the flash to start from holds " + std::to_string(sWork.vFlash.size()) +
                       " bytes, not the image's flash of " + std::to_string(s.vStart.size());
            }
            // The image's own bytes over it, as tolvane-emu loads them.
            s.vStart = sWork.vFlash;
            for (const emu::Segment &sSegment : s.sImage.elf().segments()) {
                std::copy(sSegment.vBytes.begin(), sSegment.vBytes.end(), s.vStart.begin() + sSegment.ulLoadAddr);
            }
        }
        s.sSession = OwnSession(sWork);
        if (sWork.eKind == Workload::Boots) {
            s.vBoots.assign(sWork.ulBoots, {});
        } else if (sWork.bBootPerLine) {
            for (const std::string &sLine : sWork.vInput) {
                s.vBoots.push_back({sLine});
            }
        } else {
            s.vBoots.assign(sWork.ulBoots, sWork.vInput);
        }
        if (s.vBoots.empty()) {
            return "the workload has no boot: the input has no line";
        }
        return Plan(s, aStart);
    }

    s.sSession = sWork.bLong ? LongSession() : ShortSession();
    if (!s.sSession.vPrepare.empty()) {
        uint64_t ullLimit = UncutLimit(s.oLimit, s.sSession.vPrepare.size());
        Run sPrepared = PowerOn(s.sImage, s.vStart, Texts(s.sSession.vPrepare), std::nullopt, ullLimit,
                                PowerOnOptions{false, false, false, nullptr});
        if (sPrepared.eEnd == End::Interrupted) {
            return "stopped";
        }
        if (sPrepared.eEnd == End::Limit) {
            s.bLimited = true;
            return LimitStopped("the boot that prepares the flash", sPrepared, ullLimit);
        }
        std::string sError = CheckUncut(sPrepared, s.sSession.vPrepare, NoValues());
        if (!sError.empty()) {
            return "preparing the flash: " + sError;
        }
        s.vStart = sPrepared.vFlash;
        for (const Line &sLine : s.sSession.vPrepare) {
            Apply(aStart, sLine);
        }
    }
    s.vBoots.push_back(Texts(s.sSession.vLines));
    std::string sError = Plan(s, aStart);
    // A saved case's replay takes the values at the start from the host code.
    if (sError.empty() && HostValues(s.sRegion, s.vStart) != aStart) {
        sError = "preparing the flash: the store's host code does not read what the lines wrote";
    }
    return sError;
}

// Where bad cases go without --out: a folder beside the image, named after it
// (build/arm-release/tolvane.elf: build/arm-release/tolvane-sweep-bad).
std::string DefaultOutDir(const std::string &sImagePath)
{
    std::filesystem::path sFile(sImagePath);
    return (sFile.parent_path() / (sFile.stem().string() + "-sweep-bad")).string();
}

std::string ImageName(const std::string &sPath)
{
    std::filesystem::path sFile(sPath);
    std::string sDir = sFile.parent_path().filename().string();
    return sDir.empty() ? sFile.filename().string() : sDir;
}

} // namespace

//-----------------------------------------------------------------------------
// The sweep.
//-----------------------------------------------------------------------------
Sweep::Sweep() : m_pState(std::make_unique<State>()) {}
Sweep::~Sweep() = default;

namespace {

// Why the sweep cannot follow the store's calls in the loaded sImage, or "".
std::string UnsweepableImage(const Image &sImage)
{
    if (sImage.elf().symbols().empty()) {
        return sImage.path() + " has no symbols (a stripped image): the sweep finds the store's calls "
               "by their names; sweep the ELF file the build made, before any strip";
    }
    if (!sImage.storeEntry(StoreFn::Init)) {
        return sImage.path() + " has no function SoftEEPROMInit among its symbols: it never opens the "
               "store, or opens it under another name, and the sweep cannot follow the store's calls";
    }
    return "";
}

} // namespace

std::string Sweep::load(const std::string &sImagePath, uint32_t ulFlashSize, uint32_t ulCodeSize)
{
    m_pState->oConsole.reset();
    std::string sError = m_pState->sImage.load(sImagePath, ulFlashSize, ulCodeSize);
    return sError.empty() ? UnsweepableImage(m_pState->sImage) : sError;
}

uint32_t Sweep::flashSize() const { return m_pState->sImage.flashSize(); }

std::string Sweep::otherFlash() const { return m_pState->sImage.elf().otherFlash(); }

bool Sweep::hasConsole()
{
    State &s = *m_pState;
    if (!s.oConsole) {
        Run sRun = PowerOn(s.sImage, s.sImage.blankFlash(), {}, std::nullopt, UncutLimit(s.oLimit, 0),
                           PowerOnOptions{false, false, false, nullptr});
        s.oConsole = sRun.sOutput.rfind(kBanner, 0) == 0;
    }
    return *s.oConsole;
}

std::string Sweep::prepare(const Workload &sWork, std::optional<Checks> oChecks)
{
    State &s = *m_pState;
    // A firmware links the store's calls it makes, and the link leaves out the others: only the
    // opening, which says where the store is, must be there.
    if (!s.sImage.storeEntry(StoreFn::Init)) {
        return s.sImage.path() + " has no function SoftEEPROMInit: it never opens the store";
    }
    bool bSession = sWork.eKind == Workload::Session;
    if (bSession && !hasConsole()) {
        return s.sImage.path() + " prints no console banner when it starts: the sweep's own session types "
               "the application's console lines; sweep this firmware with --boots N or --input FILE";
    }
    if (!bSession && oChecks && oChecks != Checks::Store) {
        return "the console checks run on the sweep's own session only; with --boots or --input, the "
               "checks are --checks store";
    }
    s.eChecks = oChecks.value_or(bSession ? Checks::All : Checks::Store);
    s.bLimited = false;
    return Prepare(s, sWork);
}

Checks Sweep::checks() const { return m_pState->eChecks; }

void Sweep::limit(uint64_t ullInstructions)
{
    m_pState->oLimit = ullInstructions;
    m_pState->oConsole.reset();
}

bool Sweep::limitStopped() const { return m_pState->bLimited; }

size_t Sweep::cases() const { return m_pState->vCases.size(); }

unsigned Sweep::Processors() { return jobs::Cores(); }

uint64_t Sweep::WorkerBytes(uint32_t ulFlashSize) { return uint64_t(ulFlashSize) + (32u << 20); }

std::string Sweep::describe() const
{
    const State &s = *m_pState;
    std::ostringstream o;
    o << "image " << s.sImage.path() << ", ";
    if (s.session()) {
        size_t uWrites = 0, uClears = 0, uReads = 0, uDumps = 0;
        for (const Line &sLine : s.sSession.vLines) {
            uWrites += sLine.eKind == Line::Write;
            uClears += sLine.eKind == Line::Clear;
            uReads += sLine.eKind == Line::Read;
            uDumps += sLine.eKind == Line::Dump;
        }
        o << s.sSession.sName << " session (seed 0x" << std::hex << s.sSession.ullSeed << std::dec
          << "): " << s.sSession.vLines.size() << " lines (" << uWrites << " writes, " << uClears
          << " clears, " << uReads << " reads, " << uDumps << " dumps)";
        if (!s.sSession.vPrepare.empty()) {
            o << " after " << s.sSession.vPrepare.size() << " writes that prepare the flash";
        } else {
            o << " from a blank flash";
        }
    } else {
        size_t uLines = 0;
        for (const auto &vLines : s.vBoots) {
            uLines += vLines.size();
        }
        o << s.vBoots.size() << (s.vBoots.size() == 1 ? " boot" : " boots");
        if (uLines) {
            o << " typing " << uLines << (uLines == 1 ? " line" : " lines");
        } else {
            o << " without input";
        }
        o << (s.sWork.vFlash.empty() ? " from a blank flash" : " from the flash given");
    }
    size_t uWrites = 0, uClears = 0;
    for (const StoreCall &sCall : s.vCalls) {
        uWrites += sCall.eFn == StoreFn::Write;
        uClears += sCall.eFn == StoreFn::Clear;
    }
    auto fnCount = [](size_t u, const char *pcWhat) { return std::to_string(u) + " " + pcWhat + (u == 1 ? "" : "s"); };
    o << "; " << fnCount(s.vCalls.size(), "store call") << " (" << fnCount(uWrites, "write") << ", "
      << fnCount(uClears, "clear") << ") over "
      << tool::Hex(s.sRegion.ulStart) << " to " << tool::Hex(s.sRegion.ulEnd) << " in pages of "
      << s.sRegion.ulPageSize << " bytes; " << s.vOpAt.size() << " flash operations uncut, " << s.vCases.size()
      << " cases; "
      << (s.eChecks == Checks::All ? "store and console checks" : s.consoleChecks() ? "console checks" : "store checks")
      << "\n";
    return o.str();
}
Totals Sweep::run(unsigned uJobs, size_t uFirst, size_t uCount, const std::string &sOutDir,
                  jobs::Progress *pProgress) const
{
    const State &s = *m_pState;
    Totals sTotals;
    uCount = std::min(uCount, s.vCases.size() - std::min(uFirst, s.vCases.size()));
    if (pProgress) {
        pProgress->start(uCount);
    }
    // Each worker resumes its cases from a paused run of its own (forked from it when it first
    // needs one), or replays them from reset. A paused run costs a replay up to its first cut and
    // a fork for each: it pays only in a boot long enough, with cases enough that each worker
    // takes several of them (the workers take the cases in turn).
    std::vector<size_t> vBootCases(s.vUncut.size());
    for (size_t i = uFirst; i < uFirst + uCount; i++) {
        vBootCases[s.vOpAt[s.vCases[i].ulOp].uBoot]++;
    }
    std::vector<bool> vResumeBoot(s.vUncut.size());
    for (size_t b = 0; b < vResumeBoot.size(); b++) {
        vResumeBoot[b] = s.bResume && s.vUncut[b].ullInstructions >= kResumeFrom && vBootCases[b] >= 2 * uJobs;
    }
    Resumer sResumer;
    sTotals.bComplete = jobs::Run(
        uJobs, uCount,
        [&](size_t uItem) {
            const Case &c = s.vCases[uFirst + uItem];
            return Encode(RunCase(s, c, vResumeBoot[s.vOpAt[c.ulOp].uBoot] ? &sResumer : nullptr));
        },
        [&](size_t uItem, const std::string &sResult) {
            const Case &c = s.vCases[uFirst + uItem];
            sTotals.uCases++;
            for (const Outcome &o : Decode(sResult)) {
                Cell &sCell = sTotals.sTable[o.iPhase][o.iKind][c.iMode];
                sCell.ulTried++;
                sTotals.ulCuts++;
                if (o.sError.empty()) {
                    continue;
                }
                sCell.ulBad++;
                sTotals.ulBad++;
                std::string sReplay;
                if (!sOutDir.empty()) {
                    bool bSaved;
                    std::string sFile = SaveCase(sOutDir, s, c, o, bSaved);
                    if (!bSaved && sTotals.sNotSaved.empty()) {
                        sTotals.sNotSaved = sFile;
                    }
                    sReplay = (bSaved ? "\n    replay: tolvane-cut-sweep --replay " : "\n    not saved: ") + sFile;
                }
                sTotals.vBad.push_back(DescribeCase(s, c, o) + ": " + o.sError + sReplay);
            }
            if (pProgress) {
                pProgress->update(sTotals.uCases, sTotals.ulCuts, sTotals.ulBad);
            }
        });
    return sTotals;
}

void Sweep::resume(bool bResume) { m_pState->bResume = bResume; }

std::vector<Sweep::FirstCut> Sweep::firstCuts(const std::vector<size_t> &vCases, bool bResume) const
{
    const State &s = *m_pState;
    Resumer sResumer;
    std::vector<FirstCut> v;
    for (size_t uCase : vCases) {
        const Case &c = s.vCases.at(uCase);
        Blocks vCut;
        FirstCut sFirst;
        Run sCut = CutWorkload(s, c, vCut, bResume ? &sResumer : nullptr, &sFirst.bResumed);
        sFirst.vFlash = WholeFlash(s, vCut);
        sFirst.sVerdict = sCut.eEnd == End::PowerCut ? CheckStart(s, c, vCut, nullptr) : NotCut(sCut);
        v.push_back(std::move(sFirst));
    }
    return v;
}

std::string Sweep::FormatTable(const Table &sTable, const std::string &sImageName)
{
    std::string sOut;
    char pcCell[64];
    size_t uImage = std::max<size_t>(5, sImageName.size());
    for (int iPhase = 0; iPhase < kPhases; iPhase++) {
        sOut += iPhase == 0 ? "\nCut in the workload (cuts tried / bad cases):\n"
                            : "\nCut again in the start after that cut:\n";
        snprintf(pcCell, sizeof pcCell, "| %-15s | %-*s |", "operation cut", int(uImage), "image");
        sOut += pcCell;
        for (int iMode = 0; iMode < kModes; iMode++) {
            snprintf(pcCell, sizeof pcCell, " %-15s |", g_ppcModes[iMode]);
            sOut += pcCell;
        }
        sOut += "\n|-----------------|" + std::string(uImage + 2, '-') + "|";
        for (int iMode = 0; iMode < kModes; iMode++) {
            sOut += "-----------------|";
        }
        sOut += "\n";
        for (int iKind = 0; iKind < kKinds; iKind++) {
            snprintf(pcCell, sizeof pcCell, "| %-15s | %-*s |", g_ppcKinds[iKind], int(uImage),
                     sImageName.c_str());
            sOut += pcCell;
            for (int iMode = 0; iMode < kModes; iMode++) {
                const Cell &sCell = sTable[iPhase][iKind][iMode];
                char pcCount[40];
                snprintf(pcCount, sizeof pcCount, "%llu / %llu", (unsigned long long)sCell.ulTried,
                         (unsigned long long)sCell.ulBad);
                snprintf(pcCell, sizeof pcCell, " %-15s |", sCell.ulTried ? pcCount : "-");
                sOut += pcCell;
            }
            sOut += "\n";
        }
    }
    return sOut;
}

//-----------------------------------------------------------------------------
// Replay: one saved case, step by step.
//-----------------------------------------------------------------------------
namespace {

std::string Opening(const std::vector<sim::FlashOp> &vOps)
{
    std::string s;
    for (const sim::FlashOp &sOp : vOps) {
        char pcOp[64];
        if (sOp.eKind == sim::FlashOp::Erase) {
            snprintf(pcOp, sizeof pcOp, " erase 0x%04X;", sOp.ulAddr);
        } else {
            snprintf(pcOp, sizeof pcOp, " program 0x%04X = 0x%08X;", sOp.ulAddr, sOp.ulValue);
        }
        s += pcOp;
    }
    return s.empty() ? " none" : s;
}

// The store's calls of a run with their results, the first 40.
std::string Calls(const std::vector<StoreCall> &vCalls)
{
    std::string s;
    for (const StoreCall &sCall : vCalls) {
        if (&sCall - vCalls.data() == 40) {
            return s + " and " + std::to_string(vCalls.size() - 40) + " more";
        }
        s += " " + sCall.describe();
        if (!sCall.bReturned) {
            s += " never returned;";
        } else if (sCall.eFn == StoreFn::Read && sCall.lResult == 0) {
            s += " = " + ValueText(sCall.bFound ? sCall.usValue : -1) + ";";
        } else {
            s += " returned " + std::to_string(sCall.lResult) + ";";
        }
    }
    return s.empty() ? " none" : s;
}

// Every ID with a value, as "ID 3 = 0x1234, ID 7 = 0x0001", or "no value".
std::string Describe(const StoreValues &aValues)
{
    std::string s;
    for (uint32_t ulID = 0; ulID < SOFTEEPROM_NUM_IDS; ulID++) {
        if (aValues[ulID] >= 0) {
            s += (s.empty() ? "" : ", ") + ("ID " + std::to_string(ulID) + " = " + ValueText(aValues[ulID]));
        }
    }
    return s.empty() ? "no value" : s;
}

// The whole flash as tolvane-emu and tolvane-flash take it, written beside sPath and renamed
// into place, never through a link nor onto one of vInputs. Returns "" or what failed.
std::string WriteFlashFile(const std::string &sPath, const Flash &vFlash, const std::vector<tool::InputFile> &vInputs)
{
    return tool::ReplaceFiles({{sPath, std::string(vFlash.begin(), vFlash.end())}}, vInputs);
}
// Reads a whole input of the replay, a regular file of at most ullMax bytes, without waiting on
// it. Returns "" or what is wrong.
std::string ReadInput(const std::string &sPath, const char *pcWhat, uint64_t ullMax, std::string &sData,
                      std::vector<tool::InputFile> &vInputs)
{
    tool::OpenFile sFile = tool::OpenRegularFile(sPath, O_RDONLY, pcWhat);
    if (!sFile.sError.empty()) {
        return sFile.sError;
    }
    vInputs.push_back({std::string("the ") + pcWhat + " " + sPath, sFile.sStat});
    std::string sError;
    if (static_cast<uint64_t>(sFile.sStat.st_size) > ullMax) {
        sError = sPath + ": " + std::to_string(sFile.sStat.st_size) + " bytes, more than a " + pcWhat +
                 " holds";
    } else {
        sData.resize(static_cast<size_t>(sFile.sStat.st_size));
        if (!tool::ReadAt(sFile.iFd, sData.data(), sData.size(), 0)) {
            sError = sPath + ": cannot read the " + pcWhat + ": " + strerror(errno);
        }
    }
    close(sFile.iFd);
    return sError;
}

struct SavedCase {
    std::string sImagePath;
    uint32_t ulFlashSize = BOARD_FLASH_SIZE;
    bool bFlashSize = false;    // the case names it; else the image's
    uint32_t ulCodeSize = 0;    // as given to the sweep (0: it was not)
    tSoftEEPROMRegion sRegion = inspector::kAppRegion;  // where the .bin goes unless given
    Checks eChecks = Checks::All;
    Case c{0, 0, 0, 0};
    std::optional<uint64_t> oAgain;
    uint64_t ullAgainSeed = 0;
    std::vector<Line> vLines;  // the session's
    std::string sSession;
    std::vector<std::vector<std::string>> vBoots;  // any other workload's
    std::optional<uint64_t> oLimit;                // each uncut boot's instruction limit, if given
    uint64_t ullInputBytes = 0;                    // the input lines' bytes, each with its line end
};

// A case file as SaveCase writes it, checked line by line: each key once (line, boot and input
// as often as there are lines and boots), numbers as tool::ParseNumber reads them. Returns "" or
// what is wrong, naming the line.
// Takes the line "sKey sValue" of a case file (bValue: the line has a value, even an empty one)
// into sCase, a code size into sCodeSize until the flash size is known. Returns "" or what is
// wrong with the line.
std::string TakeCaseLine(const std::string &sKey, const std::string &sValue, bool bValue, SavedCase &sCase,
                         std::string &sCodeSize)
{
    uint64_t ullNumber = 0;
    bool bNumber = tool::ParseNumber(sValue, ullNumber);
    if (sKey == "image") {
        if (sValue.empty()) {
            return "image needs a file";
        }
        sCase.sImagePath = sValue;
    } else if (sKey == "flash-size") {
        std::string sError = runner::ParseFlashSize(sValue, sCase.ulFlashSize);
        if (!sError.empty()) {
            return "not a flash size: " + sError;
        }
        sCase.bFlashSize = true;
    } else if (sKey == "code-size") {
        sCodeSize = sValue;  // read once the flash size is known
    } else if (sKey == "region") {
        std::istringstream sWords(sValue);
        std::string sStart, sEnd, sMore;
        uint64_t ullStart = 0, ullEnd = 0;
        sWords >> sStart >> sEnd >> sMore;
        if (!sMore.empty() || !tool::ParseNumber(sStart, ullStart) || !tool::ParseNumber(sEnd, ullEnd) ||
            ullStart >= ullEnd || ullEnd > UINT32_MAX) {
            return "region takes its start and its end";
        }
        sCase.sRegion.ulStart = static_cast<uint32_t>(ullStart);
        sCase.sRegion.ulEnd = static_cast<uint32_t>(ullEnd);
    } else if (sKey == "limit") {
        if (!bNumber || ullNumber < 1 || ullNumber > kMaxLimit) {
            return "limit takes a number of instructions from 1 to " + std::to_string(kMaxLimit);
        }
        sCase.oLimit = ullNumber;
    } else if (sKey == "checks") {
        if (sValue != "store" && sValue != "all") {
            return "the checks are store or all";
        }
        sCase.eChecks = sValue == "store" ? Checks::Store : Checks::All;
    } else if (sKey == "session") {
        if (sValue != "short" && sValue != "long") {
            return "not a session of the sweep (short or long)";
        }
        sCase.sSession = sValue;
    } else if (sKey == "cut" || sKey == "seed" || sKey == "again" || sKey == "again-seed") {
        if (!bNumber) {
            return sKey + " takes one number";
        }
        if (sKey == "cut") {
            sCase.c.ulOp = ullNumber;
        } else if (sKey == "seed") {
            sCase.c.ullSeed = ullNumber;
        } else if (sKey == "again") {
            sCase.oAgain = ullNumber;
        } else {
            sCase.ullAgainSeed = ullNumber;
        }
    } else if (sKey == "mode") {
        const char *const *ppcEnd = g_ppcModeKeys + kModes;
        const char *const *ppcMode = std::find(g_ppcModeKeys, ppcEnd, sValue);
        if (ppcMode == ppcEnd) {
            return "not a mode: clean, random, nearly, first or second";
        }
        sCase.c.iMode = static_cast<int>(ppcMode - g_ppcModeKeys);
    } else if (sKey == "line") {
        std::optional<Line> oLine = ParseLine(sValue);
        if (!oLine) {
            return "not a console line of the sweep (w ID VALUE, r ID, d or c; IDs 0 to 15)";
        }
        if (sCase.vLines.size() == kMaxBoots) {
            return "more than " + std::to_string(kMaxBoots) + " console lines, more than a session of the sweep holds";
        }
        sCase.vLines.push_back(*oLine);
    } else if (sKey == "boot") {
        if (bValue) {
            return "boot takes no value";
        }
        if (sCase.vBoots.size() == kMaxBoots) {
            return "more than " + std::to_string(kMaxBoots) + " boots, the most --boots takes";
        }
        sCase.vBoots.emplace_back();
    } else if (sKey == "input") {
        std::optional<std::string> oInput = TextToInput(sValue);
        if (sCase.vBoots.empty()) {
            return "an input line before the first boot";
        }
        if (!oInput) {
            return "not an input line: printable characters, each backslash doubled and any other byte "
                         "as a backslash, x and two hexadecimal digits";
        }
        sCase.ullInputBytes += oInput->size() + 1;
        if (sCase.ullInputBytes > kMaxInputBytes) {
            return "the input lines hold more than " + std::to_string(kMaxInputBytes) +
                   " bytes, the most an --input file holds";
        }
        sCase.vBoots.back().push_back(*oInput);
    } else {
        return "no such key";
    }
    return "";
}

std::string ParseCase(const std::string &sText, SavedCase &sCase)
{
    std::map<std::string, size_t> mSeen;
    std::string sCodeSize;
    std::istringstream sLines(sText);
    std::string sLine;
    for (size_t uLine = 1; std::getline(sLines, sLine); uLine++) {
        if (sLine.empty()) {
            continue;
        }
        size_t uSpace = sLine.find(' ');
        std::string sKey = sLine.substr(0, uSpace);
        std::string sValue = uSpace == std::string::npos ? "" : sLine.substr(uSpace + 1);
        std::string sAt = "line " + std::to_string(uLine) + " (" + sLine + "): ";
        bool bRepeated = sKey == "line" || sKey == "boot" || sKey == "input";
        if (!bRepeated && !mSeen.emplace(sKey, uLine).second) {
            return sAt + sKey + " is given again (first on line " + std::to_string(mSeen[sKey]) + ")";
        }
        mSeen.emplace(sKey, uLine);
        std::string sError = TakeCaseLine(sKey, sValue, uSpace != std::string::npos, sCase, sCodeSize);
        if (!sError.empty()) {
            return sAt + sError;
        }
    }
    for (const char *pcKey : {"image", "cut", "mode", "seed"}) {
        if (!mSeen.count(pcKey)) {
            return std::string("no ") + pcKey + " line";
        }
    }
    if (mSeen.count("code-size")) {
        std::string sError = emu::ParseCodeSize(sCodeSize, sCase.ulFlashSize, sCase.ulCodeSize);
        if (!sError.empty()) {
            return "line " + std::to_string(mSeen["code-size"]) + " (code-size " + sCodeSize +
                   "): not a code size: " + sError;
        }
    }
    if (mSeen.count("again") != mSeen.count("again-seed")) {
        return mSeen.count("again") ? "again without again-seed" : "again-seed without again";
    }
    if (sCase.vLines.empty() && sCase.vBoots.empty()) {
        return "no console line and no boot";
    }
    if (!sCase.vLines.empty() && !sCase.vBoots.empty()) {
        return "console lines (line) and boots (boot): a case holds the one or the other";
    }
    if (!sCase.vBoots.empty() && mSeen.count("session")) {
        return "a session without its console lines";
    }
    return "";
}

// The state of a replay of the case file sPath: the case, the image (sImageOverride, if given, or
// the case's), the region image sBin beside the case and the workload planned on it, with the
// files read in vInputs and the base of the case's file names in sBase. Returns the exit status
// of a refusal, said on standard error or output, or nothing.
std::optional<int> ReplayState(const std::string &sPath, const std::string &sImageOverride, SavedCase &sCase,
                               State &s, std::vector<tool::InputFile> &vInputs, std::string &sBase,
                               std::string &sBin)
{
    std::string sText;
    std::string sError = ReadInput(sPath, "case file", kMaxCaseBytes, sText, vInputs);
    if (sError.empty()) {
        sError = ParseCase(sText, sCase);
        if (!sError.empty()) {
            sError = sPath + ": " + sError;
        }
    }
    if (!sError.empty()) {
        // The case file's bytes shown escaped: nothing of it reaches a terminal as it is.
        fprintf(stderr, "%s\n", tool::Printable(sError).c_str());
        return 2;
    }
    const Case &c = sCase.c;
    std::string sImagePath = sCase.sImagePath;
    s.eChecks = sCase.eChecks;
    s.oLimit = sCase.oLimit;
    if (sCase.vBoots.empty()) {
        s.sWork.eKind = Workload::Session;
        s.sSession.sName = sCase.sSession;
        s.sSession.vLines = sCase.vLines;
        s.vBoots.push_back(Texts(sCase.vLines));
    } else {
        s.sWork.eKind = Workload::Input;
        s.sSession = OwnSession(s.sWork);
        s.vBoots = sCase.vBoots;
    }
    if (!sImageOverride.empty()) {
        sImagePath = sImageOverride;
    }
    sError = s.sImage.load(sImagePath, sCase.bFlashSize ? sCase.ulFlashSize : 0, sCase.ulCodeSize);
    if (sError.empty()) {
        sError = UnsweepableImage(s.sImage);
    }
    if (sError.empty() && sCase.sRegion.ulEnd > s.sImage.flashSize()) {
        sError = sPath + ": the region ends beyond a flash of " + std::to_string(s.sImage.flashSize()) + " bytes";
    }
    if (!sError.empty()) {
        fprintf(stderr, "%s\n", tool::Printable(sError).c_str());
        return 2;
    }
    vInputs.push_back({"the image " + sImagePath, s.sImage.elf().fileStat()});
    sBase = sPath.size() > 5 && sPath.compare(sPath.size() - 5, 5, ".case") == 0 ? sPath.substr(0, sPath.size() - 5)
                                                                                : sPath;
    const uint32_t ulRegionBytes = sCase.sRegion.ulEnd - sCase.sRegion.ulStart;
    sBin = sBase + ".bin";
    std::string sRegion;
    sError = ReadInput(sBin, "region image", ulRegionBytes, sRegion, vInputs);
    if (sError.empty() && sRegion.size() != ulRegionBytes) {
        sError = sBin + ": " + std::to_string(sRegion.size()) + " bytes, not a region image of " +
                 std::to_string(ulRegionBytes);
    }
    if (!sError.empty()) {
        fprintf(stderr, "%s\n", sError.c_str());
        return 2;
    }
    s.vStart = s.sImage.blankFlash();
    std::copy(sRegion.begin(), sRegion.end(), s.vStart.begin() + sCase.sRegion.ulStart);

    Values aStart = NoValues();
    if (s.session()) {
        std::optional<Values> oStart = HostValues(sCase.sRegion, s.vStart);
        if (!oStart) {
            fprintf(stderr, "%s: the store's host code does not open it, or reads IDs above 15\n", sBin.c_str());
            return 2;
        }
        aStart = *oStart;
    }
    sError = Plan(s, aStart);
    if (!sError.empty() && s.bLimited) {
        fprintf(stderr, "%s\n", sError.c_str());
        return 4;
    }
    if (!sError.empty()) {
        printf("BAD: %s\n", sError.c_str());
        return 1;
    }
    if (s.sRegion.ulStart != sCase.sRegion.ulStart || s.sRegion.ulEnd != sCase.sRegion.ulEnd) {
        fprintf(stderr, "the workload opens the store over %s to %s, the case file names %s to %s\n",
                tool::Hex(s.sRegion.ulStart).c_str(), tool::Hex(s.sRegion.ulEnd).c_str(),
                tool::Hex(sCase.sRegion.ulStart).c_str(), tool::Hex(sCase.sRegion.ulEnd).c_str());
        return 2;
    }
    if (c.ulOp >= s.vOpAt.size()) {
        fprintf(stderr, "the %s makes %zu flash operations uncut, none at %llu\n",
                s.session() ? "session" : "workload", s.vOpAt.size(), (unsigned long long)c.ulOp);
        return 2;
    }
    return std::nullopt;
}

// Says what the replay is about to cut: the case, and what the line and the store call in
// flight make uncut.
void PrintReplayCase(State &s, const Case &c, const Outcome &o, const std::string &sBin)
{
    const State::OpAt &sAt = s.vOpAt[c.ulOp];
    printf("%s: %zu %s from the region in %s; the %s makes %zu flash operations\n", s.sImage.path().c_str(),
           s.session() ? s.sSession.vLines.size() : s.vBoots.size(), s.session() ? "lines" : "boots", sBin.c_str(),
           s.session() ? "session" : "workload", s.vOpAt.size());
    printf("case: %s, seed %llu; %s checks\n", DescribeCase(s, c, o).c_str(), (unsigned long long)c.ullSeed,
           s.consoleChecks() ? "store and console" : "store");
    if (s.session()) {
        printf("the line in flight makes:%s\n", [&] {
            std::vector<sim::FlashOp> v;
            for (size_t i = 0; i < s.vUncut[0].vOps.size(); i++) {
                if (s.vUncut[0].vOpLines[i] == s.lineOf(c.ulOp)) {
                    v.push_back(s.vUncut[0].vOps[i]);
                }
            }
            return Opening(v);
        }().c_str());
    }
    if (sAt.bInFlight) {
        const StoreCall &sCall = s.vCalls[sAt.uCall];
        const std::vector<sim::FlashOp> &vOps = s.vUncut[sAt.uBoot].vOps;
        printf("the store call in flight, %s, makes:%s\n", sCall.describe().c_str(),
               Opening(std::vector<sim::FlashOp>(vOps.begin() + static_cast<std::ptrdiff_t>(sCall.uFirstOp),
                                                 vOps.begin() + static_cast<std::ptrdiff_t>(sCall.uEndOp)))
                   .c_str());
    } else {
        printf("no store call is in flight\n");
    }
}

int Replay(const std::string &sPath, const std::string &sImageOverride)
{
    SavedCase sCase;
    State s;
    std::vector<tool::InputFile> vInputs;
    std::string sBase, sBin;
    if (std::optional<int> oStatus = ReplayState(sPath, sImageOverride, sCase, s, vInputs, sBase, sBin)) {
        return *oStatus;
    }
    const Case &c = sCase.c;
    const std::optional<uint64_t> &oAgain = sCase.oAgain;
    uint64_t ullAgainSeed = sCase.ullAgainSeed;
    Outcome o;
    o.iPhase = oAgain ? 1 : 0;
    o.ulAgain = oAgain.value_or(0);
    const State::OpAt &sAt = s.vOpAt[c.ulOp];
    PrintReplayCase(s, c, o, sBin);

    Blocks vCut;
    Run sCut = CutWorkload(s, c, vCut);
    printf("\n1. %s, cut: %s%s\n   it printed last: %s\n",
           s.session() ? "the session" : ("boot " + std::to_string(sAt.uBoot + 1)).c_str(), EndName(sCut.eEnd),
           sCut.sWhy.empty() ? "" : (" (" + sCut.sWhy + ")").c_str(), Tail(sCut.sOutput).c_str());
    if (sCut.eEnd != End::PowerCut) {
        printf("BAD: %s\n", NotCut(sCut).c_str());
        return 1;
    }
    const Flash vCutFlash = WholeFlash(s, vCut);
    std::string sError = WriteFlashFile(sBase + ".after-cut.flash", vCutFlash, vInputs);
    if (!sError.empty()) {
        fflush(stdout);
        fprintf(stderr, "%s\n", sError.c_str());
        return 3;
    }
    printf("   the flash it left (%s.after-cut.flash), as the store's host code reads it:\n%s",
           sBase.c_str(), inspector::FormatText(inspector::Inspect(vCutFlash, s.sRegion)).c_str());

    Blocks vCheckFrom = vCut;
    if (oAgain) {
        // The start's opening begins where its uncut run says.
        std::vector<sim::FlashOp> vOpening;
        size_t uOpeningAt = 0;
        CheckStart(s, c, vCut, &vOpening, &uOpeningAt);
        Run sAgain = CutStart(vCut, s, c, uOpeningAt + *oAgain, ullAgainSeed, vCheckFrom);
        printf("\n2. the start after it, cut at flash operation %llu of its opening: %s%s\n   it made:%s\n",
               (unsigned long long)*oAgain + 1, EndName(sAgain.eEnd),
               sAgain.sWhy.empty() ? "" : (" (" + sAgain.sWhy + ")").c_str(), Opening(sAgain.vOps).c_str());
        if (sAgain.eEnd != End::PowerCut) {
            printf("BAD: %s\n", NotCut(sAgain).c_str());
            return 1;
        }
        sError = WriteFlashFile(sBase + ".after-again.flash", WholeFlash(s, vCheckFrom), vInputs);
        if (!sError.empty()) {
            fflush(stdout);
            fprintf(stderr, "%s\n", sError.c_str());
            return 3;
        }
        printf("   the flash it left: %s.after-again.flash\n", sBase.c_str());
    }
    Run sCheck;
    std::vector<sim::FlashOp> vOpening;
    sError = CheckStart(s, c, vCheckFrom, &vOpening, nullptr, &sCheck);
    printf("\n%d. the start that is checked: %s; its opening made:%s\n   its store calls:%s\n   it printed:\n%s\n",
           oAgain ? 3 : 2, EndName(sCheck.eEnd), Opening(vOpening).c_str(), Calls(sCheck.vCalls).c_str(),
           sCheck.sOutput.c_str());
    if (s.session()) {
        printf("\nexpected after the line in flight: %s (the line's ID old or new, a clear all or none)\n",
               Describe(s.before(s.lineOf(c.ulOp))).c_str());
    } else {
        printf("\nexpected: %s before the call in flight (its ID old or new, a clear all or none)\n",
               Describe(s.vCallBefore[sAt.uCall]).c_str());
    }
    printf("%s\n", sError.empty() ? "good" : ("BAD: " + sError).c_str());
    return sError.empty() ? 0 : 1;
}

int Usage(const char *pcProgram, int iStatus)
{
    fprintf(iStatus ? stderr : stdout,
            "Usage: %s --image ELF [--long | --boots N | [--boots N] --input FILE |\n"
            "           --input FILE --boot-per-line] [--flash FILE] [--checks store|all]\n"
            "           [--flash-size BYTES] [--code-size BYTES] [--jobs N] [--limit N] [--out DIR]\n"
            "           [--quiet]\n"
            "       %s --replay FILE.case [--image ELF]\n"
            "Runs a workload on the firmware image ELF, on the emulated core with the virtual\n"
            "target's devices, and cuts the power at each of its flash operations in turn,\n"
            "cleanly and torn in each mode; then cuts the start after each cut again at each\n"
            "flash operation of its opening. The core stops at the image's calls of\n"
            "SoftEEPROMInit, SoftEEPROMWrite, SoftEEPROMRead and SoftEEPROMClear to learn the\n"
            "store's region and every write and clear. After every cut the next start must open\n"
            "the store over the same region and leave the flash outside it alone; the store's\n"
            "host code must read each ID's last value written (the call in flight: old or new,\n"
            "a clear: all or nothing) from the flash the cut left and after the opening; and the\n"
            "start's own reads and writes must agree with it.\n"
            "\n"
            "  --image ELF     the firmware image, e.g. build/arm-release/tolvane.elf\n"
            "  --long          the sweep's long console session, from a blank flash through two\n"
            "                  swaps (minutes)\n"
            "  --boots N       N boots, each run until the firmware waits for input or halts\n"
            "                  (default for an image without the console: 4); with --input,\n"
            "                  each boot types the file's lines\n"
            "  --input FILE    the file's lines typed in one boot (in each of --boots N, or each\n"
            "                  in a boot of its own with --boot-per-line)\n"
            "  --flash FILE    start from this flash file (a factory flash of tolvane-flash make\n"
            "                  --image), the image's bytes over it, not from a blank flash; its\n"
            "                  size is the image's flash; with --boots or --input\n"
            "  --checks WHICH  store: the store checks alone; all: the console checks of the\n"
            "                  sweep's own session too (the default on an image with the\n"
            "                  console; without --boots or --input, the session is the workload)\n"
            "  --flash-size BYTES  the part's flash, a multiple of %u (default: the image's,\n"
            "                  _vFlashSize, else %u), as in tolvane-emu\n"
            "  --code-size BYTES  the code region from address 0, for an image that does not say\n"
            "                  (_vCodeTop), as in tolvane-emu (default 0x%x)\n"
            "  --limit N       instructions each boot of the uncut workload may run (default:\n"
            "                  10 million, and 2 million more for each line it types); a boot\n"
            "                  the limit stops is no halt, and the sweep ends with status 4\n"
            "  --jobs N        worker processes (default: every processor); the table and the\n"
            "                  saved cases do not depend on it\n"
            "  --out DIR       where bad cases are saved, when there are some (default: a\n"
            "                  folder beside the image, ELF without .elf and -sweep-bad)\n"
            "  --quiet         no progress line (otherwise drawn on standard error when it is\n"
            "                  a terminal)\n"
            "  --replay FILE   runs one saved case again and shows each start; --image runs it\n"
            "                  on another image than the one it names\n"
            "\n"
            "SIGINT, SIGTERM, SIGHUP or SIGQUIT end the sweep within a second with the table of\n"
            "the cases done.\n"
            "\n"
            "Exit status: 0 no bad case (replayed: the case is good); 1 some, or the uncut\n"
            "workload went wrong (the case is bad); 2 usage error, an unusable --out, or an\n"
            "image (one without the store's symbols among them), input, flash file, case file or\n"
            "region image that is refused; 3 the output could not be written; 4 the instruction\n"
            "limit stopped a boot of the uncut workload before it halted or waited for input\n"
            "(raise it with --limit); 6 ended by a signal.\n",
            pcProgram, pcProgram, static_cast<unsigned>(SYSCTL_DC0_FLASHSZ_UNIT), static_cast<unsigned>(BOARD_FLASH_SIZE),
            static_cast<unsigned>(emu::kDefaultCodeEnd));
    return iStatus;
}

// Why --out DIR cannot take bad cases, or "": it must be a folder this program can write in, or
// one that can be made in such a folder. Nothing is made here.
std::string OutDirProblem(const std::string &sDir)
{
    std::error_code sError;
    std::filesystem::path sPath = sDir.empty() ? "." : sDir;
    while (!std::filesystem::exists(sPath, sError)) {
        if (sError) {
            return sError.message();
        }
        std::filesystem::path sParent = sPath.parent_path();
        if (sParent.empty()) {
            sPath = ".";
            break;
        }
        if (sParent == sPath) {
            return "no folder of it exists";
        }
        sPath = sParent;
    }
    if (!std::filesystem::is_directory(sPath, sError)) {
        return sPath.string() + " is not a folder";
    }
    if (access(sPath.c_str(), W_OK | X_OK) != 0) {
        return "cannot write in " + sPath.string() + ": " + strerror(errno);
    }
    return "";
}

// iStatus once everything printed has gone out, or 3 with a report when it could not.
int Finished(int iStatus)
{
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "cannot write standard output: %s\n", strerror(errno));
        return 3;
    }
    return iStatus;
}

} // namespace

bool Wanted(int argc, char **argv)
{
    for (int i = 1; i < argc; i++) {
        std::string sArg = argv[i];
        if (sArg == "--image") {
            return true;
        }
        if (sArg == "--replay" && i + 1 < argc) {
            // A case of the image sweep begins with its image; anything else, a file that is
            // not a regular one among it, is the host sweep's to read or refuse.
            tool::OpenFile sFile = tool::OpenRegularFile(argv[i + 1], O_RDONLY, "case file");
            if (sFile.sError.empty()) {
                char pcStart[6] = {};
                bool bImage = tool::ReadAt(sFile.iFd, pcStart, sizeof pcStart, 0) &&
                              std::string(pcStart, sizeof pcStart) == "image ";
                close(sFile.iFd);
                if (bImage) {
                    return true;
                }
            }
        }
    }
    return false;
}

namespace {

// The image sweep's command line.
struct SweepArgs {
    std::string sImage, sReplay, sInput, sFlash;
    std::optional<std::string> oOut;
    std::optional<Checks> oChecks;
    std::optional<uint32_t> oBoots;
    std::optional<uint64_t> oLimit;
    bool bLong = false, bHelp = false, bQuiet = false, bBootPerLine = false;
    uint32_t ulFlashSize = 0;  // 0: the image's
    std::optional<std::string> oCodeSize;  // read once the flash size is known
    unsigned uJobs = Sweep::Processors();
};

// Reads the command line into sArgs; returns the exit status of a usage error, said on standard
// error with the usage text, or nothing.
std::optional<int> ParseArgs(int argc, char **argv, SweepArgs &sArgs)
{
    for (int i = 1; i < argc; i++) {
        std::string sArg = argv[i];
        bool bValue = i + 1 < argc;
        auto fnNumber = [&](uint64_t ullMin, uint64_t ullMax, const char *pcWhat) -> std::optional<uint64_t> {
            std::string sValue = argv[++i];
            uint64_t ullValue = 0;
            if (!tool::ParseNumber(sValue, ullValue) || ullValue < ullMin || ullValue > ullMax) {
                fprintf(stderr, "%s %s: not %s\n", sArg.c_str(), sValue.c_str(), pcWhat);
                return std::nullopt;
            }
            return ullValue;
        };
        if (sArg == "--help") {
            sArgs.bHelp = true;
        } else if (sArg == "--long") {
            sArgs.bLong = true;
        } else if (sArg == "--quiet") {
            sArgs.bQuiet = true;
        } else if (sArg == "--boot-per-line") {
            sArgs.bBootPerLine = true;
        } else if (sArg == "--image" && bValue) {
            sArgs.sImage = argv[++i];
        } else if (sArg == "--out" && bValue) {
            sArgs.oOut = argv[++i];
            if (sArgs.oOut->empty()) {
                fprintf(stderr, "--out needs a folder\n");
                return Usage(argv[0], 2);
            }
        } else if (sArg == "--replay" && bValue) {
            sArgs.sReplay = argv[++i];
        } else if (sArg == "--input" && bValue) {
            sArgs.sInput = argv[++i];
        } else if (sArg == "--flash" && bValue) {
            sArgs.sFlash = argv[++i];
            if (sArgs.sFlash.empty()) {
                fprintf(stderr, "--flash needs a file\n");
                return Usage(argv[0], 2);
            }
        } else if (sArg == "--checks" && bValue) {
            std::string sValue = argv[++i];
            if (sValue != "store" && sValue != "all") {
                fprintf(stderr, "--checks %s: the checks are store or all\n", sValue.c_str());
                return Usage(argv[0], 2);
            }
            sArgs.oChecks = sValue == "store" ? Checks::Store : Checks::All;
        } else if (sArg == "--jobs" && bValue) {
            std::optional<uint64_t> o = fnNumber(1, 1024, "a number of worker processes from 1 to 1024");
            if (!o) {
                return Usage(argv[0], 2);
            }
            sArgs.uJobs = static_cast<unsigned>(*o);
        } else if (sArg == "--boots" && bValue) {
            std::optional<uint64_t> o = fnNumber(1, kMaxBoots, "a number of boots from 1 to 10000");
            if (!o) {
                return Usage(argv[0], 2);
            }
            sArgs.oBoots = static_cast<uint32_t>(*o);
        } else if (sArg == "--limit" && bValue) {
            std::optional<uint64_t> o = fnNumber(1, kMaxLimit, "a number of instructions from 1 to 10^12");
            if (!o) {
                return Usage(argv[0], 2);
            }
            sArgs.oLimit = *o;
        } else if (sArg == "--flash-size" && bValue) {
            std::string sError = runner::ParseFlashSize(argv[++i], sArgs.ulFlashSize);
            if (!sError.empty()) {
                fprintf(stderr, "--flash-size %s\n", sError.c_str());
                return Usage(argv[0], 2);
            }
        } else if (sArg == "--code-size" && bValue) {
            sArgs.oCodeSize = argv[++i];
        } else {
            fprintf(stderr, "unexpected argument %s\n", sArg.c_str());
            return Usage(argv[0], 2);
        }
    }
    return std::nullopt;
}

// The workload the command line names, into sWork: a number of boots, the lines of an input
// file, or the sweep's session. Returns the exit status of a refusal, said on standard error, or
// nothing.
std::optional<int> ArgsWorkload(const SweepArgs &sArgs, const char *pcProgram, Workload &sWork)
{
    if (sArgs.bLong && (sArgs.oBoots || !sArgs.sInput.empty())) {
        fprintf(stderr, "--long is the sweep's own session: it goes without --boots and --input\n");
        return Usage(pcProgram, 2);
    }
    if (sArgs.bBootPerLine && sArgs.sInput.empty()) {
        fprintf(stderr, "--boot-per-line goes with --input\n");
        return Usage(pcProgram, 2);
    }
    if (sArgs.bBootPerLine && sArgs.oBoots) {
        fprintf(stderr, "--boot-per-line makes a boot of each line of the input: it goes without --boots\n");
        return Usage(pcProgram, 2);
    }
    const bool bSession = !sArgs.oBoots && sArgs.sInput.empty();
    if (!bSession && sArgs.oChecks == Checks::All) {
        fprintf(stderr, "--checks all: the console checks run on the sweep's own session only; with "
                        "--boots or --input, the checks are the store's\n");
        return Usage(pcProgram, 2);
    }
    if (bSession && !sArgs.sFlash.empty()) {
        fprintf(stderr, "--flash: the sweep's own session starts from a blank flash; give the workload "
                        "with --boots N or --input FILE\n");
        return Usage(pcProgram, 2);
    }
    if (sArgs.oBoots && sArgs.sInput.empty()) {
        sWork.eKind = Workload::Boots;
        sWork.ulBoots = *sArgs.oBoots;
    } else if (!sArgs.sInput.empty()) {
        std::string sText;
        std::vector<tool::InputFile> vInputs;
        std::string sError = ReadInput(sArgs.sInput, "input file", kMaxInputBytes, sText, vInputs);
        if (!sError.empty()) {
            fprintf(stderr, "--input %s\n", sError.c_str());
            return 2;
        }
        sWork.eKind = Workload::Input;
        sWork.bBootPerLine = sArgs.bBootPerLine;
        std::istringstream sLines(sText);
        for (std::string sLine; std::getline(sLines, sLine);) {
            if (!sLine.empty() && sLine.back() == '\r') {
                sLine.pop_back();
            }
            sWork.vInput.push_back(sLine);
        }
        if (sWork.vInput.empty()) {
            fprintf(stderr, "--input %s: the file has no line\n", sArgs.sInput.c_str());
            return 2;
        }
        if (sWork.bBootPerLine && sWork.vInput.size() > kMaxBoots) {
            fprintf(stderr, "--input %s --boot-per-line: %zu lines, more than the %u boots --boots takes\n",
                    sArgs.sInput.c_str(), sWork.vInput.size(), kMaxBoots);
            return 2;
        }
        // Each of the boots types the whole input; all of them together no more than one input
        // may hold, so that the saved cases stay as small.
        sWork.ulBoots = sArgs.oBoots.value_or(1);
        if (uint64_t(sText.size()) * sWork.ulBoots > (1u << 20)) {
            fprintf(stderr, "--input %s --boots %u: %u boots of its %zu bytes type more than 1 MB\n",
                    sArgs.sInput.c_str(), sWork.ulBoots, sWork.ulBoots, sText.size());
            return 2;
        }
    } else {
        sWork.bLong = sArgs.bLong;
    }
    return std::nullopt;
}

// Prints the table, the first bad cases and the time of a sweep that has run, and returns its
// exit status.
int Conclude(const Sweep &sSweep, const Totals &sTotals, const SweepArgs &sArgs, const std::string &sOut,
             double dSeconds)
{
    printf("%s", Sweep::FormatTable(sTotals.sTable, ImageName(sArgs.sImage)).c_str());
    if (!sTotals.vBad.empty()) {
        size_t uShown = std::min<size_t>(sTotals.vBad.size(), 12);
        printf("\nBad cases (first %zu of %zu, %s %s):\n", uShown, sTotals.vBad.size(),
               sTotals.sNotSaved.empty() ? "all saved in" : "not all could be saved in", sOut.c_str());
        for (size_t i = 0; i < uShown; i++) {
            printf("  %s\n", sTotals.vBad[i].c_str());
        }
    }
    std::string sWorkers =
        sArgs.uJobs == 1 ? "one worker process" : std::to_string(sArgs.uJobs) + " worker processes";
    printf("\n%llu cuts in %.1f s in %s.\n%s\n", (unsigned long long)sTotals.ulCuts, dSeconds,
           sWorkers.c_str(),
           sTotals.ulBad == 0 ? "No bad case."
                              : (std::to_string(sTotals.ulBad) + " bad cases.").c_str());
    if (!sTotals.sNotSaved.empty()) {
        fflush(stdout);
        fprintf(stderr, "bad cases could not be saved in %s: %s\n", sOut.c_str(), sTotals.sNotSaved.c_str());
        Finished(3);
        return 3;
    }
    if (!sTotals.bComplete) {
        printf("Stopped by %s after %zu of %zu cases: the table holds those.\n",
               tool::SignalName(jobs::StopSignal()), sTotals.uCases, sSweep.cases());
        return Finished(6);
    }
    return Finished(sTotals.ulBad == 0 ? 0 : 1);
}

} // namespace

int Main(int argc, char **argv)
{
    SweepArgs sArgs;
    if (std::optional<int> oStatus = ParseArgs(argc, argv, sArgs)) {
        return *oStatus;
    }
    if (sArgs.bHelp) {
        return Finished(Usage(argv[0], 0));
    }
    uint32_t ulCodeSize = 0;
    if (sArgs.oCodeSize) {
        // Without --flash-size the code region must fit the flash the image says it has.
        uint32_t ulFlashSize = sArgs.ulFlashSize ? sArgs.ulFlashSize : BOARD_FLASH_SIZE;
        emu::ElfFile sPeek;
        if (!sArgs.ulFlashSize && !sArgs.sImage.empty() && sPeek.load(sArgs.sImage, 0).empty()) {
            ulFlashSize = sPeek.flashSize();
        }
        std::string sError = emu::ParseCodeSize(*sArgs.oCodeSize, ulFlashSize, ulCodeSize);
        if (!sError.empty()) {
            fprintf(stderr, "--code-size %s\n", sError.c_str());
            return Usage(argv[0], 2);
        }
    }
    if (!sArgs.sReplay.empty()) {
        return Finished(Replay(sArgs.sReplay, sArgs.sImage));
    }
    const std::string &sImage = sArgs.sImage;
    if (sImage.empty()) {
        fprintf(stderr, "--image needs a file\n");
        return Usage(argv[0], 2);
    }
    Workload sWork;
    if (std::optional<int> oStatus = ArgsWorkload(sArgs, argv[0], sWork)) {
        return *oStatus;
    }
    const bool bSession = !sArgs.oBoots && sArgs.sInput.empty();
    const std::string sOut = sArgs.oOut ? *sArgs.oOut : DefaultOutDir(sImage);
    std::string sError = OutDirProblem(sOut);
    if (!sError.empty()) {
        fprintf(stderr, "--out %s: %s\n", sOut.c_str(), sError.c_str());
        return 2;
    }

    auto sStart = std::chrono::steady_clock::now();
    jobs::StopOnSignals(InterruptRuns);
    Sweep sSweep;
    sError = sSweep.load(sImage, sArgs.ulFlashSize, ulCodeSize);
    if (!sError.empty()) {
        fprintf(stderr, "%s\n", sError.c_str());
        return 2;
    }
    if (sArgs.oLimit) {
        sSweep.limit(*sArgs.oLimit);
    }
    if (std::string sNote = sSweep.otherFlash(); !sNote.empty()) {
        fprintf(stderr, "--flash-size %u: %s\n", sArgs.ulFlashSize, sNote.c_str());
    }
    if (!sArgs.sFlash.empty()) {
        std::string sText;
        std::vector<tool::InputFile> vInputs;
        sError = ReadInput(sArgs.sFlash, "flash file", sSweep.flashSize(), sText, vInputs);
        if (sError.empty() && sText.size() != sSweep.flashSize()) {
            sError = sArgs.sFlash + ": " + std::to_string(sText.size()) + " bytes, not a flash file of the image's " +
                     std::to_string(sSweep.flashSize()) + " (tolvane-flash make --image writes one)";
        }
        if (!sError.empty()) {
            fprintf(stderr, "--flash %s\n", sError.c_str());
            return 2;
        }
        sWork.vFlash.assign(sText.begin(), sText.end());
    }
    // Without a workload named, the image's own console decides: the sweep's session on the
    // application's, boots on any other firmware.
    bool bConsole = !bSession || sSweep.hasConsole();
    if (jobs::StopRequested()) {
        printf("Stopped by %s before the first case.\n", tool::SignalName(jobs::StopSignal()));
        return Finished(6);
    }
    if (!bConsole) {
        if (sArgs.bLong || sArgs.oChecks == Checks::All) {
            fprintf(stderr, "%s prints no console banner when it starts: %s needs the application's "
                            "console; sweep this firmware with --boots N or --input FILE\n",
                    sImage.c_str(), sArgs.bLong ? "--long" : "--checks all");
            return 2;
        }
        sWork.eKind = Workload::Boots;
        printf("%s prints no console banner: %u boots without input\n", sImage.c_str(), sWork.ulBoots);
    }
    sError = sSweep.prepare(sWork, sArgs.oChecks);
    if (jobs::StopRequested()) {
        printf("Stopped by %s before the first case.\n", tool::SignalName(jobs::StopSignal()));
        return Finished(6);
    }
    if (!sError.empty()) {
        fprintf(stderr, "%s\n", sError.c_str());
        return sSweep.limitStopped() ? 4 : 1;
    }
    printf("%s", sSweep.describe().c_str());
    // Each worker holds a few copies of the part's flash at once: as many workers as the memory
    // takes, not more.
    const unsigned uAsked = sArgs.uJobs;
    const uint64_t ullEach = Sweep::WorkerBytes(sArgs.ulFlashSize);
    const uint64_t ullAvailable = jobs::AvailableMemory();
    sArgs.uJobs = jobs::JobsForMemory(uAsked, ullEach, ullAvailable);
    if (sArgs.uJobs < uAsked) {
        printf("%u worker processes would take about %llu MB (%llu MB each for a flash of %u KB), more than "
               "the %llu MB available: %u worker%s\n",
               uAsked, (unsigned long long)(ullEach * uAsked >> 20), (unsigned long long)(ullEach >> 20),
               static_cast<unsigned>(sArgs.ulFlashSize >> 10), (unsigned long long)(ullAvailable >> 20),
               sArgs.uJobs, sArgs.uJobs == 1 ? "" : "s");
    }
    fflush(stdout);
    Totals sTotals;
    {
        jobs::Progress sProgress(!sArgs.bQuiet);
        sTotals = sSweep.run(sArgs.uJobs, 0, sSweep.cases(), sOut, &sProgress);
    }
    double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sStart).count();
    return Conclude(sSweep, sTotals, sArgs, sOut, dSeconds);
}

} // namespace imagesweep
