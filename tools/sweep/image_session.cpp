// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// image_session.cpp: the console lines and what they do to the values, the sessions, the store's
// values as its calls leave them, the lines of an input file as a saved case holds them, and the
// instruction limits.
#include "tools/sweep/image_sweep_internal.h"

namespace imagesweep {

namespace detail {


std::optional<sim::TornMode> TornModeOf(int iMode)
{
    if (iMode == 0) {
        return std::nullopt;
    }
    return static_cast<sim::TornMode>(iMode - 1);
}

// The end of console text, quoted, inside a one-line report.
std::string Tail(const std::string &sText, size_t uChars)
{
    const std::string sShown = sText.size() > uChars ? "..." + sText.substr(sText.size() - uChars) : sText;
    return "\"" + tool::Printable(sShown) + "\"";
}

Values NoValues()
{
    Values a;
    a.fill(-1);
    return a;
}

Line Write(uint8_t ucID, uint16_t usValue, bool bHex)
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
    // The ID as a number with a flag, not an optional: the optimiser takes the optional's value
    // for one that may be read unset.
    std::optional<uint64_t> oID = vWords.size() > 1 ? fnNumber(vWords[1], kIDs - 1) : std::nullopt;
    const bool bID = oID.has_value();
    const uint8_t ucID = static_cast<uint8_t>(bID ? *oID : 0);
    if (sCommand == "r" && bID && vWords.size() == 2) {
        return Read(ucID);
    }
    std::optional<uint64_t> oValue = vWords.size() == 3 ? fnNumber(vWords[2], 0xFFFF) : std::nullopt;
    if (sCommand == "w" && bID && oValue) {
        Line sLine = Write(ucID, static_cast<uint16_t>(*oValue));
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

std::string Describe(const Values &aValues)
{
    std::string s;
    for (uint32_t ulID = 0; ulID < kIDs; ulID++) {
        s += (ulID ? " " : "") + (aValues[ulID] < 0 ? std::string("-") : tool::Hex(aValues[ulID], 4, true));
    }
    return s;
}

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
                             const StoreCall *pWrite)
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
            const std::optional<Cut> &oCut, uint64_t ullLimit, PowerOnOptions sOptions)
{
    Run sRun = PowerOn(sImage, vFlash, vLines, oCut, ullLimit, sOptions);
    if (sRun.eEnd == End::Interrupted) {
        throw jobs::Stopped();
    }
    return sRun;
}

} // namespace detail

} // namespace imagesweep
