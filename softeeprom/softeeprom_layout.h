// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
//*****************************************************************************
// softeeprom_layout.h: the store's persisted layout as names for code.
//
// softeeprom.h describes the layout, in its tables; this header states the same facts once for the
// compiler: the region limits, the page header, the entry word and its check, the formats, the page
// states, the ring and its counters, and the cases of opening. The store is built on these names,
// and so are the tools and tests that read its flash, so that none of them writes a rule out
// again. The flash's geometry is the register header's (inc/hw_flash.h).
// Enumerations, constants, constexpr functions and the type of a region only: nothing here reads
// flash, and nothing costs code until it is used. The enumerations (the region's faults, the
// formats, the page states, the cases of opening) are C11 as well as C++; the rest is C++17 only:
// C code has the layout from the tables of softeeprom.h and the store's own calls.
//*****************************************************************************

#ifndef TOLVANE_SOFTEEPROM_SOFTEEPROM_LAYOUT_H
#define TOLVANE_SOFTEEPROM_SOFTEEPROM_LAYOUT_H

#include <stdint.h>

#include "inc/hw_flash.h"

//*****************************************************************************
// REGION AND PAGES: the first limit of the region that ulStart, ulEnd (exclusive) and ulPageSize
// break, in this order, or SOFTEEPROM_REGION_USABLE (SoftEEPROMRegionFault, further down).
//*****************************************************************************
typedef enum tSoftEEPROMRegionFault {
    SOFTEEPROM_REGION_USABLE,
    SOFTEEPROM_REGION_MISALIGNED,      // the start or the end is not a multiple of 0x1000, or of
                                       // the erase block where that is larger
    SOFTEEPROM_REGION_EMPTY,           // the start does not lie below the end
    SOFTEEPROM_REGION_PAGE_BLOCKS,     // the page size is 0 or not a multiple of the erase block
                                       // (1 KB on this part)
    SOFTEEPROM_REGION_PAGE_TOO_LARGE,  // the page size is above 256 KB
    SOFTEEPROM_REGION_PARTIAL_PAGE,    // the region is not a whole number of pages
    SOFTEEPROM_REGION_PAGE_COUNT,      // fewer than 2 pages or more than 255
    SOFTEEPROM_REGION_AT_ZERO,         // the region starts at address 0, over the vector table
} tSoftEEPROMRegionFault;

//*****************************************************************************
// PAGE STATES, from the two header words only (SoftEEPROMPageState, further down).
//*****************************************************************************
typedef enum tSoftEEPROMPageState {
    SOFTEEPROM_PAGE_FREE,    // no status counter
    SOFTEEPROM_PAGE_ACTIVE,  // a counter and an erased used marker
    SOFTEEPROM_PAGE_USED,    // a counter and a used marker of any other value: retired
} tSoftEEPROMPageState;

//*****************************************************************************
// FORMATS: the versions of the layout, by the check byte of their entries (SoftEEPROMEntryFormat,
// further down).
//*****************************************************************************
typedef enum tSoftEEPROMFormat {
    SOFTEEPROM_FORMAT_1 = 1,  // no check byte
    SOFTEEPROM_FORMAT_2 = 2,  // the check byte: the count of 0 bits; the store writes it on
                              // flash of program units up to 4 bytes
    SOFTEEPROM_FORMAT_3 = 3,  // one entry per program unit of 8 to 32 bytes, every unit guarded
                              // by a check word; the store writes it on such flash
} tSoftEEPROMFormat;

//*****************************************************************************
// WHAT OPENING DOES: the case SoftEEPROMInit takes, named as the cases of that table in
// softeeprom.h (SOFTEEPROM_OPENING_COMPLETE_CLEAR for "complete-clear", and so on).
//*****************************************************************************
typedef enum tSoftEEPROMOpening {
    SOFTEEPROM_OPENING_NONE,  // no opening yet, or the region was refused (ERR_RANGE)
    SOFTEEPROM_OPENING_FORMAT,
    SOFTEEPROM_OPENING_COMPLETE_CLEAR,
    SOFTEEPROM_OPENING_ACCEPT,
    SOFTEEPROM_OPENING_REBUILD,
    SOFTEEPROM_OPENING_RESUME_SWAP,
    SOFTEEPROM_OPENING_REFUSE,
} tSoftEEPROMOpening;

#ifdef __cplusplus

// Every word of the region reads so after an erase.
inline constexpr uint32_t SOFTEEPROM_ERASED_WORD = 0xFFFFFFFF;

//*****************************************************************************
// REGION AND PAGES
//*****************************************************************************
inline constexpr uint32_t SOFTEEPROM_REGION_ALIGN = 0x1000;    // the start and end are multiples
inline constexpr uint32_t SOFTEEPROM_MAX_PAGE_SIZE = 0x40000;  // so that slot numbers fit 16 bits
// The page size is a multiple of the flash's erase block, FLASH_ERASE_SIZE (inc/hw_flash.h).
inline constexpr uint32_t SOFTEEPROM_MIN_PAGES = 2;
inline constexpr uint32_t SOFTEEPROM_MAX_PAGES = 255;          // so that page counts fit 8 bits

// The start and the end of a region are multiples of this, on flash of ulEraseSize-byte blocks.
constexpr uint32_t SoftEEPROMRegionAlign(uint32_t ulEraseSize)
{
    return (ulEraseSize > SOFTEEPROM_REGION_ALIGN) ? ulEraseSize : SOFTEEPROM_REGION_ALIGN;
}

// The first limit that the region breaks (tSoftEEPROMRegionFault, above), on flash of
// ulEraseSize-byte blocks (this part's by default).
constexpr tSoftEEPROMRegionFault SoftEEPROMRegionFault(uint32_t ulStart, uint32_t ulEnd,
                                                       uint32_t ulPageSize,
                                                       uint32_t ulEraseSize = FLASH_ERASE_SIZE)
{
    uint32_t ulAlign = SoftEEPROMRegionAlign(ulEraseSize);
    if (((ulStart % ulAlign) != 0) || ((ulEnd % ulAlign) != 0)) {
        return SOFTEEPROM_REGION_MISALIGNED;
    }
    if (ulStart >= ulEnd) {
        return SOFTEEPROM_REGION_EMPTY;
    }
    if ((ulPageSize == 0) || ((ulPageSize % ulEraseSize) != 0)) {
        return SOFTEEPROM_REGION_PAGE_BLOCKS;
    }
    if (ulPageSize > SOFTEEPROM_MAX_PAGE_SIZE) {
        return SOFTEEPROM_REGION_PAGE_TOO_LARGE;
    }
    if (((ulEnd - ulStart) % ulPageSize) != 0) {
        return SOFTEEPROM_REGION_PARTIAL_PAGE;
    }
    if (((ulEnd - ulStart) / ulPageSize < SOFTEEPROM_MIN_PAGES) ||
        ((ulEnd - ulStart) / ulPageSize > SOFTEEPROM_MAX_PAGES)) {
        return SOFTEEPROM_REGION_PAGE_COUNT;
    }
    if (ulStart == 0) {
        return SOFTEEPROM_REGION_AT_ZERO;
    }
    return SOFTEEPROM_REGION_USABLE;
}

// A region as SoftEEPROMInit takes it, for the code around the store that handles regions: its
// tests and the tools. The store itself keeps the region in its module variables.
struct tSoftEEPROMRegion {
    uint32_t ulStart;     // the first byte
    uint32_t ulEnd;       // the first byte after it
    uint32_t ulPageSize;  // bytes per page
};

// The first limit that sRegion breaks.
constexpr tSoftEEPROMRegionFault SoftEEPROMRegionFault(const tSoftEEPROMRegion &sRegion,
                                                       uint32_t ulEraseSize = FLASH_ERASE_SIZE)
{
    return SoftEEPROMRegionFault(sRegion.ulStart, sRegion.ulEnd, sRegion.ulPageSize, ulEraseSize);
}

// The pages of sRegion, which SoftEEPROMRegionFault finds usable.
constexpr uint32_t SoftEEPROMRegionPages(const tSoftEEPROMRegion &sRegion)
{
    return (sRegion.ulEnd - sRegion.ulStart) / sRegion.ulPageSize;
}

//*****************************************************************************
// PAGE LAYOUT
//*****************************************************************************
inline constexpr uint32_t SOFTEEPROM_COUNTER_OFFSET = 0;  // the status counter
inline constexpr uint32_t SOFTEEPROM_MARKER_OFFSET = 4;   // the used marker
inline constexpr uint32_t SOFTEEPROM_HEADER_BYTES = 8;    // the entry slots follow
inline constexpr uint32_t SOFTEEPROM_SLOT_BYTES = 4;
inline constexpr uint32_t SOFTEEPROM_MARKER_RETIRED = 0;  // the one marker the store programs
inline constexpr uint32_t SOFTEEPROM_FIRST_COUNTER = 0;   // of a freshly formatted first page

// The entry slots of a page of ulPageSize bytes.
constexpr uint32_t SoftEEPROMPageSlots(uint32_t ulPageSize)
{
    return ulPageSize / SOFTEEPROM_SLOT_BYTES - SOFTEEPROM_HEADER_BYTES / SOFTEEPROM_SLOT_BYTES;
}

// The offset of a page's last slot; a page is full when that slot is not erased.
constexpr uint32_t SoftEEPROMLastSlotOffset(uint32_t ulPageSize)
{
    return ulPageSize - SOFTEEPROM_SLOT_BYTES;
}

//*****************************************************************************
// ENTRY WORD
//*****************************************************************************
inline constexpr uint32_t SOFTEEPROM_ENTRY_ID_S = 24;        // bits 31:24
inline constexpr uint32_t SOFTEEPROM_ENTRY_CHECK_S = 16;     // bits 23:16
inline constexpr uint32_t SOFTEEPROM_ENTRY_VALUE_M = 0xFFFF;  // bits 15:0
inline constexpr uint32_t SOFTEEPROM_NUM_IDS = 255;          // IDs 0 to 254
inline constexpr uint8_t SOFTEEPROM_NO_ID = 0xFF;            // an erased word's ID, never a variable's
inline constexpr uint8_t SOFTEEPROM_CHECK_NONE = 0;          // the check byte of format 1

constexpr uint8_t SoftEEPROMEntryID(uint32_t ulEntry)
{
    return (uint8_t)(ulEntry >> SOFTEEPROM_ENTRY_ID_S);
}

constexpr uint8_t SoftEEPROMEntryCheck(uint32_t ulEntry)
{
    return (uint8_t)(ulEntry >> SOFTEEPROM_ENTRY_CHECK_S);
}

constexpr uint16_t SoftEEPROMEntryValue(uint32_t ulEntry)
{
    return (uint16_t)(ulEntry & SOFTEEPROM_ENTRY_VALUE_M);
}

// The word of the three fields.
constexpr uint32_t SoftEEPROMEntryWord(uint8_t ucID, uint8_t ucCheck, uint16_t usValue)
{
    return ((uint32_t)ucID << SOFTEEPROM_ENTRY_ID_S) | ((uint32_t)ucCheck << SOFTEEPROM_ENTRY_CHECK_S) |
           usValue;
}

// The check byte of ucID = usValue: the number of 0 bits among the ID and the value, 1 to 24 for
// any ID below 255. SoftEEPROMCheckByte (softeeprom.h) gives the same as a call of the store.
constexpr uint8_t SoftEEPROMCheckCount(uint8_t ucID, uint16_t usValue)
{
    uint32_t ulOnes = ((uint32_t)ucID << 16) | usValue;
    uint8_t ucZeros = 24;
    while (ulOnes != 0) {
        ucZeros--;
        ulOnes &= ulOnes - 1;
    }
    return ucZeros;
}

// The entry word the store writes for ucID = usValue.
constexpr uint32_t SoftEEPROMEntryMake(uint8_t ucID, uint16_t usValue)
{
    return SoftEEPROMEntryWord(ucID, SoftEEPROMCheckCount(ucID, usValue), usValue);
}

// True if the word's ID names a variable (not 255, as erased words have).
constexpr bool SoftEEPROMEntryHasID(uint32_t ulWord)
{
    return SoftEEPROMEntryID(ulWord) != SOFTEEPROM_NO_ID;
}

// True if the word's check byte is 0 (format 1) or the count of its ID's and value's 0
// bits. A program torn by a power cut leaves neither.
constexpr bool SoftEEPROMEntryCheckHolds(uint32_t ulWord)
{
    return (SoftEEPROMEntryCheck(ulWord) == SOFTEEPROM_CHECK_NONE) ||
           (SoftEEPROMEntryCheck(ulWord) ==
            SoftEEPROMCheckCount(SoftEEPROMEntryID(ulWord), SoftEEPROMEntryValue(ulWord)));
}

// True if the word is an entry; any other word holds its slot but is no entry.
constexpr bool SoftEEPROMEntryIsValid(uint32_t ulWord)
{
    return SoftEEPROMEntryHasID(ulWord) && SoftEEPROMEntryCheckHolds(ulWord);
}

// The format the store writes, the latest.
inline constexpr tSoftEEPROMFormat SOFTEEPROM_FORMAT_LATEST = SOFTEEPROM_FORMAT_2;

// The format of an entry (one that SoftEEPROMEntryIsValid takes).
constexpr tSoftEEPROMFormat SoftEEPROMEntryFormat(uint32_t ulEntry)
{
    return (SoftEEPROMEntryCheck(ulEntry) == SOFTEEPROM_CHECK_NONE) ? SOFTEEPROM_FORMAT_1 : SOFTEEPROM_FORMAT_2;
}

//*****************************************************************************
// THE FLASH'S GEOMETRY AND THE FORMAT IT TAKES
// A port (ports/softeeprom_port.h) gives the erase block, the program unit and the erased byte. The
// store reads and writes logical bytes: each flash byte XORed with SoftEEPROMFlipByte of the
// erased byte, so that an erased byte reads 0xFF and a program only clears logical bits on any
// flash. On flash erased to 0xFF the logical bytes are the flash's own.
// Units up to 4 bytes take format 2, whose layout is above: 32-bit slots and header words.
// Units of 8 to 32 bytes take format 3: every slot and each header field is one unit.
//*****************************************************************************
inline constexpr uint32_t SOFTEEPROM_WIDE_UNIT = 8;        // the narrowest unit of format 3
inline constexpr uint32_t SOFTEEPROM_MAX_UNIT = 32;        // the widest unit of any format
inline constexpr uint32_t SOFTEEPROM_MIN_ERASE_SIZE = 256;
inline constexpr uint32_t SOFTEEPROM_MAX_ERASE_SIZE = SOFTEEPROM_MAX_PAGE_SIZE;

// True if a flash of ulEraseSize-byte blocks and ulProgramSize-byte units can hold the store.
constexpr bool SoftEEPROMGeometryIsUsable(uint32_t ulEraseSize, uint32_t ulProgramSize)
{
    return (ulEraseSize >= SOFTEEPROM_MIN_ERASE_SIZE) && (ulEraseSize <= SOFTEEPROM_MAX_ERASE_SIZE) &&
           ((ulEraseSize & (ulEraseSize - 1)) == 0) && (ulProgramSize >= 1) &&
           (ulProgramSize <= SOFTEEPROM_MAX_UNIT) && ((ulProgramSize & (ulProgramSize - 1)) == 0);
}

// The format the store writes on units of ulProgramSize bytes.
constexpr tSoftEEPROMFormat SoftEEPROMFormatFor(uint32_t ulProgramSize)
{
    return (ulProgramSize >= SOFTEEPROM_WIDE_UNIT) ? SOFTEEPROM_FORMAT_3 : SOFTEEPROM_FORMAT_2;
}

// The bytes of one slot, and of each header field, on units of ulProgramSize bytes.
constexpr uint32_t SoftEEPROMSlotBytesFor(uint32_t ulProgramSize)
{
    return (ulProgramSize >= SOFTEEPROM_WIDE_UNIT) ? ulProgramSize : SOFTEEPROM_SLOT_BYTES;
}

// Where the status counter and the used marker lie, and where the slots start.
constexpr uint32_t SoftEEPROMCounterOffsetFor(uint32_t) { return SOFTEEPROM_COUNTER_OFFSET; }
constexpr uint32_t SoftEEPROMMarkerOffsetFor(uint32_t ulProgramSize)
{
    return SoftEEPROMSlotBytesFor(ulProgramSize);
}
constexpr uint32_t SoftEEPROMHeaderBytesFor(uint32_t ulProgramSize)
{
    return 2 * SoftEEPROMSlotBytesFor(ulProgramSize);
}

// The entry slots of a page of ulPageSize bytes.
constexpr uint32_t SoftEEPROMPageSlotsFor(uint32_t ulPageSize, uint32_t ulProgramSize)
{
    return ulPageSize / SoftEEPROMSlotBytesFor(ulProgramSize) - 2;
}

// The XOR that turns a flash byte into a logical one (and back) on flash erased to ucErased.
constexpr uint8_t SoftEEPROMFlipByte(uint8_t ucErased) { return (uint8_t)(ucErased ^ 0xFF); }
constexpr uint32_t SoftEEPROMFlipWord(uint8_t ucErased)
{
    return 0x01010101u * SoftEEPROMFlipByte(ucErased);
}

// FORMAT 3 UNITS, as logical 32-bit words, word 0 at the unit's lowest address:
//   | Unit           | Word 0                      | Word 1      | Words 2 on |
//   |----------------|-----------------------------|-------------|------------|
//   | entry          | the entry word of format 2  | its check   | 0          |
//   | status counter | the counter                 | its check   | 0          |
//   | used marker    | 0: retired                  | 0           | 0          |
// The check of a word is its complement. A unit holds its word when word 1 is the check of word 0
// and every later word is 0: a unit of random bits does so with odds of at most 2^-32, and a
// program torn while it cleared bits never does (word 0 or word 1 keeps a bit at 1 that the other
// needs at 0). An erased unit (every word 0xFFFFFFFF) holds nothing.
constexpr uint32_t SoftEEPROMUnitCheck(uint32_t ulWord) { return ~ulWord; }

// True if the logical words pulWords of one unit of ulProgramSize bytes hold word 0.
constexpr bool SoftEEPROMUnitHolds(const uint32_t *pulWords, uint32_t ulProgramSize)
{
    if (pulWords[1] != SoftEEPROMUnitCheck(pulWords[0])) {
        return false;
    }
    for (uint32_t ulIdx = 2; ulIdx < ulProgramSize / 4; ulIdx++) {
        if (pulWords[ulIdx] != 0) {
            return false;
        }
    }
    return true;
}

// Fills the logical words of one unit of ulProgramSize bytes that holds ulWord.
constexpr void SoftEEPROMUnitMake(uint32_t *pulWords, uint32_t ulWord, uint32_t ulProgramSize)
{
    pulWords[0] = ulWord;
    pulWords[1] = SoftEEPROMUnitCheck(ulWord);
    for (uint32_t ulIdx = 2; ulIdx < ulProgramSize / 4; ulIdx++) {
        pulWords[ulIdx] = 0;
    }
}

// True if every logical word of the unit reads erased.
constexpr bool SoftEEPROMUnitIsErased(const uint32_t *pulWords, uint32_t ulProgramSize)
{
    for (uint32_t ulIdx = 0; ulIdx < ulProgramSize / 4; ulIdx++) {
        if (pulWords[ulIdx] != SOFTEEPROM_ERASED_WORD) {
            return false;
        }
    }
    return true;
}

//*****************************************************************************
// PAGE STATES (from the two header words only)
//*****************************************************************************

// True if the status counter word holds a counter.
constexpr bool SoftEEPROMCounterIsSet(uint32_t ulCounter)
{
    return ulCounter != SOFTEEPROM_ERASED_WORD;
}

// True if the used marker word reads as retired.
constexpr bool SoftEEPROMMarkerIsSet(uint32_t ulMarker)
{
    return ulMarker != SOFTEEPROM_ERASED_WORD;
}

constexpr tSoftEEPROMPageState SoftEEPROMPageState(uint32_t ulCounter, uint32_t ulMarker)
{
    return !SoftEEPROMCounterIsSet(ulCounter) ? SOFTEEPROM_PAGE_FREE
           : !SoftEEPROMMarkerIsSet(ulMarker) ? SOFTEEPROM_PAGE_ACTIVE
                                              : SOFTEEPROM_PAGE_USED;
}

//*****************************************************************************
// THE RING AND THE COUNTERS
//*****************************************************************************

// The page after aPage in the ring of pages of ulPageSize bytes from aStart to aEnd (exclusive).
// The addresses are of the caller's type: bus addresses, or pointers into the mapped flash.
template <typename tAddr>
constexpr tAddr SoftEEPROMPageNext(tAddr aPage, tAddr aStart, tAddr aEnd, uint32_t ulPageSize)
{
    tAddr aNext = aPage + ulPageSize;
    return (aNext >= aEnd) ? aStart : aNext;
}

// The page before aPage in the same ring.
template <typename tAddr>
constexpr tAddr SoftEEPROMPagePrevious(tAddr aPage, tAddr aStart, tAddr aEnd, uint32_t ulPageSize)
{
    return (aPage == aStart) ? (aEnd - ulPageSize) : (aPage - ulPageSize);
}

// The counter of the page that becomes active after the page with ulCounter.
constexpr uint32_t SoftEEPROMCounterAfter(uint32_t ulCounter) { return ulCounter + 1; }

// True if the counter ulWord could be what an erase cut short left of the counter ulOld: an erase
// only sets bits, so every 1 bit of ulOld is still 1.
constexpr bool SoftEEPROMErasedFrom(uint32_t ulWord, uint32_t ulOld)
{
    return (ulWord & ulOld) == ulOld;
}

//*****************************************************************************
// The layout's facts, checked where they are stated.
//*****************************************************************************
static_assert(SOFTEEPROM_COUNTER_OFFSET == 0 && SOFTEEPROM_MARKER_OFFSET == SOFTEEPROM_SLOT_BYTES &&
                  SOFTEEPROM_HEADER_BYTES == 2 * SOFTEEPROM_SLOT_BYTES,
              "the header is two words, the counter first");
static_assert(SOFTEEPROM_REGION_ALIGN % FLASH_ERASE_SIZE == 0 &&
                  SOFTEEPROM_MAX_PAGE_SIZE % FLASH_ERASE_SIZE == 0,
              "the region's alignment and the largest page are whole erase blocks");
static_assert(SoftEEPROMPageSlots(SOFTEEPROM_MAX_PAGE_SIZE) <= 0xFFFF &&
                  SoftEEPROMPageSlots(2048) == 510 && SoftEEPROMPageSlots(1024) == 254,
              "slot numbers fit 16 bits");
static_assert(SOFTEEPROM_MAX_PAGES <= 0xFF, "page counts fit 8 bits");
static_assert(SoftEEPROMEntryWord(0xFF, 0xFF, 0xFFFF) == SOFTEEPROM_ERASED_WORD &&
                  SoftEEPROMEntryWord(0, 0, 0) == 0,
              "the three fields cover the word without overlapping");
static_assert(SOFTEEPROM_NUM_IDS == SOFTEEPROM_NO_ID, "every ID but 255 names a variable");
static_assert(SoftEEPROMEntryMake(5, 0x04D2) == 0x051104D2 && SoftEEPROMEntryMake(0, 0) == 0x00180000 &&
                  SoftEEPROMEntryMake(254, 0xFFFF) == 0xFE01FFFF,
              "the entries softeeprom.h gives as examples");
static_assert(!SoftEEPROMEntryIsValid(SOFTEEPROM_ERASED_WORD) &&
                  SoftEEPROMEntryIsValid(SoftEEPROMEntryMake(254, 0xFFFF)) &&
                  SoftEEPROMEntryIsValid(0x050004D2) && !SoftEEPROMEntryIsValid(0x051004D2),
              "an erased word is no entry; the store's entries and format 1's are");
static_assert(SoftEEPROMEntryFormat(0x050004D2) == SOFTEEPROM_FORMAT_1 &&
                  SoftEEPROMEntryFormat(SoftEEPROMEntryMake(5, 0x04D2)) == SOFTEEPROM_FORMAT_2,
              "the formats table");
static_assert(SoftEEPROMPageState(SOFTEEPROM_ERASED_WORD, 0) == SOFTEEPROM_PAGE_FREE &&
                  SoftEEPROMPageState(0, SOFTEEPROM_ERASED_WORD) == SOFTEEPROM_PAGE_ACTIVE &&
                  SoftEEPROMPageState(0, SOFTEEPROM_MARKER_RETIRED) == SOFTEEPROM_PAGE_USED &&
                  SoftEEPROMPageState(7, 0x12345678) == SOFTEEPROM_PAGE_USED,
              "the page states table");
static_assert(SoftEEPROMPageNext<uint32_t>(0x11000, 0x10000, 0x12000, 0x1000) == 0x10000 &&
                  SoftEEPROMPagePrevious<uint32_t>(0x10000, 0x10000, 0x12000, 0x1000) == 0x11000 &&
                  SoftEEPROMPageNext<uint32_t>(0x10000, 0x10000, 0x12000, 0x400) == 0x10400,
              "the ring closes on itself");
static_assert(SoftEEPROMRegionFault(0x10000, 0x12000, 2048) == SOFTEEPROM_REGION_USABLE &&
                  SoftEEPROMRegionFault(0, 0x2000, 1024) == SOFTEEPROM_REGION_AT_ZERO &&
                  SoftEEPROMRegionFault(0x1000, 0x41000, 1024) == SOFTEEPROM_REGION_PAGE_COUNT &&
                  SoftEEPROMRegionFault(tSoftEEPROMRegion{0x4000, 0x5400, 1024}) == SOFTEEPROM_REGION_MISALIGNED &&
                  SoftEEPROMRegionPages(tSoftEEPROMRegion{0x10000, 0x12000, 2048}) == 4,
              "the region limits");

static_assert(SoftEEPROMFormatFor(4) == SOFTEEPROM_FORMAT_2 && SoftEEPROMFormatFor(1) == SOFTEEPROM_FORMAT_2 &&
                  SoftEEPROMFormatFor(8) == SOFTEEPROM_FORMAT_3 && SoftEEPROMSlotBytesFor(2) == 4 &&
                  SoftEEPROMSlotBytesFor(32) == 32 && SoftEEPROMHeaderBytesFor(4) == SOFTEEPROM_HEADER_BYTES &&
                  SoftEEPROMPageSlotsFor(2048, 4) == SoftEEPROMPageSlots(2048) &&
                  SoftEEPROMPageSlotsFor(2048, 8) == 254 && SoftEEPROMPageSlotsFor(131072, 32) == 4094,
              "each unit's format and slots");
static_assert(SoftEEPROMFlipWord(0xFF) == 0 && SoftEEPROMFlipWord(0x00) == SOFTEEPROM_ERASED_WORD &&
                  SoftEEPROMFlipByte(0x5A) == 0xA5,
              "logical bytes are the flash's own on flash erased to 0xFF");
static_assert(SoftEEPROMRegionFault(0x40000, 0x80000, 0x20000, 0x20000) == SOFTEEPROM_REGION_USABLE &&
                  SoftEEPROMRegionFault(0x41000, 0x81000, 0x20000, 0x20000) == SOFTEEPROM_REGION_MISALIGNED &&
                  SoftEEPROMRegionFault(0x10000, 0x12000, 1024, 2048) == SOFTEEPROM_REGION_PAGE_BLOCKS,
              "the region on a flash of larger erase blocks");
static_assert(SoftEEPROMGeometryIsUsable(1024, 4) && SoftEEPROMGeometryIsUsable(131072, 32) &&
                  !SoftEEPROMGeometryIsUsable(1024, 3) && !SoftEEPROMGeometryIsUsable(1024, 64) &&
                  !SoftEEPROMGeometryIsUsable(128, 4) && !SoftEEPROMGeometryIsUsable(3072, 4),
              "the geometries the store takes");

#endif // __cplusplus

#endif // TOLVANE_SOFTEEPROM_SOFTEEPROM_LAYOUT_H
