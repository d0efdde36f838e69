// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// Preparing the next page ahead of the swap: one erase block per call, a swap or a clear into the
// prepared page that erases nothing, the status's count of what the next write erases, and a
// power cut at every operation of a preparation, cleanly and torn, that the opening recovers with
// every value as it was.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

#include "tests/softeeprom/store_fixture.h"

using namespace storetest;

namespace {

class Prepare : public StoreTest {};

tSoftEEPROMStatus Status()
{
    tSoftEEPROMStatus s{};
    EXPECT_EQ(SoftEEPROMStatusGet(&s), 0);
    return s;
}

// The erases among the flash operations since the last clearOpLog, as Ops() writes them.
std::string Erases()
{
    std::string sAll = Ops(), sErases, sToken;
    std::istringstream sIn(sAll);
    while (sIn >> sToken) {
        if (sToken[0] == 'E') {
            sErases += (sErases.empty() ? "" : " ") + sToken;
        }
    }
    return sErases;
}

// Fills page 0 of the application's region with IDs 0 to 15, so that the next write swaps.
Values FillFirstPage()
{
    Values mValues;
    EXPECT_EQ(Open(), 0);
    WriteUntil(mValues, "page 0 full", [] { return PageFull(kStart); },
               [](uint32_t ulWrite) { return std::make_pair((uint8_t)(ulWrite % 16), (uint16_t)ulWrite); });
    return mValues;
}

TEST_F(Prepare, ErasesOneBlockACallAndTheSwapThenErasesNothing)
{
    Values mValues = FillFirstPage();
    EXPECT_EQ(Status().ulNextWriteErases, kPage / FLASH_ERASE_SIZE);

    struct Step {
        const char *pcOps;  // the flash operations of the call
        bool bReady;
        uint32_t ulNextWriteErases;
    };
    const Step psSteps[] = {
        {"E4800", false, 1},
        {"E4C00", true, 0},
        {"", true, 0},  // a ready page costs nothing more
    };
    for (const Step &st : psSteps) {
        SCOPED_TRACE(st.pcOps);
        Flash().clearOpLog();
        tBoolean bReady = 0x77;
        ASSERT_EQ(SoftEEPROMPrepare(&bReady), 0);
        EXPECT_EQ(Ops(), st.pcOps);
        EXPECT_EQ(bReady, st.bReady ? 1 : 0);
        EXPECT_EQ(Status().ulNextWriteErases, st.ulNextWriteErases);
    }
    ASSERT_EQ(SoftEEPROMPrepare(nullptr), 0);  // the flag is optional

    // The swap into the prepared page starts with its copies: no erase at all.
    Flash().clearOpLog();
    WriteOk(mValues, 20, 0x2020);
    EXPECT_EQ(Erases(), "");
    EXPECT_EQ(FirstOp().substr(0, 5), "P4808");
    ExpectReads(mValues);
    Target().reset();
    ASSERT_EQ(Open(), 0);
    ExpectReads(mValues);
}

TEST_F(Prepare, OnlyThisRunsOwnErasesCount)
{
    Values mValues = FillFirstPage();
    struct Case {
        const char *pcWhat;
        std::function<void()> fnBetween;  // after one preparing call, before the swap
        const char *pcSwapErases;         // the erases the swap then makes
    };
    const Case psCases[] = {
        {"half prepared", [] {}, "E4C00"},
        {"prepared, then a reset", [] {
             ASSERT_EQ(SoftEEPROMPrepare(nullptr), 0);
             Target().reset();
             ASSERT_EQ(Open(), 0);
         }, "E4800 E4C00"},
        {"prepared, then the store opened again", [] {
             ASSERT_EQ(SoftEEPROMPrepare(nullptr), 0);
             ASSERT_EQ(Open(), 0);
         }, "E4800 E4C00"},
    };
    std::vector<uint8_t> vFull = RegionImage();
    for (const Case &c : psCases) {
        SCOPED_TRACE(c.pcWhat);
        PowerOn();
        Flash().load(vFull, kStart);
        ASSERT_EQ(Open(), 0);
        ASSERT_EQ(SoftEEPROMPrepare(nullptr), 0);
        c.fnBetween();
        Flash().clearOpLog();
        Values m = mValues;
        WriteOk(m, 20, 0x2020);
        std::string sErases = Erases();
        EXPECT_EQ(sErases, c.pcSwapErases);
        ExpectReads(m);
    }
}

TEST_F(Prepare, AClearIntoThePreparedPageErasesNothingAndTheNextPageIsPreparedAnew)
{
    ASSERT_EQ(Open(), 0);
    Values mValues;
    WriteOk(mValues, 1, 0x1111);
    tBoolean bReady = 0;
    while (!bReady) {
        ASSERT_EQ(SoftEEPROMPrepare(&bReady), 0);
    }
    Flash().clearOpLog();
    ASSERT_EQ(SoftEEPROMClear(), 0);
    EXPECT_EQ(Ops(), Prog(kStart + SOFTEEPROM_MARKER_OFFSET, 0) + " " + Prog(kStart + 0x800, 1));
    ExpectReads({});
    // The next page is now page 0 again, written before: preparing starts over there.
    Flash().clearOpLog();
    ASSERT_EQ(SoftEEPROMPrepare(&bReady), 0);
    EXPECT_EQ(Ops(), "E4000");
    EXPECT_FALSE(bReady);
}

TEST_F(Prepare, ARefusedEraseIsReportedAndTheSwapStillErasesWhatItMust)
{
    Values mValues = FillFirstPage();
    Flash().refuseBlock(0x4C00);
    ASSERT_EQ(SoftEEPROMPrepare(nullptr), 0);
    EXPECT_EQ(SoftEEPROMPrepare(nullptr), ERR_PG_ERASE);
    EXPECT_EQ(Status().ulNextWriteErases, 1u);
    EXPECT_EQ(SoftEEPROMWrite(20, 1), ERR_SWAP | ERR_PG_ERASE);
    Flash().clearFaults();
    WriteOk(mValues, 20, 2);
    ExpectReads(mValues);
}

// A power cut at each operation of a preparation, in rings of two and of four pages and with
// the active page half full: the opening takes the active page as it stands with every value,
// whatever a torn erase left of the page after it, and the store goes on through a swap.
TEST_F(Prepare, APowerCutAtEveryStepOfAPreparationLosesNothing)
{
    const Region psRegions[] = {kApp, {0x4000, 0x5000, 1024}, {0x4000, 0x6000, 2048}};
    const sim::TornMode peModes[] = {sim::TornMode::RandomBits, sim::TornMode::NearlyDone,
                                     sim::TornMode::FirstHalf, sim::TornMode::SecondHalf};
    for (const Region &r : psRegions) {
        SCOPED_TRACE(testing::Message() << "pages of " << r.ulPageSize << " to " << std::hex << r.ulEnd);
        // Round the ring once so that the page after the active one holds a retired page, then
        // half a page more.
        PowerOn();
        ASSERT_EQ(Open(r), 0);
        Values mValues;
        uint32_t ulPages = (r.ulEnd - r.ulStart) / r.ulPageSize;
        uint32_t ulWrite = 0;
        while (Status().ulCounter < ulPages || Status().ulFreeSlots > SoftEEPROMPageSlots(r.ulPageSize) / 2) {
            WriteOk(mValues, (uint8_t)(ulWrite % 16), (uint16_t)(ulWrite * 3));
            ulWrite++;
        }
        std::vector<uint8_t> vImage = RegionImage(r);
        for (int iMode = -1; iMode < 4; iMode++) {
            for (uint64_t ulCut = 0; ulCut < r.ulPageSize / FLASH_ERASE_SIZE; ulCut++) {
                for (uint64_t ullSeed = 1; ullSeed <= 6; ullSeed++) {
                    SCOPED_TRACE(testing::Message() << "cut at erase " << ulCut + 1 << " mode " << iMode
                                                    << " seed " << ullSeed);
                    PowerOn();
                    Flash().load(vImage, r.ulStart);
                    ASSERT_EQ(Open(r), 0);
                    iMode < 0 ? Flash().cutAfter(ulCut) : Flash().cutAfter(ulCut, peModes[iMode], ullSeed);
                    tBoolean bReady = 0;
                    EXPECT_THROW(
                        {
                            while (!bReady) {
                                SoftEEPROMPrepare(&bReady);
                            }
                        },
                        sim::PowerCut);
                    Flash().disarm();
                    Target().reset();
                    ASSERT_EQ(Open(r), 0);
                    EXPECT_EQ(SoftEEPROMOpeningGet(), SOFTEEPROM_OPENING_ACCEPT);
                    ExpectReads(mValues);
                    // On through the next swap, and across a reset.
                    Values m = mValues;
                    while (Status().ulFreeSlots != 0) {
                        WriteOk(m, 3, 0x3333);
                    }
                    WriteOk(m, 4, 0x4444);
                    Target().reset();
                    ASSERT_EQ(Open(r), 0);
                    ExpectReads(m);
                    if (HasFailure()) {
                        return;
                    }
                    if (iMode < 0) {
                        break;  // a clean cut has one outcome
                    }
                }
            }
        }
    }
}

}  // namespace
