// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// cut_kinds.h: what both cut sweeps call a cut, for their tables and saved cases: how it leaves the
// operation in flight (a mode: not started, or torn in one of the flash model's ways), what kind
// of flash operation it falls on, and the seeded mixing that draws their workloads and seeds.
#ifndef TOLVANE_TOOLS_SWEEP_CUT_KINDS_H
#define TOLVANE_TOOLS_SWEEP_CUT_KINDS_H

#include <stdint.h>

#include "sim/target.h"
#include "softeeprom/softeeprom_layout.h"

namespace cutkinds {

// Mode 0 is a clean cut, modes 1 to 4 the flash model's tear modes of every geometry in their
// order, and modes 5 to 7 its outcomes of a torn operation on ECC flash, which only ECC geometries
// are cut in.
constexpr int kModes = 5;
constexpr int kAllModes = 8;
inline const char *const g_ppcModes[kAllModes] = {"clean",       "random bits",  "nearly done",
                                                  "first half",  "second half",  "ecc any bits",
                                                  "ecc erased",  "ecc unreadable"};
inline const char *const g_ppcModeKeys[kAllModes] = {"clean",  "random",  "nearly",     "first",
                                                     "second", "ecc-any", "ecc-erased", "ecc-unreadable"};

// The modes a sweep cuts in on flash with or without ECC.
constexpr int ModesFor(bool bEcc) { return bEcc ? kAllModes : kModes; }

enum Kind { kEntry, kHeader, kMarker, kErase, kKinds };
inline const char *const g_ppcKinds[kKinds] = {"entry program", "header program", "marker program",
                                               "block erase"};

// The kind of flash operation sOp is in a region from ulStart of pages of ulPage bytes, on
// program units of ulProgramSize bytes.
inline Kind KindOf(const sim::FlashOp &sOp, uint32_t ulStart, uint32_t ulPage, uint32_t ulProgramSize = 4)
{
    if (sOp.eKind == sim::FlashOp::Erase) {
        return kErase;
    }
    uint32_t ulOffset = (sOp.ulAddr - ulStart) % ulPage;
    return ulOffset == SoftEEPROMCounterOffsetFor(ulProgramSize)  ? kHeader
           : ulOffset == SoftEEPROMMarkerOffsetFor(ulProgramSize) ? kMarker
                                                                  : kEntry;
}

// A 64-bit mixing step (splitmix): consecutive inputs give unrelated outputs.
inline uint64_t Mix(uint64_t ullValue)
{
    ullValue += 0x9E3779B97F4A7C15ull;
    ullValue = (ullValue ^ (ullValue >> 30)) * 0xBF58476D1CE4E5B9ull;
    ullValue = (ullValue ^ (ullValue >> 27)) * 0x94D049BB133111EBull;
    return ullValue ^ (ullValue >> 31);
}

} // namespace cutkinds

#endif // TOLVANE_TOOLS_SWEEP_CUT_KINDS_H
