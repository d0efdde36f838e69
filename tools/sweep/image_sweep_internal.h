// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// image_sweep_internal.h: what the parts of the image sweep share: the console lines and
// sessions, the store's values, the state every case reads (Sweep::State), and the functions
// each part gives the others. Only the sweep's own files include it.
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
#ifndef TOLVANE_TOOLS_SWEEP_IMAGE_SWEEP_INTERNAL_H
#define TOLVANE_TOOLS_SWEEP_IMAGE_SWEEP_INTERNAL_H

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
#include "tools/sweep/output.h"
#include "tools/sweep/progress.h"
#include "tools/common/host_files.h"
#include "tools/common/number.h"
#include "tools/emu/elf_file.h"
#include "tools/inspector/inspect.h"
#include "tools/runner/runner.h"

namespace imagesweep {

namespace detail {
}
using namespace detail;

namespace detail {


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
std::optional<sim::TornMode> TornModeOf(int iMode);

static_assert(kModes == cutkinds::kModes && kKinds == cutkinds::kKinds);
std::string Tail(const std::string &sText, size_t uChars = 160);

//-----------------------------------------------------------------------------
// Console lines and what they do to the values of IDs 0 to 15.
//-----------------------------------------------------------------------------
constexpr uint32_t kIDs = 16;
using Values = std::array<int32_t, kIDs>;  // -1: no value
Values NoValues();

struct Line {
    enum Kind { Write, Read, Dump, Clear } eKind;
    uint8_t ucID = 0;
    uint16_t usValue = 0;
    std::string sText;
};
Line Write(uint8_t ucID, uint16_t usValue, bool bHex = false);
Line Read(uint8_t ucID);
Line Dump();
Line Clear();
std::optional<Line> ParseLine(const std::string &sText);
void Apply(Values &aValues, const Line &sLine);
std::string ValueLine(uint32_t ulID, int32_t lValue);
std::vector<std::string> ValueLines(const std::string &sOutput);
std::optional<int32_t> ShownValue(const std::string &sLine, uint32_t ulID);

const char kBanner[] = "\r\n\r\nSoft EEPROM Example Program\r\nType 'help' for help.\r\n";
std::string Describe(const Values &aValues);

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
Session ShortSession();
Session LongSession();
std::vector<std::string> Texts(const std::vector<Line> &vLines);

//-----------------------------------------------------------------------------
// The store's values, as its calls leave them: every ID of the store.
//-----------------------------------------------------------------------------
using StoreValues = std::array<int32_t, SOFTEEPROM_NUM_IDS>;  // -1: no value
StoreValues NoStoreValues();
std::string OpText(const sim::FlashOp &sOp);
std::string Mistimed(const sim::FlashOp &sOp);
void ApplyCall(StoreValues &aValues, const StoreCall &sCall);
std::string ValueText(int32_t lValue);
std::string StoreDifferences(const StoreValues &aFound, const StoreValues &aExpected,
                             const StoreCall *pWrite = nullptr);
std::string NotLeftBy(const StoreValues &aFound, const StoreValues &aBefore, const StoreCall *pInFlight);
std::string InputToText(const std::string &sLine);
std::optional<std::string> TextToInput(const std::string &sText);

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
uint64_t UncutLimit(const std::optional<uint64_t> &oLimit, size_t uLines);
std::string LimitStopped(const std::string &sWhich, const Run &sRun, uint64_t ullLimit);
Run CaseRun(const Image &sImage, const Flash &vFlash, const std::vector<std::string> &vLines,
            const std::optional<Cut> &oCut, uint64_t ullLimit, PowerOnOptions sOptions = {false, false, false});
} // namespace detail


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
namespace detail {


using State = Sweep::State;
using Case = State::Case;
std::string Differences(const Values &aShown, const Values &aExpected, const char *pcVerb = "shows");
std::string Unexpected(const State &s, int iLine, const Values &aShown);

// What the store's host code reads from the region of a whole flash: whether it opens, how it
// describes the opening, and the values.
struct HostRead {
    bool bOpens = false;
    std::string sOpening;
    StoreValues aValues = NoStoreValues();
};
HostRead ReadRegionByHost(const tSoftEEPROMRegion &sRegion, const std::vector<uint8_t> &vRegion);
HostRead ReadByHost(const tSoftEEPROMRegion &sRegion, const Flash &vFlash);
std::string HostDisagrees(const State &s, const std::vector<uint8_t> &vRegion, const Values &aShown,
                          const char *pcWhich);
const uint8_t *BlockIn(const State &s, const Blocks &b, uint32_t ulBlock);
Blocks Over(const Blocks &b, const Blocks &c);
std::vector<uint8_t> RegionIn(const State &s, const Blocks &b);
Flash WholeFlash(const State &s, const Blocks &b);
std::string ChangedOutside(const State &s, const Blocks &vNow, const Blocks &vWas, const char *pcWhich);
std::vector<uint8_t> RegionWithBlocks(const State &s, const Flash &vBase, const Blocks &b, const char *pcWhich,
                                      std::string &sOutside);
std::vector<Line> CheckLines(const State &s, const Case &c);
std::string StoreChecks(const State &s, uint64_t ulOp, const Blocks &vCut, const Run &sRun);
std::string ConsoleChecks(const State &s, const Case &c, int iLine, const Blocks &vCut, const Run &sRun);
std::string CheckStart(const State &s, const Case &c, const Blocks &vCut, std::vector<sim::FlashOp> *pvOpening,
                       size_t *puOpeningAt = nullptr, Run *pRun = nullptr);
Run CutWorkload(const State &s, const Case &c, Blocks &vCut, Resumer *pResumer = nullptr, bool *pbResumed = nullptr);
Run CutStart(const Blocks &vFrom, const State &s, const Case &c, uint64_t ulAt, uint64_t ullSeed, Blocks &vCut);
uint64_t AgainSeed(const Case &c, uint64_t ulAgain);
std::string NotCut(const Run &sRun);

//-----------------------------------------------------------------------------
// A case's results, as a worker hands them over: one line per cut, in order.
//-----------------------------------------------------------------------------
struct Outcome {
    int iPhase = 0;
    int iKind = 0;
    uint64_t ulAgain = 0;  // phase 1: the operation of the start cut again
    std::string sError;
};
std::string Encode(const std::vector<Outcome> &vOutcomes);
std::vector<Outcome> Decode(const std::string &sText);
std::vector<Outcome> RunCase(const State &s, const Case &c, Resumer *pResumer);
std::string CaseName(const State &s, const Case &c, const Outcome &o);
std::string SaveCase(const std::string &sDir, const State &s, const Case &c, const Outcome &o,
                     bool &bSaved);
std::string DescribeCase(const State &s, const Case &c, const Outcome &o);
std::string CheckUncut(const Run &sRun, const std::vector<Line> &vLines, Values aValues);
std::string CheckUncutStore(State &s);
std::string CheckCallsOfLines(const State &s);
std::optional<Values> HostValues(const tSoftEEPROMRegion &sRegion, const Flash &vFlash);
State::Blocks ChangedBlocks(const Flash &vFrom, const Flash &vTo);
std::string Plan(State &s, Values aStart);
Session OwnSession(const Workload &sWork);
std::string Prepare(State &s, const Workload &sWork);
std::string DefaultOutDir(const std::string &sImagePath);
std::string ImageName(const std::string &sPath);
std::string UnsweepableImage(const Image &sImage);
std::string Opening(const std::vector<sim::FlashOp> &vOps);
std::string Calls(const std::vector<StoreCall> &vCalls);
std::string Describe(const StoreValues &aValues);
std::string WriteFlashFile(const std::string &sPath, const Flash &vFlash, const std::vector<tool::InputFile> &vInputs);
using sweepfiles::ReadInput;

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
std::string TakeCaseLine(const std::string &sKey, const std::string &sValue, bool bValue, SavedCase &sCase,
                         std::string &sCodeSize);
std::string ParseCase(const std::string &sText, SavedCase &sCase);
std::optional<int> ReplayState(const std::string &sPath, const std::string &sImageOverride, SavedCase &sCase,
                               State &s, std::vector<tool::InputFile> &vInputs, std::string &sBase,
                               std::string &sBin);
void PrintReplayCase(State &s, const Case &c, const Outcome &o, const std::string &sBin);
int Replay(const std::string &sPath, const std::string &sImageOverride);
int Usage(const char *pcProgram, int iStatus);
using sweepfiles::Finished;
using sweepfiles::OutDirProblem;
} // namespace detail

bool Wanted(int argc, char **argv);
namespace detail {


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
std::optional<int> ParseArgs(int argc, char **argv, SweepArgs &sArgs);
std::optional<int> ArgsWorkload(const SweepArgs &sArgs, const char *pcProgram, Workload &sWork);
int Conclude(const Sweep &sSweep, const Totals &sTotals, const SweepArgs &sArgs, const std::string &sOut,
             double dSeconds);
} // namespace detail

int Main(int argc, char **argv);

} // namespace imagesweep

#endif // TOLVANE_TOOLS_SWEEP_IMAGE_SWEEP_INTERNAL_H
