// tolvane_emu.cpp: runs the firmware image built for the part, instruction by instruction, on an
// emulated Cortex-M3 core wired to the virtual target's device models, with UART 0's terminal end
// on standard input and output (or a pseudo-terminal). Options, flash file and exit statuses are
// the runner's, as in tolvane-sim; see tolvane-emu --help.
//
// At start the image's loadable bytes are written into the flash (and so into the flash file);
// the rest of the flash, the store's region among it, keeps what the file holds.
#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "tools/emu/core.h"
#include "tools/emu/elf_file.h"
#include "tools/runner/runner.h"

namespace {

emu::ElfFile g_sImage;
emu::Core g_sCore;
bool g_bStats = false;

std::string g_sImagePath;

// Reads and checks the image before the flash file is opened, so that an image that is refused
// creates no flash file: it must fit the code region of the flash and hold the vector table.
std::string ReadImage(const runner::Options &sOptions)
{
    g_sImagePath = sOptions.vArgs[0];
    for (const std::string &sFlag : sOptions.vFlags) {
        g_bStats = g_bStats || sFlag == "--stats";
    }
    std::string sError = g_sImage.load(g_sImagePath, std::min(emu::kCodeEnd, sOptions.ulFlashSize));
    if (!sError.empty()) {
        return sError;
    }
    for (const emu::Segment &s : g_sImage.segments()) {
        if (s.ulLoadAddr == 0 && s.vBytes.size() >= 8) {
            return "";
        }
    }
    return g_sImagePath + ": the image has no vector table at address 0";
}

// Writes the image into the code region of the flash.
std::string LoadImage(vt::FlashArray &sFlash)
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
        {"--stats", "on exit, on standard error: the instructions executed for each\n"
                    "                      console line and in total, and the deepest stack"}};
    sHooks.sExtras.sSummary =
        "Runs the firmware image IMAGE.elf, built for the part, instruction by instruction on\n"
        "the virtual target, with UART 0 on standard input and output.";
    sHooks.pfnCheck = ReadImage;
    sHooks.pfnInputs = [] {
        return std::vector<runner::InputFile>{{"the image " + g_sImagePath, g_sImage.fileStat()}};
    };
    sHooks.pfnLoad = LoadImage;
    sHooks.pfnFlashChanged = [](uint32_t ulAddr, uint32_t ulBytes) {
        g_sCore.flashChanged(ulAddr, ulBytes);
    };
    sHooks.pfnProgress = [] { return g_sCore.instructions(); };
    sHooks.pfnInput = [](int iByte) { g_sCore.keyTaken(iByte); };
    sHooks.pfnInterrupt = [] { g_sCore.interrupt(); };
    sHooks.pfnExit = [] {
        if (g_bStats) {
            std::cerr << g_sCore.stats();
        }
    };

    runner::Main(argc, argv, "tolvane-emu", [] {
        g_sCore.open(g_sImage, vt::Target::get().flash());
        g_sCore.run();
    }, sHooks);
}
