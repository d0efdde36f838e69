// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// inspect.h: what a flash image holds for the store and what the store will do with it.
//
// The image is loaded into the virtual target's flash and the store's own code is run on that copy:
// its opening (with the flash operations it performs, the case it records and where it then
// stands) and its reads of every ID. Only the page headers and the entry slots are read here, by
// the store's layout (softeeprom_layout.h) on the flash's geometry (every format, on any erased
// value), to annotate the slots; every decision is the store's. The image itself is never changed.
#ifndef TOLVANE_TOOLS_FLASH_INSPECT_H
#define TOLVANE_TOOLS_FLASH_INSPECT_H

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

#include "inc/board.h"
#include "softeeprom/softeeprom_layout.h"
#include "tools/common/geometry.h"

namespace inspector {

// The application's region, which the tools take when given none.
inline constexpr tSoftEEPROMRegion kAppRegion{BOARD_STORE_START, BOARD_STORE_END, BOARD_STORE_PAGE_SIZE};

// Why the region breaks the store's layout limits on flash of sGeometry, the first rule broken in
// the order the store tests them, or does not fit an image of ulImageSize bytes whose first byte is
// flash address ulBase; empty when it is usable.
std::string CheckRegion(const tSoftEEPROMRegion &sRegion, uint64_t ulImageSize, uint32_t ulBase = 0,
                        const tool::Geometry &sGeometry = tool::kPartGeometry);

// Whether the page headers the image shows lie where the region and page size put them. A page
// start whose used marker holds an entry (the store programs markers only to 0) lies inside a
// page; so, most likely, does one whose counter holds an entry; and two header fields inside a
// page, on an erase block's boundary, that read as a counter (below 2^24 and no entry) and a
// marker (erased or 0) are a page's header. Only entries with a check tell: an image of entries of
// the earliest format alone shows nothing.
struct LayoutFit {
    std::vector<std::string> vMisfits;  // what does not fit, one sentence each
    bool bDecisive = false;             // a used marker holds an entry
    uint32_t ulFittingPageSize = 0;     // a page size for the same region that fits every header
    // The region and page size do not match the headers: a decisive misfit, or misfits that
    // another page size does not have.
    bool mismatch() const { return bDecisive || (!vMisfits.empty() && ulFittingPageSize != 0); }
};
// sRegion must pass CheckRegion for vImage, ulBase and sGeometry.
LayoutFit CheckLayout(const std::vector<uint8_t> &vImage, const tSoftEEPROMRegion &sRegion, uint32_t ulBase = 0,
                      const tool::Geometry &sGeometry = tool::kPartGeometry);

enum class PageState { Free, Active, Used };

// What one slot of the region is: a 32-bit word, or on units of 8 bytes and more one unit.
enum class SlotKind {
    Counter,     // the first slot of a page
    Marker,      // the second
    Current,     // an entry, the newest of its ID in its page
    Superseded,  // an entry with a newer one of its ID above it in its page
    FailedCheck, // a programmed slot that is no entry: its check byte is not its count, its ID is
                 // 255, or its unit's check fails
    Erased,
};

struct Slot {
    uint32_t ulAddr;
    uint32_t ulWord;   // its logical word: the flash's bytes, flipped as the erased value asks;
                       // in a unit of format 3, word 0
    SlotKind eKind;
    std::vector<uint32_t> vRaw;  // its words as the flash holds them, little-endian: one, or a unit's
    bool bErased;      // every logical bit is 1
    bool bZero;        // every logical bit is 0 (a retired marker)
    bool bHolds;       // format 3: the unit's check holds (always true on narrower units)
};

struct Page {
    uint32_t ulAddr;
    PageState eState;
    uint32_t ulCounter;  // logical words, as in Slot
    uint32_t ulMarker;
    uint32_t ulEntries;      // programmed entry slots, failed ones included
    uint32_t ulFailed;       // of which are no entry
    bool bFull;              // the last slot is programmed
    std::vector<Slot> vSlots;  // every word of the page, headers first
};

// An entry whose check byte fails (or a word under ID 255 that is not erased).
struct FailedEntry {
    uint32_t ulAddr;
    uint32_t ulWord;
    uint8_t ucID;
    uint16_t usValue;
    uint8_t ucCheck;
    uint8_t ucExpected;  // the count of 0 bits of ID and value, the store's check byte; 0 for ID 255
    bool bUnitFails;     // format 3: the unit's check word or a later word is not what it holds
};

struct FlashStep {
    bool bErase;
    uint32_t ulAddr;
    uint32_t ulValue;  // the first four bytes programmed, as the flash takes them
    uint32_t ulBytes = 0;  // the bytes programmed (one unit), or the erase block
};

// The next opening, as the store performs it on a copy.
struct Opening {
    int32_t lResult = 0;
    std::string sCase;         // the case's name in softeeprom.h's table of opening, or fail
    std::string sDescription;  // one sentence for people
    std::vector<FlashStep> vSteps;
    std::optional<uint32_t> oActivePage;  // where the store stands after it
    bool bNextWriteSwaps = false;         // the active page is full
    uint32_t ulNextWriteAt = 0;           // the slot the next write programs, or the page swapped into
};

struct Value {
    uint8_t ucID;
    uint16_t usValue;
};

// The entries of the region, superseded ones included, in one format (softeeprom.h, FORMATS).
struct FormatCount {
    tSoftEEPROMFormat eFormat;
    uint32_t ulEntries;
};

struct Report {
    tSoftEEPROMRegion sRegion = kAppRegion;
    tool::Geometry sGeometry = tool::kPartGeometry;
    std::vector<Page> vPages;
    std::vector<FailedEntry> vFailed;
    std::vector<FormatCount> vFormats;  // every format the geometry's slots can hold, in order
    Opening sOpening;
    std::vector<Value> vValues;  // every ID the store reads a value for after the opening
};

// Powers the virtual target on with ulFlashSize bytes of flash of sGeometry, erased, and gives the
// store a flash on it: this part's flash driver on this part's geometry, the virtual target's
// port on any other.
void PowerOn(const tool::Geometry &sGeometry, uint32_t ulFlashSize);

// Inspects the region of vImage (byte i at flash address ulBase + i) on flash of sGeometry. The
// region must pass CheckRegion.
Report Inspect(const std::vector<uint8_t> &vImage, const tSoftEEPROMRegion &sRegion, uint32_t ulBase = 0,
               const tool::Geometry &sGeometry = tool::kPartGeometry);

// The version of FormatJson's form, its first key: raised when the form changes so that a
// script reading the old one would misread the new. A key added beside the others (as "formats"
// was) does not raise it: a script passes over the keys it does not know.
constexpr int kJsonVersion = 1;

// The renderings the tool prints or writes.
std::string FormatText(const Report &sReport);
std::string FormatJson(const Report &sReport);
std::string FormatDump(const Report &sReport);
std::string FormatSvg(const Report &sReport);

const char *StateName(PageState eState);
const char *FormatName(tSoftEEPROMFormat eFormat);  // what tells its entries: "no check byte", ...

} // namespace inspector

#endif // TOLVANE_TOOLS_FLASH_INSPECT_H
