// image_sweep.cpp: the sessions, the cases and their checks, the table, saved cases and replay.
//
// A case is one cut of one flash operation of the session, in one mode: the session is typed from
// its first line on the region it starts from, and the power fails at that operation. The start
// that follows runs uncut and is checked; its own flash operations (an opening that repairs) are
// then each cut in turn from the same flash, in the same mode, and the start after that is checked
// too. Every start is a new part, from reset, with nothing but the flash kept.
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

#include "softeeprom/softeeprom_layout.h"
#include "tools/sweep/cut_kinds.h"
#include "tools/sweep/image_run.h"
#include "tools/sweep/jobs.h"
#include "tools/sweep/progress.h"
#include "tools/common/host_files.h"
#include "tools/common/number.h"
#include "tools/inspector/inspect.h"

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

Kind KindOf(const sim::FlashOp &sOp) { return cutkinds::KindOf(sOp, kRegionStart, kPageSize); }

// Console text inside a one-line report.
std::string Escape(const std::string &sText)
{
    std::string s;
    for (unsigned char c : sText) {
        if (c == '\r') {
            s += "\\r";
        } else if (c == '\n') {
            s += "\\n";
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

std::string Tail(const std::string &sText, size_t uChars = 160)
{
    return "\"" + Escape(sText.size() > uChars ? "..." + sText.substr(sText.size() - uChars) : sText) +
           "\"";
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

// The store's pages of 2 KB hold 510 entries.
constexpr uint32_t kSlots = SoftEEPROMPageSlots(kPageSize);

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
// Instruction limits: a start-up takes about 1.1 million, a dump about half a million.
//-----------------------------------------------------------------------------
constexpr uint64_t kCheckLimit = 30'000'000;

// A power-on of a case: one that a stop asked for interrupted ends the case.
Run CaseRun(const Image &sImage, const Region &sRegion, const std::vector<std::string> &vLines,
            const std::optional<Cut> &oCut, uint64_t ullLimit)
{
    Run sRun = PowerOn(sImage, sRegion, vLines, oCut, ullLimit);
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
    Session sSession;
    Region sStart;                // the region the session starts from
    std::vector<Values> vBefore;  // the values before each line, and after the last
    Run sUncut;                   // the session without a cut
    uint64_t ullSessionLimit = 0;

    struct Case {
        uint64_t ulOp;  // the operation cut: operations 0 to ulOp - 1 complete
        int iTry;
        int iMode;
        uint64_t ullSeed;
    };
    std::vector<Case> vCases;

    int lineOf(uint64_t ulOp) const { return sUncut.vOpLines[ulOp]; }
    const Values &before(int iLine) const { return vBefore[iLine == kStartUp ? 0 : iLine]; }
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

// The flash from address 0 to the region's end, erased below the region, as the host code takes it.
std::vector<uint8_t> FlashUpTo(const Region &vRegion)
{
    std::vector<uint8_t> vImage(kRegionEnd, 0xFF);
    std::copy(vRegion.begin(), vRegion.end(), vImage.begin() + kRegionStart);
    return vImage;
}

// What the store's host code reads from vRegion, against the values the console showed.
std::string HostDisagrees(const Region &vRegion, const Values &aShown, const char *pcWhich)
{
    std::vector<uint8_t> vImage = FlashUpTo(vRegion);
    inspector::Region sRegion;
    inspector::Report sReport = inspector::Inspect(vImage, sRegion);
    if (sReport.sOpening.lResult != 0) {
        return std::string("the store's host code does not open ") + pcWhich + ": it " +
               sReport.sOpening.sDescription;
    }
    Values aHost = NoValues();
    for (const inspector::Value &sValue : sReport.vValues) {
        if (sValue.ucID >= kIDs) {
            return std::string("the store's host code reads ID ") + std::to_string(sValue.ucID) +
                   " = " + tool::Hex(sValue.usValue, 4, true) + " from " + pcWhich + ", an ID no line wrote";
        }
        aHost[sValue.ucID] = sValue.usValue;
    }
    if (aHost != aShown) {
        return std::string("the store's host code reads other values from ") + pcWhich +
               " than the console showed:" + Differences(aHost, aShown, "reads");
    }
    return "";
}

// The start after a cut, from vRegion: it must print its banner, dump what iLine leaves
// possible, take a write and read it back; the host code must read the same from vRegion and
// from the region after the opening. The opening's flash operations go to pvOpening.
std::string CheckStart(const State &s, const Case &c, int iLine, const Region &vRegion,
                       std::vector<sim::FlashOp> *pvOpening, Run *pRun = nullptr)
{
    uint8_t ucProbe = 0;
    if (iLine != kStartUp && s.sSession.vLines[iLine].eKind == Line::Write) {
        ucProbe = static_cast<uint8_t>((s.sSession.vLines[iLine].ucID + 1) % kIDs);
    }
    uint16_t usProbe = static_cast<uint16_t>(0xC000 | (c.ulOp & 0x3FFF));
    std::vector<Line> vCheck = {Dump(), Write(ucProbe, usProbe), Read(ucProbe)};
    Run sRun = CaseRun(s.sImage, vRegion, Texts(vCheck), std::nullopt, kCheckLimit);
    if (pvOpening) {
        pvOpening->clear();
        for (size_t i = 0; i < sRun.vOps.size() && sRun.vOpLines[i] == kStartUp; i++) {
            pvOpening->push_back(sRun.vOps[i]);
        }
    }
    if (pRun) {
        *pRun = sRun;
    }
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
            return "d printed \"" + Escape(vShown[ulID]) + "\" for ID " + std::to_string(ulID);
        }
        aShown[ulID] = *oValue;
    }
    std::string sError = Unexpected(s, iLine, aShown);
    if (sError.empty() && vShown[kIDs] != ValueLine(ucProbe, usProbe)) {
        sError = "the write after the start did not land: r printed \"" + Escape(vShown[kIDs]) + "\"";
    }
    if (sError.empty()) {
        sError = HostDisagrees(vRegion, aShown, "the flash the cut left");
    }
    if (sError.empty() && sRun.oAtPrompt) {
        sError = HostDisagrees(*sRun.oAtPrompt, aShown, "the flash after the start's opening");
    }
    return sError;
}

// The session typed from its start with the power cut at operation c.ulOp.
Run CutSession(const State &s, const Case &c)
{
    return CaseRun(s.sImage, s.sStart, Texts(s.sSession.vLines),
                   Cut{c.ulOp, TornModeOf(c.iMode), c.ullSeed}, s.ullSessionLimit);
}

// The start from vRegion with the power cut at its operation ulAgain.
Run CutStart(const Region &vRegion, const State &s, const Case &c, uint64_t ulAgain,
             uint64_t ullSeed)
{
    return CaseRun(s.sImage, vRegion, {}, Cut{ulAgain, TornModeOf(c.iMode), ullSeed}, kCheckLimit);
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

std::vector<Outcome> RunCase(const State &s, const Case &c)
{
    std::vector<Outcome> v;
    int iLine = s.lineOf(c.ulOp);
    Outcome sFirst;
    sFirst.iKind = KindOf(s.sUncut.vOps[c.ulOp]);
    Run sCut = CutSession(s, c);
    if (sCut.eEnd != End::PowerCut) {
        sFirst.sError = NotCut(sCut);
        v.push_back(sFirst);
        return v;
    }
    std::vector<sim::FlashOp> vOpening;
    sFirst.sError = CheckStart(s, c, iLine, sCut.sRegion, &vOpening);
    v.push_back(sFirst);

    for (uint64_t ulAgain = 0; ulAgain < vOpening.size(); ulAgain++) {
        Outcome sAgain;
        sAgain.iPhase = 1;
        sAgain.iKind = KindOf(vOpening[ulAgain]);
        sAgain.ulAgain = ulAgain;
        Run sCutAgain = CutStart(sCut.sRegion, s, c, ulAgain, AgainSeed(c, ulAgain));
        sAgain.sError = sCutAgain.eEnd == End::PowerCut
                            ? CheckStart(s, c, iLine, sCutAgain.sRegion, nullptr)
                            : NotCut(sCutAgain);
        v.push_back(sAgain);
    }
    return v;
}

//-----------------------------------------------------------------------------
// Saved cases.
//-----------------------------------------------------------------------------
std::string CaseName(const State &s, const Case &c, const Outcome &o)
{
    int iLine = s.lineOf(c.ulOp);
    return (iLine == kStartUp ? std::string("startup") : "line" + std::to_string(iLine)) + "-op" +
           std::to_string(c.ulOp) + "-" + g_ppcModeKeys[c.iMode] +
           (c.iTry >= kModes ? "-try" + std::to_string(c.iTry) : "") +
           (o.iPhase ? "-again" + std::to_string(o.ulAgain) : "");
}

// Saves the case as NAME.case and the region the session starts from as NAME.bin in sDir, both or
// neither, each written beside its name and renamed into place (never through a link, nor onto
// the image). Returns the .case file, or why it could not be saved (then bSaved is false).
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
          << "session " << s.sSession.sName << "\n"
          << "cut " << c.ulOp << "\n"
          << "mode " << g_ppcModeKeys[c.iMode] << "\n"
          << "seed " << c.ullSeed << "\n";
    if (o.iPhase) {
        sText << "again " << o.ulAgain << "\n"
              << "again-seed " << AgainSeed(c, o.ulAgain) << "\n";
    }
    for (const Line &sLine : s.sSession.vLines) {
        sText << "line " << sLine.sText << "\n";
    }
    std::string sFailed = tool::ReplaceFiles(
        {{sBase + ".bin", std::string(s.sStart.begin(), s.sStart.end())}, {sBase + ".case", sText.str()}},
        {{"the image " + s.sImage.path(), s.sImage.elf().fileStat()}});
    if (!sFailed.empty()) {
        return sFailed;
    }
    bSaved = true;
    return sBase + ".case";
}

std::string DescribeCase(const State &s, const Case &c, const Outcome &o)
{
    int iLine = s.lineOf(c.ulOp);
    std::string sLine = iLine == kStartUp ? std::string("the start-up")
                                          : "line " + std::to_string(iLine) + " \"" +
                                                s.sSession.vLines[iLine].sText + "\"";
    return sLine + ", operation " + std::to_string(c.ulOp) + ", " +
           g_ppcKinds[KindOf(s.sUncut.vOps[c.ulOp])] + " " + g_ppcModes[c.iMode] +
           (o.iPhase ? ", cut again at operation " + std::to_string(o.ulAgain) + " (" +
                           g_ppcKinds[o.iKind] + ") of the start after it"
                     : "");
}

//-----------------------------------------------------------------------------
// Preparing a session.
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
            return "the uncut run printed \"" + Escape(sShown) + "\" as value line " +
                   std::to_string(i + 1) + ", expected \"" + Escape(sExpected) + "\"";
        }
    }
    if (sRun.sOutput.rfind(kBanner, 0) != 0) {
        return "the uncut run printed no banner: " + Tail(sRun.sOutput.substr(0, 120));
    }
    return "";
}

// The values the store's host code reads from a region, for IDs 0 to 15.
std::optional<Values> HostValues(const Region &vRegion)
{
    std::vector<uint8_t> vImage = FlashUpTo(vRegion);
    inspector::Report sReport = inspector::Inspect(vImage, inspector::Region());
    Values aValues = NoValues();
    for (const inspector::Value &sValue : sReport.vValues) {
        if (sValue.ucID >= kIDs) {
            return std::nullopt;
        }
        aValues[sValue.ucID] = sValue.usValue;
    }
    if (sReport.sOpening.lResult != 0) {
        return std::nullopt;
    }
    return aValues;
}

// With the image, the session and the region it starts from in place: the values before each
// line, the uncut run and the cases. aStart holds the values at the start.
std::string Plan(State &s, Values aStart)
{
    s.vBefore.clear();
    for (const Line &sLine : s.sSession.vLines) {
        s.vBefore.push_back(aStart);
        Apply(aStart, sLine);
    }
    s.vBefore.push_back(aStart);

    uint64_t ullLimit = 10'000'000 + 2'000'000 * s.sSession.vLines.size();
    s.sUncut = PowerOn(s.sImage, s.sStart, Texts(s.sSession.vLines), std::nullopt, ullLimit);
    std::string sError = CheckUncut(s.sUncut, s.sSession.vLines, s.vBefore[0]);
    if (!sError.empty()) {
        return "the session: " + sError;
    }
    // Every cut run stops sooner than this: twice the whole session and a start-up more.
    s.ullSessionLimit = 2 * s.sUncut.ullInstructions + 5'000'000;

    // Entries are many and alike: each mode once. Headers, markers and erases are few and each
    // matters: each tear mode with several seeds.
    s.vCases.clear();
    for (uint64_t ulOp = 0; ulOp < s.sUncut.vOps.size(); ulOp++) {
        bool bRare = KindOf(s.sUncut.vOps[ulOp]) != kEntry;
        int iTries = kModes + (bRare ? (kModes - 1) * (s.sSession.iSeedsPerRareCut - 1) : 0);
        for (int iTry = 0; iTry < iTries; iTry++) {
            int iMode = iTry < kModes ? iTry : 1 + (iTry - kModes) % (kModes - 1);
            s.vCases.push_back({ulOp, iTry, iMode, Mix(s.sSession.ullSeed ^ (ulOp << 24) ^ uint64_t(iTry))});
        }
    }
    return "";
}

// Types the lines that prepare the flash on a blank region, then plans the session.
std::string Prepare(State &s, Session sSession)
{
    s.sSession = std::move(sSession);
    uint64_t ullLimit = 10'000'000 + 2'000'000 * s.sSession.vPrepare.size();
    Run sPrepared = PowerOn(s.sImage, BlankRegion(), Texts(s.sSession.vPrepare), std::nullopt, ullLimit);
    std::string sError = CheckUncut(sPrepared, s.sSession.vPrepare, NoValues());
    if (!sError.empty()) {
        return "preparing the flash: " + sError;
    }
    s.sStart = sPrepared.sRegion;
    Values aStart = NoValues();
    for (const Line &sLine : s.sSession.vPrepare) {
        Apply(aStart, sLine);
    }
    // A saved case's replay takes the values at the start from the host code.
    if (HostValues(s.sStart) != aStart) {
        return "preparing the flash: the store's host code does not read what the lines wrote";
    }
    return Plan(s, aStart);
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

std::string Sweep::load(const std::string &sImagePath) { return m_pState->sImage.load(sImagePath); }

std::string Sweep::prepare(bool bLong)
{
    return Prepare(*m_pState, bLong ? LongSession() : ShortSession());
}

size_t Sweep::cases() const { return m_pState->vCases.size(); }

unsigned Sweep::Processors() { return jobs::Cores(); }

std::string Sweep::describe() const
{
    const State &s = *m_pState;
    size_t uWrites = 0, uClears = 0, uReads = 0, uDumps = 0;
    for (const Line &sLine : s.sSession.vLines) {
        uWrites += sLine.eKind == Line::Write;
        uClears += sLine.eKind == Line::Clear;
        uReads += sLine.eKind == Line::Read;
        uDumps += sLine.eKind == Line::Dump;
    }
    std::ostringstream o;
    o << "image " << s.sImage.path() << ", " << s.sSession.sName << " session (seed 0x" << std::hex
      << s.sSession.ullSeed << std::dec << "): " << s.sSession.vLines.size() << " lines (" << uWrites
      << " writes, " << uClears << " clears, " << uReads << " reads, " << uDumps << " dumps)";
    if (!s.sSession.vPrepare.empty()) {
        o << " after " << s.sSession.vPrepare.size() << " writes that prepare the flash";
    } else {
        o << " from a blank flash";
    }
    o << "; " << s.sUncut.vOps.size() << " flash operations uncut, " << s.vCases.size() << " cases\n";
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
    sTotals.bComplete = jobs::Run(
        uJobs, uCount, [&](size_t uItem) { return Encode(RunCase(s, s.vCases[uFirst + uItem])); },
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

std::string Sweep::FormatTable(const Table &sTable, const std::string &sImageName)
{
    std::string sOut;
    char pcCell[64];
    size_t uImage = std::max<size_t>(5, sImageName.size());
    for (int iPhase = 0; iPhase < kPhases; iPhase++) {
        sOut += iPhase == 0 ? "\nCut in a console line or the start-up (cuts tried / bad cases):\n"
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

// The whole flash as tolvane-emu and tolvane-flash take it: the image's code and the region.
// Written beside sPath and renamed into place, never through a link nor onto one of vInputs.
// Returns "" or what failed.
std::string WriteFlashFile(const std::string &sPath, const State &s, const Region &vRegion,
                           const std::vector<tool::InputFile> &vInputs)
{
    std::vector<uint8_t> vFlash(sim::Config().ulFlashSize, 0xFF);
    for (const emu::Segment &sSegment : s.sImage.elf().segments()) {
        std::copy(sSegment.vBytes.begin(), sSegment.vBytes.end(), vFlash.begin() + sSegment.ulLoadAddr);
    }
    std::copy(vRegion.begin(), vRegion.end(), vFlash.begin() + kRegionStart);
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
    Case c{0, 0, 0, 0};
    std::optional<uint64_t> oAgain;
    uint64_t ullAgainSeed = 0;
    std::vector<Line> vLines;
    std::string sSession;
};

// A case file as SaveCase writes it, checked line by line: each key once (line as often as there
// are lines), numbers as tool::ParseNumber reads them. Returns "" or what is wrong, naming the line.
std::string ParseCase(const std::string &sText, SavedCase &sCase)
{
    std::map<std::string, size_t> mSeen;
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
        if (sKey != "line" && !mSeen.emplace(sKey, uLine).second) {
            return sAt + sKey + " is given again (first on line " + std::to_string(mSeen[sKey]) + ")";
        }
        uint64_t ullNumber = 0;
        bool bNumber = tool::ParseNumber(sValue, ullNumber);
        if (sKey == "image") {
            if (sValue.empty()) {
                return sAt + "image needs a file";
            }
            sCase.sImagePath = sValue;
        } else if (sKey == "session") {
            if (sValue != "short" && sValue != "long") {
                return sAt + "not a session of the sweep (short or long)";
            }
            sCase.sSession = sValue;
        } else if (sKey == "cut" || sKey == "seed" || sKey == "again" || sKey == "again-seed") {
            if (!bNumber) {
                return sAt + sKey + " takes one number";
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
                return sAt + "not a mode: clean, random, nearly, first or second";
            }
            sCase.c.iMode = static_cast<int>(ppcMode - g_ppcModeKeys);
        } else if (sKey == "line") {
            std::optional<Line> oLine = ParseLine(sValue);
            if (!oLine) {
                return sAt + "not a console line of the sweep (w ID VALUE, r ID, d or c; IDs 0 to 15)";
            }
            sCase.vLines.push_back(*oLine);
        } else {
            return sAt + "no such key";
        }
    }
    for (const char *pcKey : {"image", "cut", "mode", "seed"}) {
        if (!mSeen.count(pcKey)) {
            return std::string("no ") + pcKey + " line";
        }
    }
    if (mSeen.count("again") != mSeen.count("again-seed")) {
        return mSeen.count("again") ? "again without again-seed" : "again-seed without again";
    }
    if (sCase.vLines.empty()) {
        return "no console line";
    }
    return "";
}

int Replay(const std::string &sPath, const std::string &sImageOverride)
{
    std::string sText;
    std::vector<tool::InputFile> vInputs;
    std::string sError = ReadInput(sPath, "case file", 1 << 20, sText, vInputs);
    SavedCase sCase;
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
    State s;
    const Case &c = sCase.c;
    const std::optional<uint64_t> &oAgain = sCase.oAgain;
    uint64_t ullAgainSeed = sCase.ullAgainSeed;
    std::string sImagePath = sCase.sImagePath;
    s.sSession.sName = sCase.sSession;
    s.sSession.vLines = sCase.vLines;
    if (!sImageOverride.empty()) {
        sImagePath = sImageOverride;
    }
    sError = s.sImage.load(sImagePath);
    if (!sError.empty()) {
        fprintf(stderr, "%s\n", tool::Printable(sError).c_str());
        return 2;
    }
    vInputs.push_back({"the image " + sImagePath, s.sImage.elf().fileStat()});
    std::string sBase = sPath.size() > 5 && sPath.compare(sPath.size() - 5, 5, ".case") == 0
                            ? sPath.substr(0, sPath.size() - 5)
                            : sPath;
    std::string sBin = sBase + ".bin", sRegion;
    sError = ReadInput(sBin, "region image", kRegionEnd - kRegionStart, sRegion, vInputs);
    if (sError.empty() && sRegion.size() != kRegionEnd - kRegionStart) {
        sError = sBin + ": " + std::to_string(sRegion.size()) + " bytes, not a region image of " +
                 std::to_string(kRegionEnd - kRegionStart);
    }
    if (!sError.empty()) {
        fprintf(stderr, "%s\n", sError.c_str());
        return 2;
    }
    s.sStart.assign(sRegion.begin(), sRegion.end());

    std::optional<Values> oStart = HostValues(s.sStart);
    if (!oStart) {
        fprintf(stderr, "%s: the store's host code does not open it, or reads IDs above 15\n", sBin.c_str());
        return 2;
    }
    sError = Plan(s, *oStart);
    if (!sError.empty()) {
        printf("BAD: %s\n", sError.c_str());
        return 1;
    }
    if (c.ulOp >= s.sUncut.vOps.size()) {
        fprintf(stderr, "the session makes %zu flash operations uncut, none at %llu\n",
                s.sUncut.vOps.size(), (unsigned long long)c.ulOp);
        return 2;
    }
    Outcome o;
    o.iPhase = oAgain ? 1 : 0;
    o.ulAgain = oAgain.value_or(0);

    printf("%s: %zu lines from the region in %s; the session makes %zu flash operations\n",
           s.sImage.path().c_str(), s.sSession.vLines.size(), sBin.c_str(), s.sUncut.vOps.size());
    printf("case: %s, seed %llu\n", DescribeCase(s, c, o).c_str(), (unsigned long long)c.ullSeed);
    printf("the line in flight makes:%s\n", [&] {
        std::vector<sim::FlashOp> v;
        for (size_t i = 0; i < s.sUncut.vOps.size(); i++) {
            if (s.sUncut.vOpLines[i] == s.lineOf(c.ulOp)) {
                v.push_back(s.sUncut.vOps[i]);
            }
        }
        return Opening(v);
    }().c_str());

    Run sCut = CutSession(s, c);
    printf("\n1. the session, cut: %s%s\n   it printed last: %s\n", EndName(sCut.eEnd),
           sCut.sWhy.empty() ? "" : (" (" + sCut.sWhy + ")").c_str(), Tail(sCut.sOutput).c_str());
    if (sCut.eEnd != End::PowerCut) {
        printf("BAD: %s\n", NotCut(sCut).c_str());
        return 1;
    }
    sError = WriteFlashFile(sBase + ".after-cut.flash", s, sCut.sRegion, vInputs);
    if (!sError.empty()) {
        fflush(stdout);
        fprintf(stderr, "%s\n", sError.c_str());
        return 3;
    }
    std::vector<uint8_t> vImage = FlashUpTo(sCut.sRegion);
    printf("   the flash it left (%s.after-cut.flash), as the store's host code reads it:\n%s",
           sBase.c_str(), inspector::FormatText(inspector::Inspect(vImage, inspector::Region())).c_str());

    Region vCheckFrom = sCut.sRegion;
    if (oAgain) {
        Run sAgain = CutStart(sCut.sRegion, s, c, *oAgain, ullAgainSeed);
        printf("\n2. the start after it, cut at its operation %llu: %s%s\n   it made:%s\n",
               (unsigned long long)*oAgain, EndName(sAgain.eEnd),
               sAgain.sWhy.empty() ? "" : (" (" + sAgain.sWhy + ")").c_str(), Opening(sAgain.vOps).c_str());
        if (sAgain.eEnd != End::PowerCut) {
            printf("BAD: %s\n", NotCut(sAgain).c_str());
            return 1;
        }
        vCheckFrom = sAgain.sRegion;
        sError = WriteFlashFile(sBase + ".after-again.flash", s, vCheckFrom, vInputs);
        if (!sError.empty()) {
            fflush(stdout);
            fprintf(stderr, "%s\n", sError.c_str());
            return 3;
        }
        printf("   the flash it left: %s.after-again.flash\n", sBase.c_str());
    }
    Run sCheck;
    std::vector<sim::FlashOp> vOpening;
    sError = CheckStart(s, c, s.lineOf(c.ulOp), vCheckFrom, &vOpening, &sCheck);
    printf("\n%d. the start that is checked: %s; its opening made:%s\n   it printed:\n%s\n",
           oAgain ? 3 : 2, EndName(sCheck.eEnd), Opening(vOpening).c_str(), sCheck.sOutput.c_str());
    printf("\nexpected after the line in flight: %s (the line's ID old or new, a clear all or none)\n",
           Describe(s.before(s.lineOf(c.ulOp))).c_str());
    printf("%s\n", sError.empty() ? "good" : ("BAD: " + sError).c_str());
    return sError.empty() ? 0 : 1;
}

int Usage(const char *pcProgram, int iStatus)
{
    fprintf(iStatus ? stderr : stdout,
            "Usage: %s --image ELF [--long] [--jobs N] [--out DIR] [--quiet]\n"
            "       %s --replay FILE.case [--image ELF]\n"
            "Types a seeded session of console lines on the firmware image ELF, run on the\n"
            "emulated core with the virtual target's devices, and cuts the power at each of its\n"
            "flash operations in turn, cleanly and torn in each mode; then cuts the start after\n"
            "each cut again at each of its own flash operations. After every cut the firmware\n"
            "must start, print its banner, dump each ID's last completed value and take a write,\n"
            "and the store's host code must read the same values from the flash.\n"
            "\n"
            "  --image ELF   the firmware image, e.g. build/arm-release/tolvane.elf\n"
            "  --long        the long session, from a blank flash through two swaps (minutes)\n"
            "  --jobs N      worker processes (default: every processor); the table and the\n"
            "                saved cases do not depend on it\n"
            "  --out DIR     where bad cases are saved, when there are some (default: a\n"
            "                folder beside the image, ELF without .elf and -sweep-bad)\n"
            "  --quiet       no progress line (otherwise drawn on standard error when it is\n"
            "                a terminal)\n"
            "  --replay FILE runs one saved case again and shows each start; --image runs it\n"
            "                on another image than the one it names\n"
            "\n"
            "SIGINT, SIGTERM, SIGHUP or SIGQUIT end the sweep within a second with the table of\n"
            "the cases done.\n"
            "\n"
            "Exit status: 0 no bad case (replayed: the case is good); 1 some, or the uncut\n"
            "session went wrong (the case is bad); 2 usage error, an unusable --out, or an image,\n"
            "case file or region image that is refused; 3 the output could not be written;\n"
            "6 ended by a signal.\n",
            pcProgram, pcProgram);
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

int Main(int argc, char **argv)
{
    std::string sImage, sReplay;
    std::optional<std::string> oOut;
    bool bLong = false, bHelp = false, bQuiet = false;
    unsigned uJobs = Sweep::Processors();
    for (int i = 1; i < argc; i++) {
        std::string sArg = argv[i];
        bool bValue = i + 1 < argc;
        if (sArg == "--help") {
            bHelp = true;
        } else if (sArg == "--long") {
            bLong = true;
        } else if (sArg == "--quiet") {
            bQuiet = true;
        } else if (sArg == "--image" && bValue) {
            sImage = argv[++i];
        } else if (sArg == "--out" && bValue) {
            oOut = argv[++i];
            if (oOut->empty()) {
                fprintf(stderr, "--out needs a folder\n");
                return Usage(argv[0], 2);
            }
        } else if (sArg == "--replay" && bValue) {
            sReplay = argv[++i];
        } else if (sArg == "--jobs" && bValue) {
            std::string sValue = argv[++i];
            uint64_t ullJobs = 0;
            if (!tool::ParseNumber(sValue, ullJobs) || ullJobs < 1 || ullJobs > 1024) {
                fprintf(stderr, "--jobs %s: not a number of worker processes from 1 to 1024\n",
                        sValue.c_str());
                return Usage(argv[0], 2);
            }
            uJobs = static_cast<unsigned>(ullJobs);
        } else {
            fprintf(stderr, "unexpected argument %s\n", sArg.c_str());
            return Usage(argv[0], 2);
        }
    }
    if (bHelp) {
        return Finished(Usage(argv[0], 0));
    }
    if (!sReplay.empty()) {
        return Finished(Replay(sReplay, sImage));
    }
    if (sImage.empty()) {
        fprintf(stderr, "--image needs a file\n");
        return Usage(argv[0], 2);
    }
    const std::string sOut = oOut ? *oOut : DefaultOutDir(sImage);
    std::string sError = OutDirProblem(sOut);
    if (!sError.empty()) {
        fprintf(stderr, "--out %s: %s\n", sOut.c_str(), sError.c_str());
        return 2;
    }

    auto sStart = std::chrono::steady_clock::now();
    jobs::StopOnSignals(InterruptRuns);
    Sweep sSweep;
    sError = sSweep.load(sImage);
    if (!sError.empty()) {
        fprintf(stderr, "%s\n", sError.c_str());
        return 2;
    }
    sError = sSweep.prepare(bLong);
    if (jobs::StopRequested()) {
        printf("Stopped by %s before the first case.\n", jobs::SignalName(jobs::StopSignal()));
        return Finished(6);
    }
    if (!sError.empty()) {
        fprintf(stderr, "%s\n", sError.c_str());
        return 1;
    }
    printf("%s", sSweep.describe().c_str());
    fflush(stdout);
    Totals sTotals;
    {
        jobs::Progress sProgress(!bQuiet);
        sTotals = sSweep.run(uJobs, 0, sSweep.cases(), sOut, &sProgress);
    }
    double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sStart).count();
    printf("%s", Sweep::FormatTable(sTotals.sTable, ImageName(sImage)).c_str());
    if (!sTotals.vBad.empty()) {
        size_t uShown = std::min<size_t>(sTotals.vBad.size(), 12);
        printf("\nBad cases (first %zu of %zu, %s %s):\n", uShown, sTotals.vBad.size(),
               sTotals.sNotSaved.empty() ? "all saved in" : "not all could be saved in", sOut.c_str());
        for (size_t i = 0; i < uShown; i++) {
            printf("  %s\n", sTotals.vBad[i].c_str());
        }
    }
    std::string sWorkers = uJobs == 1 ? "one worker process" : std::to_string(uJobs) + " worker processes";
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
               jobs::SignalName(jobs::StopSignal()), sTotals.uCases, sSweep.cases());
        return Finished(6);
    }
    return Finished(sTotals.ulBad == 0 ? 0 : 1);
}

} // namespace imagesweep
