// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// image_cases.cpp: a case's results as a worker hands them over, the saved cases, and preparing
// a workload: its uncut run, its checks and its cases.
#include "tools/sweep/image_sweep_internal.h"

namespace imagesweep {

namespace detail {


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
    std::error_code sError;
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
    return sweepfiles::SaveCase(sDir, CaseName(s, c, o), sText.str(), sRegion,
                                {{"the image " + s.sImage.path(), s.sImage.elf().fileStat()}}, bSaved);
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

} // namespace detail

} // namespace imagesweep
