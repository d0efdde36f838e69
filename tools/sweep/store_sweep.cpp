// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// store_sweep.cpp: the store's sweep of every cut of its workloads, its table and its command
// line (see store_sweep_internal.h).
#include "tools/sweep/store_sweep_internal.h"

namespace storesweep {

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

int Main(int argc, char **argv)
{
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

} // namespace storesweep
