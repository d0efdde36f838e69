// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// values.h: a table of the store's values, as a file gives them for a new part.
//
// Two forms are read: lines of ID,value (a CSV), and the JSON that tolvane-flash inspect --json
// writes, so that what one board holds can be made again for another. Every fault is named by
// the file and the line it stands on.
#ifndef TOLVANE_TOOLS_FACTORY_VALUES_H
#define TOLVANE_TOOLS_FACTORY_VALUES_H

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

#include "tools/inspector/inspect.h"

namespace factory {

// The largest file of values read, far above any table of 255 IDs or report of a region.
constexpr uint64_t kMaxTableBytes = 16u << 20;

// The format version of inspect --json that the reader takes (also when the key is absent).
constexpr uint64_t kJsonVersion = 1;

struct Row {
    uint8_t ucID;
    uint16_t usValue;
    uint32_t ulLine;  // where the file gives it
};

struct Table {
    std::vector<Row> vRows;                    // in the file's order, no ID twice
    std::optional<tSoftEEPROMRegion> oRegion;  // the region a JSON report names
    std::optional<tool::Geometry> oGeometry;   // and the flash's geometry
};

// Reads sText, the contents of the file sName, into sTable. Text whose first character (after
// white space) is { or [ is JSON, any other a CSV: one ID,value a line, each a number in decimal
// or in hexadecimal after 0x, spaces and tabs around them allowed; # starts a comment to the end of
// the line; blank lines are passed over; lines end in LF or CR LF; a first line of two names
// (id,value) is a header, passed over. IDs are 0 to 254, values 0 to 0xFFFF, or -1 to -32768 for
// their 16-bit two's complement (-10 is 0xFFF6), no ID twice. The JSON is an object with "values",
// a list of {"id", "value"} objects, and optionally "region" {"start", "end", "pageSize"},
// "geometry" {"name"} (a name --geometry takes) and "version" (kJsonVersion); other keys are
// passed over. Returns "" or "sName:LINE: what is wrong".
std::string ReadTable(const std::string &sText, const std::string &sName, Table &sTable);

// The most IDs a region of pages of ulPageSize bytes on units of ulProgramSize bytes can be made
// with: each page has SoftEEPROMPageSlotsFor slots, and a swap copies every ID into the next page,
// which must keep a slot free for the write that swapped, or that write and every later one fails.
// With 2 KB pages of 4-byte slots all 255 IDs; with 1 KB pages (254 slots), or 2 KB pages of
// 8-byte units, 253.
uint32_t MostIDs(uint32_t ulPageSize, uint32_t ulProgramSize = tool::kPartGeometry.ulProgramSize);

// "" when the region takes every ID of sTable, otherwise "sName:LINE: ..." of the first row
// beyond MostIDs.
std::string CheckCapacity(const Table &sTable, const tSoftEEPROMRegion &sRegion, const std::string &sName,
                          uint32_t ulProgramSize = tool::kPartGeometry.ulProgramSize);

} // namespace factory

#endif // TOLVANE_TOOLS_FACTORY_VALUES_H
