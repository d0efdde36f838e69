// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// image_checks.cpp: the checks of the start after a cut, against the uncut run's record, and the
// cut runs, resumed or replayed.
#include "tools/sweep/image_sweep_internal.h"

namespace imagesweep {

namespace detail {


// The IDs whose values differ, as " ID 3 shows 0x1234, expected nothing;".
std::string Differences(const Values &aShown, const Values &aExpected, const char *pcVerb)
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
                       size_t *puOpeningAt, Run *pRun)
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
Run CutWorkload(const State &s, const Case &c, Blocks &vCut, Resumer *pResumer, bool *pbResumed)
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

} // namespace detail

} // namespace imagesweep
