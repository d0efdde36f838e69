// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// store_cases.cpp: the stores and workloads of the store's sweep, one case cut and checked, and
// the saved cases and their replay (see store_sweep_internal.h).
#include "tools/sweep/store_sweep_internal.h"

namespace storesweep {

//-----------------------------------------------------------------------------
// The stores, the workloads, the modes and the kinds of operation.
//-----------------------------------------------------------------------------
const Store g_psStores[] = {
    {"without mends", UnmendedSoftEEPROMInit, UnmendedSoftEEPROMWrite, UnmendedSoftEEPROMRead,
     UnmendedSoftEEPROMClear, UnmendedSoftEEPROMPrepare, UnmendedSoftEEPROMStatusGet},
    {"mended", SoftEEPROMInit, SoftEEPROMWrite, SoftEEPROMRead, SoftEEPROMClear, SoftEEPROMPrepare,
     SoftEEPROMStatusGet},
};

const Workload g_psWorkloads[] = {
    {"16-ids-2k", 2048, 16, 1100, 20000, 1, 0x1601},
    {"16-ids-1k", 1024, 16, 1200, 20000, 1, 0x1602},
    {"255-ids-2k", 2048, 255, 900, 12000, 1, 0x2551},
    {"255-ids-1k", 1024, 255, 700, 10000, 3, 0x2552},
    {"16-ids-2k-prepare", 2048, 16, 1100, 20000, 1, 0x1603, 300},
};

// Headers, markers and erases are torn with this many seeds in each mode (--short: fewer).
int g_iSeedsPerRareCut = 16;

// The flash the workloads run on, the region they use and the modes they are cut in: this part's,
// unless --geometry (or a replayed case) names another.
tool::Geometry g_sGeometry = tool::kPartGeometry;
uint32_t g_ulStart = BOARD_STORE_START, g_ulEnd = BOARD_STORE_END;
int g_iModes = cutkinds::kModes;

void UseGeometry(const tool::Geometry &sGeometry)
{
    g_sGeometry = sGeometry;
    tSoftEEPROMRegion sRegion = tool::DefaultRegion(sGeometry);
    g_ulStart = sRegion.ulStart;
    g_ulEnd = sRegion.ulEnd;
    g_iModes = cutkinds::ModesFor(sGeometry.bEcc);
}

uint32_t PageOf(const Workload &sWork) { return std::max(sWork.ulPage, g_sGeometry.ulEraseSize); }

Kind KindOf(const sim::FlashOp &sOp, uint32_t ulPage)
{
    return cutkinds::KindOf(sOp, g_ulStart, ulPage, g_sGeometry.ulProgramSize);
}

//-----------------------------------------------------------------------------
// Values and the store operations of a workload.
//-----------------------------------------------------------------------------
Values NoValues()
{
    Values a;
    a.fill(-1);
    return a;
}

std::string Describe(const Op &sOp)
{
    if (sOp.bClear) {
        return "clear";
    }
    if (sOp.bPrepare) {
        return "prepare";
    }
    return "write " + std::to_string(sOp.ucID) + " = " + std::to_string(sOp.usData);
}

std::vector<Op> MakeOps(const Workload &sWork, uint32_t ulOps)
{
    uint64_t ullState = sWork.ullSeed;
    std::vector<Op> vOps;
    for (uint32_t ulOp = 0; ulOp < ulOps; ulOp++) {
        uint64_t ullDraw = Mix(ullState++);
        Op sOp;
        if (ullDraw % 1000 < sWork.ulClearsPerMille) {
            sOp.bClear = true;
        } else if ((ullDraw >> 12) % 1000 < sWork.ulPreparesPerMille) {
            sOp.bPrepare = true;
        } else {
            sOp.ucID = (uint8_t)((ullDraw >> 16) % sWork.ulIDs);
            sOp.usData = (uint16_t)(ullDraw >> 40);
        }
        vOps.push_back(sOp);
    }
    return vOps;
}

sim::Target &Target() { return sim::Target::get(); }
sim::FlashArray &Flash() { return sim::Target::get().flash(); }

// A fresh part of the sweep's geometry holding vRegion, both stores on its flash.
void PowerOn(const std::vector<uint8_t> &vRegion)
{
    sim::Config sConfig;
    sConfig.ulFlashSize = std::max<uint32_t>(0x8000, static_cast<uint32_t>(tool::FlashSizeFor(g_ulEnd, g_sGeometry)));
    sConfig.sGeometry = g_sGeometry;
    Target().powerOn(sConfig);
    // Both stores on the flash: this part's controller on its geometry, the virtual port on any
    // other, its descriptor taken afresh from the array just powered on.
    const tSoftEEPROMPort *psPort = tool::IsPartGeometry(g_sGeometry) ? nullptr : SoftEEPROMPortVirtual();
    if (SoftEEPROMPortSet(psPort) != 0 || UnmendedSoftEEPROMPortSet(psPort) != 0) {
        throw std::runtime_error("the store does not take the flash " + tool::GeometryWritten(g_sGeometry));
    }
    Flash().load(vRegion, g_ulStart);
}

std::vector<uint8_t> RegionImage() { return Flash().image(g_ulStart, g_ulEnd - g_ulStart); }

// A blank region: every byte erased.
std::vector<uint8_t> BlankRegion() { return std::vector<uint8_t>(g_ulEnd - g_ulStart, g_sGeometry.ucErased); }

// On flash with ECC: the first program of a unit programmed since its erase, since power-on or the
// flash's last clearOpLog, as a bad case; or "".
std::string ProgrammedTwice()
{
    if (Flash().twiceProgrammed() == 0) {
        return "";
    }
    const sim::TwiceProgrammed &sFirst = Flash().twiceProgrammedLog().front();
    return "a unit programmed twice between erases: " + tool::Hex(sFirst.ulAddr, 0, true) + " by operation " +
           std::to_string(sFirst.ullOperation) +
           (Flash().twiceProgrammed() > 1 ? " (and " + std::to_string(Flash().twiceProgrammed() - 1) + " more)" : "");
}

int32_t Apply(const Store &sStore, const Op &sOp)
{
    if (sOp.bPrepare) {
        return sStore.pfnPrepare(nullptr);
    }
    return sOp.bClear ? sStore.pfnClear() : sStore.pfnWrite(sOp.ucID, sOp.usData);
}

// What the store reads for ulID, -1 for nothing.
int32_t ReadOne(const Store &sStore, uint32_t ulID)
{
    uint16_t usData = 0;
    tBoolean bFound = 0;
    if (sStore.pfnRead((uint8_t)ulID, &usData, &bFound) != 0) {
        throw std::runtime_error("a read failed on an open store");
    }
    return bFound ? usData : -1;
}

Values ReadAll(const Store &sStore)
{
    Values aValues;
    for (uint32_t ulID = 0; ulID < 255; ulID++) {
        aValues[ulID] = ReadOne(sStore, ulID);
    }
    return aValues;
}

// What the store reads for every ID, as ReadAll gives it, reading one by one only the IDs that
// may hold a value (those aLikely gives one, and iAlso): the store's status then tells whether
// any other ID holds one, and only if so is every ID read. On pages of thousands of slots, where
// each read of an ID without a value scans the page, this is most of a case's cost.
Values ReadLikely(const Store &sStore, const Values &aLikely, int iAlso)
{
    Values aValues = NoValues();
    uint32_t ulFound = 0;
    for (uint32_t ulID = 0; ulID < 255; ulID++) {
        if (aLikely[ulID] >= 0 || (int)ulID == iAlso) {
            aValues[ulID] = ReadOne(sStore, ulID);
            ulFound += aValues[ulID] >= 0 ? 1 : 0;
        }
    }
    tSoftEEPROMStatus sStatus;
    if (sStore.pfnStatus(&sStatus) != 0) {
        throw std::runtime_error("the status of an open store failed");
    }
    return sStatus.ulLiveIDs == ulFound ? aValues : ReadAll(sStore);
}

std::string Differences(const Values &aFound, const Values &aExpected)
{
    std::string s;
    int iShown = 0;
    for (uint32_t ulID = 0; ulID < 255; ulID++) {
        if (aFound[ulID] != aExpected[ulID] && iShown++ < 6) {
            s += " ID " + std::to_string(ulID) + " reads " +
                 (aFound[ulID] < 0 ? "nothing" : std::to_string(aFound[ulID])) + ", expected " +
                 (aExpected[ulID] < 0 ? "nothing" : std::to_string(aExpected[ulID])) + ";";
        }
    }
    return s;
}

//-----------------------------------------------------------------------------
// One case: a region, a store operation, a cut in it, perhaps a second cut in the opening after.
//-----------------------------------------------------------------------------

void Arm(uint64_t ulCut, int iMode, uint64_t ullSeed)
{
    if (iMode == 0) {
        Flash().cutAfter(ulCut);
    } else {
        Flash().cutAfter(ulCut, static_cast<sim::TornMode>(iMode - 1), ullSeed);
    }
}

// With --replay: each page's counter and marker, and its first and last slots, at each step.
bool g_bTrace = false;
uint32_t g_ulTracePage = BOARD_STORE_PAGE_SIZE;

void Trace(const char *pcWhen)
{
    if (!g_bTrace) {
        return;
    }
    std::printf("  %-28s", pcWhen);
    const uint32_t ulUnit = g_sGeometry.ulProgramSize;
    for (uint32_t ulPage = g_ulStart; ulPage < g_ulEnd; ulPage += g_ulTracePage) {
        std::printf(" [%08X %08X | %08X .. %08X]", Flash().peek(ulPage + SoftEEPROMCounterOffsetFor(ulUnit)),
                    Flash().peek(ulPage + SoftEEPROMMarkerOffsetFor(ulUnit)),
                    Flash().peek(ulPage + SoftEEPROMHeaderBytesFor(ulUnit)),
                    Flash().peek(ulPage + g_ulTracePage - SoftEEPROMSlotBytesFor(ulUnit)));
    }
    std::printf("\n");
}


// After a cut: the store opens, holds aBefore or what the operation leads to, and goes on working.
// Returns "" or what went wrong. The flash operations of the opening go to pvOpening.
std::string CheckRecovered(const Store &sStore, const Case &c, const Values &aBefore,
                           std::vector<sim::FlashOp> *pvOpening)
{
    Trace("after the cut");
    std::string sTwice = ProgrammedTwice();
    if (!sTwice.empty()) {
        return "before the opening, " + sTwice;
    }
    Flash().clearOpLog();
    int32_t lRc = sStore.pfnInit(g_ulStart, g_ulEnd, c.ulPage);
    Trace("opened");
    if (pvOpening) {
        *pvOpening = Flash().opLog();
    }
    if (lRc != 0) {
        return "opening returned " + std::to_string(lRc);
    }
    Values aFound = ReadLikely(sStore, aBefore, c.sOp.bClear ? -1 : c.sOp.ucID);
    if (c.sOp.bClear) {
        if (aFound != aBefore && aFound != NoValues()) {
            return "a clear in flight was neither done nor undone:" + Differences(aFound, aBefore);
        }
    } else if (c.sOp.bPrepare) {
        if (aFound != aBefore) {
            return "a preparation in flight changed values:" + Differences(aFound, aBefore);
        }
    } else {
        Values aAllowed = aFound;
        int32_t lNew = c.sOp.usData;
        if (aFound[c.sOp.ucID] == aBefore[c.sOp.ucID] || aFound[c.sOp.ucID] == lNew) {
            aAllowed[c.sOp.ucID] = aBefore[c.sOp.ucID];
        }
        if (aAllowed != aBefore) {
            return "values lost or changed:" + Differences(aFound, aBefore);
        }
    }

    // The store goes on working: a write lands, and is there after the next opening.
    uint8_t ucProbe = (uint8_t)((c.sOp.ucID + 1 + c.ulCut) % 255);
    uint16_t usProbe = (uint16_t)(0xC000 + c.ulCut);
    lRc = sStore.pfnWrite(ucProbe, usProbe);
    if (lRc == 0) {
        aFound[ucProbe] = usProbe;
    } else if (lRc != (ERR_SWAP | ERR_AVAIL_ENTRY)) {
        std::string sTwice = ProgrammedTwice();
        return "the write after recovery returned " + std::to_string(lRc) + (sTwice.empty() ? "" : ": " + sTwice);
    }
    Trace("written");
    Target().reset();
    if ((lRc = sStore.pfnInit(g_ulStart, g_ulEnd, c.ulPage)) != 0) {
        return "the second opening returned " + std::to_string(lRc);
    }
    Values aAgain = ReadLikely(sStore, aFound, -1);
    if (aAgain != aFound) {
        return "after a write and a reopening:" + Differences(aAgain, aFound);
    }
    return ProgrammedTwice();
}

// Runs the case from vRegion (the region before the operation). Returns "" or what went wrong.
std::string RunCase(const Store &sStore, const Case &c, const std::vector<uint8_t> &vRegion,
                    const Values &aBefore)
{
    PowerOn(vRegion);
    if (sStore.pfnInit(g_ulStart, g_ulEnd, c.ulPage) != 0) {
        return "the region before the operation does not open";
    }
    Trace("before");
    Arm(c.ulCut, c.iMode, c.ullSeed);
    std::string sError = ExpectCut([&] { Apply(sStore, c.sOp); });
    if (!sError.empty()) {
        return sError;
    }
    if (c.bRecoveryCut) {
        Arm(c.ulRecoveryCut, c.iMode, c.ullRecoverySeed);
        Trace("after the first cut");
        sError = ExpectCut([&] { sStore.pfnInit(g_ulStart, g_ulEnd, c.ulPage); });
        if (!sError.empty()) {
            return "in the opening: " + sError;
        }
    }
    return CheckRecovered(sStore, c, aBefore, nullptr);
}

//-----------------------------------------------------------------------------
// Bad cases on disk.
//-----------------------------------------------------------------------------
// Saves a bad case as DIR/NAME.case and DIR/NAME.bin, both or neither, each written beside its
// name and renamed into place (never through a link). Returns the .case file's path, or why it
// could not be saved (then bSaved is false).
std::string SaveCase(const std::string &sDir, const std::string &sName, const Store &sStore,
                     const Case &c, const std::vector<uint8_t> &vRegion, bool &bSaved)
{
    std::ostringstream sText;
    sText << "store " << (&sStore == &g_psStores[kMended] ? "mended" : "unmended") << "\n";
    if (!tool::IsPartGeometry(g_sGeometry)) {
        sText << "geometry " << tool::GeometryWritten(g_sGeometry) << "\n";
    }
    sText << "page " << c.ulPage << "\n"
          << "op " << (c.sOp.bClear ? "clear" : c.sOp.bPrepare ? "prepare" : "write") << " " << (int)c.sOp.ucID << " "
          << c.sOp.usData << "\n"
          << "cut " << c.ulCut << "\n"
          << "mode " << g_ppcModeKeys[c.iMode] << "\n"
          << "seed " << c.ullSeed << "\n";
    if (c.bRecoveryCut) {
        sText << "recovery-cut " << c.ulRecoveryCut << "\n"
              << "recovery-seed " << c.ullRecoverySeed << "\n";
    }
    return sweepfiles::SaveCase(sDir, sName, sText.str(), std::string(vRegion.begin(), vRegion.end()), {}, bSaved);
}


// A saved case, checked line by line: every key once, with exactly its values, and every key
// but the recovery pair, which comes whole or not at all. Returns "" or what is wrong, naming the
// line.
std::string ParseCase(const std::string &sText, Case &c, const Store *&psStore)
{
    sweepfiles::SeenKeys mSeen;
    std::string sPageAt, sModeAt;         // the page and mode lines, checked once the geometry is known
    tool::Geometry sGeometry = tool::kPartGeometry;
    std::istringstream sLines(sText);
    std::string sLine;
    for (size_t uLine = 1; std::getline(sLines, sLine); uLine++) {
        std::istringstream sWords(sLine);
        std::vector<std::string> v;
        for (std::string sWord; sWords >> sWord;) {
            v.push_back(sWord);
        }
        if (v.empty()) {
            continue;
        }
        const std::string sAt = sweepfiles::LineAt(uLine, sLine);
        const std::string &sKey = v[0];
        size_t uValues = sKey == "op" ? 3 : 1;
        if (v.size() != uValues + 1) {
            return sAt + sKey + " takes " + std::to_string(uValues) +
                   (uValues == 1 ? " value" : " values");
        }
        std::string sAgain = sweepfiles::SeeOnce(mSeen, sKey, uLine, sAt);
        if (!sAgain.empty()) {
            return sAgain;
        }
        uint64_t ull = 0;
        auto Number = [&](const std::string &sWord, uint64_t ullMax) {
            return tool::ParseNumber(sWord, ull) && ull <= ullMax;
        };
        if (sKey == "store") {
            if (v[1] != "mended" && v[1] != "unmended") {
                return sAt + "the store is mended or unmended";
            }
            psStore = &g_psStores[v[1] == "mended" ? kMended : 0];
        } else if (sKey == "geometry") {
            std::string sWhy = tool::ParseGeometry(v[1], sGeometry);
            if (!sWhy.empty()) {
                return sAt + sWhy;
            }
        } else if (sKey == "page") {
            if (!Number(v[1], UINT32_MAX)) {
                return sAt + "the page size is a number of bytes";
            }
            c.ulPage = static_cast<uint32_t>(ull);
            sPageAt = sAt;
        } else if (sKey == "op") {
            if (v[1] != "write" && v[1] != "clear" && v[1] != "prepare") {
                return sAt + "the operation is write, clear or prepare";
            }
            c.sOp.bClear = v[1] == "clear";
            c.sOp.bPrepare = v[1] == "prepare";
            if (!Number(v[2], (c.sOp.bClear || c.sOp.bPrepare) ? 255 : 254)) {
                return sAt + "the ID is a number from 0 to 254";
            }
            c.sOp.ucID = static_cast<uint8_t>(ull);
            if (!Number(v[3], 0xFFFF)) {
                return sAt + "the value is a number from 0 to 65535";
            }
            c.sOp.usData = static_cast<uint16_t>(ull);
        } else if (sKey == "cut" || sKey == "recovery-cut") {
            if (!Number(v[1], UINT64_MAX)) {
                return sAt + sKey + " is a number of flash operations";
            }
            (sKey == "cut" ? c.ulCut : c.ulRecoveryCut) = ull;
            c.bRecoveryCut = c.bRecoveryCut || sKey == "recovery-cut";
        } else if (sKey == "mode") {
            const char *const *ppcEnd = g_ppcModeKeys + kAllModes;
            const char *const *ppcFound = std::find(g_ppcModeKeys, ppcEnd, v[1]);
            if (ppcFound == ppcEnd) {
                std::string sKeys;
                for (const char *pcKey : g_ppcModeKeys) {
                    sKeys += (sKeys.empty() ? "" : ", ") + std::string(pcKey);
                }
                return sAt + "the mode is one of " + sKeys;
            }
            c.iMode = static_cast<int>(ppcFound - g_ppcModeKeys);
            sModeAt = sAt;
        } else if (sKey == "seed" || sKey == "recovery-seed") {
            if (!Number(v[1], UINT64_MAX)) {
                return sAt + sKey + " is a number";
            }
            (sKey == "seed" ? c.ullSeed : c.ullRecoverySeed) = ull;
        } else {
            return sAt + "no such key (store, geometry, page, op, cut, mode, seed, recovery-cut, "
                         "recovery-seed)";
        }
    }
    std::string sMissing = sweepfiles::MissingKey(mSeen, {"store", "page", "op", "cut", "mode", "seed"});
    if (!sMissing.empty()) {
        return sMissing;
    }
    std::string sHalf = sweepfiles::HalfAPair(mSeen, "recovery-cut", "recovery-seed");
    if (!sHalf.empty()) {
        return sHalf;
    }
    // The page size and the mode against the geometry, which any line may give.
    const uint32_t ulBytes = tool::DefaultRegion(sGeometry).ulEnd - tool::DefaultRegion(sGeometry).ulStart;
    if (c.ulPage == 0 || c.ulPage % sGeometry.ulEraseSize || ulBytes % c.ulPage || ulBytes / c.ulPage < 2) {
        return sPageAt + "the page size is a multiple of " + std::to_string(sGeometry.ulEraseSize) +
               " that makes 2 or more pages of " + std::to_string(ulBytes) + " bytes";
    }
    if (c.iMode >= cutkinds::ModesFor(sGeometry.bEcc)) {
        return sModeAt + "the ECC modes are cut only on a geometry with ecc";
    }
    UseGeometry(sGeometry);
    return "";
}

int Replay(const std::string &sPath)
{
    const std::string sSuffix = ".case";
    if (sPath.size() <= sSuffix.size() || sPath.compare(sPath.size() - sSuffix.size(), sSuffix.size(), sSuffix)) {
        std::fprintf(stderr, "%s: the name of a case file ends in .case\n", sPath.c_str());
        return 2;
    }
    // Standard output and error are written in the replay: neither may be one of its inputs.
    std::vector<tool::InputFile> vInputs;
    std::string sText;
    std::string sError = sweepfiles::ReadInput(sPath, "case file", 4096, sText, vInputs, true);
    Case c;
    const Store *psStore = nullptr;
    if (sError.empty()) {
        sError = ParseCase(sText, c, psStore);
        sError = sError.empty() ? "" : sPath + ": " + sError;
    }
    if (!sError.empty()) {
        // The case file's bytes shown escaped: nothing of it reaches a terminal as it is.
        std::fprintf(stderr, "%s\n", tool::Printable(sError).c_str());
        return 2;
    }
    std::string sBin = sPath.substr(0, sPath.size() - sSuffix.size()) + ".bin";
    std::string sImage;
    sError = sweepfiles::ReadInput(sBin, "region image", g_ulEnd - g_ulStart, sImage, vInputs, true);
    if (sError.empty() && sImage.size() != g_ulEnd - g_ulStart) {
        sError = sBin + ": not a region image of " + std::to_string(g_ulEnd - g_ulStart) + " bytes";
    }
    if (!sError.empty()) {
        std::fprintf(stderr, "%s\n", sError.c_str());
        return 2;
    }
    std::vector<uint8_t> vRegion(sImage.begin(), sImage.end());
    PowerOn(vRegion);
    if (psStore->pfnInit(g_ulStart, g_ulEnd, c.ulPage) != 0) {
        std::fprintf(stderr, "the region image does not open\n");
        return 2;
    }
    Values aBefore = ReadAll(*psStore);
    g_bTrace = true;
    g_ulTracePage = c.ulPage;
    std::printf("pages: [counter marker | first slot .. last slot]\n");
    sError = RunCase(*psStore, c, vRegion, aBefore);
    std::printf("store %s, %s, cut after %llu operations, %s, seed %llu%s: %s\n", psStore->pcName,
                Describe(c.sOp).c_str(), (unsigned long long)c.ulCut, g_ppcModes[c.iMode],
                (unsigned long long)c.ullSeed,
                c.bRecoveryCut ? (", cut again after " + std::to_string(c.ulRecoveryCut) +
                                  " operations of the opening").c_str()
                               : "",
                sError.empty() ? "good" : ("BAD: " + sError).c_str());
    return Finished(sError.empty() ? 0 : 1);
}

} // namespace storesweep
