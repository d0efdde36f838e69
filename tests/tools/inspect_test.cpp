// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// What tolvane-flash reports for images the store itself leaves, whole and cut short at every
// flash operation, and for hand-made pages that show each kind of slot.
#include <gtest/gtest.h>
#include <stdint.h>

#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sim/target.h"
#include "softeeprom/softeeprom.h"
#include "tests/softeeprom/store_fixture.h"
#include "tools/common/geometry.h"
#include "tools/inspector/inspect.h"

namespace {

using inspector::Inspect;
using inspector::PageState;
using Region = tSoftEEPROMRegion;
using inspector::Report;
using inspector::SlotKind;

using storetest::kErased;

sim::FlashArray &Flash() { return sim::Target::get().flash(); }

using storetest::Entry;

// The flash image a fresh part is left with after fnAction, which may end in a power cut.
std::vector<uint8_t> ImageAfter(const std::function<void()> &fnAction)
{
    sim::Target::get().powerOn();
    try {
        fnAction();
    } catch (const sim::PowerCut &) {
    }
    Flash().disarm();
    return Flash().image();
}

// A region of pages with the given headers (ERASED_WORD for none) and entries from offset 8; a
// page marked full has the rest of its slots filled with entries of ID 200.
using HandPage = storetest::Page;

std::vector<uint8_t> HandMade(const Region &sRegion, const std::vector<HandPage> &vPages)
{
    return ImageAfter([&] {
        uint32_t ulPage = sRegion.ulStart;
        for (const HandPage &sPage : vPages) {
            storetest::PokePage(ulPage, sRegion.ulPageSize, sPage);
            ulPage += sRegion.ulPageSize;
        }
    });
}

std::map<uint8_t, uint16_t> Values(const Report &sReport)
{
    std::map<uint8_t, uint16_t> mValues;
    for (const inspector::Value &sValue : sReport.vValues) {
        mValues[sValue.ucID] = sValue.usValue;
    }
    return mValues;
}

void OpenAndWrite(uint32_t ulWrites)
{
    ASSERT_EQ(SoftEEPROMInit(0x4000, 0x5000, 2048), 0);
    for (uint32_t ulIdx = 0; ulIdx < ulWrites; ulIdx++) {
        ASSERT_EQ(SoftEEPROMWrite(static_cast<uint8_t>(ulIdx % 12), static_cast<uint16_t>(ulIdx)), 0);
    }
}

TEST(FlashInspect, NamesEachKindOfOpening)
{
    const Region sApp = inspector::kAppRegion;
    Region sQuarters = inspector::kAppRegion;
    sQuarters.ulPageSize = 1024;
    struct Case {
        const char *pcWhat;
        Region sRegion;
        std::vector<uint8_t> vImage;
        int32_t lResult;
        const char *pcCase;
        const char *pcDescription;
        std::vector<inspector::FlashStep> vSteps;
        std::optional<uint32_t> oActivePage;
        std::map<uint8_t, uint16_t> mValues;
    };
    const std::vector<Case> vCases = {
        {"a blank region", sApp, ImageAfter([] {}), 0, "format",
         "erases 0x4000 and gives it counter 0; the store opens empty",
         {{true, 0x4000, 0}, {true, 0x4400, 0}, {false, 0x4000, 0}}, 0x4000, {}},
        {"a consistent region", sApp, ImageAfter([] { OpenAndWrite(30); }), 0, "accept",
         "accepts the active page 0x4000 (counter 0) as it stands; the next write goes to 0x4080", {}, 0x4000,
         {{0, 24}, {1, 25}, {2, 26}, {3, 27}, {4, 28}, {5, 29}, {6, 18}, {7, 19}, {8, 20}, {9, 21}, {10, 22}, {11, 23}}},
        {"a clear cut short after it retired its page", sApp,
         ImageAfter([] {
             OpenAndWrite(5);
             Flash().cutAfter(1);
             SoftEEPROMClear();
         }),
         0, "complete-clear",
         "erases 0x4800 and gives it counter 1, one more than the page retired last; the store opens empty",
         {{true, 0x4800, 0}, {true, 0x4C00, 0}, {false, 0x4800, 1}}, 0x4800, {}},
        {"an active page that does not follow the page retired before it", sApp,
         HandMade(sApp, {{7, 0, {Entry(1, 1)}}, {5, kErased, {Entry(2, 2)}}}), 0, "rebuild",
         "the active page 0x4800 does not follow 0x4000, the page retired before it: erases 0x4800 and gives it "
         "counter 8; what it held is dropped",
         {{true, 0x4800, 0}, {true, 0x4C00, 0}, {false, 0x4800, 8}}, 0x4800, {}},
        {"a swap cut short after the new page got its counter", sApp,
         HandMade(sApp, {{3, kErased, {Entry(1, 10)}, true}, {4, kErased, {Entry(200, 1), Entry(1, 10)}}}), 0,
         "resume-swap",
         "takes the full page 0x4000 (counter 3) without a flash operation; it is full: the next write swaps it "
         "into 0x4800",
         {}, 0x4000, {{1, 10}, {200, 0x47FC}}},
        {"three active pages", sQuarters, HandMade(sQuarters, {{1, kErased, {}}, {2, kErased, {}}, {3, kErased, {}}}),
         ERR_ACTIVE_PG_CNT, "refuse", "refuses to open: 3 pages are active (ERR_ACTIVE_PG_CNT); the flash is left as it is",
         {}, std::nullopt, {}},
        {"two active pages, neither full", sApp, HandMade(sApp, {{1, kErased, {}}, {2, kErased, {}}}),
         ERR_TWO_ACTIVE_NO_FULL, "refuse",
         "refuses to open: two pages are active and neither is full (ERR_TWO_ACTIVE_NO_FULL); the flash is left as it is",
         {}, std::nullopt, {}},
    };
    for (const Case &c : vCases) {
        SCOPED_TRACE(c.pcWhat);
        Report sReport = Inspect(c.vImage, c.sRegion);
        const inspector::Opening &sOpening = sReport.sOpening;
        EXPECT_EQ(sOpening.lResult, c.lResult);
        EXPECT_EQ(sOpening.sCase, c.pcCase);
        EXPECT_FALSE(sOpening.sDescription.empty());
        EXPECT_EQ(sOpening.sDescription, c.pcDescription);
        ASSERT_EQ(sOpening.vSteps.size(), c.vSteps.size());
        for (size_t i = 0; i < c.vSteps.size(); i++) {
            EXPECT_EQ(sOpening.vSteps[i].bErase, c.vSteps[i].bErase) << i;
            EXPECT_EQ(sOpening.vSteps[i].ulAddr, c.vSteps[i].ulAddr) << i;
            if (!c.vSteps[i].bErase) {
                EXPECT_EQ(sOpening.vSteps[i].ulValue, c.vSteps[i].ulValue) << i;
            }
        }
        EXPECT_EQ(sOpening.oActivePage, c.oActivePage);
        EXPECT_EQ(Values(sReport), c.mValues);
    }
}

// One active page with every kind of slot: an entry and the newer one of its ID, an entry of
// format 1 (check byte 0), a torn one whose check byte is not its count, and one torn so far
// that its ID reads 255.
TEST(FlashInspect, AnnotatesEachSlotAndListsTheEntriesThatFailTheirCheck)
{
    const Region sApp = inspector::kAppRegion;
    const uint32_t ulTorn = Entry(7, 4) ^ 0x00010000;
    std::vector<uint8_t> vImage = HandMade(
        sApp, {{0, kErased, {Entry(5, 1), Entry(5, 2), 0x06000003, Entry(7, 3), ulTorn, 0xFF551234}}});
    Report sReport = Inspect(vImage, sApp);

    ASSERT_EQ(sReport.vPages.size(), 2u);
    const inspector::Page &sPage = sReport.vPages[0];
    EXPECT_EQ(sPage.eState, PageState::Active);
    EXPECT_EQ(sReport.vPages[1].eState, PageState::Free);
    EXPECT_EQ(sPage.ulEntries, 6u);
    EXPECT_EQ(sPage.ulFailed, 2u);
    EXPECT_FALSE(sPage.bFull);
    const std::vector<SlotKind> vKinds = {SlotKind::Counter,  SlotKind::Marker,      SlotKind::Superseded,
                                          SlotKind::Current,  SlotKind::Current,     SlotKind::Current,
                                          SlotKind::FailedCheck, SlotKind::FailedCheck, SlotKind::Erased};
    for (size_t i = 0; i < vKinds.size(); i++) {
        EXPECT_EQ(sPage.vSlots[i].eKind, vKinds[i]) << "slot " << i;
    }
    EXPECT_EQ(sPage.vSlots.size(), 512u);
    EXPECT_EQ(sPage.vSlots.back().eKind, SlotKind::Erased);

    ASSERT_EQ(sReport.vFailed.size(), 2u);
    EXPECT_EQ(sReport.vFailed[0].ulAddr, 0x4018u);
    EXPECT_EQ(sReport.vFailed[0].ucID, 7);
    EXPECT_EQ(sReport.vFailed[0].ucExpected, SoftEEPROMCheckByte(7, 4));
    EXPECT_EQ(sReport.vFailed[1].ucID, 0xFF);

    // The entries of each format, the superseded one included: one without a check byte, three with.
    ASSERT_EQ(sReport.vFormats.size(), 2u);
    EXPECT_EQ(sReport.vFormats[0].eFormat, SOFTEEPROM_FORMAT_1);
    EXPECT_EQ(sReport.vFormats[0].ulEntries, 1u);
    EXPECT_EQ(sReport.vFormats[1].eFormat, SOFTEEPROM_FORMAT_2);
    EXPECT_EQ(sReport.vFormats[1].ulEntries, 3u);
    const std::string sText = inspector::FormatText(sReport), sJson = inspector::FormatJson(sReport);
    EXPECT_NE(sText.find("\nEntries of each format: format 1 (no check byte) 1, format 2 (check byte) 3\n"),
              std::string::npos) << sText;
    EXPECT_NE(sJson.find("\n  \"formats\": [{\"format\": 1, \"entries\": 1}, {\"format\": 2, \"entries\": 3}],\n"),
              std::string::npos) << sJson;

    // The store passes over the torn entry to the older one of its ID.
    EXPECT_EQ(Values(sReport), (std::map<uint8_t, uint16_t>{{5, 2}, {6, 3}, {7, 3}}));
    EXPECT_EQ(sReport.sOpening.sCase, "accept");
    EXPECT_EQ(sReport.sOpening.ulNextWriteAt, 0x4020u);

    std::string sDump = inspector::FormatDump(sReport);
    EXPECT_NE(sDump.find("0x004018  " + std::string("07")), std::string::npos) << sDump;
    EXPECT_NE(sDump.find("no entry: ID 7 = 0x0004"), std::string::npos) << sDump;
    EXPECT_NE(sDump.find("erased, through 0x47FC (504 words)"), std::string::npos) << sDump;
}

// A full page 0x4000, then a write that swaps into 0x4800 and a clear back into 0x4000, cut at
// every flash operation. A clean cut leaves a state whose name follows from the step it stopped
// before; a torn one, in each way the flash can tear, still leaves one that the report explains.
TEST(FlashInspect, ExplainsEveryCutOfASwapAndAClear)
{
    const Region sApp = inspector::kAppRegion;
    auto fnSetUp = [] { OpenAndWrite(510); };
    auto fnAction = [] {
        SoftEEPROMWrite(1, 0xBEEF);
        SoftEEPROMClear();
    };

    // The uncut action's flash operations, to know which step each cut stops before.
    ImageAfter([&] {
        fnSetUp();
        Flash().clearOpLog();
        fnAction();
    });
    const std::vector<sim::FlashOp> vOps = Flash().opLog();
    ASSERT_GT(vOps.size(), 20u);

    bool bCounted = false, bRetired = false, bWritten = false, bCleared = false;
    for (size_t uCut = 0; uCut <= vOps.size(); uCut++) {
        SCOPED_TRACE("cut before operation " + std::to_string(uCut + 1));
        std::vector<uint8_t> vImage = ImageAfter([&] {
            fnSetUp();
            if (uCut < vOps.size()) {
                Flash().cutAfter(uCut);
            }
            fnAction();
        });
        Report sReport = Inspect(vImage, sApp);
        const inspector::Opening &sOpening = sReport.sOpening;
        EXPECT_EQ(inspector::CheckLayout(vImage, sApp).vMisfits, std::vector<std::string>{});

        // Where the uncut sequence stood: the new page's counter, the full page's marker, the
        // written entry, the clear's marker.
        if (uCut > 0) {
            const sim::FlashOp &sDone = vOps[uCut - 1];
            bool bProgram = sDone.eKind == sim::FlashOp::Program;
            bCounted = bCounted || (bProgram && sDone.ulAddr == 0x4800);
            bRetired = bRetired || (bProgram && sDone.ulAddr == 0x4004);
            bWritten = bWritten || (bRetired && bProgram && (sDone.ulValue >> 24) == 1);
            bCleared = bCleared || (bWritten && bProgram && sDone.ulAddr == 0x4804);
        }
        const char *pcExpected = bCleared && uCut < vOps.size() ? "complete-clear"
                                 : bCounted && !bRetired       ? "resume-swap"
                                                               : "accept";
        EXPECT_EQ(sOpening.lResult, 0);
        EXPECT_EQ(sOpening.sCase, pcExpected);
        ASSERT_TRUE(sOpening.oActivePage.has_value());
        EXPECT_EQ(sOpening.bNextWriteSwaps, !bRetired);
        std::map<uint8_t, uint16_t> mValues = Values(sReport);
        if (bCleared || uCut == vOps.size()) {
            EXPECT_TRUE(mValues.empty());
        } else {
            EXPECT_EQ(mValues.size(), 12u);
        }

        for (sim::TornMode eMode : {sim::TornMode::RandomBits, sim::TornMode::NearlyDone,
                                   sim::TornMode::FirstHalf, sim::TornMode::SecondHalf}) {
            if (uCut == vOps.size()) {
                break;
            }
            std::vector<uint8_t> vTorn = ImageAfter([&] {
                fnSetUp();
                Flash().cutAfter(uCut, eMode, 1000 + uCut);
                fnAction();
            });
            Report sTorn = Inspect(vTorn, sApp);
            EXPECT_FALSE(inspector::CheckLayout(vTorn, sApp).mismatch()) << static_cast<int>(eMode);
            EXPECT_EQ(sTorn.sOpening.lResult, 0) << static_cast<int>(eMode);
            EXPECT_TRUE(sTorn.sOpening.oActivePage.has_value()) << static_cast<int>(eMode);
            static const std::set<std::string> sExplained = {"accept", "resume-swap", "complete-clear",
                                                             "rebuild", "format"};
            EXPECT_TRUE(sExplained.count(sTorn.sOpening.sCase)) << sTorn.sOpening.sCase;
        }
    }
}

// A file of the region alone, as read from a part, gives the report of the whole flash it came
// from when its base is given.
TEST(FlashInspect, ReadsADumpOfTheRegionAloneAtItsBase)
{
    const Region sApp = inspector::kAppRegion;
    std::vector<uint8_t> vWhole = ImageAfter([] { OpenAndWrite(600); });
    std::vector<uint8_t> vRegion(vWhole.begin() + sApp.ulStart, vWhole.begin() + sApp.ulEnd);
    EXPECT_EQ(inspector::CheckRegion(sApp, vRegion.size(), sApp.ulStart), "");
    Report sFromDump = Inspect(vRegion, sApp, sApp.ulStart);
    EXPECT_EQ(inspector::FormatText(sFromDump), inspector::FormatText(Inspect(vWhole, sApp)));
    EXPECT_EQ(inspector::FormatDump(sFromDump), inspector::FormatDump(Inspect(vWhole, sApp)));
    EXPECT_EQ(Values(sFromDump).size(), 12u);
}

// Pages whose headers are not where the region and page size given put them are told, with the
// page size that fits, and only where the image shows it.
TEST(FlashInspect, TellsPagesThatDoNotFitTheHeaders)
{
    const Region sApp = inspector::kAppRegion, sQuarters{0x4000, 0x5000, 1024}, sHalves{0x4000, 0x6000, 4096};
    const std::vector<uint8_t> vTwoKB = ImageAfter([] { OpenAndWrite(600); });
    const std::vector<uint8_t> vOneKB = ImageAfter([] {
        ASSERT_EQ(SoftEEPROMInit(0x4000, 0x5000, 1024), 0);
        for (uint32_t ulWrite = 0; ulWrite < 700; ulWrite++) {
            ASSERT_EQ(SoftEEPROMWrite(static_cast<uint8_t>(ulWrite % 12), static_cast<uint16_t>(ulWrite)), 0);
        }
    });
    // A 2 KB store whose entries all lie in the first KB: nothing shows that pages are larger.
    const std::vector<uint8_t> vFewEntries = ImageAfter([] { OpenAndWrite(100); });
    // Entries of the earlier format have no check byte to tell them from headers.
    const std::vector<uint8_t> vEarlier =
        HandMade(sApp, {{0, 0, std::vector<uint32_t>(510, 0x09001234)}, {1, kErased, {0x09005678}}});
    struct Case {
        const char *pcWhat;
        const std::vector<uint8_t> &vImage;
        Region sRegion;
        bool bMismatch;
        uint32_t ulFits;
        const char *pcMisfit;  // a piece of the first misfit
    };
    const Case psCases[] = {
        {"a 2 KB store at 2 KB", vTwoKB, sApp, false, 0, ""},
        {"a 1 KB store at 1 KB", vOneKB, sQuarters, false, 0, ""},
        {"a 2 KB store at 1 KB", vTwoKB, sQuarters, true, 2048, "0x4404, the used marker of page 0x4400, holds an entry"},
        {"a 1 KB store at 2 KB", vOneKB, sApp, true, 1024, "0x4400, inside page 0x4000, holds what reads as a page header"},
        {"a 2 KB store in a region of 4 KB pages", vTwoKB, sHalves, true, 2048, "inside page 0x4000"},
        {"a 2 KB store with few entries at 1 KB", vFewEntries, sQuarters, false, 0, ""},
        {"entries of the earlier format at 1 KB", vEarlier, sQuarters, false, 0, ""},
    };
    for (const Case &c : psCases) {
        SCOPED_TRACE(c.pcWhat);
        inspector::LayoutFit sFit = inspector::CheckLayout(c.vImage, c.sRegion);
        EXPECT_EQ(sFit.mismatch(), c.bMismatch);
        if (c.bMismatch) {
            EXPECT_EQ(sFit.ulFittingPageSize, c.ulFits);
            ASSERT_FALSE(sFit.vMisfits.empty());
            EXPECT_NE(sFit.vMisfits[0].find(c.pcMisfit), std::string::npos) << sFit.vMisfits[0];
        }
    }
}

TEST(FlashInspect, RefusesRegionsOutsideTheLayoutLimits)
{
    struct Case {
        const char *pcWhat;
        Region sRegion;
        uint64_t ulImageSize;
        const char *pcMessage;  // a piece of the reason; empty when the region is usable
    };
    const Case psCases[] = {
        {"the application's region", {0x4000, 0x5000, 2048}, 262144, ""},
        {"an image that ends where the region does", {0x4000, 0x5000, 2048}, 0x5000, ""},
        {"an image too small", {0x4000, 0x5000, 2048}, 0x4FFF, "too few"},
        {"a misaligned start", {0x4400, 0x5000, 1024}, 262144, "multiples of 0x1000"},
        {"a misaligned end", {0x4000, 0x5400, 1024}, 262144, "multiples of 0x1000"},
        {"a misaligned end, as the store would take it", {0x4000, 0x5400, 1024}, 262144,
         "would take the end 0x5400 as 0x5000"},
        {"start not below end", {0x5000, 0x5000, 2048}, 262144, "below its end"},
        {"page size 0", {0x4000, 0x5000, 0}, 262144, "multiple of 1024"},
        {"pages not whole erase blocks", {0x4000, 0x5000, 1536}, 262144, "multiple of 1024"},
        {"a single page", {0x4000, 0x5000, 4096}, 262144, "2 to 255 pages"},
        {"not whole pages", {0x4000, 0x6000, 3072}, 262144, "whole number of pages"},
        {"256 pages", {0x0000, 0x40000, 1024}, 262144, "2 to 255 pages"},
        {"pages beyond 256 KB", {0x0000, 0x100000, 0x80000}, 1048576, "at most 256 KB"},
        {"a region at address 0, over the vector table", {0x0000, 0x2000, 1024}, 262144, "address 0"},
    };
    for (const Case &c : psCases) {
        SCOPED_TRACE(c.pcWhat);
        std::string sWhy = inspector::CheckRegion(c.sRegion, c.ulImageSize);
        if (c.pcMessage[0] == '\0') {
            EXPECT_EQ(sWhy, "");
        } else {
            EXPECT_NE(sWhy.find(c.pcMessage), std::string::npos) << sWhy;
        }
    }

    // An image that starts at a base (a dump of the region alone).
    struct BaseCase {
        const char *pcWhat;
        uint64_t ulImageSize;
        uint32_t ulBase;
        const char *pcMessage;
    };
    const BaseCase psBases[] = {
        {"the region alone at its base", 0x1000, 0x4000, ""},
        {"more than the region from below it", 0x2000, 0x3800, ""},
        {"the region alone without a base", 0x1000, 0, "takes --base 0x4000"},
        {"a base above the region's start", 0x1000, 0x4800, "starts at 0x4800 (--base), above the region's start 0x4000"},
        {"half the region at its base", 0x800, 0x4000, "2048 bytes from 0x4000, too few for a region ending at 0x5000"},
    };
    for (const BaseCase &c : psBases) {
        SCOPED_TRACE(c.pcWhat);
        std::string sWhy = inspector::CheckRegion(inspector::kAppRegion, c.ulImageSize, c.ulBase);
        if (c.pcMessage[0] == '\0') {
            EXPECT_EQ(sWhy, "");
        } else {
            EXPECT_NE(sWhy.find(c.pcMessage), std::string::npos) << sWhy;
        }
    }
}

//-----------------------------------------------------------------------------
// Every format on every geometry, from images written here by the layout's rules.
//-----------------------------------------------------------------------------

// An image of one region on a geometry, its slots written as logical words: each byte flipped as
// the erased value asks, and on units of 8 bytes and more each slot one unit of the codec.
class GeometryImage {
public:
    GeometryImage(const tool::Geometry &sGeometry, const Region &sRegion)
        : m_sGeometry(sGeometry), m_sRegion(sRegion),
          m_vImage(tool::FlashSizeFor(sRegion, sGeometry), sGeometry.ucErased)
    {
    }

    uint32_t slotBytes() const { return SoftEEPROMSlotBytesFor(m_sGeometry.ulProgramSize); }
    uint32_t slotAt(uint32_t ulPage, uint32_t ulSlot) const
    {
        return m_sRegion.ulStart + ulPage * m_sRegion.ulPageSize +
               SoftEEPROMHeaderBytesFor(m_sGeometry.ulProgramSize) + ulSlot * slotBytes();
    }

    // The logical words of one slot, as the store would program them for ulWord.
    std::vector<uint32_t> wordsOf(uint32_t ulWord) const
    {
        if (SoftEEPROMFormatFor(m_sGeometry.ulProgramSize) != SOFTEEPROM_FORMAT_3) {
            return {ulWord};
        }
        std::vector<uint32_t> vWords(m_sGeometry.ulProgramSize / 4);
        SoftEEPROMUnitMake(vWords.data(), ulWord, m_sGeometry.ulProgramSize);
        return vWords;
    }

    void put(uint32_t ulAddr, const std::vector<uint32_t> &vWords)
    {
        for (size_t i = 0; i < vWords.size(); i++) {
            uint32_t ulRaw = vWords[i] ^ SoftEEPROMFlipWord(m_sGeometry.ucErased);
            std::memcpy(&m_vImage[ulAddr + 4 * i], &ulRaw, 4);
        }
    }

    // A page's counter, its marker retired or not, and its entries from the first slot.
    void page(uint32_t ulPage, uint32_t ulCounter, bool bRetired, const std::vector<uint32_t> &vEntries)
    {
        uint32_t ulAddr = m_sRegion.ulStart + ulPage * m_sRegion.ulPageSize;
        put(ulAddr + SoftEEPROMCounterOffsetFor(m_sGeometry.ulProgramSize), wordsOf(ulCounter));
        if (bRetired) {
            put(ulAddr + SoftEEPROMMarkerOffsetFor(m_sGeometry.ulProgramSize),
                std::vector<uint32_t>(slotBytes() / 4, SOFTEEPROM_MARKER_RETIRED));
        }
        for (size_t i = 0; i < vEntries.size(); i++) {
            put(slotAt(ulPage, static_cast<uint32_t>(i)), wordsOf(vEntries[i]));
        }
    }

    std::vector<uint8_t> &bytes() { return m_vImage; }

private:
    tool::Geometry m_sGeometry;
    Region m_sRegion;
    std::vector<uint8_t> m_vImage;
};

std::vector<tool::Geometry> EveryGeometry()
{
    std::vector<tool::Geometry> v;
    for (const tool::GeometryPreset &sPreset : tool::GeometryPresets()) {
        v.push_back(sPreset.sGeometry);
    }
    v.push_back({4096, 16, 0x00, true});
    v.push_back({2048, 8, 0xA5, false});
    return v;
}

// The same page on every geometry: its header, an entry and the newer one of its ID, another ID,
// and a slot torn as the geometry tears it (a check byte that is not the count on 32-bit slots,
// a unit whose check fails on wider ones), read slot by slot in the geometry's format.
TEST(FlashInspect, ReadsEveryFormatOnEveryGeometry)
{
    for (const tool::Geometry &g : EveryGeometry()) {
        SCOPED_TRACE(tool::GeometryWritten(g));
        const Region sRegion = tool::DefaultRegion(g);
        const bool bWide = SoftEEPROMFormatFor(g.ulProgramSize) == SOFTEEPROM_FORMAT_3;
        GeometryImage sImage(g, sRegion);
        sImage.page(0, 6, true, {Entry(1, 0x1111)});
        sImage.page(1, 7, false, {Entry(5, 1), Entry(5, 2), Entry(7, 3), Entry(9, 4)});
        // The fourth slot of page 1 torn.
        uint32_t ulTorn = sImage.slotAt(1, 3);
        std::vector<uint32_t> vTorn = sImage.wordsOf(Entry(9, 4));
        if (bWide) {
            vTorn.back() ^= 0x00100000;  // a bit of the unit's last word left set: not what it holds
        } else {
            vTorn[0] ^= 0x00010000;      // one bit of the check byte
        }
        sImage.put(ulTorn, vTorn);

        const std::vector<uint8_t> &vBytes = sImage.bytes();
        EXPECT_EQ(inspector::CheckRegion(sRegion, vBytes.size(), 0, g), "");
        EXPECT_FALSE(inspector::CheckLayout(vBytes, sRegion, 0, g).mismatch());
        Report sReport = Inspect(vBytes, sRegion, 0, g);
        ASSERT_EQ(sReport.vPages.size(), 2u);
        const inspector::Page &sUsed = sReport.vPages[0], &sActive = sReport.vPages[1];
        EXPECT_EQ(sUsed.eState, PageState::Used);
        EXPECT_EQ(sUsed.ulCounter, 6u);
        EXPECT_EQ(sActive.eState, PageState::Active);
        EXPECT_EQ(sActive.ulCounter, 7u);
        EXPECT_EQ(sActive.ulMarker, kErased);
        ASSERT_EQ(sActive.vSlots.size(), sRegion.ulPageSize / sImage.slotBytes());
        EXPECT_EQ(sActive.vSlots.size() - 2, SoftEEPROMPageSlotsFor(sRegion.ulPageSize, g.ulProgramSize));
        const std::vector<SlotKind> vKinds = {SlotKind::Counter, SlotKind::Marker,      SlotKind::Superseded,
                                              SlotKind::Current, SlotKind::Current,     SlotKind::FailedCheck,
                                              SlotKind::Erased};
        for (size_t i = 0; i < vKinds.size(); i++) {
            EXPECT_EQ(sActive.vSlots[i].eKind, vKinds[i]) << "slot " << i;
            EXPECT_EQ(sActive.vSlots[i].ulAddr, sRegion.ulStart + sRegion.ulPageSize + i * sImage.slotBytes());
        }
        EXPECT_EQ(sActive.vSlots[3].ulWord, Entry(5, 2));
        // The dump shows the flash's own bytes: an erased slot as the erased value.
        EXPECT_EQ(sActive.vSlots.back().vRaw, std::vector<uint32_t>(sImage.slotBytes() / 4, 0x01010101u * g.ucErased));
        EXPECT_EQ(sActive.ulEntries, 4u);
        EXPECT_EQ(sActive.ulFailed, 1u);
        EXPECT_FALSE(sActive.bFull);

        ASSERT_EQ(sReport.vFailed.size(), 1u);
        EXPECT_EQ(sReport.vFailed[0].ulAddr, ulTorn);
        EXPECT_EQ(sReport.vFailed[0].bUnitFails, bWide);
        // Entries counted in the geometry's formats: 32-bit slots hold formats 1 and 2, units of
        // format 3 only their own.
        std::vector<std::pair<int, uint32_t>> vFormats;
        for (const inspector::FormatCount &sFormat : sReport.vFormats) {
            vFormats.emplace_back(sFormat.eFormat, sFormat.ulEntries);
        }
        EXPECT_EQ(vFormats, bWide ? (std::vector<std::pair<int, uint32_t>>{{3, 4}})
                                  : (std::vector<std::pair<int, uint32_t>>{{1, 0}, {2, 4}}));

        const std::string sText = inspector::FormatText(sReport), sDump = inspector::FormatDump(sReport);
        EXPECT_NE(sText.find(std::to_string(SoftEEPROMPageSlotsFor(sRegion.ulPageSize, g.ulProgramSize)) +
                             " slots each"), std::string::npos) << sText;
        EXPECT_NE(sDump.find("ID 5 = 0x0002 (2), the newest in this page"), std::string::npos) << sDump;
        EXPECT_NE(sDump.find(bWide ? "no entry: the unit's check fails" : "no entry: ID 9 = 0x0004"),
                  std::string::npos) << sDump;
        if (!tool::IsPartGeometry(g)) {
            EXPECT_NE(sText.find("Flash " + tool::GeometryName(g) + ": "), std::string::npos) << sText;
        }
        EXPECT_NE(inspector::FormatJson(sReport).find("\"geometry\": {\"name\": \"" + tool::GeometryName(g) + "\""),
                  std::string::npos);
    }
}

// A region laid out on one geometry and read on another shows its pages where they are not; the
// region's limits are the geometry's.
TEST(FlashInspect, TellsTheGeometrysLimitsAndPagesThatDoNotFit)
{
    tool::Geometry sL4, sH7;
    ASSERT_EQ(tool::ParseGeometry("stm32l4", sL4), "");
    ASSERT_EQ(tool::ParseGeometry("stm32h7", sH7), "");
    const Region sL4Region = tool::DefaultRegion(sL4);
    GeometryImage sImage(sL4, {sL4Region.ulStart, sL4Region.ulStart + 0x2000, 2048});
    std::vector<uint32_t> vEntries;
    for (uint32_t ulIdx = 0; ulIdx < 254; ulIdx++) {
        vEntries.push_back(Entry(ulIdx % 10, ulIdx));
    }
    sImage.page(0, 0, true, vEntries);
    sImage.page(1, 1, false, {Entry(3, 3)});
    inspector::LayoutFit sFit =
        inspector::CheckLayout(sImage.bytes(), {sL4Region.ulStart, sL4Region.ulStart + 0x2000, 4096}, 0, sL4);
    EXPECT_TRUE(sFit.mismatch());
    EXPECT_EQ(sFit.ulFittingPageSize, 2048u);
    EXPECT_FALSE(
        inspector::CheckLayout(sImage.bytes(), {sL4Region.ulStart, sL4Region.ulStart + 0x2000, 2048}, 0, sL4).mismatch());

    struct Case {
        const char *pcWhat;
        Region sRegion;
        tool::Geometry sGeometry;
        const char *pcMessage;
    };
    const Case psCases[] = {
        {"the default region of stm32h7", tool::DefaultRegion(sH7), sH7, ""},
        {"a start off the 128 KB blocks", {0x4000, 0x44000, 0x20000}, sH7, "multiples of 0x20000"},
        {"pages of 1 KB on 2 KB blocks", {0x4000, 0x5000, 1024}, sL4, "non-zero multiple of 2048"},
        {"an end the store brings down", {0x40000, 0x90000, 0x20000}, sH7, "would take the end 0x90000 as 0x80000"},
    };
    for (const Case &c : psCases) {
        SCOPED_TRACE(c.pcWhat);
        std::string sWhy = inspector::CheckRegion(c.sRegion, 0x100000, 0, c.sGeometry);
        if (c.pcMessage[0] == '\0') {
            EXPECT_EQ(sWhy, "");
        } else {
            EXPECT_NE(sWhy.find(c.pcMessage), std::string::npos) << sWhy;
        }
    }
}

} // namespace
