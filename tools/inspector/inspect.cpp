// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// inspect.cpp: runs the store's own opening and reads on a copy of the image in the virtual
// target's flash, reports the case the opening took and where the store then stands, as the store
// records them, and annotates the region's words by the layout (softeeprom_layout.h).
#include "tools/inspector/inspect.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "inc/hw_flash.h"
#include "sim/target.h"
#include "softeeprom/softeeprom.h"
#include "softeeprom/softeeprom_layout.h"
#include "tools/common/number.h"

namespace inspector {

namespace {

// Addresses as the reports write them: upper case, no leading zeros.
std::string Hex(uint32_t ulValue) { return tool::Hex(ulValue, 0, true); }

uint32_t PageAfter(const tSoftEEPROMRegion &sRegion, uint32_t ulPage)
{
    return SoftEEPROMPageNext(ulPage, sRegion.ulStart, sRegion.ulEnd, sRegion.ulPageSize);
}

uint32_t PageBefore(const tSoftEEPROMRegion &sRegion, uint32_t ulPage)
{
    return SoftEEPROMPagePrevious(ulPage, sRegion.ulStart, sRegion.ulEnd, sRegion.ulPageSize);
}

PageState StateOf(uint32_t ulCounter, uint32_t ulMarker)
{
    switch (SoftEEPROMPageState(ulCounter, ulMarker)) {
    case SOFTEEPROM_PAGE_FREE: return PageState::Free;
    case SOFTEEPROM_PAGE_ACTIVE: return PageState::Active;
    default: return PageState::Used;
    }
}

// The page's header, its slots classified, the entries that fail their check, and the count of
// the others by format (sFormats from format 1 on).
Page ReadPage(uint32_t ulAddr, const tSoftEEPROMRegion &sRegion, std::vector<FailedEntry> &vFailed,
              std::vector<FormatCount> &sFormats)
{
    sim::FlashArray &sFlash = sim::Target::get().flash();
    Page sPage{};
    sPage.ulAddr = ulAddr;
    sPage.ulCounter = sFlash.peek(ulAddr + SOFTEEPROM_COUNTER_OFFSET);
    sPage.ulMarker = sFlash.peek(ulAddr + SOFTEEPROM_MARKER_OFFSET);
    sPage.eState = StateOf(sPage.ulCounter, sPage.ulMarker);
    sPage.vSlots.push_back({ulAddr + SOFTEEPROM_COUNTER_OFFSET, sPage.ulCounter, SlotKind::Counter});
    sPage.vSlots.push_back({ulAddr + SOFTEEPROM_MARKER_OFFSET, sPage.ulMarker, SlotKind::Marker});
    for (uint32_t ulSlot = ulAddr + SOFTEEPROM_HEADER_BYTES; ulSlot < ulAddr + sRegion.ulPageSize;
         ulSlot += SOFTEEPROM_SLOT_BYTES) {
        uint32_t ulWord = sFlash.peek(ulSlot);
        SlotKind eKind = SlotKind::Erased;
        if (ulWord != SOFTEEPROM_ERASED_WORD) {
            sPage.ulEntries++;
            uint8_t ucID = SoftEEPROMEntryID(ulWord);
            uint16_t usValue = SoftEEPROMEntryValue(ulWord);
            uint8_t ucExpected = SoftEEPROMEntryHasID(ulWord) ? SoftEEPROMCheckByte(ucID, usValue) : 0;
            if (!SoftEEPROMEntryIsValid(ulWord)) {
                eKind = SlotKind::FailedCheck;
                sPage.ulFailed++;
                vFailed.push_back({ulSlot, ulWord, ucID, usValue, SoftEEPROMEntryCheck(ulWord), ucExpected});
            } else {
                eKind = SlotKind::Current;  // until a newer entry of the ID turns up above it
                sFormats[SoftEEPROMEntryFormat(ulWord) - SOFTEEPROM_FORMAT_1].ulEntries++;
            }
        }
        sPage.vSlots.push_back({ulSlot, ulWord, eKind});
    }
    sPage.bFull = sPage.vSlots.back().eKind != SlotKind::Erased;

    // From the top down, the first entry of each ID is its newest in this page.
    std::set<uint8_t> sSeen;
    for (auto it = sPage.vSlots.rbegin(); it != sPage.vSlots.rend(); ++it) {
        if (it->eKind == SlotKind::Current && !sSeen.insert(SoftEEPROMEntryID(it->ulWord)).second) {
            it->eKind = SlotKind::Superseded;
        }
    }
    return sPage;
}

// The name of each case of opening in softeeprom.h's table.
const char *CaseName(tSoftEEPROMOpening eCase)
{
    switch (eCase) {
    case SOFTEEPROM_OPENING_FORMAT: return "format";
    case SOFTEEPROM_OPENING_COMPLETE_CLEAR: return "complete-clear";
    case SOFTEEPROM_OPENING_ACCEPT: return "accept";
    case SOFTEEPROM_OPENING_REBUILD: return "rebuild";
    case SOFTEEPROM_OPENING_RESUME_SWAP: return "resume-swap";
    case SOFTEEPROM_OPENING_REFUSE: return "refuse";
    default: return "fail";
    }
}

// Describes the opening: the case the store took, named as the cases of softeeprom.h's table,
// and what it did here and where it then stands.
void DescribeOpening(Opening &sOpening, tSoftEEPROMOpening eCase, const Report &sReport,
                     uint32_t ulActiveBefore)
{
    sOpening.sCase = CaseName(eCase);
    if (eCase == SOFTEEPROM_OPENING_REFUSE && sOpening.lResult == ERR_ACTIVE_PG_CNT) {
        sOpening.sDescription = "refuses to open: " + std::to_string(ulActiveBefore) +
                                " pages are active (ERR_ACTIVE_PG_CNT); the flash is left as it is";
        return;
    }
    if (eCase == SOFTEEPROM_OPENING_REFUSE) {
        sOpening.sDescription = "refuses to open: two pages are active and neither is full "
                                "(ERR_TWO_ACTIVE_NO_FULL); the flash is left as it is";
        return;
    }
    if (sOpening.lResult != 0 || !sOpening.oActivePage) {
        sOpening.sCase = "fail";
        sOpening.sDescription = "fails with error " + std::to_string(sOpening.lResult);
        return;
    }

    std::string sNext = sOpening.bNextWriteSwaps
                            ? "; it is full: the next write swaps it into " + Hex(sOpening.ulNextWriteAt)
                            : "; the next write goes to " + Hex(sOpening.ulNextWriteAt);
    uint32_t ulActive = *sOpening.oActivePage;
    uint32_t ulCounter = sim::Target::get().flash().peek(ulActive + SOFTEEPROM_COUNTER_OFFSET);
    std::string sStart = "erases " + Hex(ulActive) + " and gives it counter " + std::to_string(ulCounter);

    switch (eCase) {
    case SOFTEEPROM_OPENING_RESUME_SWAP:
        sOpening.sDescription = "takes the full page " + Hex(ulActive) + " (counter " + std::to_string(ulCounter) +
                                ") without a flash operation" + sNext;
        break;
    case SOFTEEPROM_OPENING_ACCEPT:
        sOpening.sDescription = "accepts the active page " + Hex(ulActive) + " (counter " +
                                std::to_string(ulCounter) + ") as it stands" + sNext;
        break;
    case SOFTEEPROM_OPENING_FORMAT:
        sOpening.sDescription = sStart + "; the store opens empty";
        break;
    case SOFTEEPROM_OPENING_COMPLETE_CLEAR:
        sOpening.sDescription = sStart + ", one more than the page retired last; the store opens empty";
        break;
    default:
        sOpening.sDescription = "the active page " + Hex(ulActive) + " does not follow " +
                                Hex(PageBefore(sReport.sRegion, ulActive)) + ", the page retired before it: " +
                                sStart + "; what it held is dropped";
        break;
    }
}

} // namespace

const char *StateName(PageState eState)
{
    switch (eState) {
    case PageState::Free: return "free";
    case PageState::Active: return "active";
    default: return "used";
    }
}

const char *FormatName(tSoftEEPROMFormat eFormat)
{
    switch (eFormat) {
    case SOFTEEPROM_FORMAT_1: return "no check byte";
    default: return "check byte";
    }
}

std::string CheckRegion(const tSoftEEPROMRegion &sRegion, uint64_t ulImageSize, uint32_t ulBase)
{
    // The store brings a misaligned end down and then tests the rest; it is refused here, with
    // what the store would have made of it.
    uint32_t ulAlignedEnd = sRegion.ulEnd & ~(SOFTEEPROM_REGION_ALIGN - 1);
    if (sRegion.ulStart % SOFTEEPROM_REGION_ALIGN == 0 && ulAlignedEnd != sRegion.ulEnd) {
        return "the region's start and end must be multiples of " + Hex(SOFTEEPROM_REGION_ALIGN) +
               ": the store would take the end " + Hex(sRegion.ulEnd) + " as " + Hex(ulAlignedEnd);
    }
    switch (SoftEEPROMRegionFault(sRegion)) {
    case SOFTEEPROM_REGION_MISALIGNED:
        return "the region's start and end must be multiples of " + Hex(SOFTEEPROM_REGION_ALIGN);
    case SOFTEEPROM_REGION_EMPTY:
        return "the region's start must lie below its end";
    case SOFTEEPROM_REGION_PAGE_BLOCKS:
        return "the page size must be a non-zero multiple of " + std::to_string(FLASH_ERASE_SIZE);
    case SOFTEEPROM_REGION_PAGE_TOO_LARGE:
        return "the page size must be at most " + std::to_string(SOFTEEPROM_MAX_PAGE_SIZE / 1024) + " KB";
    case SOFTEEPROM_REGION_PARTIAL_PAGE:
        return "the region must be a whole number of pages";
    case SOFTEEPROM_REGION_PAGE_COUNT:
        return "the region must hold " + std::to_string(SOFTEEPROM_MIN_PAGES) + " to " +
               std::to_string(SOFTEEPROM_MAX_PAGES) + " pages, not " + std::to_string(SoftEEPROMRegionPages(sRegion));
    case SOFTEEPROM_REGION_AT_ZERO:
        return "the region must not start at address 0, where the part's vector table lies";
    case SOFTEEPROM_REGION_USABLE:
        break;
    }
    if (sRegion.ulStart < ulBase) {
        return "the image starts at " + Hex(ulBase) + " (--base), above the region's start " +
               Hex(sRegion.ulStart);
    }
    if (ulBase + ulImageSize < sRegion.ulEnd) {
        std::string sWhy = "the image holds " + std::to_string(ulImageSize) + " bytes";
        if (ulBase != 0) {
            return sWhy + " from " + Hex(ulBase) + ", too few for a region ending at " + Hex(sRegion.ulEnd);
        }
        sWhy += ", too few for a region ending at " + Hex(sRegion.ulEnd);
        if (ulImageSize >= sRegion.ulEnd - sRegion.ulStart) {
            sWhy += " (a file of the region alone, read from a part, takes --base " + Hex(sRegion.ulStart) + ")";
        }
        return sWhy;
    }
    if (sim::FlashSizeFor(ulBase + ulImageSize) > sim::kMaxFlashSize) {
        return "the image is larger than any flash the virtual target models (" +
               std::to_string(sim::kMaxFlashSize >> 20) + " MB)";
    }
    return "";
}

namespace {

// The misfits of pages of sRegion.ulPageSize over the region (see CheckLayout); bDecisive set when
// one is a used marker that holds an entry. fnWord reads the image's word at a flash address.
template <typename tWord>
std::vector<std::string> Misfits(const tSoftEEPROMRegion &sRegion, const tWord &fnWord, bool bEntries, bool &bDecisive)
{
    // An entry the store writes: an ID below 255 and its check byte, which is never 0.
    auto fnIsEntry = [](uint32_t ulWord) {
        return SoftEEPROMEntryIsValid(ulWord) && SoftEEPROMEntryCheck(ulWord) != SOFTEEPROM_CHECK_NONE;
    };
    auto fnEntry = [](uint32_t ulWord) {
        return tool::Hex(ulWord, 8, true) + ": ID " + std::to_string(SoftEEPROMEntryID(ulWord)) + " = " +
               tool::Hex(SoftEEPROMEntryValue(ulWord), 4, true);
    };
    std::vector<std::string> vMisfits;
    bDecisive = false;
    for (uint32_t ulPage = sRegion.ulStart; ulPage < sRegion.ulEnd; ulPage += sRegion.ulPageSize) {
        uint32_t ulCounter = fnWord(ulPage + SOFTEEPROM_COUNTER_OFFSET);
        uint32_t ulMarker = fnWord(ulPage + SOFTEEPROM_MARKER_OFFSET);
        if (fnIsEntry(ulMarker)) {
            bDecisive = true;
            vMisfits.push_back(Hex(ulPage + SOFTEEPROM_MARKER_OFFSET) + ", the used marker of page " +
                               Hex(ulPage) + ", holds an entry (" + fnEntry(ulMarker) + ")");
        } else if (fnIsEntry(ulCounter)) {
            vMisfits.push_back(Hex(ulPage) + ", the status counter of page " + Hex(ulPage) +
                               ", holds an entry (" + fnEntry(ulCounter) + ")");
        }
        for (uint32_t ulAt = ulPage + FLASH_ERASE_SIZE; bEntries && ulAt < ulPage + sRegion.ulPageSize;
             ulAt += FLASH_ERASE_SIZE) {
            // A counter is a sequence number, far below 2^24: its ID byte is 0.
            uint32_t ulWord0 = fnWord(ulAt), ulWord1 = fnWord(ulAt + SOFTEEPROM_MARKER_OFFSET);
            if (SoftEEPROMEntryID(ulWord0) == 0 && !fnIsEntry(ulWord0) &&
                (!SoftEEPROMMarkerIsSet(ulWord1) || ulWord1 == SOFTEEPROM_MARKER_RETIRED)) {
                vMisfits.push_back(Hex(ulAt) + ", inside page " + Hex(ulPage) +
                                   ", holds what reads as a page header (counter " + std::to_string(ulWord0) +
                                   ", marker " + tool::Hex(ulWord1, 8, true) + ")");
            }
        }
    }
    return vMisfits;
}

} // namespace

LayoutFit CheckLayout(const std::vector<uint8_t> &vImage, const tSoftEEPROMRegion &sRegion, uint32_t ulBase)
{
    auto fnWord = [&](uint32_t ulAddr) {
        uint32_t ulWord;
        std::memcpy(&ulWord, &vImage[ulAddr - ulBase], 4);
        return ulWord;
    };
    // Words inside pages tell only in a region that holds entries with a check byte; in one of
    // the earlier format an entry of ID 0 reads as a counter.
    bool bEntries = false;
    for (uint32_t ulAt = sRegion.ulStart; ulAt < sRegion.ulEnd && !bEntries; ulAt += SOFTEEPROM_SLOT_BYTES) {
        bEntries = SoftEEPROMEntryIsValid(fnWord(ulAt)) && SoftEEPROMEntryCheck(fnWord(ulAt)) != SOFTEEPROM_CHECK_NONE;
    }

    LayoutFit sFit;
    sFit.vMisfits = Misfits(sRegion, fnWord, bEntries, sFit.bDecisive);
    if (sFit.vMisfits.empty()) {
        return sFit;
    }
    for (uint32_t ulSize = FLASH_ERASE_SIZE; ulSize <= SOFTEEPROM_MAX_PAGE_SIZE; ulSize += FLASH_ERASE_SIZE) {
        tSoftEEPROMRegion sOther{sRegion.ulStart, sRegion.ulEnd, ulSize};
        bool bDecisive = false;
        if (ulSize != sRegion.ulPageSize &&
            SoftEEPROMRegionFault(sOther) == SOFTEEPROM_REGION_USABLE &&
            Misfits(sOther, fnWord, bEntries, bDecisive).empty()) {
            sFit.ulFittingPageSize = ulSize;
            break;
        }
    }
    return sFit;
}

Report Inspect(const std::vector<uint8_t> &vImage, const tSoftEEPROMRegion &sRegion, uint32_t ulBase)
{
    Report sReport;
    sReport.sRegion = sRegion;

    sim::Config sConfig;
    uint64_t ulBytes = std::max<uint64_t>(ulBase + vImage.size(), sRegion.ulEnd);
    sConfig.ulFlashSize = static_cast<uint32_t>(sim::FlashSizeFor(ulBytes));
    sim::Target &sTarget = sim::Target::get();
    sTarget.powerOn(sConfig);
    sTarget.flash().load(vImage, ulBase);

    for (int iFormat = SOFTEEPROM_FORMAT_1; iFormat <= SOFTEEPROM_FORMAT_LATEST; iFormat++) {
        sReport.vFormats.push_back({static_cast<tSoftEEPROMFormat>(iFormat), 0});
    }
    uint32_t ulActiveBefore = 0;
    for (uint32_t ulPage = sRegion.ulStart; ulPage < sRegion.ulEnd; ulPage += sRegion.ulPageSize) {
        sReport.vPages.push_back(ReadPage(ulPage, sRegion, sReport.vFailed, sReport.vFormats));
        ulActiveBefore += sReport.vPages.back().eState == PageState::Active ? 1 : 0;
    }

    // The next opening, on the copy: its flash operations, the case the store took and where it
    // then stands. A full active page has no slot left: the next write swaps into the page after.
    Opening &sOpening = sReport.sOpening;
    sTarget.flash().clearOpLog();
    sOpening.lResult = SoftEEPROMInit(sRegion.ulStart, sRegion.ulEnd, sRegion.ulPageSize);
    for (const sim::FlashOp &sOp : sTarget.flash().opLog()) {
        sOpening.vSteps.push_back({sOp.eKind == sim::FlashOp::Erase, sOp.ulAddr, sOp.ulValue});
    }
    tSoftEEPROMOpening eCase = SOFTEEPROM_OPENING_NONE;
    uint32_t ulActive = 0, ulNext = 0;
    SoftEEPROMPlaceGet(&eCase, &ulActive, &ulNext);

    if (sOpening.lResult == 0) {
        for (uint32_t ulID = 0; ulID < SOFTEEPROM_NUM_IDS; ulID++) {
            uint16_t usValue = 0;
            tBoolean bFound = 0;
            if (SoftEEPROMRead(static_cast<uint8_t>(ulID), &usValue, &bFound) == 0 && bFound) {
                sReport.vValues.push_back({static_cast<uint8_t>(ulID), usValue});
            }
        }
        sOpening.oActivePage = ulActive;
        sOpening.bNextWriteSwaps = ulNext >= ulActive + sRegion.ulPageSize;
        sOpening.ulNextWriteAt = sOpening.bNextWriteSwaps ? PageAfter(sRegion, ulActive) : ulNext;
    }
    DescribeOpening(sOpening, eCase, sReport, ulActiveBefore);
    return sReport;
}

} // namespace inspector
