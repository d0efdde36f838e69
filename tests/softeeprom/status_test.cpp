// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// The store's status: where it stands and how worn its pages are, against what the virtual flash
// itself holds and counts. Over long runs with many swaps and some clears, the counter gives every
// block's erase count exactly; the free slots are the writes until the next swap; the live IDs
// are those that read a value, and the writes per swap what follows each swap.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "tests/softeeprom/store_fixture.h"
#include "tests/support/row_name.h"

using namespace storetest;

namespace {

class StoreStatus : public StoreTest {};

tSoftEEPROMStatus Status()
{
    tSoftEEPROMStatus sStatus{};
    EXPECT_EQ(SoftEEPROMStatusGet(&sStatus), 0);
    return sStatus;
}

// The active page as the flash's headers show it (the one page with a counter and no marker).
uint32_t ActivePageInFlash(const Region &sRegion)
{
    uint32_t ulActive = 0;
    for (uint32_t ulPage = sRegion.ulStart; ulPage < sRegion.ulEnd; ulPage += sRegion.ulPageSize) {
        if (SoftEEPROMPageState(Flash().peek(ulPage + SOFTEEPROM_COUNTER_OFFSET),
                                Flash().peek(ulPage + SOFTEEPROM_MARKER_OFFSET)) == SOFTEEPROM_PAGE_ACTIVE) {
            EXPECT_EQ(ulActive, 0u) << "two active pages";
            ulActive = ulPage;
        }
    }
    return ulActive;
}

// Every figure of the status against the flash and against the values written since the last
// clear (mValues): the erase count of every 1 KB block, the active page and its counter, the IDs.
void ExpectStatusMatchesTheFlash(const Region &sRegion, const Values &mValues)
{
    const tSoftEEPROMStatus s = Status();
    const uint32_t ulPages = (sRegion.ulEnd - sRegion.ulStart) / sRegion.ulPageSize;
    EXPECT_EQ(s.ulPageSize, sRegion.ulPageSize);
    EXPECT_EQ(s.ulPageCount, ulPages);
    EXPECT_EQ(s.ulActivePage, ActivePageInFlash(sRegion));
    EXPECT_EQ(s.ulCounter, Flash().peek(s.ulActivePage + SOFTEEPROM_COUNTER_OFFSET));
    for (uint32_t k = 0; k < ulPages; k++) {
        const uint64_t ulExpected = k <= s.ulCounter ? (s.ulCounter - k) / ulPages + 1 : 0;
        for (uint32_t ulBlock = 0; ulBlock < sRegion.ulPageSize; ulBlock += FLASH_ERASE_SIZE) {
            ASSERT_EQ(Flash().eraseCount(sRegion.ulStart + k * sRegion.ulPageSize + ulBlock), ulExpected)
                << "page " << k << " block +" << ulBlock << ", counter " << s.ulCounter;
        }
    }
    EXPECT_EQ(s.ulMostErases, Flash().eraseCount(sRegion.ulStart));
    uint32_t ulFirstErased = 0;
    while (ulFirstErased < SoftEEPROMPageSlots(sRegion.ulPageSize) &&
           Flash().peek(s.ulActivePage + SOFTEEPROM_HEADER_BYTES + 4 * ulFirstErased) != kErased) {
        ulFirstErased++;
    }
    EXPECT_EQ(s.ulFreeSlots, SoftEEPROMPageSlots(sRegion.ulPageSize) - ulFirstErased);
    EXPECT_EQ(s.ulLiveIDs, mValues.size());
    EXPECT_EQ(s.ulWritesPerSwap, SoftEEPROMPageSlots(sRegion.ulPageSize) - mValues.size());
}

// Seeded writes over a changing number of IDs, a clear now and then and a reopening now and then;
// after each operation the status matches the flash, and at every swap the writes since the one
// before are what the status said they would be.
struct StatusRun {
    const char *pcName;
    Region sRegion;
    uint32_t ulOperations;
};
const StatusRun g_psRuns[] = {
    {"two 2 KB pages", kApp, 30000},
    {"four 1 KB pages", Region{0x4000, 0x5000, 1024}, 20000},
    {"six 2 KB pages", Region{0x4000, 0x7000, 2048}, 30000},
};

void PrintTo(const StatusRun &r, std::ostream *pOut) { *pOut << r.pcName; }

class StoreStatusRun : public StoreTest, public testing::WithParamInterface<StatusRun> {};

TEST_P(StoreStatusRun, MatchesTheFlashsEraseCountsOverManySwapsAndClears)
{
    const StatusRun &r = GetParam();
    PowerOn();
    ASSERT_EQ(Open(r.sRegion), 0);
    Values mValues;
    uint32_t ulState = 0x9E3779B9, ulSwaps = 0, ulClears = 0, ulSinceSwap = 0;
    uint32_t ulPromised = Status().ulFreeSlots;  // writes until the next swap
    for (uint32_t ulOp = 0; ulOp < r.ulOperations; ulOp++) {
        ulState = ulState * 1664525 + 1013904223;
        const uint32_t ulIDs = 1 + (ulOp / 2500) * 37 % 200;  // 1 to 200, changing
        const uint32_t ulRoll = ulState >> 20;
        if (ulRoll % 1500 == 7) {
            ASSERT_EQ(SoftEEPROMClear(), 0);
            mValues.clear();
            ulClears++;
            ulPromised = Status().ulFreeSlots;
            ulSinceSwap = 0;
        } else if (ulRoll % 1500 == 8) {
            ASSERT_EQ(Open(r.sRegion), 0);
        } else {
            const uint32_t ulWasActive = Status().ulActivePage;
            const uint8_t ucID = (uint8_t)((ulState >> 8) % ulIDs);
            ASSERT_EQ(SoftEEPROMWrite(ucID, (uint16_t)ulOp), 0);
            mValues[ucID] = (uint16_t)ulOp;
            if (Status().ulActivePage != ulWasActive) {
                // This write swapped: every write since the last swap found a free slot.
                ASSERT_EQ(ulSinceSwap, ulPromised) << "write " << ulOp;
                ulSwaps++;
                ulSinceSwap = 1;
                ulPromised = Status().ulFreeSlots + 1;
            } else {
                ulSinceSwap++;
            }
        }
        if (ulOp % 97 == 0 || ulSinceSwap <= 1) {
            ExpectStatusMatchesTheFlash(r.sRegion, mValues);
            if (HasFailure()) {
                return;
            }
        }
    }
    ExpectStatusMatchesTheFlash(r.sRegion, mValues);
    EXPECT_GT(ulSwaps, 40u);
    EXPECT_GT(ulClears, 5u);
    EXPECT_EQ(Status().ulCounter, ulSwaps + ulClears);
}

INSTANTIATE_TEST_SUITE_P(StoreStatus, StoreStatusRun, testing::ValuesIn(g_psRuns),
                         [](const testing::TestParamInfo<StatusRun> &i) { return RowName(i.param.pcName); });

// Right after a swap, the free slots are the writes per swap: the new page holds one entry for
// each live ID, and the write that swapped.
TEST_F(StoreStatus, AfterASwapTheFreeSlotsAreTheWritesPerSwap)
{
    for (uint32_t ulIDs : {1u, 16u, 255u}) {
        SCOPED_TRACE(testing::Message() << ulIDs << " IDs");
        PowerOn();
        ASSERT_EQ(Open(), 0);
        tSoftEEPROMStatus s = Status();
        EXPECT_EQ(s.ulCounter, 0u);
        EXPECT_EQ(s.ulMostErases, 1u);
        EXPECT_EQ(s.ulFreeSlots, 510u);
        EXPECT_EQ(s.ulLiveIDs, 0u);
        EXPECT_EQ(s.ulWritesPerSwap, 510u);
        Values mValues;
        for (uint32_t ulWrite = 0; ulWrite < 510; ulWrite++) {
            WriteOk(mValues, (uint8_t)(ulWrite % ulIDs), (uint16_t)ulWrite);
        }
        s = Status();
        EXPECT_EQ(s.ulFreeSlots, 0u);
        EXPECT_EQ(s.ulLiveIDs, ulIDs);
        EXPECT_EQ(s.ulWritesPerSwap, 510u - ulIDs);
        WriteOk(mValues, 0, 0xBEEF);  // swaps first
        s = Status();
        EXPECT_EQ(s.ulActivePage, kStart + kPage);
        EXPECT_EQ(s.ulCounter, 1u);
        EXPECT_EQ(s.ulFreeSlots + 1, s.ulWritesPerSwap);
        EXPECT_EQ(s.ulLiveIDs, ulIDs);
    }
}

// The IDs that hold a value are those the next swap copies: a word that fails its check byte is
// no entry and adds no ID, an older entry of the ID still counts, and entries of the earlier
// format count. With 1 KB pages of 254 different IDs nothing is left between swaps.
TEST_F(StoreStatus, LiveIDsAreTheIDsTheNextSwapCopies)
{
    // A torn program leaves some of the word's 0 bits at 1.
    PokePage(kStart, kPage, {3, kErased, {Entry(1, 1), Entry(2, 2) | 0x0100u, Entry(1, 5),
                                          LegacyEntry(9, 9), Entry(3, 3) | 0x8000u}});
    ASSERT_EQ(Open(), 0);
    tSoftEEPROMStatus s = Status();
    EXPECT_EQ(s.ulCounter, 3u);
    EXPECT_EQ(s.ulMostErases, 2u);  // pages 0 and 1 each erased twice by counter 3, in a ring of 2
    EXPECT_EQ(s.ulLiveIDs, 2u);     // IDs 1 and 9
    EXPECT_EQ(s.ulFreeSlots, 510u - 5);

    PowerOn();
    const Region k1K{0x4000, 0x5000, 1024};
    std::vector<uint32_t> vEntries;
    for (uint32_t ulID = 0; ulID < 254; ulID++) {
        vEntries.push_back(Entry(ulID, ulID));
    }
    PokePage(kStart, 1024, {0, kErased, vEntries});
    ASSERT_EQ(Open(k1K), 0);
    s = Status();
    EXPECT_EQ(s.ulLiveIDs, 254u);
    EXPECT_EQ(s.ulFreeSlots, 0u);
    EXPECT_EQ(s.ulWritesPerSwap, 0u);
    EXPECT_EQ(SoftEEPROMWrite(0, 1), ERR_SWAP | ERR_AVAIL_ENTRY);
    EXPECT_EQ(Status().ulFreeSlots, 0u);
}

// No flash operation, and one read of each slot of the active page and of its counter.
TEST_F(StoreStatus, CostsNoFlashOperationAndOneScanOfTheActivePage)
{
    ASSERT_EQ(Open(), 0);
    Values mValues;
    for (uint32_t ulWrite = 0; ulWrite < 300; ulWrite++) {
        WriteOk(mValues, (uint8_t)(ulWrite % 40), (uint16_t)ulWrite);
    }
    Flash().clearOpLog();
    const uint64_t ullBus = Target().accessCount();
    Status();
    EXPECT_EQ(Ops(), "");
    EXPECT_EQ(Target().accessCount() - ullBus, SoftEEPROMPageSlots(kApp.ulPageSize) + 1);
}

}  // namespace

namespace {

// A null status is refused with ERR_NULL_OUTPUT on an open store, touching nothing; the debug
// build also reports it through ASSERT, from the store's file.
TEST_F(StoreStatus, ANullOutputIsRefusedNotWrittenThrough)
{
    ASSERT_EQ(Open(), 0);
    ASSERT_EQ(SoftEEPROMWrite(3, 0x0BEE), 0);
    Flash().clearOpLog();
    ClearErrorReports();
    uint16_t usData = 0x1234;
    tBoolean bFound = 0x56;
    struct Call {
        const char *pcName;
        std::function<int32_t()> fnCall;
    };
    const Call psCalls[] = {
        {"status", [] { return SoftEEPROMStatusGet(nullptr); }},
    };
    for (const Call &c : psCalls) {
        SCOPED_TRACE(c.pcName);
        ClearErrorReports();
        EXPECT_EQ(c.fnCall(), ERR_NULL_OUTPUT);
#ifdef DEBUG
        ASSERT_EQ(ErrorReports().size(), 1u);
        EXPECT_EQ(ErrorReports()[0].sFile, "../softeeprom");
#else
        EXPECT_TRUE(ErrorReports().empty());
#endif
    }
    EXPECT_EQ(usData, 0x1234);
    EXPECT_EQ(bFound, 0x56);
    EXPECT_EQ(Ops(), "");
    EXPECT_EQ(ReadID(3).usData, 0x0BEE);
}

}  // namespace
