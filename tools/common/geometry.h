// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// geometry.h: the flash geometries the host programs take with --geometry, and the region each
// gets when none is given.
//
// A geometry is named by a preset (the classes of flash the store is proven on, one table in
// geometry.cpp) or written ERASE,UNIT[,ecc][,erased=0xHH]: the erase block and the program unit in
// bytes, ecc for flash whose units may be programmed only once between erases (units of 8 bytes
// or more), and the value an erased byte reads (0xFF when not given).
#ifndef TOLVANE_TOOLS_COMMON_GEOMETRY_H
#define TOLVANE_TOOLS_COMMON_GEOMETRY_H

#include <stdint.h>

#include <string>
#include <vector>

#include "sim/target.h"
#include "softeeprom/softeeprom_layout.h"

namespace tool {

// The virtual target's own description of a flash (sim/target.h): the erase block, the program
// unit, the erased value and whether units are programmed once (ECC).
using Geometry = sim::FlashGeometry;

// This part's flash: what every program takes when given no --geometry.
inline const Geometry kPartGeometry{};

struct GeometryPreset {
    const char *pcName;   // as --geometry takes it
    Geometry sGeometry;
    const char *pcClass;  // the parts it stands for
};

// Every preset, this part's first.
const std::vector<GeometryPreset> &GeometryPresets();

// Reads a preset name or ERASE,UNIT[,ecc][,erased=0xHH] into sGeometry. Returns "" or why sWritten
// is not a geometry the store takes (sGeometry then unchanged).
std::string ParseGeometry(const std::string &sWritten, Geometry &sGeometry);

// The geometry as ParseGeometry takes it: ERASE,UNIT, then ,ecc and ,erased=0xHH where they apply.
std::string GeometryWritten(const Geometry &sGeometry);

// The preset's name when one has this geometry, else the geometry written out in full.
std::string GeometryName(const Geometry &sGeometry);

// One sentence for people: "erase blocks of 2048 bytes, program units of 8 bytes programmed once
// (ECC), erased to 0xFF".
std::string GeometryText(const Geometry &sGeometry);

bool SameGeometry(const Geometry &a, const Geometry &b);
inline bool IsPartGeometry(const Geometry &sGeometry) { return SameGeometry(sGeometry, kPartGeometry); }

// The region the programs take on a geometry when given none: two pages of the larger of 2 KB and
// the erase block, at this part's store region when that lies on the geometry's alignment, else
// at the first aligned address from the end of this part's flash (so the region of stm32h7 is
// two 128 KB pages at 0x40000). On this part's geometry it is the application's region.
tSoftEEPROMRegion DefaultRegion(const Geometry &sGeometry);

// The smallest flash of the geometry that the virtual target models and that holds ullBytes: a
// size DC0 can report, in whole erase blocks.
uint64_t FlashSizeFor(uint64_t ullBytes, const Geometry &sGeometry);

// The flash the virtual target gets for a region: this part's flash, or more when the region ends
// beyond it.
uint32_t FlashSizeFor(const tSoftEEPROMRegion &sRegion, const Geometry &sGeometry = kPartGeometry);

} // namespace tool

#endif // TOLVANE_TOOLS_COMMON_GEOMETRY_H
