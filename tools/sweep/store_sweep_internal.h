// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// store_sweep_internal.h: the parts of the store's sweep (tolvane-cut-sweep without --image), for
// its files: the stores and workloads and one case run (store_cases.cpp), the sweep of every cut,
// its table and its command line (store_sweep.cpp).
#ifndef TOLVANE_TOOLS_SWEEP_STORE_SWEEP_INTERNAL_H
#define TOLVANE_TOOLS_SWEEP_STORE_SWEEP_INTERNAL_H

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

namespace storesweep {

// A store under the sweep: the firmware's (mended) or the one built without the mends.
struct Store {
    const char *pcName;
    int32_t (*pfnInit)(uint32_t, uint32_t, uint32_t);
    int32_t (*pfnWrite)(uint16_t, uint16_t);
    int32_t (*pfnRead)(uint8_t, uint16_t *, tBoolean *);
    int32_t (*pfnClear)(void);
    int32_t (*pfnPrepare)(tBoolean *);
    int32_t (*pfnStatus)(tSoftEEPROMStatus *);
};

constexpr size_t kMended = 1;  // g_psStores[kMended] is the firmware's

// A seeded workload of store operations.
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

using cutkinds::g_ppcKinds;
using cutkinds::g_ppcModeKeys;
using cutkinds::g_ppcModes;
using cutkinds::Kind;
using cutkinds::kAllModes;
using cutkinds::Mix;
using enum cutkinds::Kind;

// Headers, markers and erases are torn with this many seeds in each mode with --short.
constexpr int kShortSeedsPerRareCut = 4;

using Values = std::array<int32_t, 255>;  // -1: no value

// One store operation of a workload.
struct Op {
    bool bClear = false;
    bool bPrepare = false;  // a call of SoftEEPROMPrepare: no value changes
    uint8_t ucID = 0;
    uint16_t usData = 0;
};

// One case: a store operation, a cut in it, perhaps a second cut in the opening after.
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

using sweepfiles::Finished;

// Defined in store_cases.cpp.
extern const Store g_psStores[2];
extern const Workload g_psWorkloads[5];
extern int g_iSeedsPerRareCut;
extern tool::Geometry g_sGeometry;
extern uint32_t g_ulStart, g_ulEnd;
extern int g_iModes;
void UseGeometry(const tool::Geometry &sGeometry);
uint32_t PageOf(const Workload &sWork);
Kind KindOf(const sim::FlashOp &sOp, uint32_t ulPage);
Values NoValues();
std::string Describe(const Op &sOp);
std::vector<Op> MakeOps(const Workload &sWork, uint32_t ulOps);
sim::Target &Target();
sim::FlashArray &Flash();
void PowerOn(const std::vector<uint8_t> &vRegion);
std::vector<uint8_t> RegionImage();
std::vector<uint8_t> BlankRegion();
std::string ProgrammedTwice();
int32_t Apply(const Store &sStore, const Op &sOp);
int32_t ReadOne(const Store &sStore, uint32_t ulID);
Values ReadAll(const Store &sStore);
Values ReadLikely(const Store &sStore, const Values &aLikely, int iAlso);
std::string Differences(const Values &aFound, const Values &aExpected);
void Arm(uint64_t ulCut, int iMode, uint64_t ullSeed);
extern bool g_bTrace;
extern uint32_t g_ulTracePage;
void Trace(const char *pcWhen);
std::string CheckRecovered(const Store &sStore, const Case &c, const Values &aBefore,
                           std::vector<sim::FlashOp> *pvOpening);
std::string RunCase(const Store &sStore, const Case &c, const std::vector<uint8_t> &vRegion,
                    const Values &aBefore);
std::string SaveCase(const std::string &sDir, const std::string &sName, const Store &sStore,
                     const Case &c, const std::vector<uint8_t> &vRegion, bool &bSaved);
std::string ParseCase(const std::string &sText, Case &c, const Store *&psStore);
int Replay(const std::string &sPath);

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

// The store's sweep, or the replay of one of its cases: the whole program but --version and
// --image, after the standard streams are opened.
int Main(int argc, char **argv);

} // namespace storesweep

#endif
