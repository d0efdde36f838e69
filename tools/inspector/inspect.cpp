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
#include <tuple>

#include "inc/hw_flash.h"
#include "ports/virtual/port_virtual.h"
#include "sim/target.h"
#include "softeeprom/softeeprom.h"
#include "softeeprom/softeeprom_layout.h"
#include "ports/softeeprom_port.h"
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

// The region's bytes as the layout reads them on a geometry: logical words (the flash's bytes
// flipped as its erased value asks), and on units of format 3 whole units with their check.
class LayoutReader {
public:
    LayoutReader(const std::vector<uint8_t> &vImage, uint32_t ulBase, const tool::Geometry &sGeometry)
        : m_vImage(vImage), m_ulBase(ulBase), m_sGeometry(sGeometry)
    {
    }

    // One slot, counter or marker: a 32-bit word, or a unit of format 3.
    struct Field {
        uint32_t ulWord;  // logical; word 0 of a unit
        std::vector<uint32_t> vRaw;  // the words as the flash holds them
        bool bErased;     // every logical bit 1
        bool bZero;       // every logical bit 0: a retired marker
        bool bHolds;      // a unit whose check holds; always true on narrower units
    };

    bool wide() const { return SoftEEPROMFormatFor(m_sGeometry.ulProgramSize) == SOFTEEPROM_FORMAT_3; }
    uint32_t slotBytes() const { return SoftEEPROMSlotBytesFor(m_sGeometry.ulProgramSize); }
    uint32_t counterOffset() const { return SoftEEPROMCounterOffsetFor(m_sGeometry.ulProgramSize); }
    uint32_t markerOffset() const { return SoftEEPROMMarkerOffsetFor(m_sGeometry.ulProgramSize); }
    uint32_t headerBytes() const { return SoftEEPROMHeaderBytesFor(m_sGeometry.ulProgramSize); }

    uint32_t raw(uint32_t ulAddr) const
    {
        uint32_t ulWord;
        std::memcpy(&ulWord, &m_vImage[ulAddr - m_ulBase], 4);
        return ulWord;
    }

    Field field(uint32_t ulAddr) const
    {
        const uint32_t ulFlip = SoftEEPROMFlipWord(m_sGeometry.ucErased);
        if (!wide()) {
            uint32_t ulWord = raw(ulAddr) ^ ulFlip;
            return {ulWord, {raw(ulAddr)}, ulWord == SOFTEEPROM_ERASED_WORD, ulWord == 0, true};
        }
        uint32_t pulWords[SOFTEEPROM_MAX_UNIT / 4];
        std::vector<uint32_t> vRaw;
        bool bZero = true;
        for (uint32_t ulIdx = 0; ulIdx < m_sGeometry.ulProgramSize / 4; ulIdx++) {
            vRaw.push_back(raw(ulAddr + 4 * ulIdx));
            pulWords[ulIdx] = vRaw.back() ^ ulFlip;
            bZero = bZero && pulWords[ulIdx] == 0;
        }
        return {pulWords[0], vRaw, SoftEEPROMUnitIsErased(pulWords, m_sGeometry.ulProgramSize), bZero,
                SoftEEPROMUnitHolds(pulWords, m_sGeometry.ulProgramSize)};
    }

    // True if the slot is an entry: a word of a valid ID and check byte, in a unit that holds it.
    bool isEntry(const Field &sField) const { return sField.bHolds && SoftEEPROMEntryIsValid(sField.ulWord); }

    // The format of an entry.
    tSoftEEPROMFormat format(uint32_t ulEntry) const
    {
        return wide() ? SOFTEEPROM_FORMAT_3 : SoftEEPROMEntryFormat(ulEntry);
    }

private:
    const std::vector<uint8_t> &m_vImage;
    uint32_t m_ulBase;
    tool::Geometry m_sGeometry;
};

// A page's state from its header: on units of format 3 a page has a counter only when its unit
// holds one, and is retired when its marker is anything but erased.
PageState StateOf(const LayoutReader &sLayout, const LayoutReader::Field &sCounter,
                  const LayoutReader::Field &sMarker)
{
    if (sLayout.wide()) {
        return !sCounter.bHolds ? PageState::Free : sMarker.bErased ? PageState::Active : PageState::Used;
    }
    switch (SoftEEPROMPageState(sCounter.ulWord, sMarker.ulWord)) {
    case SOFTEEPROM_PAGE_FREE: return PageState::Free;
    case SOFTEEPROM_PAGE_ACTIVE: return PageState::Active;
    default: return PageState::Used;
    }
}

// The page's header, its slots classified, the entries that fail their check, and the count of
// the others by format (vFormats, the geometry's formats in order).
Page ReadPage(const LayoutReader &sLayout, uint32_t ulAddr, const tSoftEEPROMRegion &sRegion,
              std::vector<FailedEntry> &vFailed, std::vector<FormatCount> &vFormats)
{
    Page sPage{};
    sPage.ulAddr = ulAddr;
    const LayoutReader::Field sCounter = sLayout.field(ulAddr + sLayout.counterOffset());
    const LayoutReader::Field sMarker = sLayout.field(ulAddr + sLayout.markerOffset());
    sPage.ulCounter = sCounter.ulWord;
    sPage.ulMarker = sMarker.ulWord;
    sPage.eState = StateOf(sLayout, sCounter, sMarker);
    for (const auto &[ulAt, sField, eKind] : {std::tuple(ulAddr + sLayout.counterOffset(), sCounter, SlotKind::Counter),
                                              std::tuple(ulAddr + sLayout.markerOffset(), sMarker, SlotKind::Marker)}) {
        sPage.vSlots.push_back({ulAt, sField.ulWord, eKind, sField.vRaw, sField.bErased, sField.bZero, sField.bHolds});
    }
    for (uint32_t ulSlot = ulAddr + sLayout.headerBytes(); ulSlot < ulAddr + sRegion.ulPageSize;
         ulSlot += sLayout.slotBytes()) {
        const LayoutReader::Field sField = sLayout.field(ulSlot);
        uint32_t ulWord = sField.ulWord;
        SlotKind eKind = SlotKind::Erased;
        if (!sField.bErased) {
            sPage.ulEntries++;
            uint8_t ucID = SoftEEPROMEntryID(ulWord);
            uint16_t usValue = SoftEEPROMEntryValue(ulWord);
            uint8_t ucExpected = SoftEEPROMEntryHasID(ulWord) ? SoftEEPROMCheckByte(ucID, usValue) : 0;
            if (!sLayout.isEntry(sField)) {
                eKind = SlotKind::FailedCheck;
                sPage.ulFailed++;
                vFailed.push_back(
                    {ulSlot, ulWord, ucID, usValue, SoftEEPROMEntryCheck(ulWord), ucExpected, !sField.bHolds});
            } else {
                eKind = SlotKind::Current;  // until a newer entry of the ID turns up above it
                for (FormatCount &sFormat : vFormats) {
                    sFormat.ulEntries += sFormat.eFormat == sLayout.format(ulWord) ? 1 : 0;
                }
            }
        }
        sPage.vSlots.push_back({ulSlot, ulWord, eKind, sField.vRaw, sField.bErased, sField.bZero, sField.bHolds});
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
                     uint32_t ulActiveBefore, uint32_t ulCounter)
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
    case SOFTEEPROM_FORMAT_2: return "check byte";
    default: return "unit check";
    }
}

std::string CheckRegion(const tSoftEEPROMRegion &sRegion, uint64_t ulImageSize, uint32_t ulBase,
                        const tool::Geometry &sGeometry)
{
    // The store brings a misaligned end down and then tests the rest; it is refused here, with
    // what the store would have made of it.
    const uint32_t ulAlign = SoftEEPROMRegionAlign(sGeometry.ulEraseSize);
    uint32_t ulAlignedEnd = sRegion.ulEnd & ~(ulAlign - 1);
    if (sRegion.ulStart % ulAlign == 0 && ulAlignedEnd != sRegion.ulEnd) {
        return "the region's start and end must be multiples of " + Hex(ulAlign) +
               ": the store would take the end " + Hex(sRegion.ulEnd) + " as " + Hex(ulAlignedEnd);
    }
    switch (SoftEEPROMRegionFault(sRegion, sGeometry.ulEraseSize)) {
    case SOFTEEPROM_REGION_MISALIGNED:
        return "the region's start and end must be multiples of " + Hex(ulAlign);
    case SOFTEEPROM_REGION_EMPTY:
        return "the region's start must lie below its end";
    case SOFTEEPROM_REGION_PAGE_BLOCKS:
        return "the page size must be a non-zero multiple of " + std::to_string(sGeometry.ulEraseSize);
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
// one is a used marker that holds an entry. Header fields inside a page are looked for on each
// erase block's boundary.
std::vector<std::string> Misfits(const tSoftEEPROMRegion &sRegion, const LayoutReader &sLayout,
                                 uint32_t ulEraseSize, bool bEntries, bool &bDecisive)
{
    // An entry the store writes: an ID below 255 and its check byte, which is never 0.
    auto fnIsEntry = [&](const LayoutReader::Field &sField) {
        return sLayout.isEntry(sField) && SoftEEPROMEntryCheck(sField.ulWord) != SOFTEEPROM_CHECK_NONE;
    };
    auto fnEntry = [](uint32_t ulWord) {
        return tool::Hex(ulWord, 8, true) + ": ID " + std::to_string(SoftEEPROMEntryID(ulWord)) + " = " +
               tool::Hex(SoftEEPROMEntryValue(ulWord), 4, true);
    };
    std::vector<std::string> vMisfits;
    bDecisive = false;
    for (uint32_t ulPage = sRegion.ulStart; ulPage < sRegion.ulEnd; ulPage += sRegion.ulPageSize) {
        LayoutReader::Field sCounter = sLayout.field(ulPage + sLayout.counterOffset());
        LayoutReader::Field sMarker = sLayout.field(ulPage + sLayout.markerOffset());
        if (fnIsEntry(sMarker)) {
            bDecisive = true;
            vMisfits.push_back(Hex(ulPage + sLayout.markerOffset()) + ", the used marker of page " +
                               Hex(ulPage) + ", holds an entry (" + fnEntry(sMarker.ulWord) + ")");
        } else if (fnIsEntry(sCounter)) {
            vMisfits.push_back(Hex(ulPage) + ", the status counter of page " + Hex(ulPage) +
                               ", holds an entry (" + fnEntry(sCounter.ulWord) + ")");
        }
        for (uint32_t ulAt = ulPage + ulEraseSize; bEntries && ulAt < ulPage + sRegion.ulPageSize;
             ulAt += ulEraseSize) {
            // A counter is a sequence number, far below 2^24: its ID byte is 0.
            LayoutReader::Field s0 = sLayout.field(ulAt), s1 = sLayout.field(ulAt + sLayout.markerOffset());
            if (s0.bHolds && SoftEEPROMEntryID(s0.ulWord) == 0 && !fnIsEntry(s0) && (s1.bErased || s1.bZero)) {
                vMisfits.push_back(Hex(ulAt) + ", inside page " + Hex(ulPage) +
                                   ", holds what reads as a page header (counter " + std::to_string(s0.ulWord) +
                                   ", marker " + tool::Hex(s1.ulWord, 8, true) + ")");
            }
        }
    }
    return vMisfits;
}

} // namespace

LayoutFit CheckLayout(const std::vector<uint8_t> &vImage, const tSoftEEPROMRegion &sRegion, uint32_t ulBase,
                      const tool::Geometry &sGeometry)
{
    const LayoutReader sLayout(vImage, ulBase, sGeometry);
    // Fields inside pages tell only in a region that holds entries with a check; in one of the
    // earliest format an entry of ID 0 reads as a counter.
    bool bEntries = false;
    for (uint32_t ulAt = sRegion.ulStart; ulAt < sRegion.ulEnd && !bEntries; ulAt += sLayout.slotBytes()) {
        LayoutReader::Field sField = sLayout.field(ulAt);
        bEntries = sLayout.isEntry(sField) && SoftEEPROMEntryCheck(sField.ulWord) != SOFTEEPROM_CHECK_NONE;
    }

    LayoutFit sFit;
    const uint32_t ulErase = sGeometry.ulEraseSize;
    sFit.vMisfits = Misfits(sRegion, sLayout, ulErase, bEntries, sFit.bDecisive);
    if (sFit.vMisfits.empty()) {
        return sFit;
    }
    for (uint32_t ulSize = ulErase; ulSize <= SOFTEEPROM_MAX_PAGE_SIZE; ulSize += ulErase) {
        tSoftEEPROMRegion sOther{sRegion.ulStart, sRegion.ulEnd, ulSize};
        bool bDecisive = false;
        if (ulSize != sRegion.ulPageSize && SoftEEPROMRegionFault(sOther, ulErase) == SOFTEEPROM_REGION_USABLE &&
            Misfits(sOther, sLayout, ulErase, bEntries, bDecisive).empty()) {
            sFit.ulFittingPageSize = ulSize;
            break;
        }
    }
    return sFit;
}

void PowerOn(const tool::Geometry &sGeometry, uint32_t ulFlashSize)
{
    sim::Config sConfig;
    sConfig.ulFlashSize = ulFlashSize;
    sConfig.sGeometry = sGeometry;
    sim::Target::get().powerOn(sConfig);
    // The descriptor is filled from the array as it is now: taken afresh at every power-on.
    SoftEEPROMPortSet(tool::IsPartGeometry(sGeometry) ? nullptr : SoftEEPROMPortVirtual());
}

Report Inspect(const std::vector<uint8_t> &vImage, const tSoftEEPROMRegion &sRegion, uint32_t ulBase,
               const tool::Geometry &sGeometry)
{
    Report sReport;
    sReport.sRegion = sRegion;
    sReport.sGeometry = sGeometry;
    const LayoutReader sLayout(vImage, ulBase, sGeometry);

    if (sLayout.wide()) {
        sReport.vFormats.push_back({SOFTEEPROM_FORMAT_3, 0});
    } else {
        sReport.vFormats.push_back({SOFTEEPROM_FORMAT_1, 0});
        sReport.vFormats.push_back({SOFTEEPROM_FORMAT_2, 0});
    }
    uint32_t ulActiveBefore = 0;
    for (uint32_t ulPage = sRegion.ulStart; ulPage < sRegion.ulEnd; ulPage += sRegion.ulPageSize) {
        sReport.vPages.push_back(ReadPage(sLayout, ulPage, sRegion, sReport.vFailed, sReport.vFormats));
        ulActiveBefore += sReport.vPages.back().eState == PageState::Active ? 1 : 0;
    }

    // The next opening, on a copy in the virtual target: its flash operations, the case the store
    // took and where it then stands. A full active page has no slot left: the next write swaps
    // into the page after.
    uint64_t ulBytes = std::max<uint64_t>(ulBase + vImage.size(), sRegion.ulEnd);
    PowerOn(sGeometry, static_cast<uint32_t>(tool::FlashSizeFor(ulBytes, sGeometry)));
    sim::Target &sTarget = sim::Target::get();
    sTarget.flash().load(vImage, ulBase);
    Opening &sOpening = sReport.sOpening;
    sTarget.flash().clearOpLog();
    sOpening.lResult = SoftEEPROMInit(sRegion.ulStart, sRegion.ulEnd, sRegion.ulPageSize);
    for (const sim::FlashOp &sOp : sTarget.flash().opLog()) {
        sOpening.vSteps.push_back({sOp.eKind == sim::FlashOp::Erase, sOp.ulAddr, sOp.ulValue, sOp.ulBytes});
    }
    tSoftEEPROMOpening eCase = SoftEEPROMOpeningGet();
    tSoftEEPROMStatus sStatus{};
    SoftEEPROMStatusGet(&sStatus);
    uint32_t ulActive = sStatus.ulActivePage, ulNext = sStatus.ulNextEntry, ulCounter = 0;

    if (sOpening.lResult == 0) {
        for (uint32_t ulID = 0; ulID < SOFTEEPROM_NUM_IDS; ulID++) {
            uint16_t usValue = 0;
            tBoolean bFound = 0;
            if (SoftEEPROMRead(static_cast<uint8_t>(ulID), &usValue, &bFound) == 0 && bFound) {
                sReport.vValues.push_back({static_cast<uint8_t>(ulID), usValue});
            }
        }
        ulCounter = sStatus.ulCounter;
        sOpening.oActivePage = ulActive;
        sOpening.bNextWriteSwaps = ulNext >= ulActive + sRegion.ulPageSize;
        sOpening.ulNextWriteAt = sOpening.bNextWriteSwaps ? PageAfter(sRegion, ulActive) : ulNext;
    }
    DescribeOpening(sOpening, eCase, sReport, ulActiveBefore, ulCounter);
    return sReport;
}

} // namespace inspector
