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
// The program exits 1 if the firmware's store had a bad case, 2 on a usage error.
#include <stdint.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/target.h"
#include "softeeprom/softeeprom.h"
#ifdef TOLVANE_IMAGE_SWEEP
#include "tests/sweep/image_sweep.h"
#endif

#ifdef DEBUG
// The store's opening checks report here in the debug build; the sweep passes valid regions.
void __error__(const char *, uint32_t) {}
#endif

// The store without the mends: softeeprom.cpp compiled a second time with its public names
// changed (tests/sweep/CMakeLists.txt).
int32_t UnmendedSoftEEPROMInit(uint32_t ulStart, uint32_t ulEnd, uint32_t ulSize);
int32_t UnmendedSoftEEPROMWrite(uint16_t ucID, uint16_t usData);
int32_t UnmendedSoftEEPROMRead(uint8_t ucID, uint16_t *pusData, tBoolean *pbFound);
int32_t UnmendedSoftEEPROMClear(void);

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
};
const Store g_psStores[] = {
    {"without mends", UnmendedSoftEEPROMInit, UnmendedSoftEEPROMWrite, UnmendedSoftEEPROMRead,
     UnmendedSoftEEPROMClear},
    {"mended", SoftEEPROMInit, SoftEEPROMWrite, SoftEEPROMRead, SoftEEPROMClear},
};
constexpr size_t kMended = 1;

struct Workload {
    const char *pcName;
    uint32_t ulPage;             // bytes; the region is 0x4000 to 0x5000
    uint32_t ulIDs;              // IDs 0 to ulIDs - 1
    uint32_t ulOps, ulLongOps;   // store operations, in the ctest run and with --long
    uint32_t ulClearsPerMille;
    uint64_t ullSeed;
};
const Workload g_psWorkloads[] = {
    {"16-ids-2k", 2048, 16, 1100, 20000, 1, 0x1601},
    {"16-ids-1k", 1024, 16, 1200, 20000, 1, 0x1602},
    {"255-ids-2k", 2048, 255, 900, 12000, 1, 0x2551},
    {"255-ids-1k", 1024, 255, 700, 10000, 3, 0x2552},
};
constexpr uint32_t kStart = 0x4000, kEnd = 0x5000;

// How a cut leaves the operation in flight: not started, or torn in one of the modes.
constexpr int kModes = 5;
const char *const g_ppcModes[kModes] = {"clean", "random bits", "nearly done", "first half",
                                        "second half"};
const char *const g_ppcModeKeys[kModes] = {"clean", "random", "nearly", "first", "second"};

constexpr int kSeedsPerRareCut = 16;

enum Kind { kEntry, kHeader, kMarker, kErase, kKinds };
const char *const g_ppcKinds[kKinds] = {"entry program", "header program", "marker program",
                                        "block erase"};

Kind KindOf(const vt::FlashOp &sOp, uint32_t ulPage)
{
    if (sOp.eKind == vt::FlashOp::Erase) {
        return kErase;
    }
    uint32_t ulOffset = (sOp.ulAddr - kStart) % ulPage;
    return ulOffset == 0 ? kHeader : ulOffset == 4 ? kMarker : kEntry;
}

uint64_t Mix(uint64_t ullValue)
{
    ullValue += 0x9E3779B97F4A7C15ull;
    ullValue = (ullValue ^ (ullValue >> 30)) * 0xBF58476D1CE4E5B9ull;
    ullValue = (ullValue ^ (ullValue >> 27)) * 0x94D049BB133111EBull;
    return ullValue ^ (ullValue >> 31);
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
    uint8_t ucID = 0;
    uint16_t usData = 0;
};

std::string Describe(const Op &sOp)
{
    if (sOp.bClear) {
        return "clear";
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
        } else {
            sOp.ucID = (uint8_t)((ullDraw >> 16) % sWork.ulIDs);
            sOp.usData = (uint16_t)(ullDraw >> 40);
        }
        vOps.push_back(sOp);
    }
    return vOps;
}

vt::Target &Target() { return vt::Target::get(); }
vt::FlashArray &Flash() { return vt::Target::get().flash(); }

void PowerOn(const std::vector<uint8_t> &vRegion)
{
    vt::Config sConfig;
    sConfig.ulFlashSize = 0x8000;
    Target().powerOn(sConfig);
    Flash().load(vRegion, kStart);
}

std::vector<uint8_t> RegionImage() { return Flash().image(kStart, kEnd - kStart); }

int32_t Apply(const Store &sStore, const Op &sOp)
{
    return sOp.bClear ? sStore.pfnClear() : sStore.pfnWrite(sOp.ucID, sOp.usData);
}

Values ReadAll(const Store &sStore)
{
    Values aValues;
    for (uint32_t ulID = 0; ulID < 255; ulID++) {
        uint16_t usData = 0;
        tBoolean bFound = 0;
        if (sStore.pfnRead((uint8_t)ulID, &usData, &bFound) != 0) {
            throw std::runtime_error("a read failed on an open store");
        }
        aValues[ulID] = bFound ? usData : -1;
    }
    return aValues;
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
    uint32_t ulPage = 2048;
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
        Flash().cutAfter(ulCut, static_cast<vt::TornMode>(iMode - 1), ullSeed);
    }
}

// With --replay: each page's counter and marker, and its first and last slots, at each step.
bool g_bTrace = false;
uint32_t g_ulTracePage = 2048;

void Trace(const char *pcWhen)
{
    if (!g_bTrace) {
        return;
    }
    std::printf("  %-28s", pcWhen);
    for (uint32_t ulPage = kStart; ulPage < kEnd; ulPage += g_ulTracePage) {
        std::printf(" [%08X %08X | %08X .. %08X]", Flash().peek(ulPage), Flash().peek(ulPage + 4),
                    Flash().peek(ulPage + 8), Flash().peek(ulPage + g_ulTracePage - 4));
    }
    std::printf("\n");
}

// Runs fn, which must be cut. Returns "" or what went wrong.
template <typename Fn> std::string ExpectCut(Fn fn)
{
    try {
        fn();
    } catch (const vt::PowerCut &) {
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
                           std::vector<vt::FlashOp> *pvOpening)
{
    Trace("after the cut");
    Flash().clearOpLog();
    int32_t lRc = sStore.pfnInit(kStart, kEnd, c.ulPage);
    Trace("opened");
    if (pvOpening) {
        *pvOpening = Flash().opLog();
    }
    if (lRc != 0) {
        return "opening returned " + std::to_string(lRc);
    }
    Values aFound = ReadAll(sStore);
    if (c.sOp.bClear) {
        if (aFound != aBefore && aFound != NoValues()) {
            return "a clear in flight was neither done nor undone:" + Differences(aFound, aBefore);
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
        return "the write after recovery returned " + std::to_string(lRc);
    }
    Trace("written");
    Target().reset();
    if ((lRc = sStore.pfnInit(kStart, kEnd, c.ulPage)) != 0) {
        return "the second opening returned " + std::to_string(lRc);
    }
    Values aAgain = ReadAll(sStore);
    if (aAgain != aFound) {
        return "after a write and a reopening:" + Differences(aAgain, aFound);
    }
    return "";
}

// Runs the case from vRegion (the region before the operation). Returns "" or what went wrong.
std::string RunCase(const Store &sStore, const Case &c, const std::vector<uint8_t> &vRegion,
                    const Values &aBefore)
{
    PowerOn(vRegion);
    if (sStore.pfnInit(kStart, kEnd, c.ulPage) != 0) {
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
        sError = ExpectCut([&] { sStore.pfnInit(kStart, kEnd, c.ulPage); });
        if (!sError.empty()) {
            return "in the opening: " + sError;
        }
    }
    return CheckRecovered(sStore, c, aBefore, nullptr);
}

//-----------------------------------------------------------------------------
// Bad cases on disk.
//-----------------------------------------------------------------------------
std::string SaveCase(const std::string &sDir, const std::string &sName, const Store &sStore,
                     const Case &c, const std::vector<uint8_t> &vRegion)
{
    std::filesystem::create_directories(sDir);
    std::string sBase = sDir + "/" + sName;
    std::ofstream sBin(sBase + ".bin", std::ios::binary);
    sBin.write(reinterpret_cast<const char *>(vRegion.data()), (std::streamsize)vRegion.size());
    std::ofstream sText(sBase + ".case");
    sText << "store " << (&sStore == &g_psStores[kMended] ? "mended" : "unmended") << "\n"
          << "page " << c.ulPage << "\n"
          << "op " << (c.sOp.bClear ? "clear" : "write") << " " << (int)c.sOp.ucID << " "
          << c.sOp.usData << "\n"
          << "cut " << c.ulCut << "\n"
          << "mode " << g_ppcModeKeys[c.iMode] << "\n"
          << "seed " << c.ullSeed << "\n";
    if (c.bRecoveryCut) {
        sText << "recovery-cut " << c.ulRecoveryCut << "\n"
              << "recovery-seed " << c.ullRecoverySeed << "\n";
    }
    return sBase + ".case";
}

int Replay(const std::string &sPath)
{
    std::ifstream sText(sPath);
    if (!sText) {
        std::fprintf(stderr, "cannot read %s\n", sPath.c_str());
        return 2;
    }
    Case c;
    const Store *psStore = &g_psStores[kMended];
    std::string sKey;
    while (sText >> sKey) {
        if (sKey == "store") {
            std::string s;
            sText >> s;
            psStore = &g_psStores[s == "mended" ? kMended : 0];
        } else if (sKey == "page") {
            sText >> c.ulPage;
        } else if (sKey == "op") {
            std::string s;
            int iID;
            sText >> s >> iID >> c.sOp.usData;
            c.sOp.bClear = s == "clear";
            c.sOp.ucID = (uint8_t)iID;
        } else if (sKey == "cut") {
            sText >> c.ulCut;
        } else if (sKey == "mode") {
            std::string s;
            sText >> s;
            for (int i = 0; i < kModes; i++) {
                if (s == g_ppcModeKeys[i]) {
                    c.iMode = i;
                }
            }
        } else if (sKey == "seed") {
            sText >> c.ullSeed;
        } else if (sKey == "recovery-cut") {
            c.bRecoveryCut = true;
            sText >> c.ulRecoveryCut;
        } else if (sKey == "recovery-seed") {
            sText >> c.ullRecoverySeed;
        }
    }
    std::string sBin = sPath.substr(0, sPath.size() - 5) + ".bin";
    std::ifstream sImage(sBin, std::ios::binary);
    std::vector<uint8_t> vRegion((std::istreambuf_iterator<char>(sImage)), std::istreambuf_iterator<char>());
    if (vRegion.size() != kEnd - kStart) {
        std::fprintf(stderr, "%s: not a region image of %u bytes\n", sBin.c_str(), kEnd - kStart);
        return 2;
    }
    PowerOn(vRegion);
    if (psStore->pfnInit(kStart, kEnd, c.ulPage) != 0) {
        std::fprintf(stderr, "the region image does not open\n");
        return 2;
    }
    Values aBefore = ReadAll(*psStore);
    g_bTrace = true;
    g_ulTracePage = c.ulPage;
    std::printf("pages: [counter marker | first slot .. last slot]\n");
    std::string sError = RunCase(*psStore, c, vRegion, aBefore);
    std::printf("store %s, %s, cut after %llu operations, %s, seed %llu%s: %s\n", psStore->pcName,
                Describe(c.sOp).c_str(), (unsigned long long)c.ulCut, g_ppcModes[c.iMode],
                (unsigned long long)c.ullSeed,
                c.bRecoveryCut ? (", cut again after " + std::to_string(c.ulRecoveryCut) +
                                  " operations of the opening").c_str()
                               : "",
                sError.empty() ? "good" : ("BAD: " + sError).c_str());
    return sError.empty() ? 0 : 1;
}

//-----------------------------------------------------------------------------
// The sweep.
//-----------------------------------------------------------------------------
struct Cell {
    uint64_t ulTried = 0, ulBad = 0;
};
// [store][workload phase: 0 cut in the operation, 1 cut in the opening after][kind][mode]
using Table = std::array<std::array<std::array<std::array<Cell, kModes>, kKinds>, 2>, 2>;

struct Sweep {
    Table sTable{};
    std::string sOutDir = "sweep-bad";
    bool bVerbose = false;
    uint64_t ulSaved = 0;
    std::map<std::string, std::vector<std::string>> mFirstBad;  // per store: first few descriptions
};

void Record(Sweep &s, size_t uStore, int iPhase, Kind eKind, const Case &c, const std::string &sError,
            const std::string &sWork, size_t uOp, const std::vector<uint8_t> &vRegion)
{
    Cell &sCell = s.sTable[uStore][iPhase][eKind][c.iMode];
    sCell.ulTried++;
    if (sError.empty()) {
        return;
    }
    sCell.ulBad++;
    const Store &sStore = g_psStores[uStore];
    // Every bad case of the mended store is kept; of the other, the first of each cell.
    if (uStore == kMended || sCell.ulBad == 1) {
        std::string sName = std::string(uStore == kMended ? "mended" : "unmended") + "-" + sWork +
                            "-op" + std::to_string(uOp) + "-cut" + std::to_string(c.ulCut) + "-" +
                            g_ppcModeKeys[c.iMode] +
                            (c.bRecoveryCut ? "-again" + std::to_string(c.ulRecoveryCut) : "");
        std::string sFile = SaveCase(s.sOutDir, sName, sStore, c, vRegion);
        std::vector<std::string> &v = s.mFirstBad[sStore.pcName];
        if (v.size() < 12 || uStore == kMended) {
            v.push_back(sWork + " operation " + std::to_string(uOp) + " (" + Describe(c.sOp) +
                        "), " + g_ppcKinds[eKind] + " " + g_ppcModes[c.iMode] +
                        (iPhase ? " in the opening after" : "") + ": " + sError + "\n    replay: --replay " +
                        sFile);
        }
    }
}

void SweepWorkload(Sweep &s, const Workload &sWork, uint32_t ulOps)
{
    std::vector<Op> vOps = MakeOps(sWork, ulOps);
    for (size_t uStore = 0; uStore < 2; uStore++) {
        const Store &sStore = g_psStores[uStore];

        // The uncut run: the region and the values before each operation, and its flash operations.
        std::vector<std::vector<uint8_t>> vRegions;
        std::vector<Values> vBefore;
        std::vector<std::vector<vt::FlashOp>> vFlashOps;
        PowerOn(std::vector<uint8_t>(kEnd - kStart, 0xFF));
        if (sStore.pfnInit(kStart, kEnd, sWork.ulPage) != 0) {
            throw std::runtime_error("a blank region does not open");
        }
        Values aValues = NoValues();
        for (const Op &sOp : vOps) {
            vRegions.push_back(RegionImage());
            vBefore.push_back(aValues);
            Flash().clearOpLog();
            int32_t lRc = Apply(sStore, sOp);
            vFlashOps.push_back(Flash().opLog());
            if (lRc == 0) {
                if (sOp.bClear) {
                    aValues = NoValues();
                } else {
                    aValues[sOp.ucID] = sOp.usData;
                }
            } else if (lRc != (ERR_SWAP | ERR_AVAIL_ENTRY)) {
                throw std::runtime_error(std::string(sWork.pcName) + ": " + Describe(sOp) +
                                         " returned " + std::to_string(lRc) + " uncut");
            }
        }

        for (size_t uOp = 0; uOp < vOps.size(); uOp++) {
            for (uint64_t ulCut = 0; ulCut < vFlashOps[uOp].size(); ulCut++) {
                Kind eKind = KindOf(vFlashOps[uOp][ulCut], sWork.ulPage);
                // Headers, markers and erases are rare and each one matters: they are torn
                // with several seeds; entries with one.
                int iTries = kModes + (eKind == kEntry ? 0 : (kModes - 1) * (kSeedsPerRareCut - 1));
                for (int iTry = 0; iTry < iTries; iTry++) {
                    int iMode = iTry < kModes ? iTry : 1 + (iTry - kModes) % (kModes - 1);
                    Case c;
                    c.ulPage = sWork.ulPage;
                    c.sOp = vOps[uOp];
                    c.ulCut = ulCut;
                    c.iMode = iMode;
                    c.ullSeed = Mix(sWork.ullSeed ^ (uOp << 24) ^ (ulCut << 8) ^ (uint64_t)iTry);

                    std::vector<vt::FlashOp> vOpening;
                    std::string sError;
                    std::vector<uint8_t> vAfterCut;
                    PowerOn(vRegions[uOp]);
                    sStore.pfnInit(kStart, kEnd, c.ulPage);
                    Arm(c.ulCut, c.iMode, c.ullSeed);
                    sError = ExpectCut([&] { Apply(sStore, c.sOp); });
                    if (sError.empty()) {
                        vAfterCut = RegionImage();
                        sError = CheckRecovered(sStore, c, vBefore[uOp], &vOpening);
                    }
                    Record(s, uStore, 0, eKind, c, sError, sWork.pcName, uOp, vRegions[uOp]);

                    // The opening after the cut, cut at each of its operations.
                    for (uint64_t ulAgain = 0; ulAgain < vOpening.size(); ulAgain++) {
                        Case c2 = c;
                        c2.bRecoveryCut = true;
                        c2.ulRecoveryCut = ulAgain;
                        c2.ullRecoverySeed = Mix(c.ullSeed + ulAgain + 1);
                        PowerOn(vAfterCut);
                        Arm(ulAgain, iMode, c2.ullRecoverySeed);
                        std::string sError2 =
                            ExpectCut([&] { sStore.pfnInit(kStart, kEnd, c.ulPage); });
                        if (sError2.empty()) {
                            sError2 = CheckRecovered(sStore, c2, vBefore[uOp], nullptr);
                        }
                        Record(s, uStore, 1, KindOf(vOpening[ulAgain], sWork.ulPage), c2, sError2,
                               sWork.pcName, uOp, vRegions[uOp]);
                    }
                }
            }
        }
    }
}

void PrintTable(const Sweep &s)
{
    for (int iPhase = 0; iPhase < 2; iPhase++) {
        std::printf("\n%s\n", iPhase == 0 ? "Cut in a write or clear (cuts tried / bad cases):"
                                          : "Cut again in the opening after that cut:");
        std::printf("| %-15s | %-13s |", "operation cut", "store");
        for (int iMode = 0; iMode < kModes; iMode++) {
            std::printf(" %-15s |", g_ppcModes[iMode]);
        }
        std::printf("\n|-----------------|---------------|");
        for (int iMode = 0; iMode < kModes; iMode++) {
            std::printf("-----------------|");
        }
        std::printf("\n");
        for (int iKind = 0; iKind < kKinds; iKind++) {
            for (size_t uStore = 0; uStore < 2; uStore++) {
                std::printf("| %-15s | %-13s |", uStore == 0 ? g_ppcKinds[iKind] : "",
                            g_psStores[uStore].pcName);
                for (int iMode = 0; iMode < kModes; iMode++) {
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

int Usage(const char *pcProgram, int iStatus)
{
    std::fprintf(iStatus ? stderr : stdout,
                 "Usage: %s [--long] [--workload NAME]... [--out DIR]\n"
                 "       %s --replay FILE.case\n"
                 "       %s --image ELF [--long] [--jobs N] [--out DIR]   (see --image ELF --help)\n"
                 "Cuts every flash operation of seeded workloads on the store, with and without\n"
                 "its mends against torn operations, and prints what opening then recovers.\n"
                 "\n"
                 "  --long           longer workloads (minutes; the default suits ctest)\n"
                 "  --workload NAME  only this one (repeatable): 16-ids-2k, 16-ids-1k,\n"
                 "                   255-ids-2k, 255-ids-1k\n"
                 "  --out DIR        where bad cases are saved (default sweep-bad)\n"
                 "  --replay FILE    runs one saved case again and says what it finds\n"
                 "\n"
                 "Exit status: 0 no bad case with the mends; 1 some; 2 usage error.\n",
                 pcProgram, pcProgram, pcProgram);
    return iStatus;
}

} // namespace

int main(int argc, char **argv)
{
#ifdef TOLVANE_IMAGE_SWEEP
    // The sweep of a firmware image has options of its own.
    if (imagesweep::Wanted(argc, argv)) {
        return imagesweep::Main(argc, argv);
    }
#endif
    Sweep s;
    bool bLong = false;
    std::vector<const Workload *> vWorkloads;
    for (int i = 1; i < argc; i++) {
        std::string sArg = argv[i];
        if (sArg == "--help") {
            return Usage(argv[0], 0);
        } else if (sArg == "--long") {
            bLong = true;
        } else if (sArg == "--replay" && i + 1 < argc) {
            return Replay(argv[++i]);
        } else if (sArg == "--out" && i + 1 < argc) {
            s.sOutDir = argv[++i];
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
    if (vWorkloads.empty()) {
        for (const Workload &w : g_psWorkloads) {
            vWorkloads.push_back(&w);
        }
    }

    for (const Workload *psWork : vWorkloads) {
        uint32_t ulOps = bLong ? psWork->ulLongOps : psWork->ulOps;
        std::printf("workload %s: %u operations over %u IDs, pages of %u bytes, seed 0x%llx\n",
                    psWork->pcName, ulOps, psWork->ulIDs, psWork->ulPage,
                    (unsigned long long)psWork->ullSeed);
        std::fflush(stdout);
        SweepWorkload(s, *psWork, ulOps);
    }
    PrintTable(s);

    uint64_t ulMendedBad = 0;
    for (int iPhase = 0; iPhase < 2; iPhase++) {
        for (int iKind = 0; iKind < kKinds; iKind++) {
            for (int iMode = 0; iMode < kModes; iMode++) {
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
    return ulMendedBad == 0 ? 0 : 1;
}
