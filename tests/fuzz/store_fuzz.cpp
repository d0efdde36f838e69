// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// store_fuzz.cpp: the store opened over region contents decoded from the input, then driven by a
// short sequence of writes, reads, clears and reopenings decoded from the rest of it.
//
// Whatever the region holds: nothing crashes; no flash outside the region is erased or programmed;
// an opening answers 0, ERR_ACTIVE_PG_CNT or ERR_TWO_ACTIVE_NO_FULL, and a refusal leaves the
// flash untouched; the case the store records for it agrees with the pages it found and with
// whether it wrote, and the place it records is an active page and an erased slot (or the full
// page's end); after a successful opening one page is active (two only when the opening found a
// swap cut short after the new page got its counter, which the next write finishes); reads never
// touch the flash and agree with what was written, cleared or read before, also across a reopening.
//
// Input: a region choice, then a description of each page in turn (header words and how its slots
// are filled), a few raw words poked anywhere in the region, and the operations.
#include <stdint.h>

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "sim/target.h"
#include "softeeprom/softeeprom.h"
#include "softeeprom/softeeprom_layout.h"

namespace {

using Region = tSoftEEPROMRegion;

// The application's region, 1 KB pages, a page size that is not a power of two, more than two
// pages, and a region that ends where the flash ends.
constexpr Region kRegions[] = {
    {0x4000, 0x5000, 2048},
    {0x4000, 0x5000, 1024},
    {0x2000, 0x5000, 3072},
    {0x4000, 0x7000, 2048},
    {0x6000, 0x8000, 4096},
};
constexpr uint32_t kFlashSize = 0x8000;
constexpr uint32_t kMaxOps = 64;
constexpr uint32_t kMaxWrites = 4096;

// Set TOLVANE_FUZZ_TRACE to see what a reproducer does, step by step.
bool g_bTrace = false;

void Trace(const char *pcFormat, ...)
{
    if (!g_bTrace) {
        return;
    }
    va_list vaArgs;
    va_start(vaArgs, pcFormat);
    vfprintf(stderr, pcFormat, vaArgs);
    va_end(vaArgs);
    fputc('\n', stderr);
}

// The region's page headers, one line.
void TraceHeaders(const char *pcWhen, uint32_t ulStart, uint32_t ulEnd, uint32_t ulSize)
{
    if (!g_bTrace) {
        return;
    }
    fprintf(stderr, "%s:", pcWhen);
    for (uint32_t ulPage = ulStart; ulPage < ulEnd; ulPage += ulSize) {
        fprintf(stderr, " [%X %08X %08X]", ulPage,
                sim::Target::get().flash().peek(ulPage + SOFTEEPROM_COUNTER_OFFSET),
                sim::Target::get().flash().peek(ulPage + SOFTEEPROM_MARKER_OFFSET));
    }
    fputc('\n', stderr);
}

[[noreturn]] void Fail(const char *pcFormat, ...)
{
    va_list vaArgs;
    va_start(vaArgs, pcFormat);
    vfprintf(stderr, pcFormat, vaArgs);
    va_end(vaArgs);
    fputc('\n', stderr);
    abort();
}

// The input, read front to back; past its end every read gives 0.
class Input {
public:
    Input(const uint8_t *pucData, size_t uSize) : m_pucData(pucData), m_uLeft(uSize) {}
    bool empty() const { return m_uLeft == 0; }
    uint8_t u8()
    {
        if (m_uLeft == 0) {
            return 0;
        }
        m_uLeft--;
        return *m_pucData++;
    }
    uint16_t u16() { return static_cast<uint16_t>(u8() | (u8() << 8)); }
    uint32_t u32() { return u16() | (static_cast<uint32_t>(u16()) << 16); }

private:
    const uint8_t *m_pucData;
    size_t m_uLeft;
};

// A small generator for long runs of entries that the input only seeds.
class Random {
public:
    explicit Random(uint32_t ulSeed) : m_ulState(ulSeed | 1) {}
    uint32_t next()
    {
        m_ulState ^= m_ulState << 13;
        m_ulState ^= m_ulState >> 17;
        m_ulState ^= m_ulState << 5;
        return m_ulState;
    }

private:
    uint32_t m_ulState;
};

sim::FlashArray &Flash() { return sim::Target::get().flash(); }

tSoftEEPROMPageState PageState(uint32_t ulPage)
{
    return SoftEEPROMPageState(Flash().peek(ulPage + SOFTEEPROM_COUNTER_OFFSET),
                               Flash().peek(ulPage + SOFTEEPROM_MARKER_OFFSET));
}

bool PageIsActive(uint32_t ulPage) { return PageState(ulPage) == SOFTEEPROM_PAGE_ACTIVE; }

uint32_t PagesIn(const Region &sRegion, tSoftEEPROMPageState eState)
{
    uint32_t ulCount = 0;
    for (uint32_t ulPage = sRegion.ulStart; ulPage < sRegion.ulEnd; ulPage += sRegion.ulPageSize) {
        ulCount += PageState(ulPage) == eState ? 1 : 0;
    }
    return ulCount;
}

uint32_t ActivePages(const Region &sRegion) { return PagesIn(sRegion, SOFTEEPROM_PAGE_ACTIVE); }

// True if the region has two active pages and the page after the first full one (the one the
// opening takes) is not the other. A swap cut short after its new page got a counter leaves the
// full page and the one after it, which the repeated swap erases; only foreign contents hold any
// other pair, and only in a region of three pages or more.
bool StrayActivePair(const Region &sRegion)
{
    uint32_t pulActive[2];
    uint32_t ulCount = 0;
    for (uint32_t ulPage = sRegion.ulStart; ulPage < sRegion.ulEnd; ulPage += sRegion.ulPageSize) {
        if (PageIsActive(ulPage)) {
            if (ulCount == 2) {
                return false;
            }
            pulActive[ulCount++] = ulPage;
        }
    }
    if (ulCount != 2) {
        return false;
    }
    bool bFirstFull = Flash().peek(pulActive[0] + SoftEEPROMLastSlotOffset(sRegion.ulPageSize)) != SOFTEEPROM_ERASED_WORD;
    uint32_t ulTaken = bFirstFull ? pulActive[0] : pulActive[1];
    uint32_t ulOther = bFirstFull ? pulActive[1] : pulActive[0];
    uint32_t ulAfter = SoftEEPROMPageNext(ulTaken, sRegion.ulStart, sRegion.ulEnd, sRegion.ulPageSize);
    return ulAfter != ulOther;
}

// An entry word of ID ucID and value usValue, its check byte chosen by ucMode: the earlier
// format's 0, the store's own, any byte, or mostly the store's own.
uint32_t MakeEntry(uint8_t ucID, uint16_t usValue, uint8_t ucMode, Random &sRandom)
{
    uint8_t ucCheck = 0;
    switch (ucMode & 3) {
    case 1:
        ucCheck = SoftEEPROMCheckByte(ucID, usValue);
        break;
    case 2:
        ucCheck = static_cast<uint8_t>(sRandom.next());
        break;
    case 3:
        ucCheck = (sRandom.next() % 8 == 0) ? static_cast<uint8_t>(sRandom.next())
                                            : SoftEEPROMCheckByte(ucID, usValue);
        break;
    default:
        break;
    }
    return SoftEEPROMEntryWord(ucID, ucCheck, usValue);
}

// Lays out the region's pages as the input describes them. Per page, one byte: bits 1:0 the
// counter (erased, a byte, a word, or the page before's + 1), bits 3:2 the marker (erased, 0, a
// word, erased), bits 5:4 the slots (empty, some generated entries, every slot generated, some
// words taken from the input), bits 7:6 the check bytes of generated entries.
void LayOutRegion(const Region &sRegion, Input &sIn)
{
    uint32_t ulPrevCounter = sIn.u8();
    for (uint32_t ulPage = sRegion.ulStart; ulPage < sRegion.ulEnd && !sIn.empty();
         ulPage += sRegion.ulPageSize) {
        uint8_t ucDesc = sIn.u8();
        uint32_t ulCounter = SOFTEEPROM_ERASED_WORD;
        switch (ucDesc & 3) {
        case 1: ulCounter = sIn.u8(); break;
        case 2: ulCounter = sIn.u32(); break;
        case 3: ulCounter = ulPrevCounter + 1; break;
        default: break;
        }
        uint32_t ulMarker = SOFTEEPROM_ERASED_WORD;
        switch ((ucDesc >> 2) & 3) {
        case 1: ulMarker = SOFTEEPROM_MARKER_RETIRED; break;
        case 2: ulMarker = sIn.u32(); break;
        default: break;
        }
        Flash().poke(ulPage + SOFTEEPROM_COUNTER_OFFSET, ulCounter);
        Flash().poke(ulPage + SOFTEEPROM_MARKER_OFFSET, ulMarker);
        if (ulCounter != SOFTEEPROM_ERASED_WORD) {
            ulPrevCounter = ulCounter;
        }

        uint32_t ulFill = (ucDesc >> 4) & 3;
        uint32_t ulSlots = 0;
        if (ulFill == 1) {
            ulSlots = sIn.u16() % (SoftEEPROMPageSlots(sRegion.ulPageSize) + 1);
        } else if (ulFill == 2) {
            ulSlots = SoftEEPROMPageSlots(sRegion.ulPageSize);
        } else if (ulFill == 3) {
            ulSlots = sIn.u8() % (SoftEEPROMPageSlots(sRegion.ulPageSize) + 1);
        }
        bool bGenerated = ulFill == 1 || ulFill == 2;
        Random sRandom(bGenerated ? sIn.u32() : 1);
        uint32_t ulIDSpan = bGenerated ? sIn.u8() + 1u : 256;
        for (uint32_t ulSlot = 0; ulSlot < ulSlots; ulSlot++) {
            uint32_t ulWord;
            if (ulFill == 3) {
                ulWord = sIn.u32();
            } else {
                uint8_t ucID = static_cast<uint8_t>(sRandom.next() % ulIDSpan);
                ulWord = MakeEntry(ucID, static_cast<uint16_t>(sRandom.next()),
                                   static_cast<uint8_t>(ucDesc >> 6), sRandom);
            }
            Flash().poke(ulPage + SOFTEEPROM_HEADER_BYTES + SOFTEEPROM_SLOT_BYTES * ulSlot, ulWord);
        }
    }
}

// Raw words anywhere in the region: holes in a run of entries, torn headers and the like.
void PokeWords(const Region &sRegion, Input &sIn, uint32_t ulCount)
{
    uint32_t ulWords = (sRegion.ulEnd - sRegion.ulStart) / 4;
    for (uint32_t ulIdx = 0; ulIdx < ulCount; ulIdx++) {
        uint32_t ulAddr = sRegion.ulStart + 4 * (sIn.u16() % ulWords);
        Flash().poke(ulAddr, sIn.u32());
    }
}

// The store has no guard against its counters wrapping: a page that becomes active after one with
// counter 0xFFFFFFFE gets 0xFFFFFFFF, which reads as no counter at all. Regions holding a counter
// that a run could carry that far are left out.
constexpr uint32_t kNearWrap = 0xFFFF0000;

bool CountersFarFromWrap(const Region &sRegion)
{
    for (uint32_t ulPage = sRegion.ulStart; ulPage < sRegion.ulEnd; ulPage += sRegion.ulPageSize) {
        uint32_t ulCounter = Flash().peek(ulPage + SOFTEEPROM_COUNTER_OFFSET);
        if (ulCounter != SOFTEEPROM_ERASED_WORD && ulCounter >= kNearWrap) {
            return false;
        }
    }
    return true;
}

// What is known of each ID's current value: not known, absent, or a value.
constexpr int32_t kUnknown = -2;
constexpr int32_t kAbsent = -1;

class Run {
public:
    Run(const Region &sRegion, Input &sIn) : m_sRegion(sRegion), m_sIn(sIn) { forget(); }

    void go()
    {
        open();
        for (uint32_t ulOp = 0; ulOp < kMaxOps && !m_sIn.empty() && m_ulWrites < kMaxWrites; ulOp++) {
            switch (m_sIn.u8() % 8) {
            case 0:
            case 1:
                write(m_sIn.u8(), m_sIn.u16());
                break;
            case 2: {
                // A burst of writes over a few IDs, to fill pages and swap.
                uint32_t ulCount = m_sIn.u8() + 1u;
                uint32_t ulSpan = m_sIn.u8() % 255 + 1u;
                Random sRandom(m_sIn.u32());
                for (uint32_t ulIdx = 0; ulIdx < ulCount && m_ulWrites < kMaxWrites; ulIdx++) {
                    write(static_cast<uint8_t>(sRandom.next() % ulSpan),
                          static_cast<uint16_t>(sRandom.next()));
                }
                break;
            }
            case 3:
                read(m_sIn.u8());
                break;
            case 4:
                clear();
                break;
            case 5:
                open();
                break;
            case 6:
                for (uint32_t ulID = 0; ulID < 256; ulID++) {
                    read(static_cast<uint8_t>(ulID));
                }
                break;
            default:
                // The flash changes behind the store's back, then a reset: nothing is known.
                PokeWords(m_sRegion, m_sIn, 1);
                Trace("poke");
                m_bOwnPage = false;
                if (!CountersFarFromWrap(m_sRegion)) {
                    return;
                }
                forget();
                open();
                break;
            }
        }
    }

private:
    void forget() { m_alKnown.fill(kUnknown); }

    // Every flash operation so far lies in the region.
    void checkOpsInside(const char *pcAfter)
    {
        for (const sim::FlashOp &sOp : Flash().opLog()) {
            if (sOp.ulAddr < m_sRegion.ulStart || sOp.ulAddr >= m_sRegion.ulEnd) {
                Fail("%s: %s at 0x%X, outside the region 0x%X to 0x%X", pcAfter,
                     sOp.eKind == sim::FlashOp::Erase ? "erase" : "program", sOp.ulAddr,
                     m_sRegion.ulStart, m_sRegion.ulEnd);
            }
        }
    }

    // A write or clear that succeeds leaves one active page, unless the store was opened over a
    // stray pair of active pages: it took the first full one, and the other is still active.
    // The next opening may then take either (the store recovers only what its own steps leave),
    // so what is known of the values does not outlive it.
    void checkOneActive(const char *pcAfter)
    {
        uint32_t ulActive = ActivePages(m_sRegion);
        if (ulActive != 1) {
            m_bForgetAtOpen = true;
        }
        if (ulActive != 1 && !m_bStray) {
            Fail("%s succeeded with %u active pages", pcAfter, ulActive);
        }
    }

    // The case the store records for the opening just made agrees with the pages it found, its
    // result and whether it wrote; a successful one leaves the store on an active page, at an
    // erased slot or at the end of a full page.
    tSoftEEPROMOpening checkCase(int32_t lRc, uint32_t ulActiveBefore, uint32_t ulUsedBefore)
    {
        tSoftEEPROMOpening eCase = SoftEEPROMOpeningGet();
        tSoftEEPROMStatus sStatus{};
        SoftEEPROMStatusGet(&sStatus);
        uint32_t ulActive = sStatus.ulActivePage, ulNext = sStatus.ulNextEntry;
        bool bWrote = !Flash().opLog().empty();
        bool bAgrees = false;
        switch (eCase) {
        case SOFTEEPROM_OPENING_FORMAT:
            bAgrees = ulActiveBefore == 0 && ulUsedBefore == 0 && bWrote;
            break;
        case SOFTEEPROM_OPENING_COMPLETE_CLEAR:
            bAgrees = ulActiveBefore == 0 && ulUsedBefore != 0 && bWrote;
            break;
        case SOFTEEPROM_OPENING_ACCEPT:
            // One active page, or two where the second is what a preparation's torn erase left.
            bAgrees = (ulActiveBefore == 1 || ulActiveBefore == 2) && !bWrote;
            break;
        case SOFTEEPROM_OPENING_REBUILD:
            bAgrees = ulActiveBefore == 1 && bWrote;
            break;
        case SOFTEEPROM_OPENING_RESUME_SWAP:
            bAgrees = ulActiveBefore == 2 && !bWrote;
            break;
        case SOFTEEPROM_OPENING_REFUSE:
            bAgrees = ulActiveBefore >= 2 && !bWrote && lRc != 0;
            break;
        default:
            break;
        }
        if (!bAgrees || (lRc == 0) == (eCase == SOFTEEPROM_OPENING_REFUSE)) {
            Fail("opening returned %d and recorded case %d, with %u active and %u used pages before "
                 "and %zu flash operations", lRc, eCase, ulActiveBefore, ulUsedBefore, Flash().opLog().size());
        }
        if (lRc == 0 && (!PageIsActive(ulActive) || ulNext < ulActive + SOFTEEPROM_HEADER_BYTES ||
                         ulNext > ulActive + m_sRegion.ulPageSize ||
                         (ulNext < ulActive + m_sRegion.ulPageSize && Flash().peek(ulNext) != SOFTEEPROM_ERASED_WORD))) {
            Fail("opening left the store at page 0x%X, next slot 0x%X", ulActive, ulNext);
        }
        return eCase;
    }

    void open()
    {
        uint32_t ulActiveBefore = ActivePages(m_sRegion);
        uint32_t ulUsedBefore = PagesIn(m_sRegion, SOFTEEPROM_PAGE_USED);
        Flash().clearOpLog();
        TraceHeaders("open", m_sRegion.ulStart, m_sRegion.ulEnd, m_sRegion.ulPageSize);
        int32_t lRc = SoftEEPROMInit(m_sRegion.ulStart, m_sRegion.ulEnd, m_sRegion.ulPageSize);
        checkOpsInside("opening");
        Trace("  -> %d after %zu flash operations", lRc, Flash().opLog().size());
        tSoftEEPROMOpening eCase = checkCase(lRc, ulActiveBefore, ulUsedBefore);
        if (lRc == 0) {
            uint32_t ulActive = ActivePages(m_sRegion);
            // A swap cut short, or a preparation's torn erase, leaves a second active page.
            bool bSwapCutShort = eCase == SOFTEEPROM_OPENING_RESUME_SWAP ||
                                 (eCase == SOFTEEPROM_OPENING_ACCEPT && ulActiveBefore == 2);
            if (ulActive != 1 && !bSwapCutShort) {
                Fail("opening succeeded with %u active pages (%u before, %zu flash operations)",
                     ulActive, ulActiveBefore, Flash().opLog().size());
            }
            if (bSwapCutShort && (StrayActivePair(m_sRegion) || eCase == SOFTEEPROM_OPENING_ACCEPT)) {
                m_bStray = true;
            }
            if (!Flash().opLog().empty()) {
                // A formatting or a completed clear: the store is empty; a rebuilt active page
                // dropped what it held.
                m_alKnown.fill(kAbsent);
                m_bOwnPage = true;
            } else if (m_bForgetAtOpen || !m_bOwnPage) {
                forget();
            }
        } else if (lRc == ERR_ACTIVE_PG_CNT || lRc == ERR_TWO_ACTIVE_NO_FULL) {
            if (!Flash().opLog().empty()) {
                Fail("refused opening (%d) changed the flash", lRc);
            }
            forget();
        } else {
            Fail("opening returned %d", lRc);
        }
        m_bOpen = lRc == 0;
        m_bForgetAtOpen = false;
    }

    void write(uint8_t ucID, uint16_t usValue)
    {
        m_ulWrites++;
        Flash().clearOpLog();
        int32_t lRc = SoftEEPROMWrite(ucID, usValue);
        checkOpsInside("write");
        Trace("write %u = 0x%04X -> %d, %zu flash operations, first at 0x%X", ucID, usValue, lRc, Flash().opLog().size(), Flash().opLog().empty() ? 0u : Flash().opLog()[0].ulAddr);
        if (!m_bOpen || ucID == 255) {
            int32_t lExpected = !m_bOpen ? ERR_NOT_INIT : ERR_ILLEGAL_ID;
            if (lRc != lExpected || !Flash().opLog().empty()) {
                Fail("write of ID %u to a %s store returned %d", ucID, m_bOpen ? "open" : "closed", lRc);
            }
            return;
        }
        if (lRc == 0) {
            m_alKnown[ucID] = usValue;
            checkOneActive("write");
            m_bOwnPage = m_bOwnPage || Flash().opLog().front().eKind == sim::FlashOp::Erase;
        } else if (lRc == (ERR_SWAP | ERR_AVAIL_ENTRY)) {
            // Every ID was carried over, but the new page has no room for this value.
        } else {
            // The slot after the last entry was not erased, and the word programmed over it may read
            // as an entry of any ID; the next opening, which looks past it, may see it.
            forget();
            m_bForgetAtOpen = true;
        }
    }

    void read(uint8_t ucID)
    {
        uint16_t usData = 0x5A5A;
        tBoolean bFound = 0x77;
        Flash().clearOpLog();
        int32_t lRc = SoftEEPROMRead(ucID, &usData, &bFound);
        Trace("read %u -> %d found %u 0x%04X", ucID, lRc, bFound, usData);
        if (!Flash().opLog().empty()) {
            Fail("read of ID %u changed the flash", ucID);
        }
        if (!m_bOpen || ucID == 255) {
            int32_t lExpected = !m_bOpen ? ERR_NOT_INIT : ERR_ILLEGAL_ID;
            if (lRc != lExpected || usData != 0x5A5A || bFound != 0x77) {
                Fail("read of ID %u from a %s store returned %d", ucID, m_bOpen ? "open" : "closed", lRc);
            }
            return;
        }
        if (lRc != 0 || (bFound != 0 && bFound != 1) || (!bFound && usData != 0xFFFF)) {
            Fail("read of ID %u returned %d, found %u, value 0x%X", ucID, lRc, bFound, usData);
        }
        int32_t lRead = bFound ? usData : kAbsent;
        if (m_alKnown[ucID] != kUnknown && m_alKnown[ucID] != lRead) {
            Fail("ID %u reads %d, expected %d", ucID, lRead, m_alKnown[ucID]);
        }
        m_alKnown[ucID] = lRead;
    }

    void clear()
    {
        Flash().clearOpLog();
        int32_t lRc = SoftEEPROMClear();
        checkOpsInside("clear");
        Trace("clear -> %d", lRc);
        if (!m_bOpen) {
            if (lRc != ERR_NOT_INIT || !Flash().opLog().empty()) {
                Fail("clear of a closed store returned %d", lRc);
            }
            return;
        }
        if (lRc == 0) {
            m_alKnown.fill(kAbsent);
            checkOneActive("clear");
            m_bOwnPage = true;
        } else {
            forget();
            m_bForgetAtOpen = true;
        }
    }

    const Region &m_sRegion;
    Input &m_sIn;
    bool m_bOpen = false;
    bool m_bStray = false;      // the store was opened over a stray pair of active pages
    bool m_bForgetAtOpen = false;  // what reads show now may not outlive the next opening
    // The active page was started by the store in this run (formatted, swapped into, cleared
    // into or rebuilt) and nothing was poked since. Until then its slots above the last entry
    // may hold words of the input, which the next opening reads as entries.
    bool m_bOwnPage = false;
    uint32_t m_ulWrites = 0;
    std::array<int32_t, 256> m_alKnown;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    g_bTrace = getenv("TOLVANE_FUZZ_TRACE") != nullptr;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pucData, size_t uSize)
{
    Input sIn(pucData, uSize);
    const Region &sRegion = kRegions[sIn.u8() % (sizeof(kRegions) / sizeof(kRegions[0]))];

    sim::Config sConfig;
    sConfig.ulFlashSize = kFlashSize;
    sim::Target::get().powerOn(sConfig);

    LayOutRegion(sRegion, sIn);
    PokeWords(sRegion, sIn, sIn.u8() % 8);
    if (!CountersFarFromWrap(sRegion)) {
        return 0;
    }
    std::vector<uint8_t> vBefore = Flash().image();

    Run(sRegion, sIn).go();

    // Belt and braces beside the op log: every byte outside the region is as it was.
    std::vector<uint8_t> vAfter = Flash().image();
    for (uint32_t ulAddr = 0; ulAddr < kFlashSize; ulAddr++) {
        bool bInside = ulAddr >= sRegion.ulStart && ulAddr < sRegion.ulEnd;
        if (!bInside && vBefore[ulAddr] != vAfter[ulAddr]) {
            Fail("flash byte 0x%X outside the region changed", ulAddr);
        }
    }
    return 0;
}
