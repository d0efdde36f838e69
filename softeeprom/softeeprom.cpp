// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
//*****************************************************************************
// softeeprom.cpp: the emulated EEPROM store (layout, page states and recovery in softeeprom.h).
//
// Flash is reached only through the port (ports/softeeprom_port.h): read word by word, as mapped
// memory through HWREG or through the port's read call, and changed only by the port's erase and
// program calls; every programming is read back. The port's geometry picks the format: 32-bit
// slots for program units up to 4 bytes, one slot per unit above. The store keeps its place in
// six module variables, the port and the case of its last opening, and allocates nothing.
//*****************************************************************************

#include "softeeprom/softeeprom.h"

#include <stdint.h>

#include "inc/hw_types.h"
#include "ports/fmc/softeeprom_port_fmc.h"
#include "ports/softeeprom_port.h"
#include "softeeprom/softeeprom_layout.h"

#define ASSERT_FILE "../softeeprom"
#include "drivers/debug.h"

//*****************************************************************************
// The store's own names for the layout's constants (softeeprom_layout.h).
//*****************************************************************************
#define ERASED_WORD         SOFTEEPROM_ERASED_WORD
#define NUM_IDS             SOFTEEPROM_NUM_IDS
#define NUM_VECTOR_BITS     (NUM_IDS + 8 - (NUM_IDS % 8))
#define NUM_VECTOR_BYTES    (NUM_VECTOR_BITS / 8)

// A flash word the port could not read: no entry (its ID is 255), yet not erased, so its slot
// stays taken, and as a marker it reads retired.
#define UNREADABLE_WORD     0xFF00FF00

//*****************************************************************************
// The port. A store built with a fixed port (SOFTEEPROM_PORT_FIXED) has this part's flash
// controller as constants and direct calls, so that its image carries nothing of the other
// formats; otherwise the port is the descriptor SoftEEPROMPortSet took, this part's to start with.
// Everything below reaches the flash through these few functions.
//*****************************************************************************
#ifndef SOFTEEPROM_PORT_FIXED
#define SOFTEEPROM_PORT_FIXED 0
#endif

#if SOFTEEPROM_PORT_FIXED

static constexpr uint32_t PortEraseSize(void) { return SOFTEEPROM_FMC_ERASE_SIZE; }
static constexpr uint32_t PortUnit(void) { return SOFTEEPROM_FMC_PROGRAM_SIZE; }
static constexpr uint32_t PortFlip(void) { return SoftEEPROMFlipWord(SOFTEEPROM_FMC_ERASED_BYTE); }
static constexpr bool PortOnce(void) { return false; }
static int32_t PortErase(uint32_t ulAddr) { return SoftEEPROMFmcErase(ulAddr); }
static int32_t PortProgram(uint32_t *pulData, uint32_t ulAddr, uint32_t ulBytes)
{
    return SoftEEPROMFmcProgram(pulData, ulAddr, ulBytes);
}
static int32_t PortOpen(uint32_t ulStart, uint32_t ulEnd) { return SoftEEPROMFmcOpen(ulStart, ulEnd); }
// The physical word at ulAddr: the mapped flash, read as memory.
static uint32_t PortWordGet(uint32_t ulAddr) { return HWREG(ulAddr); }

#else

static const tSoftEEPROMPort *g_psPort = &g_sSoftEEPROMPortFmc;

static uint32_t PortEraseSize(void) { return g_psPort->ulEraseSize; }
static uint32_t PortUnit(void) { return g_psPort->ulProgramSize; }
static uint32_t PortFlip(void) { return SoftEEPROMFlipWord(g_psPort->ucErasedByte); }
static bool PortOnce(void) { return g_psPort->bProgramOnce != 0; }
static int32_t PortErase(uint32_t ulAddr) { return g_psPort->pfnErase(ulAddr); }
static int32_t PortProgram(uint32_t *pulData, uint32_t ulAddr, uint32_t ulBytes)
{
    return g_psPort->pfnProgram((const uint8_t *)pulData, ulAddr, ulBytes);
}
static int32_t PortOpen(uint32_t ulStart, uint32_t ulEnd)
{
    return g_psPort->pfnOpen ? g_psPort->pfnOpen(ulStart, ulEnd) : 0;
}
// The physical word at ulAddr: mapped flash read as memory, or through the port's read call;
// UNREADABLE_WORD (as a logical word) when the port reports an uncorrectable error.
static uint32_t PortWordGet(uint32_t ulAddr)
{
    if (g_psPort->pfnRead == 0) {
        return HWREG(ulAddr);
    }
    uint32_t ulWord;
    if (g_psPort->pfnRead(ulAddr, (uint8_t *)&ulWord, 4) != 0) {
        return UNREADABLE_WORD ^ PortFlip();
    }
    return ulWord;
}

#endif

// True if the flash takes format 3: one slot per program unit of 8 bytes or more. Never on a
// fixed port, so such a store carries none of format 3's code.
static bool UnitIsWide(void) { return PortUnit() >= SOFTEEPROM_WIDE_UNIT; }

// Bytes per slot and per header field.
static uint32_t SlotBytes(void) { return SoftEEPROMSlotBytesFor(PortUnit()); }

//*****************************************************************************
// The two mends against torn flash operations (see softeeprom.h): the check byte of every entry,
// and the reading of a retired-looking page before the active one whose marker is not 0. The
// firmware as shipped has both. The cut sweep compiles this file a second time with
// SOFTEEPROM_TORN_MENDS=0 to measure the store without them beside the store with them (and
// -DTOLVANE_TORN_MENDS=OFF builds an image without them, for the image sweep's own test); the
// switch is read once into a constant and used in plain `if constexpr` at the two points marked
// "Mend 1" and "Mend 2", so the logic has no conditional compilation and the API no run-time
// switch.
//*****************************************************************************
#ifndef SOFTEEPROM_TORN_MENDS
#define SOFTEEPROM_TORN_MENDS 1
#endif
static constexpr bool SOFTEEPROM_MENDED = (SOFTEEPROM_TORN_MENDS != 0);

//*****************************************************************************
// The calls. Each call's body is written once, under a name of its own. A store built with
// SOFTEEPROM_LOCKS brackets each body with SoftEEPROMLock and SoftEEPROMUnlock, which an RTOS
// build defines over a mutex (weak defaults do nothing), in the call of the public name (at the
// end of this file); without it the body is the public call itself.
//*****************************************************************************
#ifndef SOFTEEPROM_LOCKS
#define SOFTEEPROM_LOCKS 0
#endif

#if SOFTEEPROM_LOCKS
#define STORE_CALL(body, call) static int32_t body
#else
#define STORE_CALL(body, call) int32_t call
#endif

//*****************************************************************************
// Module state.
//*****************************************************************************
static uint8_t *g_pucEEPROMStart;
static uint8_t *g_pucEEPROMEnd;
static uint32_t g_ulEEPROMPgSize;
static tBoolean g_bEEPROMInitialized;
static uint8_t *g_pucActivePage;
static uint8_t *g_pucNextAvailEntry;
static uint8_t g_ucOpening;  // the tSoftEEPROMOpening of the last opening
// The page SoftEEPROMPrepare erases ahead of the next swap, and its bytes erased so far from its
// start, in this run of the store: only what this run erased itself is known to be erased (on
// flash programmed once a unit may read erased and not be programmable), so a reset forgets it.
static struct {
    uint8_t *pucPage;
    uint32_t ulBytes;
} g_sPrepared;

//*****************************************************************************
// Flash access and ring arithmetic. Words are logical: an erased word reads ERASED_WORD on any
// flash (softeeprom_layout.h, THE FLASH'S GEOMETRY).
//*****************************************************************************

// The bus address of a byte address of the region.
static uint32_t FlashAddr(const uint8_t *pucAddr) { return (uint32_t)(uintptr_t)pucAddr; }

// The logical flash word at pucAddr (word-aligned).
static uint32_t FlashWordGet(const uint8_t *pucAddr) { return PortWordGet(FlashAddr(pucAddr)) ^ PortFlip(); }

// The byte of the region at a bus address.
static uint8_t *FlashByte(uint32_t ulAddr) { return (uint8_t *)(uintptr_t)ulAddr; }

// The largest unit a program of one field takes, in words.
#define FIELD_WORDS         (SOFTEEPROM_PORT_FIXED ? 1 : SOFTEEPROM_MAX_UNIT / 4)

// The word of the slot or header field at pucAddr, in format 2's terms: the flash word; in
// format 3 the word its unit holds, ERASED_WORD for an erased unit, or ulOtherwise for a unit that
// holds nothing (torn, unreadable, or a retired marker).
static uint32_t FieldGet(const uint8_t *pucAddr, uint32_t ulOtherwise)
{
    if (!UnitIsWide()) {
        return FlashWordGet(pucAddr);
    }
    uint32_t pulWords[FIELD_WORDS];
    for (uint32_t ulIdx = 0; ulIdx < PortUnit() / 4; ulIdx++) {
        pulWords[ulIdx] = FlashWordGet(pucAddr + 4 * ulIdx);
    }
    if (SoftEEPROMUnitIsErased(pulWords, PortUnit())) {
        return ERASED_WORD;
    }
    return SoftEEPROMUnitHolds(pulWords, PortUnit()) ? pulWords[0] : ulOtherwise;
}

// The word of an entry slot: what FieldGet gives, a slot that holds nothing being no entry.
static uint32_t SlotGet(const uint8_t *pucSlot) { return FieldGet(pucSlot, UNREADABLE_WORD); }

// The page's status counter (ERASED_WORD in format 3 when its unit holds none) and used marker
// (0, retired, when its unit holds anything but the erased value).
static uint32_t PageCounter(uint8_t *pucPageAddr)
{
    return FieldGet(pucPageAddr + SOFTEEPROM_COUNTER_OFFSET, ERASED_WORD);
}
static uint32_t PageMarker(uint8_t *pucPageAddr)
{
    return FieldGet(pucPageAddr + SlotBytes(), SOFTEEPROM_MARKER_RETIRED);
}

// The first slot of a page.
static uint8_t *PageFirstSlot(uint8_t *pucPageAddr) { return pucPageAddr + 2 * SlotBytes(); }

// The page after pucPageAddr in the ring.
static uint8_t *PageNext(uint8_t *pucPageAddr)
{
    return SoftEEPROMPageNext(pucPageAddr, g_pucEEPROMStart, g_pucEEPROMEnd, g_ulEEPROMPgSize);
}

// The page before pucPageAddr in the ring.
static uint8_t *PagePrevious(uint8_t *pucPageAddr)
{
    return SoftEEPROMPagePrevious(pucPageAddr, g_pucEEPROMStart, g_pucEEPROMEnd, g_ulEEPROMPgSize);
}

// Slots per page, in 16 bits.
static uint16_t PageSlotCount(void)
{
    return (uint16_t)SoftEEPROMPageSlotsFor(g_ulEEPROMPgSize, PortUnit());
}

// True if the last slot of the page holds anything.
static tBoolean PageIsFull(uint8_t *pucPageAddr)
{
    return (SlotGet(pucPageAddr + g_ulEEPROMPgSize - SlotBytes()) != ERASED_WORD) ? 1 : 0;
}

//*****************************************************************************
// Entries.
//*****************************************************************************

uint8_t SoftEEPROMCheckByte(uint8_t ucID, uint16_t usData)
{
    return SoftEEPROMCheckCount(ucID, usData);
}

// Mend 1: the entry word for ucID = usData, with its check byte in bits 23:16.
static uint32_t EntryMake(uint8_t ucID, uint16_t usData)
{
    uint8_t ucCheck = SOFTEEPROM_CHECK_NONE;
    if constexpr (SOFTEEPROM_MENDED) {
        ucCheck = SoftEEPROMCheckByte(ucID, usData);
    }
    return SoftEEPROMEntryWord(ucID, ucCheck, usData);
}

// Mend 1: true if the word is an entry: an ID other than 255 and a check byte of 0 (an entry of
// format 1) or the count of its 0 bits. A word that fails holds its slot but is no
// entry: every program torn by a power cut leaves such a word, since a torn program leaves some
// 0 bits at 1, so the ID and value have fewer 0 bits than the count meant for them while the
// count, whose own bits can only have stayed at 1, is at least that count.
static tBoolean EntryIsValid(uint32_t ulEntry)
{
    if constexpr (SOFTEEPROM_MENDED) {
        return SoftEEPROMEntryIsValid(ulEntry) ? 1 : 0;
    }
    return SoftEEPROMEntryHasID(ulEntry) ? 1 : 0;
}

// A set of IDs met by a scan of a page: bit (ID mod 8) of byte ID / 8. Empties it.
static void IDSetClear(uint8_t *pucSet)
{
    for (uint32_t ulIdx = 0; ulIdx < NUM_VECTOR_BYTES; ulIdx++) {
        pucSet[ulIdx] = 0;
    }
}

// True if ulEntry is an entry whose ID is not yet in pucSet: a newest-first scan meets each ID's
// current value so. A word that is no entry is passed over, so that an older entry of its ID
// counts. Inlined into the swap's scan and the status's, as if written out there.
__attribute__((always_inline)) static inline tBoolean EntryIsNewID(const uint8_t *pucSet, uint32_t ulEntry)
{
    uint8_t ucEntryID = SoftEEPROMEntryID(ulEntry);
    return ((ucEntryID != SOFTEEPROM_NO_ID) && !(pucSet[ucEntryID / 8] & (1 << (ucEntryID % 8))) &&
            EntryIsValid(ulEntry)) ? 1 : 0;
}

// Adds ucID to pucSet.
__attribute__((always_inline)) static inline void IDSetAdd(uint8_t *pucSet, uint8_t ucID)
{
    pucSet[ucID / 8] |= (uint8_t)(1 << (ucID % 8));
}

//*****************************************************************************
// Page primitives.
//*****************************************************************************

// Erases every erase block of the page that SoftEEPROMPrepare has not erased already, lowest
// first, stopping at the first failure, then checks that both header fields read erased. The page
// is about to be used, so its preparation is spent either way. Returns 0, or -1 on a failed block
// or header.
static int32_t PageErase(uint8_t *pucPageAddr)
{
    uint32_t ulErased = (pucPageAddr == g_sPrepared.pucPage) ? g_sPrepared.ulBytes : 0;
    g_sPrepared.pucPage = 0;
    for (uint8_t *pucAddr = pucPageAddr + ulErased; pucAddr < pucPageAddr + g_ulEEPROMPgSize;
         pucAddr += PortEraseSize()) {
        if (PortErase(FlashAddr(pucAddr)) != 0) {
            return -1;
        }
    }
    if ((FieldGet(pucPageAddr + SOFTEEPROM_COUNTER_OFFSET, UNREADABLE_WORD) != ERASED_WORD) ||
        (FieldGet(pucPageAddr + SlotBytes(), UNREADABLE_WORD) != ERASED_WORD)) {
        return -1;
    }
    return 0;
}

// Programs ucByteCount bytes (whole units, a multiple of 4) of logical words from pulData at
// pucPgAddr and reads them back; pulData is left holding the flash's own words. Returns 0, or -1
// if the port refused or a word reads back different.
static int32_t PageDataWrite(uint32_t *pulData, uint8_t *pucPgAddr, uint8_t ucByteCount)
{
    for (uint8_t ucCount = 0; ucCount < ucByteCount; ucCount += 4) {
        pulData[ucCount / 4] ^= PortFlip();
    }
    if (PortProgram(pulData, FlashAddr(pucPgAddr), ucByteCount) != 0) {
        return -1;
    }
    for (uint8_t ucCount = 0; ucCount < ucByteCount; ucCount += 4) {
        if (PortWordGet(FlashAddr(pucPgAddr + ucCount)) != pulData[ucCount / 4]) {
            return -1;
        }
    }
    return 0;
}

// Programs the slot or header field at pucAddr to hold ulWord: the word itself in format 2, a
// unit with its check in format 3. Returns what PageDataWrite does.
static int32_t FieldProgram(uint8_t *pucAddr, uint32_t ulWord)
{
    uint32_t pulUnit[FIELD_WORDS];
    if (UnitIsWide()) {
        SoftEEPROMUnitMake(pulUnit, ulWord, PortUnit());
    } else {
        pulUnit[0] = ulWord;
    }
    return PageDataWrite(pulUnit, pucAddr, (uint8_t)SlotBytes());
}

// Programs the page's used marker to 0 (in format 3 every word of its unit): retires the page.
static int32_t PageRetire(uint8_t *pucPageAddr)
{
    uint32_t pulUnit[FIELD_WORDS];
    for (uint32_t ulIdx = 0; ulIdx < SlotBytes() / 4; ulIdx++) {
        pulUnit[ulIdx] = SOFTEEPROM_MARKER_RETIRED;
    }
    return PageDataWrite(pulUnit, pucPageAddr + SlotBytes(), (uint8_t)SlotBytes());
}

// True if the page has a counter and has not been retired. Like PageIsUsed, reads the marker only
// after a counter.
static tBoolean PageIsActive(uint8_t *pucPageAddr)
{
    return (SoftEEPROMCounterIsSet(PageCounter(pucPageAddr)) &&
            !SoftEEPROMMarkerIsSet(PageMarker(pucPageAddr))) ? 1 : 0;
}

// True if the page has a counter and has been retired.
static tBoolean PageIsUsed(uint8_t *pucPageAddr)
{
    return (SoftEEPROMCounterIsSet(PageCounter(pucPageAddr)) &&
            SoftEEPROMMarkerIsSet(PageMarker(pucPageAddr))) ? 1 : 0;
}

// Mend 2: true if the used page pucPrevious, the page before the active page pucActive, is what
// a torn erase left of the page retired before it, not a page retired since. The store programs
// markers only to 0, and an erase only sets bits: such a leftover has a marker other than 0 and a
// counter that still holds every bit of the active page's counter - 1.
static tBoolean PageIsTornLeftover(uint8_t *pucPrevious, uint8_t *pucActive)
{
    if constexpr (SOFTEEPROM_MENDED) {
        uint32_t ulBefore = PageCounter(pucActive) - 1;
        return ((PageMarker(pucPrevious) != SOFTEEPROM_MARKER_RETIRED) &&
                SoftEEPROMErasedFrom(PageCounter(pucPrevious), ulBefore)) ? 1 : 0;
    }
    return 0;
}

// Mend 2: true if the page is used with the marker the store programs.
[[maybe_unused]] static tBoolean PageIsRetired(uint8_t *pucPageAddr)
{
    return (PageIsUsed(pucPageAddr) && (PageMarker(pucPageAddr) == SOFTEEPROM_MARKER_RETIRED)) ? 1 : 0;
}

// True if the page is active and full.
static tBoolean PageIsActiveFull(uint8_t *pucPageAddr)
{
    return (PageIsActive(pucPageAddr) && PageIsFull(pucPageAddr)) ? 1 : 0;
}

// Mend 2: true if, with two active pages, pucPageAddr is the page X whose next page an erase cut
// short left reading active: a swap's S1 from a full X, or a preparation (SoftEEPROMPrepare) from
// an X not yet full. When no page stands so, the first full active page is taken. The page after
// X is the other active page but lacks X's counter + 1 (the counter a swap cut short after S3
// leaves): it is what the torn erase left. In a ring of three or more pages only the page after
// the active one is ever erased, so that page is the leftover. In a ring of two it may also come
// before X, so there it must show it was retired just before X: an erase only sets bits, so its
// counter still holds every bit of X's counter - 1; and where X is not full, the leftover must
// differ from that counter, so that two pages of consecutive counters, neither full, which no
// store leaves, are still refused. Without this, the leftover could be taken for the active page.
static tBoolean PageIsBeforeLeftover(uint8_t *pucPageAddr)
{
    if constexpr (SOFTEEPROM_MENDED) {
        uint8_t *pucNext = PageNext(pucPageAddr);
        if (!PageIsActive(pucPageAddr) || !PageIsActive(pucNext)) {
            return 0;
        }
        uint32_t ulCounter = PageCounter(pucPageAddr);
        uint32_t ulNext = PageCounter(pucNext);
        if (ulNext == SoftEEPROMCounterAfter(ulCounter)) {
            return 0;
        }
        if (PageNext(pucNext) != pucPageAddr) {
            return 1;
        }
        return (SoftEEPROMErasedFrom(ulNext, ulCounter - 1) &&
                (PageIsFull(pucPageAddr) || (ulNext != ulCounter - 1))) ? 1 : 0;
    }
    return 0;
}

// The first erased slot of the active page, counting from the bottom, or the page's end.
static uint8_t *GetNextAvailEntry(void)
{
    uint16_t usSize = PageSlotCount();
    uint8_t *pucEntry = PageFirstSlot(g_pucActivePage);

    for (uint16_t usIdx = 0; usIdx < usSize; usIdx++, pucEntry += SlotBytes()) {
        if (SlotGet(pucEntry) == ERASED_WORD) {
            return pucEntry;
        }
    }
    return pucEntry;
}

// Format 3: the slot above the highest slot of the active page that holds anything, or the page's
// end.
static uint8_t *GetNextAvailUnit(void)
{
    uint8_t *pucFirst = PageFirstSlot(g_pucActivePage);
    uint8_t *pucEntry = g_pucActivePage + g_ulEEPROMPgSize;
    while ((pucEntry > pucFirst) && (SlotGet(pucEntry - SlotBytes()) == ERASED_WORD)) {
        pucEntry -= SlotBytes();
    }
    return pucEntry;
}

// Erases pucPageAddr and programs ulCounter as its status counter, making it active and empty.
// Returns 0, ERR_PG_ERASE or ERR_PG_WRITE.
static int32_t PageStart(uint8_t *pucPageAddr, uint32_t ulCounter)
{
    if (PageErase(pucPageAddr) != 0) {
        return ERR_PG_ERASE;
    }
    if (FieldProgram(pucPageAddr + SOFTEEPROM_COUNTER_OFFSET, ulCounter) != 0) {
        return ERR_PG_WRITE;
    }
    return 0;
}

//*****************************************************************************
// Opening.
//*****************************************************************************

// The loops over the pages, each with the test of one page. Both are inlined where they are used,
// so that the test is a direct call and the loop costs no more than one written out there.

// The first page from pucFrom on, in address order, for which pfnTest is true; the region's end if
// there is none.
__attribute__((always_inline)) static inline uint8_t *PageFind(uint8_t *pucFrom,
                                                               tBoolean (*pfnTest)(uint8_t *))
{
    while ((pucFrom < g_pucEEPROMEnd) && !pfnTest(pucFrom)) {
        pucFrom += g_ulEEPROMPgSize;
    }
    return pucFrom;
}

// The number of pages of the region for which pfnTest is true.
__attribute__((always_inline)) static inline uint8_t PageCount(tBoolean (*pfnTest)(uint8_t *))
{
    uint8_t ucCnt = 0;
    for (uint8_t *pucPage = g_pucEEPROMStart; pucPage < g_pucEEPROMEnd; pucPage += g_ulEEPROMPgSize) {
        if (pfnTest(pucPage)) {
            ucCnt++;
        }
    }
    return ucCnt;
}

// The number of active pages of the region.
static uint8_t GetActivePageCount(void) { return PageCount(PageIsActive); }

// The number of used pages of the region.
static uint8_t GetUsedPageCount(void) { return PageCount(PageIsUsed); }

// The used page with the greatest counter; the lowest such page on a tie. Only called when
// there is at least one used page.
// Mend 2: only pages whose marker is 0 are looked at, if there are any. A page with another
// marker is a marker program cut short or the leftover of a torn erase, whose counter is
// garbage and may be the greatest (and its successor's would then be garbage too).
static uint8_t *GetMostRecentlyUsedPage(void)
{
    uint8_t *pucBest = g_pucEEPROMStart;
    uint32_t ulBest = 0;
    tBoolean bChosen = 0;
    tBoolean bMarkedOnly = 0;
    if constexpr (SOFTEEPROM_MENDED) {
        bMarkedOnly = (PageCount(PageIsRetired) != 0) ? 1 : 0;
    }
    for (uint8_t *pucPage = g_pucEEPROMStart; pucPage < g_pucEEPROMEnd; pucPage += g_ulEEPROMPgSize) {
        if (PageIsUsed(pucPage) && (!bMarkedOnly || (PageMarker(pucPage) == SOFTEEPROM_MARKER_RETIRED))) {
            uint32_t ulCounter = PageCounter(pucPage);
            if (!bChosen || (ulCounter > ulBest)) {
                bChosen = 1;
                pucBest = pucPage;
                ulBest = ulCounter;
            }
        }
    }
    return pucBest;
}

// True if the region, its end brought down to the alignment, honours every limit of the layout, so
// that no page reaches outside it and the swap never writes into the page it reads. Address 0 holds
// the vector table the part boots from; a region there would erase it. It is also the null pointer,
// from which the page arithmetic could not step.
static tBoolean RegionIsUsable(uint32_t ulStart, uint32_t ulEnd, uint32_t ulSize)
{
    uint32_t ulAlignedEnd = ulEnd & ~(uint32_t)(SoftEEPROMRegionAlign(PortEraseSize()) - 1);
    return (SoftEEPROMRegionFault(ulStart, ulAlignedEnd, ulSize, PortEraseSize()) ==
            SOFTEEPROM_REGION_USABLE) ? 1 : 0;
}

// The end of the flash the running image occupies, from address 0: the link script's _vImageEnd,
// referred to weakly so that a link script without it still links (0 then: nothing is known, as
// in a program whose flash holds no image).
extern "C" const uint8_t _vImageEnd[] __attribute__((weak));
static uint32_t ImageEnd(void) { return FlashAddr(_vImageEnd); }

static void OpeningRecord(tSoftEEPROMOpening eCase) { g_ucOpening = (uint8_t)eCase; }

tSoftEEPROMOpening SoftEEPROMOpeningGet(void) { return (tSoftEEPROMOpening)g_ucOpening; }

// Format 3's opening (the table in softeeprom.h): the page with the greatest counter is the newest
// page made active, every page with a counter having had its copies first. Retired, it stands for a
// clear cut short; otherwise it is the active page, whatever other page still reads active. Sets
// *ppucActive and *ppucNextAvail; returns 0, ERR_PG_ERASE or ERR_PG_WRITE.
static int32_t OpenUnits(uint8_t **ppucActive, uint8_t **ppucNextAvail)
{
    uint8_t *pucNewest = g_pucEEPROMEnd;
    uint32_t ulNewest = 0;
    for (uint8_t *pucPage = g_pucEEPROMStart; pucPage < g_pucEEPROMEnd; pucPage += g_ulEEPROMPgSize) {
        uint32_t ulCounter = PageCounter(pucPage);
        if (SoftEEPROMCounterIsSet(ulCounter) && ((pucNewest == g_pucEEPROMEnd) || (ulCounter > ulNewest))) {
            pucNewest = pucPage;
            ulNewest = ulCounter;
        }
    }

    uint8_t *pucActive;
    int32_t lReturnCode = 0;
    if (pucNewest == g_pucEEPROMEnd) {
        OpeningRecord(SOFTEEPROM_OPENING_FORMAT);
        pucActive = g_pucEEPROMStart;
        lReturnCode = PageStart(pucActive, SOFTEEPROM_FIRST_COUNTER);
        *ppucNextAvail = PageFirstSlot(pucActive);
    } else if (SoftEEPROMMarkerIsSet(PageMarker(pucNewest))) {
        OpeningRecord(SOFTEEPROM_OPENING_COMPLETE_CLEAR);
        pucActive = PageNext(pucNewest);
        lReturnCode = PageStart(pucActive, SoftEEPROMCounterAfter(ulNewest));
        *ppucNextAvail = PageFirstSlot(pucActive);
    } else {
        // On flash whose units are programmed once, a program that a power cut tore may leave its
        // unit reading erased while it can no longer be programmed, and nothing else shows that it
        // was tried: any slot the page shows as free may be such a unit, whichever rule picks it.
        // So there the accepted page is taken as full, and the first write swaps into a page it
        // erases itself: an opening that is followed by a write costs one swap.
        OpeningRecord(SOFTEEPROM_OPENING_ACCEPT);
        pucActive = pucNewest;
        g_pucActivePage = pucActive;
        *ppucNextAvail = PortOnce() ? (pucActive + g_ulEEPROMPgSize) : GetNextAvailUnit();
    }
    *ppucActive = pucActive;
    return lReturnCode;
}

STORE_CALL(OpenStore, SoftEEPROMInit)(uint32_t ulStart, uint32_t ulEnd, uint32_t ulSize)
{
    uint32_t ulAlign = SoftEEPROMRegionAlign(PortEraseSize());
    ASSERT(ulEnd > ulStart);
    ASSERT((ulStart & (ulAlign - 1)) == 0);
    ASSERT((ulEnd & (ulAlign - 1)) == 0);
    ASSERT((ulSize & (PortEraseSize() - 1)) == 0);
    ASSERT((ulSize != 0) && (((ulEnd - ulStart) / ulSize) >= SOFTEEPROM_MIN_PAGES));
    OpeningRecord(SOFTEEPROM_OPENING_NONE);

    // A region outside the limits could make a page reach past the region's end, or below the
    // start the caller gave; it is refused before anything is recorded.
    if (!RegionIsUsable(ulStart, ulEnd, ulSize)) {
        return ERR_RANGE;
    }
    // The region must not lie over the image itself, which starts at 0: its first erase would take
    // the running code for a retired page.
    if (ulStart < ImageEnd()) {
        return ERR_RANGE;
    }
    // The port's own test, that the region lies in its flash; it then readies the flash.
    if (PortOpen(ulStart, ulEnd) != 0) {
        return ERR_RANGE;
    }

    // From here on the recorded region is the new one; the store stays closed unless this
    // opening succeeds, so no operation mixes an old active page with a new region.
    g_bEEPROMInitialized = 0;
    g_sPrepared.pucPage = 0;
    g_pucEEPROMStart = FlashByte(ulStart & ~(uint32_t)(ulAlign - 1));
    g_pucEEPROMEnd = FlashByte(ulEnd & ~(uint32_t)(ulAlign - 1));
    g_ulEEPROMPgSize = ulSize;

    uint8_t *pucActive = 0;
    uint8_t *pucNextAvail = 0;
    int32_t lReturnCode;

    if (UnitIsWide()) {
        lReturnCode = OpenUnits(&pucActive, &pucNextAvail);
        if (lReturnCode != 0) {
            return lReturnCode;
        }
        g_pucActivePage = pucActive;
        g_pucNextAvailEntry = pucNextAvail;
        g_bEEPROMInitialized = 1;
        return 0;
    }

    // The cases of opening, by the table in softeeprom.h. Each case names itself, the page that
    // becomes active and how the store stands on it: as it is (ACCEPT), swapping first
    // (RESUME_SWAP), or started anew with a counter (FORMAT, COMPLETE_CLEAR, REBUILD); a refusal
    // leaves its error.
    tSoftEEPROMOpening eCase = SOFTEEPROM_OPENING_ACCEPT;
    uint32_t ulCounter = SOFTEEPROM_FIRST_COUNTER;
    lReturnCode = 0;
    switch (GetActivePageCount()) {
    case 0:
        pucActive = g_pucEEPROMStart;
        eCase = SOFTEEPROM_OPENING_FORMAT;
        if (GetUsedPageCount() != 0) {
            uint8_t *pucRetired = GetMostRecentlyUsedPage();
            pucActive = PageNext(pucRetired);
            ulCounter = SoftEEPROMCounterAfter(PageCounter(pucRetired));
            eCase = SOFTEEPROM_OPENING_COMPLETE_CLEAR;
        }
        break;

    case 1: {
        pucActive = PageFind(g_pucEEPROMStart, PageIsActive);
        uint8_t *pucPrevious = PagePrevious(pucActive);
        uint32_t ulPrevCounter = PageCounter(pucPrevious);
        if (PageIsUsed(pucPrevious) && !PageIsTornLeftover(pucPrevious, pucActive) &&
            (PageCounter(pucActive) != SoftEEPROMCounterAfter(ulPrevCounter))) {
            // The active page does not follow the page retired before it (Mend 2: unless that
            // page is a torn erase's leftover).
            ulCounter = SoftEEPROMCounterAfter(ulPrevCounter);
            eCase = SOFTEEPROM_OPENING_REBUILD;
        }
        break;
    }

    case 2:
        // The page whose next page a torn erase left reading active (Mend 2): taken as it stands,
        // and if full the next write repeats the swap. Else the first full active page.
        pucActive = PageFind(g_pucEEPROMStart, PageIsBeforeLeftover);
        if ((pucActive < g_pucEEPROMEnd) && !PageIsFull(pucActive)) {
            break;
        }
        if (pucActive >= g_pucEEPROMEnd) {
            pucActive = PageFind(g_pucEEPROMStart, PageIsActiveFull);
        }
        eCase = SOFTEEPROM_OPENING_RESUME_SWAP;
        if (pucActive >= g_pucEEPROMEnd) {
            eCase = SOFTEEPROM_OPENING_REFUSE;
            lReturnCode = ERR_TWO_ACTIVE_NO_FULL;
        }
        break;

    default:
        eCase = SOFTEEPROM_OPENING_REFUSE;
        lReturnCode = ERR_ACTIVE_PG_CNT;
        break;
    }

    OpeningRecord(eCase);
    if (eCase == SOFTEEPROM_OPENING_ACCEPT) {
        g_pucActivePage = pucActive;
        pucNextAvail = GetNextAvailEntry();
    } else if (eCase == SOFTEEPROM_OPENING_RESUME_SWAP) {
        pucNextAvail = pucActive + g_ulEEPROMPgSize;
    } else if (lReturnCode == 0) {
        lReturnCode = PageStart(pucActive, ulCounter);
        pucNextAvail = PageFirstSlot(pucActive);
    }
    if (lReturnCode != 0) {
        return lReturnCode;
    }

    g_pucActivePage = pucActive;
    g_pucNextAvailEntry = pucNextAvail;
    g_bEEPROMInitialized = 1;
    return 0;
}

//*****************************************************************************
// The port.
//*****************************************************************************

STORE_CALL(PortChange, SoftEEPROMPortSet)(const tSoftEEPROMPort *psPort)
{
#if SOFTEEPROM_PORT_FIXED
    if (psPort != 0) {
        return ERR_RANGE;
    }
#else
    if (psPort == 0) {
        psPort = &g_sSoftEEPROMPortFmc;
    }
    // Units programmed once need format 3, whose every unit carries a check.
    if (!SoftEEPROMGeometryIsUsable(psPort->ulEraseSize, psPort->ulProgramSize) ||
        (psPort->pfnErase == 0) || (psPort->pfnProgram == 0) ||
        (psPort->bProgramOnce && (SoftEEPROMFormatFor(psPort->ulProgramSize) != SOFTEEPROM_FORMAT_3))) {
        return ERR_RANGE;
    }
    g_psPort = psPort;
#endif
    g_bEEPROMInitialized = 0;
    return 0;
}

const tSoftEEPROMPort *SoftEEPROMPortGet(void)
{
#if SOFTEEPROM_PORT_FIXED
    return &g_sSoftEEPROMPortFmc;
#else
    return g_psPort;
#endif
}

//*****************************************************************************
// Writing and the swap.
//*****************************************************************************

// The swap gathers its copies in a buffer of 32 words and programs them a chunk at a time:
// format 2's first chunk ends SWAP_FIRST_CHUNK_END bytes into the row of the new page's first slot
// (24 bytes from B + 8), each later one a buffer further; format 3's chunks end on rows of the
// buffer's size from the page's start. That end is a byte offset of its own, not a row's size;
// the order of flash steps in softeeprom.h fixes it.
#define SWAP_BUFFER_WORDS   32
#define SWAP_CHUNK_BYTES    (SWAP_BUFFER_WORDS * 4)
#define SWAP_FIRST_CHUNK_END 32

static_assert(SWAP_CHUNK_BYTES <= 252 && SWAP_CHUNK_BYTES % SOFTEEPROM_MAX_UNIT == 0,
              "a chunk fits PageDataWrite's 8 bits and holds whole units");
static_assert(SOFTEEPROM_MIN_ERASE_SIZE % SWAP_CHUNK_BYTES == 0 &&
                  2 * SOFTEEPROM_MAX_UNIT < SWAP_CHUNK_BYTES,
              "every page starts a row, and its first slot lies inside that row");
static_assert(SWAP_FIRST_CHUNK_END > SOFTEEPROM_HEADER_BYTES &&
                  SWAP_FIRST_CHUNK_END - SOFTEEPROM_HEADER_BYTES <= SWAP_CHUNK_BYTES &&
                  (SWAP_FIRST_CHUNK_END - SOFTEEPROM_HEADER_BYTES) % SOFTEEPROM_SLOT_BYTES == 0,
              "the first chunk is whole slots, at least one and at most a buffer");

// Copies the newest entry of every ID of the full page pucFullPageAddr into the next page of the
// ring, makes that page active and retires the full one; the module state moves to the new page.
// Returns 0, ERR_SWAP | ERR_PG_ERASE, ERR_SWAP | ERR_PG_WRITE (module state unchanged), or
// ERR_SWAP | ERR_AVAIL_ENTRY (swap complete, but the new page is full).
static int32_t PageSwap(uint8_t *pucFullPageAddr)
{
    static uint32_t ulDataBuffer[SWAP_BUFFER_WORDS];
    uint8_t ucIDSwapped[NUM_VECTOR_BYTES];

    IDSetClear(ucIDSwapped);

    uint8_t *pucNewPageAddr = PageNext(pucFullPageAddr);
    if (PageErase(pucNewPageAddr) != 0) {
        return ERR_SWAP | ERR_PG_ERASE;
    }

    // The first chunk ends SWAP_FIRST_CHUNK_END bytes into the page (format 3: a row), every
    // later one a chunk further.
    uint8_t *pucNewEntry = PageFirstSlot(pucNewPageAddr);
    uint16_t usSize = PageSlotCount();
    uint32_t ulNumWordsInBuffer = 0;
    uint32_t ulByteCount = (UnitIsWide() ? SWAP_CHUNK_BYTES : SWAP_FIRST_CHUNK_END) -
                           (FlashAddr(pucNewEntry) % SWAP_CHUNK_BYTES);

    // Newest first: from the last slot down, each ID's first entry met is its current value.
    for (uint16_t usCnt = 0; usCnt < usSize; usCnt++) {
        uint8_t *pucUsedEntry = pucFullPageAddr + g_ulEEPROMPgSize - SlotBytes() * ((uint32_t)usCnt + 1);
        uint32_t ulEntry = SlotGet(pucUsedEntry);
        if (!EntryIsNewID(ucIDSwapped, ulEntry)) {
            continue;
        }
        if (UnitIsWide()) {
            SoftEEPROMUnitMake(&ulDataBuffer[ulNumWordsInBuffer], ulEntry, PortUnit());
        } else {
            ulDataBuffer[ulNumWordsInBuffer] = ulEntry;
        }
        ulNumWordsInBuffer += SlotBytes() / 4;
        IDSetAdd(ucIDSwapped, SoftEEPROMEntryID(ulEntry));
        ulByteCount -= SlotBytes();
        if (ulByteCount == 0) {
            if (PageDataWrite(ulDataBuffer, pucNewEntry, (uint8_t)(ulNumWordsInBuffer * 4)) != 0) {
                return ERR_SWAP | ERR_PG_WRITE;
            }
            pucNewEntry += ulNumWordsInBuffer * 4;
            ulByteCount = SWAP_CHUNK_BYTES;
            ulNumWordsInBuffer = 0;
        }
    }
    if (ulNumWordsInBuffer != 0) {
        if (PageDataWrite(ulDataBuffer, pucNewEntry, (uint8_t)(ulNumWordsInBuffer * 4)) != 0) {
            return ERR_SWAP | ERR_PG_WRITE;
        }
        pucNewEntry += ulNumWordsInBuffer * 4;
    }

    // The new page becomes active before the full page is retired, so that a reset between the
    // two leaves two active pages rather than none.
    if (FieldProgram(pucNewPageAddr + SOFTEEPROM_COUNTER_OFFSET,
                     SoftEEPROMCounterAfter(PageCounter(pucFullPageAddr))) != 0) {
        return ERR_SWAP | ERR_PG_WRITE;
    }
    // In format 3 the new page is the active one from here on, as the next opening would find it
    // by its greater counter, so a marker that fails to program costs nothing; the marker is never
    // programmed again.
    if ((PageRetire(pucFullPageAddr) != 0) && !UnitIsWide()) {
        return ERR_SWAP | ERR_PG_WRITE;
    }

    g_pucActivePage = pucNewPageAddr;
    g_pucNextAvailEntry = pucNewEntry;
    if (pucNewEntry >= pucNewPageAddr + g_ulEEPROMPgSize) {
        return ERR_SWAP | ERR_AVAIL_ENTRY;
    }
    return 0;
}

STORE_CALL(WriteEntry, SoftEEPROMWrite)(uint16_t ucID, uint16_t usData)
{
    if (!g_bEEPROMInitialized) {
        return ERR_NOT_INIT;
    }
    if (ucID > NUM_IDS - 1) {
        return ERR_ILLEGAL_ID;
    }
    if (g_pucNextAvailEntry >= g_pucActivePage + g_ulEEPROMPgSize) {
        int32_t lReturnCode = PageSwap(g_pucActivePage);
        if (lReturnCode != 0) {
            return lReturnCode;
        }
    }

    int32_t lReturnCode = FieldProgram(g_pucNextAvailEntry, EntryMake((uint8_t)ucID, usData));
    // A slot whose program failed is left behind in format 3: its unit is programmed once.
    if ((lReturnCode == 0) || UnitIsWide()) {
        g_pucNextAvailEntry += SlotBytes();
    }
    return (lReturnCode == 0) ? 0 : ERR_PG_WRITE;
}

//*****************************************************************************
// Where the store stands.
//*****************************************************************************

STORE_CALL(StatusFill, SoftEEPROMStatusGet)(tSoftEEPROMStatus *psStatus)
{
    ASSERT(psStatus != 0);
    if (!g_bEEPROMInitialized) {
        return ERR_NOT_INIT;
    }
    if (psStatus == 0) {
        return ERR_NULL_OUTPUT;
    }

    // The IDs the next swap copies: each ID with an entry anywhere in the active page, as the
    // swap's own scan of every slot finds them (in any order: only their number counts).
    uint8_t ucIDSeen[NUM_VECTOR_BYTES];
    IDSetClear(ucIDSeen);
    uint16_t usSize = PageSlotCount();
    uint32_t ulLive = 0;
    uint8_t *pucEntry = PageFirstSlot(g_pucActivePage);
    for (uint16_t usIdx = 0; usIdx < usSize; usIdx++, pucEntry += SlotBytes()) {
        uint32_t ulEntry = SlotGet(pucEntry);
        if (EntryIsNewID(ucIDSeen, ulEntry)) {
            IDSetAdd(ucIDSeen, SoftEEPROMEntryID(ulEntry));
            ulLive++;
        }
    }

    uint32_t ulPages = (uint32_t)(g_pucEEPROMEnd - g_pucEEPROMStart) / g_ulEEPROMPgSize;
    uint32_t ulCounter = PageCounter(g_pucActivePage);
    psStatus->ulPageSize = g_ulEEPROMPgSize;
    psStatus->ulPageCount = ulPages;
    psStatus->ulActivePage = FlashAddr(g_pucActivePage);
    psStatus->ulCounter = ulCounter;
    psStatus->ulMostErases = ulCounter / ulPages + 1;
    psStatus->ulFreeSlots = (uint32_t)(g_pucActivePage + g_ulEEPROMPgSize - g_pucNextAvailEntry) /
                            SlotBytes();
    psStatus->ulLiveIDs = ulLive;
    psStatus->ulWritesPerSwap = (ulLive < usSize) ? (usSize - ulLive) : 0;
    psStatus->ulNextEntry = FlashAddr(g_pucNextAvailEntry);
    psStatus->ulNextWriteErases = 0;
    if (g_pucNextAvailEntry >= g_pucActivePage + g_ulEEPROMPgSize) {
        uint32_t ulErased = (g_sPrepared.pucPage == PageNext(g_pucActivePage)) ? g_sPrepared.ulBytes : 0;
        psStatus->ulNextWriteErases = (g_ulEEPROMPgSize - ulErased) / PortEraseSize();
    }
    return 0;
}

//*****************************************************************************
// Reading and clearing.
//*****************************************************************************

STORE_CALL(ReadEntry, SoftEEPROMRead)(uint8_t ucID, uint16_t *pusData, tBoolean *pbFound)
{
    if (!g_bEEPROMInitialized) {
        return ERR_NOT_INIT;
    }
    if (ucID > NUM_IDS - 1) {
        return ERR_ILLEGAL_ID;
    }

    *pbFound = 0;
    *pusData = 0xFFFF;
    for (uint8_t *pucEntry = g_pucNextAvailEntry - SlotBytes();
         pucEntry >= PageFirstSlot(g_pucActivePage); pucEntry -= SlotBytes()) {
        uint32_t ulEntry = SlotGet(pucEntry);
        if ((SoftEEPROMEntryID(ulEntry) == ucID) && EntryIsValid(ulEntry)) {
            *pusData = SoftEEPROMEntryValue(ulEntry);
            *pbFound = 1;
            return 0;
        }
    }
    return 0;
}

STORE_CALL(ClearStore, SoftEEPROMClear)(void)
{
    if (!g_bEEPROMInitialized) {
        return ERR_NOT_INIT;
    }

    uint8_t *pucNewPageAddr = PageNext(g_pucActivePage);
    int32_t lReturnCode = 0;

    // Format 3: start the next page first, then retire the active one. The new page's greater
    // counter makes it the active page from its counter's program on, so a reset anywhere leaves
    // either the old page as it stood or the new one empty, and no marker is ever programmed a
    // second time.
    if (UnitIsWide()) {
        lReturnCode = PageStart(pucNewPageAddr, SoftEEPROMCounterAfter(PageCounter(g_pucActivePage)));
        if (lReturnCode == 0) {
            (void)PageRetire(g_pucActivePage);
            g_pucActivePage = pucNewPageAddr;
            g_pucNextAvailEntry = PageFirstSlot(pucNewPageAddr);
        }
        return lReturnCode;
    }

    // Format 2: retire first, then start the next page: a reset in between finds no active page
    // and completes the clear when opening.
    if (PageRetire(g_pucActivePage) != 0) {
        lReturnCode = ERR_PG_WRITE;
    } else {
        lReturnCode = PageStart(pucNewPageAddr, SoftEEPROMCounterAfter(PageCounter(g_pucActivePage)));
        if (lReturnCode == 0) {
            g_pucActivePage = pucNewPageAddr;
            g_pucNextAvailEntry = PageFirstSlot(pucNewPageAddr);
            return 0;
        }
    }

    // The active page may now read as retired in flash, and the next opening would drop it with
    // every entry written to it since. Until then it is treated as full: reads still see its
    // values, and the next write swaps them into a fresh active page before storing anything.
    if (PageIsUsed(g_pucActivePage)) {
        g_pucNextAvailEntry = g_pucActivePage + g_ulEEPROMPgSize;
    }
    return lReturnCode;
}

//*****************************************************************************
// Preparing the next page.
//*****************************************************************************

// Erases the next erase block of the page the next swap moves into, from its start; sets
// *pbReady (if given) once every block is erased. The erase of a page that is not active, cut
// short, is a state the opening knows (softeeprom.h, PREPARING THE NEXT PAGE).
STORE_CALL(PreparePage, SoftEEPROMPrepare)(tBoolean *pbReady)
{
    if (!g_bEEPROMInitialized) {
        return ERR_NOT_INIT;
    }
    uint8_t *pucNext = PageNext(g_pucActivePage);
    if (g_sPrepared.pucPage != pucNext) {
        g_sPrepared.pucPage = pucNext;
        g_sPrepared.ulBytes = 0;
    }
    if (g_sPrepared.ulBytes < g_ulEEPROMPgSize) {
        if (PortErase(FlashAddr(pucNext + g_sPrepared.ulBytes)) != 0) {
            return ERR_PG_ERASE;
        }
        g_sPrepared.ulBytes += PortEraseSize();
    }
    if (pbReady != 0) {
        *pbReady = (g_sPrepared.ulBytes >= g_ulEEPROMPgSize) ? 1 : 0;
    }
    return 0;
}

//*****************************************************************************
// The public calls of a store with the lock hooks.
//*****************************************************************************
#if SOFTEEPROM_LOCKS
extern "C" __attribute__((weak)) void SoftEEPROMLock(void) {}
extern "C" __attribute__((weak)) void SoftEEPROMUnlock(void) {}

#define LOCKED(call)                                                                               \
    SoftEEPROMLock();                                                                              \
    int32_t lLockedRc = (call);                                                                    \
    SoftEEPROMUnlock();                                                                            \
    return lLockedRc

int32_t SoftEEPROMInit(uint32_t ulStart, uint32_t ulEnd, uint32_t ulSize)
{
    LOCKED(OpenStore(ulStart, ulEnd, ulSize));
}

int32_t SoftEEPROMWrite(uint16_t ucID, uint16_t usData) { LOCKED(WriteEntry(ucID, usData)); }

int32_t SoftEEPROMRead(uint8_t ucID, uint16_t *pusData, tBoolean *pbFound)
{
    LOCKED(ReadEntry(ucID, pusData, pbFound));
}

int32_t SoftEEPROMClear(void) { LOCKED(ClearStore()); }

int32_t SoftEEPROMStatusGet(tSoftEEPROMStatus *psStatus) { LOCKED(StatusFill(psStatus)); }

int32_t SoftEEPROMPrepare(tBoolean *pbReady) { LOCKED(PreparePage(pbReady)); }

int32_t SoftEEPROMPortSet(const tSoftEEPROMPort *psPort) { LOCKED(PortChange(psPort)); }
#endif
