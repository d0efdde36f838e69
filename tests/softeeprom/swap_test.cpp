// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// The page swap: what the new page receives and in which order, how it is programmed, the ring,
// a swap into a page left full, and a fault injected at each of its flash steps.
#include <gtest/gtest.h>

#include "tests/softeeprom/store_fixture.h"

using namespace storetest;

namespace {

class Swap : public StoreTest {};

// Opens sRegion blank and fills the first page with ulWrites writes of ID i % ulIDs, value i + 1.
Values FillFirstPage(const Region &sRegion, uint32_t ulWrites, uint32_t ulIDs)
{
    Values mValues;
    EXPECT_EQ(Open(sRegion), 0);
    for (uint32_t ulWrite = 0; ulWrite < ulWrites; ulWrite++) {
        WriteOk(mValues, (uint8_t)(ulWrite % ulIDs), (uint16_t)(ulWrite + 1));
    }
    return mValues;
}

TEST_F(Swap, CopiesNewestFirstInTheOrderTheBackwardScanMeetsThem)
{
    ASSERT_EQ(Open(), 0);
    Values mValues;
    WriteOk(mValues, 1, 0x0101);
    WriteOk(mValues, 2, 0x0201);
    WriteOk(mValues, 3, 0x0301);
    WriteOk(mValues, 1, 0x0102);
    for (uint32_t ulWrite = 4; ulWrite < 510; ulWrite++) {
        WriteOk(mValues, 2, (uint16_t)ulWrite);
    }
    WriteOk(mValues, 4, 0x0401);
    EXPECT_EQ(Flash().peek(0x4808), Entry(2, 509));
    EXPECT_EQ(Flash().peek(0x480C), Entry(1, 0x0102));
    EXPECT_EQ(Flash().peek(0x4810), Entry(3, 0x0301));
    EXPECT_EQ(Flash().peek(0x4814), Entry(4, 0x0401));
    EXPECT_EQ(Flash().peek(0x4818), kErased);
    ExpectReads(mValues);
}

// The flash steps of a swap and the write after it, and the size of every programming call: the
// first chunk ends 32 bytes into the page, later ones are 128 bytes, the last takes the rest.
TEST_F(Swap, StepOrderAndChunkSizes)
{
    struct Case {
        uint32_t ulIDs;
        Region sRegion;
        std::vector<uint32_t> vCalls;  // chunks, counter, marker, then (if stored) the entry
        int32_t lRc;
    };
    const Case psCases[] = {
        {6, kApp, {24, 4, 4, 4}, 0},
        {7, kApp, {24, 4, 4, 4, 4}, 0},
        {40, kApp, {24, 128, 8, 4, 4, 4}, 0},
        {254, {0x4000, 0x5000, 1024}, {24, 128, 128, 128, 128, 128, 128, 128, 96, 4, 4},
         ERR_SWAP | ERR_AVAIL_ENTRY},
    };
    for (const Case &c : psCases) {
        SCOPED_TRACE(testing::Message() << c.ulIDs << " IDs, pages of " << c.sRegion.ulPageSize);
        PowerOn();
        Values mValues = FillFirstPage(c.sRegion, SoftEEPROMPageSlots(c.sRegion.ulPageSize), c.ulIDs);
        const uint32_t ulNew = c.sRegion.ulStart + c.sRegion.ulPageSize;

        Target().logAccesses(true);
        Target().clearAccessLog();
        Flash().clearOpLog();
        EXPECT_EQ(SoftEEPROMWrite(254, 0xABCD), c.lRc);
        Target().logAccesses(false);
        EXPECT_EQ(ProgramCallBytes(c.sRegion), c.vCalls);

        // Erase the new page, copies upward from +8, its counter, the old page's marker, entry.
        std::string sExpected;
        char pcOp[40];
        for (uint32_t ulBlock = 0; ulBlock < c.sRegion.ulPageSize; ulBlock += FLASH_ERASE_SIZE) {
            snprintf(pcOp, sizeof(pcOp), "E%X ", ulNew + ulBlock);
            sExpected += pcOp;
        }
        uint32_t ulSlot = ulNew + 8;
        for (uint32_t ulCopy = 0; ulCopy < c.ulIDs; ulCopy++, ulSlot += 4) {
            snprintf(pcOp, sizeof(pcOp), "P%X=%08X ", ulSlot, Flash().peek(ulSlot));
            sExpected += pcOp;
        }
        snprintf(pcOp, sizeof(pcOp), "P%X=00000001 P%X=00000000", ulNew, c.sRegion.ulStart + 4);
        sExpected += pcOp;
        if (c.lRc == 0) {
            snprintf(pcOp, sizeof(pcOp), " P%X=%08X", ulSlot, Entry(254, 0xABCD));
            sExpected += pcOp;
            mValues[254] = 0xABCD;
        }
        EXPECT_EQ(Ops(), sExpected);
        ExpectReads(mValues);
    }
}

TEST_F(Swap, FromTheLastPageGoesToTheFirst)
{
    Values mValues = FillFirstPage(kApp, 510, 3);
    auto fnWrite = [](uint32_t ulWrite) {
        return std::make_pair((uint8_t)(ulWrite % 5), (uint16_t)(0x1000 + ulWrite));
    };
    ASSERT_TRUE(WriteUntil(mValues, "swapped, page 1 full", [] { return PageFull(0x4800); }, fnWrite));
    Flash().clearOpLog();
    WriteOk(mValues, 7, 0x0707);
    EXPECT_EQ(FirstOp(), "E4000");
    EXPECT_EQ(Flash().peek(0x4000), 2u);
    EXPECT_EQ(Flash().peek(0x4004), kErased);
    EXPECT_EQ(Flash().peek(0x4804), 0u);
    EXPECT_EQ(Flash().peek(0x4800), 1u);
    EXPECT_EQ(Flash().peek(0x4008 + 5 * 4), Entry(7, 0x0707));  // after the five copies
    ExpectReads(mValues);
}

TEST_F(Swap, AllTwoHundredFiftyFiveIDsLeaveHalfOfA2KBPageEmpty)
{
    Values mValues = FillFirstPage(kApp, 510, 255);
    Flash().clearOpLog();
    WriteOk(mValues, 17, 0x1717);
    const uint32_t ulEntry = 0x4808 + 255 * 4;
    EXPECT_EQ(Flash().peek(ulEntry), Entry(17, 0x1717));
    for (uint32_t ulSlot = ulEntry + 4; ulSlot < 0x5000; ulSlot += 4) {
        ASSERT_EQ(Flash().peek(ulSlot), kErased) << std::hex << ulSlot;
    }
    ExpectReads(mValues);
}

// A full page whose slots include erased words and words with ID 255, reached through the state
// a swap cut short after S3 leaves (two active pages, the first full, which opening takes as it
// is): only real entries are copied, each whole, its check byte included.
TEST_F(Swap, SkipsErasedWordsAndID255AndCarriesTheWholeEntry)
{
    Page sFull{4, kErased, {Entry(1, 1), kErased, 0xFF001234, Entry(5, 0x0042), Entry(1, 2), kErased}, true};
    PokePage(0x4000, kPage, sFull);
    Flash().poke(0x4000 + kPage - 8, 0xFFABCDEF);  // ID 255 in the last two slots
    Flash().poke(0x4000 + kPage - 4, 0xFF000000);
    PokePage(0x4800, kPage, {5, kErased, {Entry(9, 9)}});  // a partial copy with a counter
    ASSERT_EQ(Open(), 0);
    ExpectReads({{1, 2}, {5, 0x0042}, {200, (0x4000 + kPage - 12) & 0xFFFF}});

    ASSERT_EQ(SoftEEPROMWrite(3, 3), 0);
    EXPECT_EQ(Flash().peek(0x4808), Entry(200, (0x4000 + kPage - 12) & 0xFFFF));
    EXPECT_EQ(Flash().peek(0x480C), Entry(1, 2));
    EXPECT_EQ(Flash().peek(0x4810), Entry(5, 0x0042));
    EXPECT_EQ(Flash().peek(0x4814), Entry(3, 3));
    EXPECT_EQ(Flash().peek(0x4818), kErased);
    EXPECT_EQ(Flash().peek(0x4800), 5u);
    ExpectReads({{1, 2}, {3, 3}, {5, 0x0042}, {200, (0x4000 + kPage - 12) & 0xFFFF}});
}

// 1 KB pages hold 254 slots: 254 distinct IDs compact into a full page. The swap completes, the
// write is not stored, reads go on, and every later write swaps again into the next page.
TEST_F(Swap, IntoAPageLeftFullReturns8007AndTheNextWriteSwapsAgain)
{
    const Region sRegion{0x4000, 0x5000, 1024};
    Values mValues = FillFirstPage(sRegion, 254, 254);

    EXPECT_EQ(SoftEEPROMWrite(254, 1), ERR_SWAP | ERR_AVAIL_ENTRY);
    EXPECT_EQ(Flash().peek(0x4400), 1u);
    EXPECT_EQ(Flash().peek(0x4004), 0u);
    EXPECT_EQ(Flash().peek(0x4400 + 1020), Entry(0, 1));  // the oldest write lies highest
    ExpectReads(mValues);

    Flash().clearOpLog();
    EXPECT_EQ(SoftEEPROMWrite(0, 2), ERR_SWAP | ERR_AVAIL_ENTRY);
    EXPECT_EQ(FirstOp(), "E4800");
    EXPECT_EQ(Flash().peek(0x4800), 2u);
    EXPECT_EQ(Flash().peek(0x4404), 0u);
    ExpectReads(mValues);

    ASSERT_EQ(Open(sRegion), 0);  // and so does a reopening: the page is accepted full
    ExpectReads(mValues);
}

// A fault at each step of a swap: the result, how far the attempt went, what reads see, that the
// next write with the fault still there fails the same way, and what it does once the fault is
// gone: repeat the whole swap from its erase, or, when only the entry failed, the same slot.
TEST_F(Swap, AFaultAtEachStep)
{
    struct Case {
        const char *pcStep;
        void (sim::FlashArray::*pfnFault)(uint32_t);
        uint32_t ulAddr;
        int32_t lRc;
        size_t uOps;           // flash operations of the failing attempt
        bool bSwapDone;        // the new page got its counter and the full page its marker
        const char *pcRetry;   // first operation of the next write, fault still there
        const char *pcFixed;   // and once it is gone
    };
    const auto refuseBlock = &sim::FlashArray::refuseBlock;
    const auto refuseWord = &sim::FlashArray::refuseWord;
    // Ten IDs: the copies go in chunks of six words (0x4808) and four (0x4820).
    const Case psCases[] = {
        {"S1, first block", refuseBlock, 0x4800, ERR_SWAP | ERR_PG_ERASE, 1, false, "E4800!", "E4800"},
        {"S1, second block", refuseBlock, 0x4C00, ERR_SWAP | ERR_PG_ERASE, 2, false, "E4800", "E4800"},
        {"S2, first chunk", refuseWord, 0x4810, ERR_SWAP | ERR_PG_WRITE, 8, false, "E4800", "E4800"},
        {"S2, second chunk", refuseWord, 0x4824, ERR_SWAP | ERR_PG_WRITE, 12, false, "E4800", "E4800"},
        {"S3", refuseWord, 0x4800, ERR_SWAP | ERR_PG_WRITE, 13, false, "E4800", "E4800"},
        {"S4", refuseWord, 0x4004, ERR_SWAP | ERR_PG_WRITE, 14, false, "E4800", "E4800"},
        {"the entry after the swap", refuseWord, 0x4830, ERR_PG_WRITE, 15, true, "P4830=0B111111!",
         "P4830=0B111111"},
    };
    for (const Case &c : psCases) {
        SCOPED_TRACE(c.pcStep);
        PowerOn();
        Values mValues = FillFirstPage(kApp, 510, 10);
        (Flash().*c.pfnFault)(c.ulAddr);

        Flash().clearOpLog();
        EXPECT_EQ(SoftEEPROMWrite(11, 0x1111), c.lRc);
        EXPECT_EQ(Flash().opLog().size(), c.uOps) << Ops();
        EXPECT_EQ(Flash().peek(0x4004), c.bSwapDone ? 0u : kErased);
        ExpectReads(mValues);

        Flash().clearOpLog();
        EXPECT_EQ(SoftEEPROMWrite(11, 0x1111), c.lRc);
        EXPECT_EQ(FirstOp(), c.pcRetry);

        Flash().clearFaults();
        Flash().clearOpLog();
        WriteOk(mValues, 11, 0x1111);
        EXPECT_EQ(FirstOp(), c.pcFixed);
        EXPECT_EQ(Flash().peek(0x4004), 0u);
        EXPECT_EQ(Flash().peek(0x4800), 1u);
        EXPECT_EQ(Flash().peek(0x4830), Entry(11, 0x1111));
        ExpectReads(mValues);
        ASSERT_EQ(Open(), 0);
        ExpectReads(mValues);
    }
}

}  // namespace
