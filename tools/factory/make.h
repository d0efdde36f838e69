// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// make.h: the store's region holding a table of values, as the store itself leaves it, and the
// forms it is written in for programming a part.
//
// The region is made by the store's own code on the virtual target: opened on a blank region
// (which formats its first page) and written ID by ID, so that its pages, counters and check
// bytes are what the firmware would leave after the same writes. The inspector then opens a copy
// again and reads every ID back before the region is given out.
#ifndef TOLVANE_TOOLS_FACTORY_MAKE_H
#define TOLVANE_TOOLS_FACTORY_MAKE_H

#include <stdint.h>

#include <string>
#include <vector>

#include "tools/factory/values.h"
#include "tools/inspector/inspect.h"

namespace factory {

// Makes the region sRegion on flash of sGeometry (the region must pass inspector::CheckRegion, and
// take every ID of sTable: CheckCapacity) holding the values of sTable, written in ascending order
// of ID, so that the region depends on the values only. Returns "" and the region's bytes in
// vRegion, or why the store did not make it, or the copy did not read back as a consistent region
// with those values.
std::string MakeRegion(const Table &sTable, const tSoftEEPROMRegion &sRegion, std::vector<uint8_t> &vRegion,
                       const tool::Geometry &sGeometry = tool::kPartGeometry);

// Bytes to program at an address.
struct Block {
    uint32_t ulAddr;
    std::vector<uint8_t> vBytes;
};

// The blocks as Intel HEX, in the order given: records of 16 data bytes (none across a 64 KB
// boundary), an extended linear address record before the first and wherever the upper 16 bits
// of the address change, and the end-of-file record. Every byte of every block is written,
// erased ones too, so that a programmer erases and writes all of them.
std::string IntelHex(const std::vector<Block> &vBlocks);

} // namespace factory

#endif // TOLVANE_TOOLS_FACTORY_MAKE_H
