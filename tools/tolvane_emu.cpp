// tolvane_emu.cpp: runs the firmware image built for the part, instruction by instruction, on an
// emulated Cortex-M3 core wired to the virtual target's device models, with UART 0's terminal end
// on standard input and output (or a pseudo-terminal). Options, flash file and exit statuses are
// the runner's, as in tolvane-sim; see tolvane-emu --help.
//
// At start the image's loadable bytes are written into the flash (and so into the flash file);
// the rest of the flash, the store's region among it, keeps what the file holds.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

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
std::ofstream g_sProfileFile;
std::string g_sProfilePath;

std::string g_sImagePath;

// Reads the image before the flash file is opened, so that a file that is not an image creates
// no flash file; so does a port that cannot be listened on or a profile that cannot be written.
std::string ReadImage(const runner::Options &sOptions)
{
    g_sImagePath = sOptions.vArgs[0];
    for (const std::string &sFlag : sOptions.vFlags) {
        g_bStats = g_bStats || sFlag == "--stats";
    }
    std::string sError = g_sImage.load(g_sImagePath);
    if (!sError.empty()) {
        return sError;
    }
    for (const auto &[sName, sValue] : sOptions.vValues) {
        if (sName == "--gdb") {
            bool bDigits = !sValue.empty() && sValue.size() <= 5 &&
                           sValue.find_first_not_of("0123456789") == std::string::npos;
            if (!bDigits || std::stoul(sValue) > 65535) {
                return "--gdb " + sValue + ": not a port number from 0 to 65535";
            }
            sError = g_sGdb.listen(static_cast<uint16_t>(std::stoul(sValue)));
            if (!sError.empty()) {
                return "--gdb " + sValue + ": " + sError;
            }
            g_bGdb = true;
        } else if (sName == "--profile") {
            g_sProfilePath = sValue;
            g_sProfileFile.open(sValue, std::ios::trunc);
            if (sValue.empty() || !g_sProfileFile) {
                return "--profile " + sValue + ": cannot write the file";
            }
        }
    }
    if (g_bGdb) {
        std::cerr << "tolvane-emu: the core waits at the reset vector for a debugger on 127.0.0.1:"
                  << g_sGdb.port() << std::endl;
    }
    return "";
}

// Writes the image into the code region of the flash; it must fit there and hold the vector
// table.
std::string LoadImage(vt::FlashArray &sFlash)
{
    uint32_t ulLimit = std::min(emu::kCodeEnd, sFlash.size());
    bool bVectors = false;
    for (const emu::Segment &s : g_sImage.segments()) {
        uint64_t ullEnd = uint64_t(s.ulLoadAddr) + s.vBytes.size();
        if (ullEnd > ulLimit) {
            char pcWhere[96];
            snprintf(pcWhere, sizeof pcWhere, "0x%08x to 0x%08llx, beyond 0x%08x", s.ulLoadAddr,
                     static_cast<unsigned long long>(ullEnd), ulLimit);
            return g_sImagePath + ": the image loads " + pcWhere + ", the end of the flash's " +
                   "code region";
        }
        bVectors = bVectors || (s.ulLoadAddr == 0 && s.vBytes.size() >= 8);
    }
    if (!bVectors) {
        return g_sImagePath + ": the image has no vector table at address 0";
    }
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
        {"--stats", "on exit, on standard error: the instructions executed for each\n"
                    "                      console line and in total, and the deepest stack"}};
    sHooks.sExtras.vOptions = {
        {"--gdb", "PORT", "serve a GDB debugger on 127.0.0.1:PORT (0: any free port, named\n"
                          "                      on standard error); the core waits for it at the\n"
                          "                      reset vector"},
        {"--profile", "FILE", "on exit, write to FILE the instructions, flash operations and\n"
                              "                      bus accesses of each function, in total and\n"
                              "                      for each console line"}};
    sHooks.sExtras.sSummary =
        "Runs the firmware image IMAGE.elf, built for the part, instruction by instruction on\n"
        "the virtual target, with UART 0 on standard input and output.";
    sHooks.pfnCheck = ReadImage;
    sHooks.pfnLoad = LoadImage;
    sHooks.pfnFlashChanged = [](uint32_t ulAddr, uint32_t ulBytes) {
        g_sCore.flashChanged(ulAddr, ulBytes);
    };
    sHooks.pfnProgress = [] { return g_sCore.instructions(); };
    sHooks.pfnInput = [](int iByte) { g_sCore.keyTaken(iByte); };
    sHooks.pfnExit = [](runner::Status eStatus) {
        if (g_bGdb) {
            g_sGdb.ended(eStatus);
        }
        if (g_bStats) {
            std::cerr << g_sCore.stats();
        }
        if (g_sProfileFile.is_open()) {
            g_sProfileFile << g_sCore.profileReport() << std::flush;
            if (!g_sProfileFile) {
                std::cerr << "tolvane-emu: --profile " << g_sProfilePath
                          << ": cannot write the file" << std::endl;
            }
        }
    };

    runner::Main(argc, argv, "tolvane-emu", [] {
        if (g_sProfileFile.is_open()) {
            g_sProfile.open(g_sImage, g_sImagePath);
            g_sCore.profile(&g_sProfile);
        }
        g_sCore.open(g_sImage, vt::Target::get().flash());
        if (g_bGdb) {
            g_sCore.attach(&g_sGdb);
            g_sGdb.start(g_sCore);
        }
        g_sCore.run();
    }, sHooks);
}
