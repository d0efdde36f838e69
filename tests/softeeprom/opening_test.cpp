// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// Opening hand-made regions: which case opening takes for each state of the pages, what it writes,
// what every ID then reads and what the next write does, and that the store's own record of the
// case and of its place says the same; and a fault in each of its flash steps. Each state and
// each fault is a test of its own, named by its description.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/softeeprom/store_fixture.h"
#include "tests/support/row_name.h"

using namespace storetest;

namespace {

class Opening : public StoreTest {};

constexpr uint32_t E = kErased;
const Region k1K{0x4000, 0x5000, 1024};

struct Image {
    const char *pcWhat;
    Region sRegion;
    std::vector<Page> vPages;  // from the region start
};

void Load(const Image &sImage)
{
    uint32_t ulAddr = sImage.sRegion.ulStart;
    for (const Page &sPage : sImage.vPages) {
        PokePage(ulAddr, sImage.sRegion.ulPageSize, sPage);
        ulAddr += sImage.sRegion.ulPageSize;
    }
}

// Named states, shared by the tables below.
const Image kBlank{"a blank region", kApp, {}};
const Image kClearCutShort{"a single used page with counter 0: a clear cut short after formatting",
                           kApp, {{0, 0, {Entry(1, 1)}}, {}}};
const Image kNotFollowing{"an active page with counter 5 after a used page with counter 7",
                          kApp, {{5, E, {Entry(1, 1)}}, {7, 0, {Entry(2, 2)}}}};

// Each state of the region: the case opening takes and records, what it writes, what every ID then
// reads and what the next write does.
constexpr tSoftEEPROMOpening FORMAT = SOFTEEPROM_OPENING_FORMAT;
constexpr tSoftEEPROMOpening CLEAR = SOFTEEPROM_OPENING_COMPLETE_CLEAR;
constexpr tSoftEEPROMOpening ACCEPT = SOFTEEPROM_OPENING_ACCEPT;
constexpr tSoftEEPROMOpening REBUILD = SOFTEEPROM_OPENING_REBUILD;
constexpr tSoftEEPROMOpening RESUME = SOFTEEPROM_OPENING_RESUME_SWAP;
constexpr tSoftEEPROMOpening REFUSE = SOFTEEPROM_OPENING_REFUSE;
struct State {
    Image sImage;
    int32_t lRc;
    tSoftEEPROMOpening eOpening;  // the case the store records
    const char *pcOpening;    // the flash operations of opening
    Values mReads;
    const char *pcNextWrite;  // first flash operation of writing ID 7 = 0x7777
};
const State g_psStates[] = {
    {kBlank, 0, FORMAT, "E4000 E4400 P4000=00000000", {}, "P4008=07097777"},
    {{"word 0 erased in every page, other words programmed", kApp,
      {{E, 0, {Entry(1, 1)}}, {E, 0x1234, {Entry(2, 2)}}}},
     0, FORMAT, "E4000 E4400 P4000=00000000", {}, "P4008=07097777"},
    {{"one active page with counter 0, the page before it free", kApp,
      {{0, E, {Entry(1, 1), Entry(2, 2)}}, {}}},
     0, ACCEPT, "", {{1, 1}, {2, 2}}, "P4010=07097777"},
    {{"one active page with any counter, the page before it free", kApp,
      {{}, {0x89ABCDEF, E, {Entry(1, 1)}}}},
     0, ACCEPT, "", {{1, 1}}, "P480C=07097777"},
    // The page before the first page is the last one.
    {kNotFollowing, 0, REBUILD, "E4000 E4400 P4000=00000008", {}, "P4008=07097777"},
    {{"an active page with counter 8 after a used page with counter 7, a gap in its slots", kApp,
      {{7, 0, {Entry(2, 2)}}, {8, E, {Entry(1, 1), Entry(3, 3), E, Entry(4, 4)}}}},
     0, ACCEPT, "", {{1, 1}, {3, 3}}, "P4810=07097777"},
    {{"a clear's erase cut short, leaving the next page active with its old counter", kApp,
      {{2, 0, {Entry(1, 1)}}, {1, E, {Entry(9, 9)}}}},
     0, REBUILD, "E4800 E4C00 P4800=00000003", {}, "P4808=07097777"},
    // The store programs markers only to 0: any other marker on the page before is what a
    // torn erase left of it, and the active page stands.
    {{"an active page with counter 5 after a page reading used with counter 7, marker not 0",
      kApp, {{5, E, {Entry(1, 1)}}, {7, 0x00000100, {Entry(2, 2)}}}},
     0, ACCEPT, "", {{1, 1}}, "P400C=07097777"},
    {{"a full active page after the leftover of a torn erase of the page after it", kApp,
      {{8, E, {}, true}, {0xF7FFDFEF, 0x40800020, {0xFFFFFFFF, 0x12345678}, true}}},
     0, ACCEPT, "", {{200, 0x47FC}}, "E4800"},
    {{"two active pages, the one before the full page a torn erase's leftover", kApp,
      {{0xF7FFDFFF, E, {}, true}, {8, E, {}, true}}},
     0, RESUME, "", {{200, 0x4FFC}}, "E4000"},
    {{"two active pages, the one after the full page a torn erase's leftover", k1K,
      {{0xFFFF7FFF, E, {}, true}, {2, 0, {}}, {4, 0, {}}, {5, E, {}, true}}},
     0, RESUME, "", {{200, 0x4FFC}}, "E4000"},
    {{"no active page, the used page with the greatest counter a torn erase's leftover", kApp,
      {{9, 0, {Entry(1, 1)}}, {0xFFFFFFFE, 0x6FFFFFFE, {Entry(2, 2)}}}},
     0, CLEAR, "E4800 E4C00 P4800=0000000A", {}, "P4808=07097777"},
    {{"no active page, used pages with counters 3, 9 and 9", k1K,
      {{3, 0, {Entry(1, 1)}}, {9, 0, {Entry(2, 2)}}, {9, 0, {Entry(3, 3)}}, {E, E, {Entry(4, 4)}}}},
     0, CLEAR, "E4800 P4800=0000000A", {}, "P4808=07097777"},
    {kClearCutShort, 0, CLEAR, "E4800 E4C00 P4800=00000001", {}, "P4808=07097777"},
    {{"a used marker holding neither 0 nor erased", kApp, {{4, 0x12345678, {Entry(1, 1)}}, {}}},
     0, CLEAR, "E4800 E4C00 P4800=00000005", {}, "P4808=07097777"},
    {{"one active page, full: opening does not swap", kApp, {{0, E, {}, true}, {}}},
     0, ACCEPT, "", {{200, 0x47FC}}, "E4800"},
    {{"two active pages, both full: the lower one is taken", k1K,
      {{6, E, {}, true}, {}, {}, {5, E, {}, true}}},
     0, RESUME, "", {{200, 0x43FC}}, "E4400"},
    {{"two active pages, only the higher one full", kApp, {{1, E, {Entry(1, 1)}}, {0, E, {}, true}}},
     0, RESUME, "", {{200, 0x4FFC}}, "E4000"},
    {{"two active pages, neither full", kApp, {{3, E, {Entry(1, 1)}}, {4, E, {Entry(1, 2)}}}},
     ERR_TWO_ACTIVE_NO_FULL, REFUSE, "", {}, ""},
    {{"three active pages", k1K, {{1, E, {}}, {2, E, {}}, {3, E, {}, true}, {}}},
     ERR_ACTIVE_PG_CNT, REFUSE, "", {}, ""},
};

void PrintTo(const State &c, std::ostream *pOut) { *pOut << c.sImage.pcWhat; }

class OpeningState : public StoreTest, public testing::WithParamInterface<State> {};

TEST_P(OpeningState, TakesItsCaseAndWritesWhereItSays)
{
    const State &c = GetParam();
    const Region &sRegion = c.sImage.sRegion;
    PowerOn();
    Load(c.sImage);
    std::vector<uint8_t> vBefore = RegionImage(sRegion);

    EXPECT_EQ(Open(sRegion), c.lRc);
    EXPECT_EQ(Ops(), c.pcOpening);
    Place sPlace = StorePlace();
    EXPECT_EQ(sPlace.eOpening, c.eOpening);
    if (c.lRc != 0) {
        EXPECT_EQ(sPlace.ulActive, 0u);
        EXPECT_EQ(sPlace.ulNext, 0u);
        EXPECT_EQ(ReadID(1).lRc, ERR_NOT_INIT);
        EXPECT_EQ(SoftEEPROMWrite(1, 1), ERR_NOT_INIT);
        EXPECT_TRUE(RegionImage(sRegion) == vBefore) << "the region was changed";
        return;
    }
    ExpectReads(c.mReads);
    Flash().clearOpLog();
    Values mAfter = c.mReads;
    WriteOk(mAfter, 7, 0x7777);
    EXPECT_EQ(FirstOp(), c.pcNextWrite);
    ExpectReads(mAfter);

    // The place the store gave is where that write went: the slot it programmed, or past the
    // end of the full active page, whose next page it erased first.
    std::string sPlaced = Prog(sPlace.ulNext, Entry(7, 0x7777));
    if (sPlace.ulNext == sPlace.ulActive + sRegion.ulPageSize) {
        char pcErase[16];
        snprintf(pcErase, sizeof(pcErase), "E%X",
                 SoftEEPROMPageNext(sPlace.ulActive, sRegion.ulStart, sRegion.ulEnd, sRegion.ulPageSize));
        sPlaced = pcErase;
    }
    EXPECT_EQ(FirstOp(), sPlaced) << "active page 0x" << std::hex << sPlace.ulActive;
}

INSTANTIATE_TEST_SUITE_P(Opening, OpeningState, testing::ValuesIn(g_psStates),
                         [](const testing::TestParamInfo<State> &i) { return RowName(i.param.sImage.pcWhat); });

// Two full active pages in a ring of two, with the counters c and c + 1: a swap cut short after
// its new page got its counter, when the copy filled that page, or a swap out of the page with
// c + 1 cut while it erased the other. The store takes the page with c + 1, where it lies in the
// region, as the full page whose swap was cut short (the other page does not follow it, and its
// counter holds every bit of c); it writes nothing, and the next write swaps out of it.
TEST_F(Opening, TwoFullActivePagesWithCountersCAndCPlusOneTakeCPlusOne)
{
    for (uint32_t ulC : {0u, 1u, 7u, 0x7FFFFFFFu, 0xFFFFFFFDu}) {
        for (bool bNewerFirst : {true, false}) {
            SCOPED_TRACE(testing::Message() << "c = 0x" << std::hex << ulC << ", c + 1 at 0x"
                                            << (bNewerFirst ? 0x4000 : 0x4800));
            PowerOn();
            PokePage(0x4000, kPage, {bNewerFirst ? ulC + 1 : ulC, E, {}, true});
            PokePage(0x4800, kPage, {bNewerFirst ? ulC : ulC + 1, E, {}, true});
            const uint32_t ulNewer = bNewerFirst ? 0x4000 : 0x4800;

            ASSERT_EQ(Open(), 0);
            EXPECT_EQ(Ops(), "");
            ExpectReads({{200, (uint16_t)(ulNewer + kPage - 4)}});  // the last slot of that page
            Flash().clearOpLog();
            Values mAfter{{200, (uint16_t)(ulNewer + kPage - 4)}};
            WriteOk(mAfter, 7, 0x7777);
            EXPECT_EQ(FirstOp(), bNewerFirst ? "E4800" : "E4000");
            EXPECT_EQ(Flash().peek(bNewerFirst ? 0x4800 : 0x4000), ulC + 2);
            ExpectReads(mAfter);
        }
    }
}

// A fault in a flash step of opening fails it and leaves the store closed; the next opening with
// the fault still there fails the same way, and once it is gone opens as a healthy flash would.
struct StepFault {
    const char *pcStep;
    Image sImage;
    void (sim::FlashArray::*pfnFault)(uint32_t);
    uint32_t ulAddr;
    int32_t lRc;
    tSoftEEPROMOpening eOpening;  // the case the first opening takes, although its step fails
    const char *pcRecovered;  // the opening once the fault is gone
};
const auto refuseBlock = &sim::FlashArray::refuseBlock;
const auto refuseWord = &sim::FlashArray::refuseWord;
const StepFault g_psStepFaults[] = {
    {"formatting: erase", kBlank, refuseBlock, 0x4400, ERR_PG_ERASE, SOFTEEPROM_OPENING_FORMAT,
     "E4000 E4400 P4000=00000000"},
    {"formatting: counter", kBlank, refuseWord, 0x4000, ERR_PG_WRITE, SOFTEEPROM_OPENING_FORMAT,
     "E4000 E4400 P4000=00000000"},
    {"completing a clear: erase", kClearCutShort, refuseBlock, 0x4800, ERR_PG_ERASE,
     SOFTEEPROM_OPENING_COMPLETE_CLEAR, "E4800 E4C00 P4800=00000001"},
    {"completing a clear: counter", kClearCutShort, refuseWord, 0x4800, ERR_PG_WRITE,
     SOFTEEPROM_OPENING_COMPLETE_CLEAR, "E4800 E4C00 P4800=00000001"},
    {"rebuilding an active page: erase", kNotFollowing, refuseBlock, 0x4000, ERR_PG_ERASE,
     SOFTEEPROM_OPENING_REBUILD, "E4000 E4400 P4000=00000008"},
    {"rebuilding an active page: counter", kNotFollowing, refuseWord, 0x4000, ERR_PG_WRITE,
     SOFTEEPROM_OPENING_REBUILD, "E4000 E4400 P4000=00000008"},
};

void PrintTo(const StepFault &c, std::ostream *pOut) { *pOut << c.pcStep; }

class OpeningStepFault : public StoreTest, public testing::WithParamInterface<StepFault> {};

TEST_P(OpeningStepFault, FailsUntilTheFaultIsGone)
{
    const StepFault &c = GetParam();
    PowerOn();
    Load(c.sImage);
    (Flash().*c.pfnFault)(c.ulAddr);
    for (int iTry = 0; iTry < 2; iTry++) {
        EXPECT_EQ(Open(c.sImage.sRegion), c.lRc);
        EXPECT_EQ(ReadID(1).lRc, ERR_NOT_INIT);
        if (iTry == 0) {
            EXPECT_EQ(StorePlace().eOpening, c.eOpening);
        }
    }
    Flash().clearFaults();
    Flash().clearOpLog();
    ASSERT_EQ(Open(c.sImage.sRegion), 0);
    EXPECT_EQ(Ops(), c.pcRecovered);
    ExpectReads({});
}

INSTANTIATE_TEST_SUITE_P(Opening, OpeningStepFault, testing::ValuesIn(g_psStepFaults),
                         [](const testing::TestParamInfo<StepFault> &i) { return RowName(i.param.pcStep); });

// Erasing reports success but a header word stays programmed: opening does not trust the page.
TEST_F(Opening, APageWhoseHeaderSurvivesTheEraseIsAFailedErase)
{
    Flash().poke(0x4004, 0);
    Flash().stickWord(0x4004, 0);
    EXPECT_EQ(Open(), ERR_PG_ERASE);
    EXPECT_EQ(ReadID(1).lRc, ERR_NOT_INIT);
    EXPECT_EQ(Ops(), "E4000 E4400");

    Flash().clearFaults();
    Flash().clearOpLog();
    ASSERT_EQ(Open(), 0);
    EXPECT_EQ(Ops(), "E4000 E4400 P4000=00000000");
}

}  // namespace
