// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// What a write costs the flash on each class of flash the store is ported to, measured on the
// virtual target through the virtual port: each preset geometry, the region the tools give it (two
// pages), and a number of live IDs written in turn. For each: program units per write (one for the
// entry's slot, or the units of a 32-bit slot on narrower flash, plus the swap's share), bytes
// programmed and bytes erased per write, and the writes from one swap to the next.
//
// Usage: tolvane-geometry-bench [--ids N] [--swaps S]
// Defaults: 16 live IDs, writes through 20 swaps.
#include <stdint.h>

#include <cstdio>
#include <string>

#include "drivers/debug.h"
#include "ports/virtual/port_virtual.h"
#include "sim/target.h"
#include "softeeprom/softeeprom.h"
#include "tools/common/geometry.h"
#include "tools/common/number.h"

#ifdef DEBUG
// The store's opening checks report here in the debug build; the benchmark passes valid regions.
void __error__(const char *, uint32_t) {}
#endif

namespace {

struct Figures {
    double dUnitsPerWrite, dBytesPerWrite, dErasedPerWrite;
    uint32_t ulWritesPerSwap, ulSlots;
};

bool Measure(const tool::Geometry &sGeometry, uint32_t ulIDs, uint32_t ulSwaps, Figures &f)
{
    const tSoftEEPROMRegion sRegion = tool::DefaultRegion(sGeometry);
    sim::Config sConfig;
    sConfig.sGeometry = sGeometry;
    sConfig.ulFlashSize = tool::FlashSizeFor(sRegion);
    sim::Target::get().powerOn(sConfig);
    sim::FlashArray &flash = sim::Target::get().flash();
    if (SoftEEPROMPortSet(SoftEEPROMPortVirtual()) != 0 ||
        SoftEEPROMInit(sRegion.ulStart, sRegion.ulEnd, sRegion.ulPageSize) != 0) {
        return false;
    }
    // Every ID once, then the count starts at the first swap, so that the figures are of the
    // steady state: each window holds whole swaps.
    uint32_t ulWrite = 0;
    tSoftEEPROMStatus s{};
    for (; ulWrite < ulIDs; ulWrite++) {
        if (SoftEEPROMWrite((uint8_t)ulWrite, (uint16_t)ulWrite) != 0) {
            return false;
        }
    }
    SoftEEPROMStatusGet(&s);
    for (uint32_t ulFree = s.ulFreeSlots; ulFree != 0; ulFree--, ulWrite++) {
        if (SoftEEPROMWrite((uint8_t)(ulWrite % ulIDs), (uint16_t)ulWrite) != 0) {
            return false;
        }
    }
    flash.clearOpLog();
    uint64_t ulWrites = 0, ulUnits = 0, ulBytes = 0, ulErased = 0;
    const uint32_t ulStartCounter = s.ulCounter;
    do {
        if (SoftEEPROMWrite((uint8_t)(ulWrite % ulIDs), (uint16_t)ulWrite) != 0) {
            return false;
        }
        ulWrite++;
        ulWrites++;
        SoftEEPROMStatusGet(&s);
    } while (s.ulCounter - ulStartCounter < ulSwaps || s.ulFreeSlots != 0);
    for (const sim::FlashOp &op : flash.opLog()) {
        if (op.eKind == sim::FlashOp::Erase) {
            ulErased += op.ulBytes;
        } else {
            ulUnits++;
            ulBytes += op.ulBytes;
        }
    }
    f.dUnitsPerWrite = double(ulUnits) / double(ulWrites);
    f.dBytesPerWrite = double(ulBytes) / double(ulWrites);
    f.dErasedPerWrite = double(ulErased) / double(ulWrites);
    f.ulWritesPerSwap = s.ulWritesPerSwap;
    f.ulSlots = SoftEEPROMPageSlotsFor(sRegion.ulPageSize, sGeometry.ulProgramSize);
    return SoftEEPROMPortSet(nullptr) == 0;
}

} // namespace

int main(int argc, char **argv)
{
    uint32_t ulIDs = 16, ulSwaps = 20;
    for (int i = 1; i < argc; i++) {
        std::string sArg = argv[i];
        uint32_t *pulTo = sArg == "--ids" ? &ulIDs : sArg == "--swaps" ? &ulSwaps : nullptr;
        uint64_t ullValue = 0;
        if (pulTo == nullptr || i + 1 == argc || !tool::ParseNumber(argv[++i], ullValue) || ullValue == 0 ||
            ullValue > (pulTo == &ulIDs ? SOFTEEPROM_NUM_IDS : 1000000u)) {
            std::fprintf(stderr, "usage: tolvane-geometry-bench [--ids 1..255] [--swaps S]\n");
            return 2;
        }
        *pulTo = (uint32_t)ullValue;
    }
    std::printf("%u live IDs written in turn, %u swaps; the region of two pages each geometry gets\n\n",
                ulIDs, ulSwaps);
    std::printf("| geometry | format | page | slots | units/write | bytes programmed/write | "
                "bytes erased/write | writes/swap |\n|---|---|---|---|---|---|---|---|\n");
    for (const tool::GeometryPreset &p : tool::GeometryPresets()) {
        Figures f{};
        if (!Measure(p.sGeometry, ulIDs, ulSwaps, f)) {
            // A page of fewer slots than live IDs: every write swaps and fails.
            std::printf("| %s | %d | %u | %u | pages too small for %u IDs | | | |\n", p.pcName,
                        (int)SoftEEPROMFormatFor(p.sGeometry.ulProgramSize),
                        tool::DefaultRegion(p.sGeometry).ulPageSize,
                        SoftEEPROMPageSlotsFor(tool::DefaultRegion(p.sGeometry).ulPageSize,
                                               p.sGeometry.ulProgramSize), ulIDs);
            SoftEEPROMPortSet(nullptr);
            continue;
        }
        std::printf("| %s | %d | %u | %u | %.3f | %.2f | %.1f | %u |\n", p.pcName,
                    (int)SoftEEPROMFormatFor(p.sGeometry.ulProgramSize),
                    tool::DefaultRegion(p.sGeometry).ulPageSize, f.ulSlots, f.dUnitsPerWrite,
                    f.dBytesPerWrite, f.dErasedPerWrite, f.ulWritesPerSwap);
    }
    return 0;
}
