// inspect.cpp: runs the store's own opening, reads and one probe write on a copy of the image in
// the virtual target's flash, and annotates the region's words by the layout of softeeprom.h.
#include "tools/flash/inspect.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>

#include "sim/target.h"
#include "softeeprom/softeeprom.h"

namespace flashtool {

namespace {

// Turns a raw flash image and a region into a report on each page, each stored value and what the
// next opening would do. CheckRegion tests the conditions that the loops and divisions of Inspect
// rely on, so it belongs before it. Inspect first classifies the words through ReadPage, then lets
// the store open, read and write on the simulated flash, and DescribeOpening words the outcome.
// All of them share the single vt::Target, whose contents change from step to step, so the order
// of the steps decides what each one sees.
constexpr uint32_t kErased = 0xFFFFFFFF;
constexpr uint32_t kBoundary = 0x1000;  // alignment of the region's start and end
// Page sizes are whole multiples of this.
constexpr uint32_t kEraseBlock = 0x400;
constexpr uint32_t kMaxPageSize = 0x40000;
constexpr uint32_t kMaxPages = 255;
constexpr uint32_t kFlashUnit = 2048;  // the flash size is a whole number of these

// iDigits is a minimum width, filled with zeros; 0 adds none. The buffer takes "0x" and up to 13
// digits.
std::string Hex(uint32_t ulValue, int iDigits = 0)
{
    char pcBuf[16];
    snprintf(pcBuf, sizeof(pcBuf), "0x%0*X", iDigits, ulValue);
    return pcBuf;
}

uint32_t PageOf(const Region &sRegion, uint32_t ulAddr)
{
    // Rounds down from the region's start, not from address 0, because a page can be larger than
    // the start's alignment. With start 0x3000 and pages of 0x2000, address 0x5804 gives 0x5000;
    // rounding from 0 would give 0x4000.
    return sRegion.ulStart + (ulAddr - sRegion.ulStart) / sRegion.ulPageSize * sRegion.ulPageSize;
}

// The pages form a ring: with a region of 0x1000 to 0x3000 and pages of 0x800, the page before
// 0x1000 is 0x2800.
uint32_t PageBefore(const Region &sRegion, uint32_t ulPage)
{
    return ulPage == sRegion.ulStart ? sRegion.ulEnd - sRegion.ulPageSize : ulPage - sRegion.ulPageSize;
}

// The page's header, its slots classified, and the entries that fail their check.
Page ReadPage(uint32_t ulAddr, const Region &sRegion, std::vector<FailedEntry> &vFailed)
{
    vt::FlashArray &sFlash = vt::Target::get().flash();
    Page sPage{};
    sPage.ulAddr = ulAddr;
    sPage.ulCounter = sFlash.peek(ulAddr);
    sPage.ulMarker = sFlash.peek(ulAddr + 4);
    // The counter decides first: while it is erased the page is free, whatever the marker holds.
    sPage.eState = sPage.ulCounter == kErased ? PageState::Free
                   : sPage.ulMarker == kErased ? PageState::Active
                                               : PageState::Used;
    sPage.vSlots.push_back({ulAddr, sPage.ulCounter, SlotKind::Counter});
    sPage.vSlots.push_back({ulAddr + 4, sPage.ulMarker, SlotKind::Marker});
    // Entries start after the two header words, so a 1 KB page has (1024 - 8) / 4 = 254 slots.
    for (uint32_t ulSlot = ulAddr + 8; ulSlot < ulAddr + sRegion.ulPageSize; ulSlot += 4) {
        uint32_t ulWord = sFlash.peek(ulSlot);
        SlotKind eKind = SlotKind::Erased;
        if (ulWord != kErased) {
            // Counts every written slot, including those that fail below.
            sPage.ulEntries++;
            // The ID is in the top byte, the check byte in the next, the value in the low 16 bits.
            uint8_t ucID = static_cast<uint8_t>(ulWord >> 24);
            uint8_t ucCheck = static_cast<uint8_t>(ulWord >> 16);
            uint16_t usValue = static_cast<uint16_t>(ulWord);
            uint8_t ucExpected = ucID == 0xFF ? 0 : SoftEEPROMCheckByte(ucID, usValue);
            // A check byte of 0 is accepted without comparison, so 0x05001234 reads as ID 5 with
            // value 0x1234. An ID of 0xFF fails whatever the rest holds.
            if (ucID == 0xFF || (ucCheck != 0 && ucCheck != ucExpected)) {
                eKind = SlotKind::FailedCheck;
                sPage.ulFailed++;
                vFailed.push_back({ulSlot, ulWord, ucID, usValue, ucCheck, ucExpected});
            } else {
                eKind = SlotKind::Current;  // until a newer entry of the ID turns up above it
            }
        }
        sPage.vSlots.push_back({ulSlot, ulWord, eKind});
    }
    // The last slot alone decides, and a failed entry there fills the page as well.
    sPage.bFull = sPage.vSlots.back().eKind != SlotKind::Erased;

    // From the top down, the first entry of each ID is its newest in this page.
    std::set<uint8_t> sSeen;
    for (auto it = sPage.vSlots.rbegin(); it != sPage.vSlots.rend(); ++it) {
        // insert reports false for an ID already met higher up. Failed entries never reach the
        // set, so they don't hide an older good one: with ID 3 at +8 and +12 and a failed ID 3 at
        // +16, +12 stays current and +8 is superseded.
        if (it->eKind == SlotKind::Current && !sSeen.insert(static_cast<uint8_t>(it->ulWord >> 24)).second) {
            it->eKind = SlotKind::Superseded;
        }
    }
    return sPage;
}

// Names the opening by what the region held before it and what it did.
void DescribeOpening(Opening &sOpening, const Report &sReport, uint32_t ulActiveBefore,
                     uint32_t ulUsedBefore)
{
    const Region &sRegion = sReport.sRegion;
    if (sOpening.lResult == ERR_ACTIVE_PG_CNT) {
        sOpening.sCase = "refuse";
        sOpening.sDescription = "refuses to open: " + std::to_string(ulActiveBefore) +
                                " pages are active (ERR_ACTIVE_PG_CNT); the flash is left as it is "
                                "and the store stays closed";
        return;
    }
    if (sOpening.lResult == ERR_TWO_ACTIVE_NO_FULL) {
        sOpening.sCase = "refuse";
        sOpening.sDescription = "refuses to open: two pages are active and neither is full "
                                "(ERR_TWO_ACTIVE_NO_FULL); the flash is left as it is and the store "
                                "stays closed";
        return;
    }
    if (sOpening.lResult != 0) {
        sOpening.sCase = "fail";
        sOpening.sDescription = "fails with error " + std::to_string(sOpening.lResult);
        return;
    }

    std::string sNext;
    // Empty when the probe write logged no flash operation; the description then says nothing of
    // the next write.
    if (sOpening.oActivePage) {
        sNext = sOpening.bNextWriteSwaps
                    ? "; it is full: the next write swaps it into " + Hex(sOpening.ulNextWriteAt)
                    : "; the next write goes to " + Hex(sOpening.ulNextWriteAt);
    }
    uint32_t ulActive = sOpening.oActivePage.value_or(0);
    uint32_t ulCounter = vt::Target::get().flash().peek(ulActive);

    // An opening that logged no operation took a page as it was; the count from before it tells a
    // resumed swap from a plain accept.
    if (sOpening.vSteps.empty()) {
        if (ulActiveBefore == 2) {
            sOpening.sCase = "resume-swap";
            sOpening.sDescription = "finds two active pages, left by a swap cut short: takes the full "
                                    "page " + Hex(ulActive) + " (counter " + std::to_string(ulCounter) +
                                    ") without a flash operation" + sNext;
        } else {
            sOpening.sCase = "accept";
            sOpening.sDescription = "accepts the active page " + Hex(ulActive) + " (counter " +
                                    std::to_string(ulCounter) + ") as it stands" + sNext;
        }
        return;
    }

    // Relies on the order of the steps: the first one lies in the page being started, the last one
    // carries its new counter.
    uint32_t ulStarted = PageOf(sRegion, sOpening.vSteps.front().ulAddr);
    std::string sStart = "erases " + Hex(ulStarted) + " and gives it counter " +
                         std::to_string(sOpening.vSteps.back().ulValue);
    // Both counts must date from before the opening, since by now the page it started has a
    // counter of its own.
    if (ulActiveBefore == 0 && ulUsedBefore == 0) {
        sOpening.sCase = "format";
        sOpening.sDescription = "finds no page with a counter (a blank region, or a formatting cut "
                                "short): " + sStart + "; the store opens empty";
    } else if (ulActiveBefore == 0) {
        sOpening.sCase = "complete-clear";
        sOpening.sDescription = "finds retired pages but no active one (a clear cut short): " + sStart +
                                ", one more than the page retired last; the store opens empty";
    } else {
        uint32_t ulBefore = PageBefore(sRegion, ulStarted);
        sOpening.sCase = "rebuild";
        sOpening.sDescription = "finds that the active page " + Hex(ulStarted) +
                                " does not follow the page retired before it, " + Hex(ulBefore) +
                                " (an erase cut short in a clear): " + sStart +
                                "; what it held is dropped";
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

// Returns "" for a usable region, otherwise the first fault found. The order matters: start below
// end keeps the later subtraction from wrapping, and the test for a zero page size comes before
// any division by it.
std::string CheckRegion(const Region &sRegion, uint64_t ulImageSize)
{
    if (sRegion.ulStart % kBoundary != 0 || sRegion.ulEnd % kBoundary != 0) {
        return "the region's start and end must be multiples of 0x1000";
    }
    if (sRegion.ulStart >= sRegion.ulEnd) {
        return "the region's start must lie below its end";
    }
    if (sRegion.ulPageSize == 0 || sRegion.ulPageSize % kEraseBlock != 0) {
        return "the page size must be a non-zero multiple of 1024";
    }
    if (sRegion.ulPageSize > kMaxPageSize) {
        return "the page size must be at most 256 KB";
    }
    uint32_t ulLength = sRegion.ulEnd - sRegion.ulStart;
    if (ulLength % sRegion.ulPageSize != 0) {
        return "the region must be a whole number of pages";
    }
    if (ulLength / sRegion.ulPageSize < 2 || ulLength / sRegion.ulPageSize > kMaxPages) {
        return "the region must hold 2 to 255 pages, not " + std::to_string(ulLength / sRegion.ulPageSize);
    }
    // The image is taken to begin at address 0, so its size is compared with the region's end, not
    // its length.
    if (ulImageSize < sRegion.ulEnd) {
        return "the image holds " + std::to_string(ulImageSize) + " bytes, too few for a region ending at " +
               Hex(sRegion.ulEnd);
    }
    // 0x10000 units of 2048 bytes are 128 MB; a single byte more rounds up to another unit and is
    // refused.
    if ((ulImageSize + kFlashUnit - 1) / kFlashUnit > 0x10000) {
        return "the image is larger than any flash the virtual target models (128 MB)";
    }
    return "";
}

Report Inspect(const std::vector<uint8_t> &vImage, const Region &sRegion)
{
    Report sReport;
    sReport.sRegion = sRegion;

    vt::Config sConfig;
    uint64_t ulBytes = std::max<uint64_t>(vImage.size(), sRegion.ulEnd);
    // Rounds up to whole units: 5000 bytes become 3 units, 6144 bytes.
    sConfig.ulFlashSize = static_cast<uint32_t>((ulBytes + kFlashUnit - 1) / kFlashUnit * kFlashUnit);
    vt::Target &sTarget = vt::Target::get();
    sTarget.powerOn(sConfig);
    sTarget.flash().load(vImage);

    uint32_t ulActiveBefore = 0, ulUsedBefore = 0;
    for (uint32_t ulPage = sRegion.ulStart; ulPage < sRegion.ulEnd; ulPage += sRegion.ulPageSize) {
        // Must come before SoftEEPROMInit, which may erase or program pages; the report shows the
        // words as the image has them.
        sReport.vPages.push_back(ReadPage(ulPage, sRegion, sReport.vFailed));
        ulActiveBefore += sReport.vPages.back().eState == PageState::Active ? 1 : 0;
        ulUsedBefore += sReport.vPages.back().eState == PageState::Used ? 1 : 0;
    }

    // The next opening, on the copy.
    Opening &sOpening = sReport.sOpening;
    // Empties the log so that vSteps holds the opening's operations alone.
    sTarget.flash().clearOpLog();
    sOpening.lResult = SoftEEPROMInit(sRegion.ulStart, sRegion.ulEnd, sRegion.ulPageSize);
    for (const vt::FlashOp &sOp : sTarget.flash().opLog()) {
        sOpening.vSteps.push_back({sOp.eKind == vt::FlashOp::Erase, sOp.ulAddr, sOp.ulValue});
    }

    if (sOpening.lResult == 0) {
        // Runs before the probe write, which would otherwise show up as a value of ID 0. IDs not
        // found are left out.
        for (uint32_t ulID = 0; ulID < 255; ulID++) {
            uint16_t usValue = 0;
            tBoolean bFound = 0;
            if (SoftEEPROMRead(static_cast<uint8_t>(ulID), &usValue, &bFound) == 0 && bFound) {
                sReport.vValues.push_back({static_cast<uint8_t>(ulID), usValue});
            }
        }
        // Where the store stands: the first flash operation of a write shows it. A write into a
        // full page starts by erasing the page after it; otherwise it programs the next slot.
        sTarget.flash().clearOpLog();
        // The ID and value don't matter, as only the first logged operation is used and the image
        // is loaded again afterwards.
        SoftEEPROMWrite(0, 0);
        if (!sTarget.flash().opLog().empty()) {
            const vt::FlashOp &sFirst = sTarget.flash().opLog().front();
            uint32_t ulPage = PageOf(sRegion, sFirst.ulAddr);
            sOpening.bNextWriteSwaps = sFirst.eKind == vt::FlashOp::Erase;
            sOpening.ulNextWriteAt = sOpening.bNextWriteSwaps ? ulPage : sFirst.ulAddr;
            // With a region of 0x1000 to 0x2000 and pages of 0x800, a first erase at 0x1000 means
            // the full active page is 0x1800; a first program at 0x1010 means the active page is
            // 0x1000.
            sOpening.oActivePage = sOpening.bNextWriteSwaps ? PageBefore(sRegion, ulPage) : ulPage;
        }
        // The probe changed the copy; put the state after the opening back for the description.
        sTarget.flash().load(vImage);
        sTarget.flash().clearOpLog();
        // Repeats the opening on the same image, so that DescribeOpening peeks at the flash as the
        // opening leaves it; lResult and vSteps keep what the first run gave.
        SoftEEPROMInit(sRegion.ulStart, sRegion.ulEnd, sRegion.ulPageSize);
    }
    DescribeOpening(sOpening, sReport, ulActiveBefore, ulUsedBefore);
    return sReport;
}

} // namespace flashtool
