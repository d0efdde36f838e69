// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// How fast the store wears the flash out, measured by running it on the application's region
// (0x4000 to 0x5000, two pages of 2 KB, four 1 KB blocks) on the virtual target, which counts the
// erases of every block. For each number of live IDs: every ID is written once, then the block
// erases of the next WINDOW writes to IDs drawn at random are counted; then writes go on until
// the first block has had ENDURANCE erases, and the writes from the blank region up to that one
// are counted.
//
// Usage: tolvane-wear-bench [--ids N]... [--writes WINDOW] [--endurance ENDURANCE]
// Defaults: 16, 64 and 255 live IDs, a window of 1,000,000 writes, 100,000 erases.
#include <stdint.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "drivers/debug.h"
#include "inc/board.h"
#include "inc/hw_flash.h"
#include "sim/target.h"
#include "softeeprom/softeeprom.h"
#include "tools/common/number.h"

#ifdef DEBUG
// The store's opening checks report here in the debug build; the benchmark passes a valid region.
void __error__(const char *, uint32_t) {}
#endif

namespace {

constexpr uint32_t kStart = BOARD_STORE_START, kEnd = BOARD_STORE_END, kPage = BOARD_STORE_PAGE_SIZE;
constexpr uint32_t kBlock = FLASH_ERASE_SIZE;

sim::FlashArray &Flash() { return sim::Target::get().flash(); }

uint64_t TotalErases()
{
    uint64_t ulTotal = 0;
    for (uint32_t ulBlock = kStart; ulBlock < kEnd; ulBlock += kBlock) {
        ulTotal += Flash().eraseCount(ulBlock);
    }
    return ulTotal;
}

uint64_t MostErases()
{
    uint64_t ulMost = 0;
    for (uint32_t ulBlock = kStart; ulBlock < kEnd; ulBlock += kBlock) {
        ulMost = std::max(ulMost, Flash().eraseCount(ulBlock));
    }
    return ulMost;
}

struct Figures {
    uint64_t ulWindowErases;      // block erases in the window
    uint64_t ulWritesToEndurance; // writes from the blank region until a block has the endurance
    uint64_t ulFewestErases;      // of any block of the region, at that point
};

Figures Measure(uint32_t ulIDs, uint64_t ulWindow, uint64_t ulEndurance)
{
    sim::Target::get().powerOn();
    if (SoftEEPROMInit(kStart, kEnd, kPage) != 0) {
        throw std::runtime_error("the blank region does not open");
    }
    uint64_t ulWrites = 0;
    uint64_t ullState = 0x9E3779B97F4A7C15ull ^ ulIDs;
    auto fnWrite = [&](uint32_t ulID) {
        ullState = ullState * 6364136223846793005ull + 1442695040888963407ull;
        int32_t lRc = SoftEEPROMWrite((uint16_t)ulID, (uint16_t)(ullState >> 48));
        if (lRc != 0) {
            throw std::runtime_error("write " + std::to_string(ulWrites) + " returned " +
                                     std::to_string(lRc));
        }
        ulWrites++;
    };
    auto fnRandomID = [&]() { return (uint32_t)((ullState >> 33) % ulIDs); };

    for (uint32_t ulID = 0; ulID < ulIDs; ulID++) {
        fnWrite(ulID);
    }
    Figures sFigures;
    uint64_t ulBefore = TotalErases();
    for (uint64_t ulWrite = 0; ulWrite < ulWindow; ulWrite++) {
        fnWrite(fnRandomID());
    }
    sFigures.ulWindowErases = TotalErases() - ulBefore;
    while (MostErases() < ulEndurance) {
        fnWrite(fnRandomID());
    }
    sFigures.ulWritesToEndurance = ulWrites;
    sFigures.ulFewestErases = UINT64_MAX;
    for (uint32_t ulBlock = kStart; ulBlock < kEnd; ulBlock += kBlock) {
        sFigures.ulFewestErases = std::min(sFigures.ulFewestErases, Flash().eraseCount(ulBlock));
    }
    return sFigures;
}

int Usage(const char *pcProgram, int iStatus)
{
    std::fprintf(iStatus ? stderr : stdout,
                 "Usage: %s [--ids N]... [--writes WINDOW] [--endurance ENDURANCE]\n"
                 "Runs the store on the application's region (2 KB pages) and counts block\n"
                 "erases: per WINDOW writes (default 1000000) once N IDs (default 16, 64 and 255)\n"
                 "are live, and the writes until the first block has ENDURANCE erases (default\n"
                 "100000). Numbers are decimal, or hexadecimal after 0x.\n",
                 pcProgram);
    return iStatus;
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<uint32_t> vIDs;
    uint64_t ulWindow = 1000000, ulEndurance = 100000;
    for (int i = 1; i < argc; i++) {
        std::string sArg = argv[i];
        uint64_t ulValue = 0;
        if (sArg == "--help") {
            return Usage(argv[0], 0);
        }
        if (i + 1 >= argc || !tool::ParseNumber(argv[i + 1], ulValue)) {
            return Usage(argv[0], 2);
        }
        i++;
        if (sArg == "--ids" && ulValue >= 1 && ulValue <= 255) {
            vIDs.push_back((uint32_t)ulValue);
        } else if (sArg == "--writes") {
            ulWindow = ulValue;
        } else if (sArg == "--endurance" && ulValue >= 1) {
            ulEndurance = ulValue;
        } else {
            return Usage(argv[0], 2);
        }
    }
    if (vIDs.empty()) {
        vIDs = {16, 64, 255};
    }

    std::printf("| Live IDs | Block erases per %llu writes | Writes until a block has %llu erases "
                "| Fewest erases of a block then |\n|---|---|---|---|\n",
                (unsigned long long)ulWindow, (unsigned long long)ulEndurance);
    std::fflush(stdout);
    for (uint32_t ulIDs : vIDs) {
        Figures s = Measure(ulIDs, ulWindow, ulEndurance);
        std::printf("| %u | %llu | %llu | %llu |\n", ulIDs, (unsigned long long)s.ulWindowErases,
                    (unsigned long long)s.ulWritesToEndurance,
                    (unsigned long long)s.ulFewestErases);
        std::fflush(stdout);
    }
    return 0;
}
