// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// The cut sweep: seeded workloads of writes and clears run on the store, and every flash
// operation of every store operation cut in turn, cleanly and torn in each mode; then every flash
// operation of the opening that follows cut again. After each cut the store must open, every ID
// must read its last committed value (the ID of a write in flight: the old value or the new, a
// clear in flight: all or nothing), and the store must go on working.
//
// Two stores run side by side: the firmware's, and the same source built without the two mends
// against torn operations (see CMakeLists.txt). The table counts cuts tried and bad cases per kind
// of flash operation and per mode. A bad case of the firmware's store is saved as a .case file
// and the region image before the operation (.bin), and --replay runs it again.
//
// With --jobs, every cut is one item of work for jobs::Run, spread over processes; the outcomes
// come back to this one, which keeps the table and saves the bad cases in the order of a run in
// one process, so that both print and save the same.
//
// With --geometry, the workloads run on that flash (the virtual target's flash array of that
// geometry, the store on the virtual port), in the region the tools give the geometry, each
// workload's pages at least one erase block; on flash with ECC the torn operations also leave
// the ECC outcomes, and a unit programmed twice between erases is a bad case. --short cuts only
// the operations around each workload's first swap, with a clear among them.
//
// The program exits 1 if the firmware's store had a bad case, 2 on a usage error, an unusable
// --out folder, or a case file that is not one, 3 if its output could not be written.
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "drivers/debug.h"
#include "inc/board.h"
#include "inc/hw_flash.h"
#include "ports/virtual/port_virtual.h"
#include "sim/target.h"
#include "softeeprom/softeeprom.h"
#include "ports/softeeprom_port.h"
#include "tools/common/geometry.h"
#include "tools/sweep/cut_kinds.h"
#include "tools/sweep/jobs.h"
#include "tools/sweep/output.h"
#include "tools/sweep/progress.h"
#include "tools/common/host_files.h"
#include "tools/common/number.h"
#include "tools/common/version.h"
#ifdef TOLVANE_IMAGE_SWEEP
#include "tools/sweep/image_sweep.h"
#endif

#ifdef DEBUG
// The store's opening checks report here in the debug build; the sweep passes valid regions.
void __error__(const char *, uint32_t) {}
#endif

// The store without the mends: softeeprom.cpp compiled a second time with its public names
// changed (tools/sweep/CMakeLists.txt), with C linkage as the store's header gives them.
extern "C" {
int32_t UnmendedSoftEEPROMPortSet(const tSoftEEPROMPort *psPort);
int32_t UnmendedSoftEEPROMInit(uint32_t ulStart, uint32_t ulEnd, uint32_t ulSize);
int32_t UnmendedSoftEEPROMWrite(uint16_t ucID, uint16_t usData);
int32_t UnmendedSoftEEPROMRead(uint8_t ucID, uint16_t *pusData, tBoolean *pbFound);
int32_t UnmendedSoftEEPROMClear(void);
int32_t UnmendedSoftEEPROMPrepare(tBoolean *pbReady);
int32_t UnmendedSoftEEPROMStatusGet(tSoftEEPROMStatus *psStatus);
}

namespace {

//-----------------------------------------------------------------------------
// The stores, the workloads, the modes and the kinds of operation.
//-----------------------------------------------------------------------------
struct Store {
    const char *pcName;
    int32_t (*pfnInit)(uint32_t, uint32_t, uint32_t);
    int32_t (*pfnWrite)(uint16_t, uint16_t);
    int32_t (*pfnRead)(uint8_t, uint16_t *, tBoolean *);
    int32_t (*pfnClear)(void);
    int32_t (*pfnPrepare)(tBoolean *);
    int32_t (*pfnStatus)(tSoftEEPROMStatus *);
};
const Store g_psStores[] = {
    {"without mends", UnmendedSoftEEPROMInit, UnmendedSoftEEPROMWrite, UnmendedSoftEEPROMRead,
     UnmendedSoftEEPROMClear, UnmendedSoftEEPROMPrepare, UnmendedSoftEEPROMStatusGet},
    {"mended", SoftEEPROMInit, SoftEEPROMWrite, SoftEEPROMRead, SoftEEPROMClear, SoftEEPROMPrepare,
     SoftEEPROMStatusGet},
};
constexpr size_t kMended = 1;

struct Workload {
    const char *pcName;
    uint32_t ulPage;             // bytes, at least the erase block; the region is the geometry's
                                 // (0x4000 to 0x5000 on this part's)
    uint32_t ulIDs;              // IDs 0 to ulIDs - 1
    uint32_t ulOps, ulLongOps;   // store operations, in the ctest run and with --long
    uint32_t ulClearsPerMille;
    uint64_t ullSeed;
    uint32_t ulPreparesPerMille = 0;  // calls of SoftEEPROMPrepare between the writes
};
const Workload g_psWorkloads[] = {
    {"16-ids-2k", 2048, 16, 1100, 20000, 1, 0x1601},
    {"16-ids-1k", 1024, 16, 1200, 20000, 1, 0x1602},
    {"255-ids-2k", 2048, 255, 900, 12000, 1, 0x2551},
    {"255-ids-1k", 1024, 255, 700, 10000, 3, 0x2552},
    {"16-ids-2k-prepare", 2048, 16, 1100, 20000, 1, 0x1603, 300},
};
using cutkinds::g_ppcKinds;
using cutkinds::g_ppcModeKeys;
using cutkinds::g_ppcModes;
using cutkinds::Kind;
using cutkinds::kAllModes;
using cutkinds::Mix;
using enum cutkinds::Kind;

// Headers, markers and erases are torn with this many seeds in each mode (--short: fewer).
int g_iSeedsPerRareCut = 16;
constexpr int kShortSeedsPerRareCut = 4;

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
using Values = std::array<int32_t, 255>;  // -1: no value

Values NoValues()
{
    Values a;
    a.fill(-1);
    return a;
}

struct Op {
    bool bClear = false;
    bool bPrepare = false;  // a call of SoftEEPROMPrepare: no value changes
    uint8_t ucID = 0;
    uint16_t usData = 0;
};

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
        throw std::runtime_error("the store does not take the flash " + tool::GeometrySpec(g_sGeometry));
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
struct Case {
    uint32_t ulPage = BOARD_STORE_PAGE_SIZE;  // set for the sweep's geometry before use
    Op sOp;
    uint64_t ulCut = 0;       // flash operations of the store operation that complete
    int iMode = 0;
    uint64_t ullSeed = 0;
    bool bRecoveryCut = false;
    uint64_t ulRecoveryCut = 0;  // flash operations of the opening after the cut that complete
    uint64_t ullRecoverySeed = 0;
};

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

// Runs fn, which must be cut. Returns "" or what went wrong.
template <typename Fn> std::string ExpectCut(Fn fn)
{
    try {
        fn();
    } catch (const sim::PowerCut &) {
        Flash().disarm();
        Target().reset();
        return "";
    }
    Flash().disarm();
    return "the cut did not fire";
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
        sText << "geometry " << tool::GeometrySpec(g_sGeometry) << "\n";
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

using sweepfiles::Finished;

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

//-----------------------------------------------------------------------------
// The sweep.
//-----------------------------------------------------------------------------
struct Cell {
    uint64_t ulTried = 0, ulBad = 0;
};
// [store][workload phase: 0 cut in the operation, 1 cut in the opening after][kind][mode]
using Table = std::array<std::array<std::array<std::array<Cell, kAllModes>, kKinds>, 2>, 2>;

struct Sweep {
    Table sTable{};
    std::string sOutDir = "sweep-bad";
    bool bVerbose = false;
    uint64_t ulSaved = 0;
    std::string sNotSaved;  // why the first bad case that could not be saved was not
    std::map<std::string, std::vector<std::string>> mFirstBad;  // per store: first few descriptions
    // For the progress line: the operations cut (each in every mode), the cuts tried, the bad
    // cases of each store.
    jobs::Progress *pProgress = nullptr;
    uint64_t ullCutsDone = 0, ullTries = 0, ullMendedBad = 0, ullUnmendedBad = 0;
};

// What the tries of one cut found: the cases tried in each cell, and each bad case in the order
// the sweep met it. Worker processes send it as bytes to the process that keeps the table.
struct Bad {
    int iPhase;
    Kind eKind;
    Case c;
    std::string sError;
};
struct CutOutcome {
    uint64_t pulTried[2][kKinds][kAllModes] = {};
    std::vector<Bad> vBad;

    void add(int iPhase, Kind eKind, const Case &c, const std::string &sError)
    {
        pulTried[iPhase][eKind][c.iMode]++;
        if (!sError.empty()) {
            vBad.push_back({iPhase, eKind, c, sError});
        }
    }
};

// An outcome as bytes, for jobs::Run: the cells with cases tried (their number, then each one's
// index and count), then the number of bad cases and each one's fields; every number 8 bytes in
// the host's order (both ends are this program on this host), a text its length and its bytes.
void PutNumber(std::string &s, uint64_t ullValue)
{
    s.append(reinterpret_cast<const char *>(&ullValue), 8);
}
void PutText(std::string &s, const std::string &sText)
{
    PutNumber(s, sText.size());
    s += sText;
}

struct Reader {
    const std::string &s;
    size_t uAt = 0;
    uint64_t number()
    {
        uint64_t ullValue;
        if (uAt + 8 > s.size()) {
            throw std::runtime_error("a cut outcome ends early");
        }
        std::memcpy(&ullValue, s.data() + uAt, 8);
        uAt += 8;
        return ullValue;
    }
    std::string text()
    {
        uint64_t ullBytes = number();
        if (ullBytes > s.size() - uAt) {
            throw std::runtime_error("a cut outcome ends early");
        }
        uAt += ullBytes;
        return s.substr(uAt - ullBytes, ullBytes);
    }
};

std::string Serialize(const CutOutcome &o)
{
    std::string s;
    const uint64_t *pulTried = &o.pulTried[0][0][0];
    const size_t uCells = sizeof o.pulTried / sizeof *pulTried;
    PutNumber(s, uCells - std::count(pulTried, pulTried + uCells, 0));
    for (size_t uCell = 0; uCell < uCells; uCell++) {
        if (pulTried[uCell]) {
            PutNumber(s, uCell);
            PutNumber(s, pulTried[uCell]);
        }
    }
    PutNumber(s, o.vBad.size());
    for (const Bad &b : o.vBad) {
        const Case &c = b.c;
        for (uint64_t ullValue :
             {(uint64_t)b.iPhase, (uint64_t)b.eKind, (uint64_t)c.ulPage,
              (uint64_t)(c.sOp.bClear ? 1 : c.sOp.bPrepare ? 2 : 0),
              (uint64_t)c.sOp.ucID, (uint64_t)c.sOp.usData, c.ulCut, (uint64_t)c.iMode, c.ullSeed,
              (uint64_t)c.bRecoveryCut, c.ulRecoveryCut, c.ullRecoverySeed}) {
            PutNumber(s, ullValue);
        }
        PutText(s, b.sError);
    }
    return s;
}

CutOutcome Deserialize(const std::string &s)
{
    CutOutcome o;
    Reader r{s};
    uint64_t *pulTried = &o.pulTried[0][0][0];
    const size_t uCells = sizeof o.pulTried / sizeof *pulTried;
    for (uint64_t ullCells = r.number(); ullCells > 0; ullCells--) {
        uint64_t ullCell = r.number();
        if (ullCell >= uCells) {
            throw std::runtime_error("a cut outcome names no cell of the table");
        }
        pulTried[ullCell] = r.number();
    }
    for (uint64_t ullBad = r.number(); ullBad > 0; ullBad--) {
        Bad b;
        b.iPhase = (int)r.number();
        b.eKind = (Kind)r.number();
        b.c.ulPage = (uint32_t)r.number();
        uint64_t ullOp = r.number();
        b.c.sOp.bClear = ullOp == 1;
        b.c.sOp.bPrepare = ullOp == 2;
        b.c.sOp.ucID = (uint8_t)r.number();
        b.c.sOp.usData = (uint16_t)r.number();
        b.c.ulCut = r.number();
        b.c.iMode = (int)r.number();
        b.c.ullSeed = r.number();
        b.c.bRecoveryCut = r.number() != 0;
        b.c.ulRecoveryCut = r.number();
        b.c.ullRecoverySeed = r.number();
        b.sError = r.text();
        o.vBad.push_back(b);
    }
    return o;
}

// Adds the outcome of one cut of operation uOp to the table, and keeps its bad cases: every one of
// the mended store, of the other the first of each cell.
void Record(Sweep &s, size_t uStore, const CutOutcome &o, const std::string &sWork, size_t uOp,
            const std::vector<uint8_t> &vRegion)
{
    for (int iPhase = 0; iPhase < 2; iPhase++) {
        for (int iKind = 0; iKind < kKinds; iKind++) {
            for (int iMode = 0; iMode < g_iModes; iMode++) {
                s.sTable[uStore][iPhase][iKind][iMode].ulTried += o.pulTried[iPhase][iKind][iMode];
                s.ullTries += o.pulTried[iPhase][iKind][iMode];
            }
        }
    }
    s.ullCutsDone++;
    (uStore == kMended ? s.ullMendedBad : s.ullUnmendedBad) += o.vBad.size();
    if (s.pProgress) {
        s.pProgress->update(s.ullCutsDone, s.ullTries, s.ullMendedBad,
                            " (" + std::to_string(s.ullUnmendedBad) + " without mends)");
    }
    const Store &sStore = g_psStores[uStore];
    for (const Bad &b : o.vBad) {
        const Case &c = b.c;
        Cell &sCell = s.sTable[uStore][b.iPhase][b.eKind][c.iMode];
        sCell.ulBad++;
        if (uStore != kMended && sCell.ulBad != 1) {
            continue;
        }
        std::string sName = std::string(uStore == kMended ? "mended" : "unmended") + "-" + sWork +
                            "-op" + std::to_string(uOp) + "-cut" + std::to_string(c.ulCut) + "-" +
                            g_ppcModeKeys[c.iMode] +
                            (c.bRecoveryCut ? "-again" + std::to_string(c.ulRecoveryCut) : "");
        bool bSaved;
        std::string sFile = SaveCase(s.sOutDir, sName, sStore, c, vRegion, bSaved);
        if (!bSaved && s.sNotSaved.empty()) {
            s.sNotSaved = sFile;
        }
        std::vector<std::string> &v = s.mFirstBad[sStore.pcName];
        if (v.size() < 12 || uStore == kMended) {
            v.push_back(sWork + " operation " + std::to_string(uOp) + " (" + Describe(c.sOp) +
                        "), " + g_ppcKinds[b.eKind] + " " + g_ppcModes[c.iMode] +
                        (b.iPhase ? " in the opening after" : "") + ": " + b.sError +
                        (bSaved ? "\n    replay: --replay " : "\n    not saved: ") + sFile);
        }
    }
}

// The uncut run of a workload on a store: the region and the values before each operation (kept
// only with bKeep, and only of the operations that are cut), and each operation's flash operations.
struct Uncut {
    std::vector<std::vector<uint8_t>> vRegions;
    std::vector<Values> vBefore;
    std::vector<std::vector<sim::FlashOp>> vFlashOps;
    size_t cuts(size_t uFirst) const
    {
        size_t uCuts = 0;
        for (size_t uOp = uFirst; uOp < vFlashOps.size(); uOp++) {
            uCuts += vFlashOps[uOp].size();
        }
        return uCuts;
    }
};

// The store operations of a workload, and the first of them that is cut: all of them, or with
// --short those from kShortBefore writes before the first swap on, the ops ending kShortAfter
// operations after it, a clear kShortClearAt operations after it, so that the entries, both
// header fields and the erase of a swap and of a clear are cut, and writes into the pages they
// start.
struct Plan {
    std::vector<Op> vOps;
    size_t uFirst = 0;
};
constexpr uint32_t kShortBefore = 8, kShortAfter = 24, kShortClearAt = 8;

Plan MakePlan(const Workload &sWork, uint32_t ulOps, bool bShort)
{
    if (!bShort) {
        return {MakeOps(sWork, ulOps), 0};
    }
    // Without clears, the first page holds one write per slot: the write after them swaps.
    Workload sWrites = sWork;
    sWrites.ulClearsPerMille = 0;
    uint32_t ulSlots = SoftEEPROMPageSlotsFor(PageOf(sWork), g_sGeometry.ulProgramSize);
    sWrites.ulPreparesPerMille = 0;
    Plan sPlan{MakeOps(sWrites, ulSlots + kShortAfter), ulSlots - kShortBefore};
    sPlan.vOps[ulSlots + kShortClearAt].bClear = true;
    if (sWork.ulPreparesPerMille != 0) {
        // A preparation after every third operation of the part that is cut, inserted so that
        // the first swap still comes at the same write.
        std::vector<Op> vOps(sPlan.vOps.begin(), sPlan.vOps.begin() + sPlan.uFirst);
        for (size_t u = sPlan.uFirst; u < sPlan.vOps.size(); u++) {
            vOps.push_back(sPlan.vOps[u]);
            if ((u - sPlan.uFirst) % 3 == 0) {
                Op sPrepare;
                sPrepare.bPrepare = true;
                vOps.push_back(sPrepare);
            }
        }
        sPlan.vOps = vOps;
    }
    return sPlan;
}

Uncut RunUncut(const Store &sStore, const Workload &sWork, const Plan &sPlan, bool bKeep)
{
    const std::vector<Op> &vOps = sPlan.vOps;
    Uncut u;
    PowerOn(BlankRegion());
    if (sStore.pfnInit(g_ulStart, g_ulEnd, PageOf(sWork)) != 0) {
        throw std::runtime_error("a blank region does not open");
    }
    Values aValues = NoValues();
    for (const Op &sOp : vOps) {
        if (bKeep) {
            bool bCut = u.vFlashOps.size() >= sPlan.uFirst;
            u.vRegions.push_back(bCut ? RegionImage() : std::vector<uint8_t>());
            u.vBefore.push_back(aValues);
        }
        Flash().clearOpLog();
        int32_t lRc = Apply(sStore, sOp);
        u.vFlashOps.push_back(Flash().opLog());
        std::string sTwice = ProgrammedTwice();
        if (!sTwice.empty()) {
            throw std::runtime_error(std::string(sWork.pcName) + ": " + Describe(sOp) + ", uncut: " + sTwice);
        }
        if (lRc == 0) {
            if (sOp.bClear) {
                aValues = NoValues();
            } else if (!sOp.bPrepare) {
                aValues[sOp.ucID] = sOp.usData;
            }
        } else if (lRc != (ERR_SWAP | ERR_AVAIL_ENTRY)) {
            throw std::runtime_error(std::string(sWork.pcName) + ": " + Describe(sOp) +
                                     " returned " + std::to_string(lRc) + " uncut");
        }
    }
    if (sPlan.uFirst > 0 &&
        std::none_of(u.vFlashOps.begin() + static_cast<std::ptrdiff_t>(sPlan.uFirst), u.vFlashOps.end(),
                     [](const std::vector<sim::FlashOp> &v) {
                         return std::any_of(v.begin(), v.end(),
                                            [](const sim::FlashOp &o) { return o.eKind == sim::FlashOp::Erase; });
                     })) {
        throw std::runtime_error(std::string(sWork.pcName) + ": no swap among the operations the short session cuts");
    }
    return u;
}

// Sweeps the workload on both stores. Returns false when a stop was asked for before the end.
bool SweepWorkload(Sweep &s, const Workload &sWork, const Plan &sPlan, unsigned uJobs)
{
    const std::vector<Op> &vOps = sPlan.vOps;
    for (size_t uStore = 0; uStore < 2; uStore++) {
        const Store &sStore = g_psStores[uStore];

        // The uncut run: the region and the values before each operation, and its flash operations.
        Uncut sUncut = RunUncut(sStore, sWork, sPlan, true);
        const std::vector<std::vector<uint8_t>> &vRegions = sUncut.vRegions;
        const std::vector<Values> &vBefore = sUncut.vBefore;
        const std::vector<std::vector<sim::FlashOp>> &vFlashOps = sUncut.vFlashOps;

        // Every try of one cut: the flash operation ulCut of the store operation uOp cut in each
        // mode, and the opening after it cut again at each of its own operations.
        auto fnCut = [&](size_t uOp, uint64_t ulCut) {
            CutOutcome o;
            Kind eKind = KindOf(vFlashOps[uOp][ulCut], PageOf(sWork));
            // Headers, markers and erases are rare and each one matters: they are torn with
            // several seeds; entries with one.
            int iTries = g_iModes + (eKind == kEntry ? 0 : (g_iModes - 1) * (g_iSeedsPerRareCut - 1));
            for (int iTry = 0; iTry < iTries; iTry++) {
                int iMode = iTry < g_iModes ? iTry : 1 + (iTry - g_iModes) % (g_iModes - 1);
                Case c;
                c.ulPage = PageOf(sWork);
                c.sOp = vOps[uOp];
                c.ulCut = ulCut;
                c.iMode = iMode;
                c.ullSeed = Mix(sWork.ullSeed ^ (uOp << 24) ^ (ulCut << 8) ^ (uint64_t)iTry);

                std::vector<sim::FlashOp> vOpening;
                std::string sError;
                PowerOn(vRegions[uOp]);
                sStore.pfnInit(g_ulStart, g_ulEnd, c.ulPage);
                Arm(c.ulCut, c.iMode, c.ullSeed);
                sError = ExpectCut([&] { Apply(sStore, c.sOp); });
                if (sError.empty()) {
                    sError = CheckRecovered(sStore, c, vBefore[uOp], &vOpening);
                }
                o.add(0, eKind, c, sError);

                // The opening after the cut, cut at each of its operations: the cut made again
                // from the region before it, as a replay makes it, so that what the flash holds
                // beyond its bytes (a unit that reads erased but was programmed, one whose reads
                // fail) is there too.
                for (uint64_t ulAgain = 0; ulAgain < vOpening.size(); ulAgain++) {
                    Case c2 = c;
                    c2.bRecoveryCut = true;
                    c2.ulRecoveryCut = ulAgain;
                    c2.ullRecoverySeed = Mix(c.ullSeed + ulAgain + 1);
                    o.add(1, KindOf(vOpening[ulAgain], PageOf(sWork)), c2,
                          RunCase(sStore, c2, vRegions[uOp], vBefore[uOp]));
                }
            }
            return o;
        };

        // In one process the outcomes go straight into the table. Spread over processes, each
        // cut is one item (a swap has hundreds, so one item per operation would leave most
        // processes idle while a few swaps run); the outcomes travel as bytes and must come out
        // the same.
        if (uJobs <= 1) {
            for (size_t uOp = sPlan.uFirst; uOp < vOps.size(); uOp++) {
                for (uint64_t ulCut = 0; ulCut < vFlashOps[uOp].size(); ulCut++) {
                    if (jobs::StopRequested()) {
                        return false;
                    }
                    Record(s, uStore, fnCut(uOp, ulCut), sWork.pcName, uOp, vRegions[uOp]);
                }
            }
        } else {
            std::vector<std::pair<size_t, uint64_t>> vCuts;
            for (size_t uOp = sPlan.uFirst; uOp < vOps.size(); uOp++) {
                for (uint64_t ulCut = 0; ulCut < vFlashOps[uOp].size(); ulCut++) {
                    vCuts.emplace_back(uOp, ulCut);
                }
            }
            bool bDone = jobs::Run(
                uJobs, vCuts.size(),
                [&](size_t uItem) {
                    return Serialize(fnCut(vCuts[uItem].first, vCuts[uItem].second));
                },
                [&](size_t uItem, const std::string &sOutcome) {
                    size_t uOp = vCuts[uItem].first;
                    Record(s, uStore, Deserialize(sOutcome), sWork.pcName, uOp, vRegions[uOp]);
                });
            if (!bDone) {
                return false;
            }
        }
    }
    return true;
}

void PrintTable(const Sweep &s)
{
    for (int iPhase = 0; iPhase < 2; iPhase++) {
        std::printf("\n%s\n", iPhase == 0 ? "Cut in a write or clear (cuts tried / bad cases):"
                                          : "Cut again in the opening after that cut:");
        std::printf("| %-15s | %-13s |", "operation cut", "store");
        for (int iMode = 0; iMode < g_iModes; iMode++) {
            std::printf(" %-15s |", g_ppcModes[iMode]);
        }
        std::printf("\n|-----------------|---------------|");
        for (int iMode = 0; iMode < g_iModes; iMode++) {
            std::printf("-----------------|");
        }
        std::printf("\n");
        for (int iKind = 0; iKind < kKinds; iKind++) {
            for (size_t uStore = 0; uStore < 2; uStore++) {
                std::printf("| %-15s | %-13s |", uStore == 0 ? g_ppcKinds[iKind] : "",
                            g_psStores[uStore].pcName);
                for (int iMode = 0; iMode < g_iModes; iMode++) {
                    const Cell &sCell = s.sTable[uStore][iPhase][iKind][iMode];
                    char pcCell[32];
                    std::snprintf(pcCell, sizeof(pcCell), "%llu / %llu", (unsigned long long)sCell.ulTried,
                                  (unsigned long long)sCell.ulBad);
                    std::printf(" %-15s |", sCell.ulTried ? pcCell : "-");
                }
                std::printf("\n");
            }
        }
    }
}

// A count from 1 that fits in 32 bits, written as every number of the host programs.
bool ParseCount(const char *pcText, uint32_t *pulValue)
{
    uint64_t ullValue = 0;
    if (!tool::ParseNumber(pcText, ullValue) || ullValue == 0 || ullValue > UINT32_MAX) {
        return false;
    }
    *pulValue = (uint32_t)ullValue;
    return true;
}

std::string Presets()
{
    std::string sNames;
    for (const tool::GeometryPreset &sPreset : tool::GeometryPresets()) {
        sNames += (sNames.empty() ? "" : ", ") + std::string(sPreset.pcName);
    }
    return sNames;
}

int Usage(const char *pcProgram, int iStatus)
{
    std::fprintf(iStatus ? stderr : stdout,
                 "Usage: %s [--geometry SPEC] [--long | --short] [--workload NAME]... [--ops N]\n"
                 "          [--out DIR] [--jobs N] [--quiet]\n"
                 "       %s --replay FILE.case\n"
                 "       %s --image ELF [--long] [--jobs N] [--out DIR]   (see --image ELF --help)\n"
                 "       %s --version\n"
                 "Cuts every flash operation of seeded workloads on the store, with and without\n"
                 "its mends against torn operations, and prints what opening then recovers.\n"
                 "\n"
                 "  --geometry SPEC  the flash the workloads run on: a preset (%s),\n"
                 "                   or ERASE,UNIT[,ecc][,erased=0xHH] in bytes (default fmc,\n"
                 "                   this part's); pages are at least one erase block, and on\n"
                 "                   ecc flash the ECC tear modes and a unit programmed twice count\n"
                 "  --long           longer workloads (minutes; the default suits ctest)\n"
                 "  --short          only the operations around each workload's first swap, a\n"
                 "                   clear among them, rare cuts torn with fewer seeds (seconds)\n"
                 "  --workload NAME  only this one (repeatable): 16-ids-2k, 16-ids-1k,\n"
                 "                   255-ids-2k, 255-ids-1k, 16-ids-2k-prepare (preparing\n"
                 "                   the next page between the writes)\n"
                 "  --ops N          N operations of each workload (default: its own count)\n"
                 "  --out DIR        where bad cases are saved (default sweep-bad); it must be\n"
                 "                   a folder that can be written, or be made in one\n"
                 "  --jobs N         cuts run in N processes (default: one per core); the\n"
                 "                   table and the bad cases are the same for every N\n"
                 "  --replay FILE    runs one saved case again and says what it finds\n"
                 "  --quiet          no progress line (otherwise drawn on standard error when it\n"
                 "                   is a terminal)\n"
                 "\n"
                 "SIGINT, SIGTERM, SIGHUP or SIGQUIT end the sweep within a second with the table\n"
                 "of what was done.\n"
                 "\n"
                 "Exit status: 0 no bad case with the mends (replayed: the case is good); 1 some\n"
                 "(the case is bad); 2 usage error, an unusable --out, or a case file or region\n"
                 "image that is refused (the line that is wrong is named); 3 the output could\n"
                 "not be written; 6 ended by a signal.\n",
                 pcProgram, pcProgram, pcProgram, pcProgram, Presets().c_str());
    return iStatus;
}

// Prints the table, the first bad cases of each store and the verdict of a sweep that has run
// (bDone: to its end), and returns the exit status.
int Conclude(const Sweep &s, bool bDone)
{
    PrintTable(s);

    uint64_t ulMendedBad = 0;
    for (int iPhase = 0; iPhase < 2; iPhase++) {
        for (int iKind = 0; iKind < kKinds; iKind++) {
            for (int iMode = 0; iMode < g_iModes; iMode++) {
                ulMendedBad += s.sTable[kMended][iPhase][iKind][iMode].ulBad;
            }
        }
    }
    for (const auto &[sStore, vBad] : s.mFirstBad) {
        std::printf("\nBad cases of the store %s (first %zu):\n", sStore.c_str(), vBad.size());
        for (const std::string &sLine : vBad) {
            std::printf("  %s\n", sLine.c_str());
        }
    }
    std::printf("\n%s\n", ulMendedBad == 0 ? "No bad case with the mends."
                                           : (std::to_string(ulMendedBad) +
                                              " bad cases with the mends.").c_str());
    if (!s.sNotSaved.empty()) {
        std::fflush(stdout);
        std::fprintf(stderr, "bad cases could not be saved in %s: %s\n", s.sOutDir.c_str(),
                     s.sNotSaved.c_str());
        Finished(3);
        return 3;
    }
    if (!bDone) {
        std::printf("Stopped by %s after %llu operations cut: the table holds those.\n",
                    tool::SignalName(jobs::StopSignal()), (unsigned long long)s.ullCutsDone);
        return Finished(6);
    }
    return Finished(ulMendedBad == 0 ? 0 : 1);
}

// Runs the sweep of the workloads, each operation of fnPlan's plan cut in turn, and concludes.
template <typename tPlan>
int RunSweep(Sweep &s, const std::vector<const Workload *> &vWorkloads, const tPlan &fnPlan, bool bQuiet,
             uint32_t ulJobs)
{
    // The progress line counts every operation of every workload's uncut runs: each is cut in turn.
    jobs::StopOnSignals();
    jobs::Progress sProgress(!bQuiet);
    s.pProgress = &sProgress;
    if (sProgress.shown()) {
        uint64_t ullTotal = 0;
        for (const Workload *psWork : vWorkloads) {
            Plan sPlan = fnPlan(*psWork);
            for (const Store &sStore : g_psStores) {
                ullTotal += RunUncut(sStore, *psWork, sPlan, false).cuts(sPlan.uFirst);
            }
        }
        sProgress.start(ullTotal);
    }

    bool bDone = true;
    if (!tool::IsPartGeometry(g_sGeometry)) {
        std::printf("flash %s: %s; the region 0x%X to 0x%X\n", tool::GeometryName(g_sGeometry).c_str(),
                    tool::GeometryText(g_sGeometry).c_str(), g_ulStart, g_ulEnd);
    }
    for (const Workload *psWork : vWorkloads) {
        Plan sPlan = fnPlan(*psWork);
        sProgress.erase();
        std::printf("workload %s: %zu operations over %u IDs, pages of %u bytes, seed 0x%llx", psWork->pcName,
                    sPlan.vOps.size(), psWork->ulIDs, PageOf(*psWork), (unsigned long long)psWork->ullSeed);
        if (sPlan.uFirst > 0) {
            std::printf("; the last %zu cut, a swap and a clear among them", sPlan.vOps.size() - sPlan.uFirst);
        }
        std::printf("\n");
        std::fflush(stdout);
        if (!SweepWorkload(s, *psWork, sPlan, ulJobs)) {
            bDone = false;
            break;
        }
    }
    sProgress.erase();
    return Conclude(s, bDone);
}

} // namespace

int main(int argc, char **argv)
{
    if (!tool::OpenStandardStreams()) {
        return 2;
    }
    if (argc == 2 && std::string(argv[1]) == "--version") {
        std::fputs(tool::VersionText("tolvane-cut-sweep").c_str(), stdout);
        return Finished(0);
    }
#ifdef TOLVANE_IMAGE_SWEEP
    // The sweep of a firmware image has options of its own.
    if (imagesweep::Wanted(argc, argv)) {
        return imagesweep::Main(argc, argv);
    }
#endif
    Sweep s;
    bool bLong = false, bQuiet = false, bShort = false;
    uint32_t ulJobs = jobs::Cores(), ulOps = 0;
    std::vector<const Workload *> vWorkloads;
    for (int i = 1; i < argc; i++) {
        std::string sArg = argv[i];
        if (sArg == "--help") {
            return Finished(Usage(argv[0], 0));
        } else if (sArg == "--long") {
            bLong = true;
        } else if (sArg == "--short") {
            bShort = true;
            g_iSeedsPerRareCut = kShortSeedsPerRareCut;
        } else if (sArg == "--geometry" && i + 1 < argc) {
            tool::Geometry sGeometry;
            std::string sWhy = tool::ParseGeometry(argv[++i], sGeometry);
            if (!sWhy.empty()) {
                std::fprintf(stderr, "--geometry %s: %s\n", tool::Printable(argv[i]).c_str(), sWhy.c_str());
                return Usage(argv[0], 2);
            }
            UseGeometry(sGeometry);
        } else if (sArg == "--quiet") {
            bQuiet = true;
        } else if (sArg == "--replay" && i + 1 < argc) {
            return Replay(argv[++i]);
        } else if ((sArg == "--jobs" || sArg == "--ops") && i + 1 < argc) {
            uint32_t *pulValue = sArg == "--jobs" ? &ulJobs : &ulOps;
            if (!ParseCount(argv[++i], pulValue)) {
                std::fprintf(stderr, "%s %s: not a count from 1\n", sArg.c_str(), argv[i]);
                return Usage(argv[0], 2);
            }
        } else if (sArg == "--out" && i + 1 < argc) {
            s.sOutDir = argv[++i];
            if (s.sOutDir.empty()) {
                std::fprintf(stderr, "--out needs a folder\n");
                return Usage(argv[0], 2);
            }
        } else if (sArg == "--workload" && i + 1 < argc) {
            std::string sName = argv[++i];
            const Workload *psFound = nullptr;
            for (const Workload &w : g_psWorkloads) {
                if (sName == w.pcName) {
                    psFound = &w;
                }
            }
            if (!psFound) {
                std::fprintf(stderr, "no workload %s\n", sName.c_str());
                return Usage(argv[0], 2);
            }
            vWorkloads.push_back(psFound);
        } else {
            std::fprintf(stderr, "unexpected argument %s\n", sArg.c_str());
            return Usage(argv[0], 2);
        }
    }
    if (bShort && (bLong || ulOps != 0)) {
        std::fprintf(stderr, "--short takes neither --long nor --ops\n");
        return Usage(argv[0], 2);
    }
    if (vWorkloads.empty()) {
        for (const Workload &w : g_psWorkloads) {
            vWorkloads.push_back(&w);
        }
    }
    std::string sOutError = sweepfiles::OutDirProblem(s.sOutDir);
    if (!sOutError.empty()) {
        std::fprintf(stderr, "--out %s: %s\n", s.sOutDir.c_str(), sOutError.c_str());
        return Usage(argv[0], 2);
    }

    auto fnPlan = [&](const Workload &w) {
        return MakePlan(w, ulOps ? ulOps : bLong ? w.ulLongOps : w.ulOps, bShort);
    };
    try {
        return RunSweep(s, vWorkloads, fnPlan, bQuiet, ulJobs);
    } catch (const std::runtime_error &e) {
        std::fflush(stdout);
        std::fprintf(stderr, "tolvane-cut-sweep: %s\n", e.what());
        return 1;
    }
}

