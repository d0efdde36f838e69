// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// Power cuts at every flash operation of a swap, a clear and a formatting: which case the next
// opening takes, what it writes, what every ID then reads, and what the next write does. Then a
// cut inside each opening that writes, to show that a recovery cut short is itself recovered.
#include <gtest/gtest.h>

#include "tests/softeeprom/store_fixture.h"

using namespace storetest;

namespace {

class Recovery : public StoreTest {};

// A region that has been round the ring once: page 0 active with counter 2, holding sixteen
// copies, the entry of the write that swapped and ulMore entries; page 1 used with counter 1 and its stale entries. Returns the values.
Values GoRoundTheRing(uint32_t ulMore)
{
    Values mValues;
    EXPECT_EQ(Open(), 0);
    if (!WriteUntil(mValues, "round the ring", [] { return Flash().peek(0x4000) == 2; },
                    [](uint32_t ulWrite) {
                        return std::make_pair((uint8_t)(ulWrite % 16), (uint16_t)ulWrite);
                    })) {
        return mValues;
    }
    for (uint32_t ulWrite = 0; ulWrite < ulMore; ulWrite++) {
        WriteOk(mValues, (uint8_t)(ulWrite % 16), (uint16_t)(0x2000 + ulWrite));
    }
    return mValues;
}

enum class Expect { Before, After, Nothing };

// Cuts in [ulFirst, ulLast] (flash operations completed) end in the same case.
struct Row {
    uint64_t ulFirst, ulLast;
    const char *pcCase;
    const char *pcOpening;    // flash operations of the reopening
    Expect eReads;            // the values before the action, after it, or none at all
    const char *pcNextWrite;  // first flash operation of writing ID 7 = 0x7777
};

void SweepTable(const std::vector<uint8_t> &vImage, const std::function<void()> &fnAction,
                const Values &mBefore, const Values &mAfter, const std::vector<Row> &vRows)
{
    uint64_t ulTotal = SweepPowerCuts(vImage, kApp, fnAction, [&](uint64_t ulCut) {
        const Row *psRow = nullptr;
        for (const Row &sRow : vRows) {
            if (ulCut >= sRow.ulFirst && ulCut <= sRow.ulLast) {
                psRow = &sRow;
            }
        }
        ASSERT_NE(psRow, nullptr);
        SCOPED_TRACE(psRow->pcCase);

        ASSERT_EQ(Open(), 0);
        EXPECT_EQ(Ops(), psRow->pcOpening);
        Values mValues = psRow->eReads == Expect::Before  ? mBefore
                         : psRow->eReads == Expect::After ? mAfter
                                                          : Values();
        ExpectReads(mValues);

        Flash().clearOpLog();
        WriteOk(mValues, 7, 0x7777);
        EXPECT_EQ(FirstOp(), psRow->pcNextWrite);
        ExpectReads(mValues);
        Target().reset();
        ASSERT_EQ(Open(), 0);
        ExpectReads(mValues);
    });
    EXPECT_EQ(ulTotal, vRows.back().ulLast);
}

// The swap from page 0 (16 IDs, full) into page 1, and the entry after it. Operations: 1-2 S1
// erase, 3-18 S2 copies, 19 S3 counter, 20 S4 marker, 21 the entry.
TEST_F(Recovery, PowerCutAtEveryStepOfASwap)
{
    Values mBefore = GoRoundTheRing(0);
    ASSERT_TRUE(WriteUntil(mBefore, "page 0 full", [] { return PageFull(0x4000); }, OneID(15)));
    Values mAfter = mBefore;
    mAfter[3] = 0xBEEF;
    SweepTable(
        RegionImage(),
        [] {
            ASSERT_EQ(Open(), 0);
            SoftEEPROMWrite(3, 0xBEEF);
        },
        mBefore, mAfter,
        {
            {0, 18, "S1 or S2: the full page is accepted, full", "", Expect::Before, "E4800"},
            {19, 19, "S3: two active pages, the full one is taken", "", Expect::Before, "E4800"},
            {20, 20, "S4: the new page is accepted", "", Expect::Before, "P4848=07097777"},
            {21, 21, "the write completed", "", Expect::After, "P484C=07097777"},
        });
}

// The clear of page 0 (counter 2) into page 1 (used, counter 1). Operations: 1 C1 marker, 2-3 C2
// erase, 4 C3 counter.
TEST_F(Recovery, PowerCutAtEveryStepOfAClear)
{
    Values mBefore = GoRoundTheRing(5);
    SweepTable(
        RegionImage(),
        [] {
            ASSERT_EQ(Open(), 0);
            SoftEEPROMClear();
        },
        mBefore, Values(),
        {
            {0, 0, "before C1: nothing happened", "", Expect::Before, "P4060=07097777"},
            {1, 3, "C1 or C2: a clear was cut short and is completed", "E4800 E4C00 P4800=00000003",
             Expect::Nothing, "P4808=07097777"},
            {4, 4, "C3: the clear completed", "", Expect::Nothing, "P4808=07097777"},
        });
}

// Formatting a region whose pages carry no counter but stale words. Operations: 1-2 F1 erase,
// 3 F2 counter.
TEST_F(Recovery, PowerCutAtEveryStepOfAFormatting)
{
    PokePage(0x4000, kPage, {kErased, 0, {Entry(1, 1), Entry(2, 2)}, true});
    PokePage(0x4800, kPage, {kErased, kErased, {Entry(3, 3)}});
    SweepTable(
        RegionImage(), [] { Open(); }, Values(), Values(),
        {
            {0, 2, "F1: formatted again", "E4000 E4400 P4000=00000000", Expect::Nothing,
             "P4008=07097777"},
            {3, 3, "F2: formatted", "", Expect::Nothing, "P4008=07097777"},
        });
}

// An opening that writes (formatting, completing a clear, rebuilding a page whose counter does
// not follow) cut at each of its operations: the next opening still ends in the same state.
TEST_F(Recovery, ARecoveryCutShortIsCompletedByTheNextOpening)
{
    struct Case {
        const char *pcWhat;
        std::vector<Page> vPages;
        uint32_t ulActive, ulCounter;  // where the store ends up, empty
    };
    const Case psCases[] = {
        {"formatting", {}, 0x4000, 0},
        {"completing a clear", {{6, 0, {Entry(1, 1)}}, {5, 0, {Entry(2, 2)}}}, 0x4800, 7},
        {"rebuilding a page whose counter does not follow", {{4, 0, {Entry(1, 1)}}, {1, kErased, {Entry(2, 2)}}},
         0x4800, 5},
    };
    for (const Case &c : psCases) {
        SCOPED_TRACE(c.pcWhat);
        PowerOn();
        uint32_t ulAddr = kStart;
        for (const Page &sPage : c.vPages) {
            PokePage(ulAddr, kPage, sPage);
            ulAddr += kPage;
        }
        SweepPowerCuts(RegionImage(), kApp, [] { Open(); }, [&](uint64_t) {
            ASSERT_EQ(Open(), 0);
            EXPECT_EQ(Flash().peek(c.ulActive), c.ulCounter);
            EXPECT_EQ(Flash().peek(c.ulActive + 4), kErased);
            ExpectReads({});
            Flash().clearOpLog();
            ASSERT_EQ(SoftEEPROMWrite(7, 0x7777), 0);
            EXPECT_EQ(Ops(), Prog(c.ulActive + 8, Entry(7, 0x7777)));
        });
    }
}

}  // namespace
