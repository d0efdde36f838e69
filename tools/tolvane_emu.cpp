// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// tolvane_emu.cpp: runs the firmware image built for the part, instruction by instruction, on an
// emulated Cortex-M3 core wired to the virtual target's device models, with UART 0's terminal end
// on standard input and output (or a pseudo-terminal). Options, flash file and exit statuses are
// the runner's, as in tolvane-sim; see tolvane-emu --help.
//
// The part is the image's: one whose link script gives a vector table of 48 words (_vVectorWords)
// is of the nRF51 class (a Cortex-M0 with the NVMC, FICR and UART 0), any other this board's.
//
// At start the image's loadable bytes are written into the flash (and so into the flash file);
// the rest of the flash, the store's region among it, keeps what the file holds. The image must lie
// in its code region; an erase or program of flash that holds its bytes is a fault.
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <string>
#include <vector>

#include "sim/target.h"
#include "tools/common/host_files.h"
#include "tools/common/number.h"
#include "tools/emu/core.h"
#include "tools/emu/elf_file.h"
#include "tools/emu/gdb_server.h"
#include "tools/emu/profile.h"
#include "tools/runner/runner.h"

namespace {

emu::ElfFile g_sImage;
emu::Core g_sCore;
bool g_bStats = false;
emu::GdbServer g_sGdb;
bool g_bGdb = false;
emu::Profile g_sProfile;
int g_iProfileFd = -1;
std::string g_sProfilePath;

std::string g_sImagePath;

// The flash commands of the run that started timed for another clock than the one running
// (sim::TimedForClock), which the store's header forbids: said on standard error at the end of
// every run, with the first of them.
void ReportMistimed()
{
    const std::vector<sim::FlashOp> &vOps = sim::Target::get().flash().opLog();
    uint64_t ullMistimed = 0;
    const sim::FlashOp *pFirst = nullptr;
    for (const sim::FlashOp &sOp : vOps) {
        if (!sim::TimedForClock(sOp)) {
            ullMistimed++;
            pFirst = pFirst ? pFirst : &sOp;
        }
    }
    if (!pFirst) {
        return;
    }
    std::cerr << "tolvane-emu: " << ullMistimed << " of " << vOps.size()
              << " flash commands started timed for another clock than the one running; the first, the "
              << (pFirst->eKind == sim::FlashOp::Erase ? "erase of " : "program of ") << tool::Hex(pFirst->ulAddr)
              << ", was timed for " << pFirst->ulCyclesPerUs << " MHz (FLASH_USECRL " << pFirst->ulCyclesPerUs - 1
              << ") with the clock at " << pFirst->ulClockHz << " Hz: "
              << (uint64_t(pFirst->ulCyclesPerUs) * 1000000 < pFirst->ulClockHz ? "too short for the flash"
                                                                              : "longer than needed")
              << ". After a clock change, call FlashUsecSet(SysCtlClockGet() / 1000000) before the next "
                 "program or erase.\n";
}

// Opens the file --profile names for writing, creating it if need be but not emptying it yet: it
// must be a regular file, and neither the image, the flash file nor a standard stream (which it
// would overwrite, or which would write into it).
std::string OpenProfile(const runner::Options &sOptions)
{
    struct stat sOld;
    bool bExisted = stat(g_sProfilePath.c_str(), &sOld) == 0;
    if (bExisted && !S_ISREG(sOld.st_mode)) {
        return "--profile " + g_sProfilePath + ": " + g_sProfilePath + " is " +
               tool::KindOf(sOld.st_mode) + ", not a file to write the profile to";
    }
    g_iProfileFd = open(g_sProfilePath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
    struct stat sProfile, sFlash;
    if (g_iProfileFd < 0 || fstat(g_iProfileFd, &sProfile) != 0) {
        return "--profile " + g_sProfilePath + ": cannot write the file: " + strerror(errno);
    }
    std::string sStream = tool::StandardStreamOn(sProfile);
    const char *pcInput = tool::SameRegularFile(sProfile, g_sImage.fileStat()) ? "the image"
                          : stat(sOptions.sFlashPath.c_str(), &sFlash) == 0 &&
                                  tool::SameRegularFile(sProfile, sFlash)
                              ? "the flash file"
                          : !sStream.empty() ? sStream.c_str()
                                             : nullptr;
    if (pcInput) {
        if (!bExisted) {
            unlink(g_sProfilePath.c_str());
        }
        return "--profile " + g_sProfilePath + ": " + g_sProfilePath + " is " + pcInput +
               (sStream == "standard output" || sStream == "standard error"
                    ? ": no two outputs of the run may be one file"
                    : ": no output may be an input of the same run");
    }
    return "";
}

// Reads and checks the image before the flash file is opened, so that an image that is refused
// creates no flash file: it must fit the code region of the flash (where its _vCodeTop says, else
// --code-size, else the board's) and hold the vector table. The flash has --flash-size's size,
// else the image's (_vFlashSize), else the board's. So does a port that cannot be listened
// on or a profile that cannot be written.
std::string ReadImage(runner::Options &sOptions)
{
    g_sImagePath = sOptions.vArgs[0];
    for (const std::string &sFlag : sOptions.vFlags) {
        g_bStats = g_bStats || sFlag == "--stats";
    }
    // The flash is as large as the image says, unless --flash-size says so too; a code region
    // must fit it.
    const uint32_t ulFlashGiven = sOptions.bFlashSizeGiven ? sOptions.ulFlashSize : 0;
    uint32_t ulCodeSize = 0;
    for (const auto &[sName, sValue] : sOptions.vValues) {
        if (sName == "--code-size") {
            std::string sError = ulFlashGiven ? "" : g_sImage.load(g_sImagePath, 0);
            if (!sError.empty()) {
                return sError;
            }
            sError = emu::ParseCodeSize(sValue, ulFlashGiven ? ulFlashGiven : g_sImage.flashSize(), ulCodeSize);
            if (!sError.empty()) {
                return "--code-size " + sError;
            }
        }
    }
    std::string sError = g_sImage.loadFirmware(g_sImagePath, ulFlashGiven, ulCodeSize);
    if (!sError.empty()) {
        return sError;
    }
    // A part with another flash than the image's is taken as asked (to see the store refuse a
    // region beyond it, say), and said.
    if (std::string sNote = g_sImage.otherFlash(); !sNote.empty()) {
        std::cerr << "tolvane-emu: --flash-size " << sOptions.ulFlashSize << ": " << sNote << std::endl;
    }
    sOptions.ulFlashSize = g_sImage.flashSize();
    for (uint32_t ulBlock : sOptions.vBadBlocks) {
        if (ulBlock >= sOptions.ulFlashSize) {
            return "--bad-block " + tool::Hex(ulBlock, 0, true) + ": beyond the image's flash of " +
                   std::to_string(sOptions.ulFlashSize) + " bytes";
        }
    }
    if (std::count_if(sOptions.vValues.begin(), sOptions.vValues.end(),
                      [](const auto &s) { return s.first == "--profile"; }) > 1) {
        return "--profile is given twice: one run writes one profile";
    }
    for (const auto &[sName, sValue] : sOptions.vValues) {
        if (sName == "--gdb") {
            uint64_t ullPort = 0;
            if (!tool::ParseNumber(sValue, ullPort) || ullPort > 65535) {
                return "--gdb " + sValue + ": not a port number from 0 to 65535";
            }
            sError = g_sGdb.listen(static_cast<uint16_t>(ullPort));
            if (!sError.empty()) {
                return "--gdb " + sValue + ": " + sError;
            }
            g_bGdb = true;
        } else if (sName == "--profile") {
            g_sProfilePath = sValue;
            sError = sValue.empty() ? "--profile needs a file name" : OpenProfile(sOptions);
            if (!sError.empty()) {
                return sError;
            }
        }
    }
    if (g_bGdb) {
        std::cerr << "tolvane-emu: the core waits at the reset vector for a debugger on 127.0.0.1:"
                  << g_sGdb.port() << std::endl;
    }
    return "";
}

// Writes the image into the code region of the flash.
std::string LoadImage(sim::FlashArray &sFlash)
{
    for (const emu::Segment &s : g_sImage.segments()) {
        sFlash.load(s.vBytes, s.ulLoadAddr);
    }
    return "";
}

} // namespace

int main(int argc, char **argv)
{
    runner::Hooks sHooks;
    sHooks.sExtras.vArgNames = {"IMAGE.elf"};
    sHooks.sExtras.vFlags = {
        {"--stats", "on exit, on standard error: the instructions executed and the\n"
                    "                      target time (cycles, microseconds) for each console\n"
                    "                      line and in total, and the deepest stack"}};
    sHooks.sExtras.vOptions = {
        {"--code-size", "BYTES", "the code region, from address 0, for an image that does not\n"
                                 "                      say (_vCodeTop); default " +
                                     tool::Hex(emu::kDefaultCodeEnd, 4, true)},
        {"--gdb", "PORT", "serve a GDB debugger on 127.0.0.1:PORT (0: any free port, named\n"
                          "                      on standard error); the core waits for it at the\n"
                          "                      reset vector"},
        {"--profile", "FILE", "on exit, write to FILE the instructions, flash operations,\n"
                              "                      bus accesses and target cycles of each\n"
                              "                      function, in total and for each console line"}};
    sHooks.sExtras.sSummary =
        "Runs the firmware image IMAGE.elf, built for the part, instruction by instruction on\n"
        "the virtual target, with UART 0 on standard input and output.";
    sHooks.sExtras.sFlashSizeDefault =
        "the image's,\n                      _vFlashSize, else " + std::to_string(BOARD_FLASH_SIZE);
    sHooks.pfnCheck = ReadImage;
    sHooks.pfnInputs = [] {
        return std::vector<runner::InputFile>{{"the image " + g_sImagePath, g_sImage.fileStat()}};
    };
    sHooks.pfnPart = [] { return emu::PartOf(g_sImage); };
    sHooks.pfnLoad = LoadImage;
    sHooks.pfnFlashChanged = [](uint32_t ulAddr, uint32_t ulBytes) {
        g_sCore.flashChanged(ulAddr, ulBytes);
    };
    sHooks.pfnProgress = [] { return g_sCore.instructions(); };
    sHooks.pfnInput = [](int iByte) { g_sCore.keyTaken(iByte); };
    sHooks.pfnInterrupt = [] { g_sCore.interrupt(); };
    sHooks.pfnExit = [](runner::Status eStatus) {
        if (g_bGdb) {
            g_sGdb.ended(eStatus);
        }
        if (g_bStats) {
            std::cerr << g_sCore.stats();
        }
        ReportMistimed();
        if (g_iProfileFd >= 0) {
            std::string sReport = g_sCore.profileReport();
            if (ftruncate(g_iProfileFd, 0) != 0 ||
                !tool::WriteAt(g_iProfileFd, sReport.data(), sReport.size(), 0)) {
                std::cerr << "tolvane-emu: --profile " << g_sProfilePath
                          << ": cannot write the file: " << strerror(errno) << std::endl;
            }
        }
    };

    runner::Main(argc, argv, "tolvane-emu", [] {
        if (g_iProfileFd >= 0) {
            g_sProfile.open(g_sImage, g_sImagePath);
            g_sCore.profile(&g_sProfile);
        }
        g_sCore.open(g_sImage, sim::Target::get().flash());
        if (g_bGdb) {
            g_sCore.attach(&g_sGdb);
            g_sGdb.start(g_sCore);
        }
        g_sCore.run();
    }, sHooks);
}
