// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// The store's public operations on a healthy flash: the entry format, IDs, reading, clearing,
// formatting, the region parameters and reopening.
#include <gtest/gtest.h>

#include "inc/hw_flash.h"
#include "inc/hw_types.h"
#include "drivers/sysctl.h"
#include "tests/softeeprom/store_fixture.h"

using namespace storetest;

namespace {

class StoreOps : public StoreTest {};

// What the application ships: format 0x4000-0x5000 and write ID 0 with 1 to 511, read through
// HWREG as any program that links the store, the drivers and the virtual target would.
TEST_F(StoreOps, FiveHundredElevenWritesOfOneIDSwapOnceIntoTheSecondPage)
{
    ASSERT_EQ(SoftEEPROMInit(0x4000, 0x5000, 2048), 0);
    for (uint32_t ulValue = 1; ulValue <= 511; ulValue++) {
        ASSERT_EQ(SoftEEPROMWrite(0, (uint16_t)ulValue), 0) << ulValue;
    }
    EXPECT_EQ((uint32_t)HWREG(0x4800), 1u);           // second page's counter
    EXPECT_EQ((uint32_t)HWREG(0x4808), Entry(0, 510));  // ID 0 = 510, copied
    EXPECT_EQ((uint32_t)HWREG(0x480C), Entry(0, 511));  // ID 0 = 511, the new entry
    EXPECT_EQ((uint32_t)HWREG(0x4004), 0u);           // first page used
    EXPECT_EQ((uint32_t)HWREG(0x4000), 0u);
    EXPECT_EQ((uint32_t)HWREG(0x4804), kErased);
    EXPECT_EQ((uint32_t)HWREG(0x4810), kErased);
    ExpectReads({{0, 511}});
}

TEST_F(StoreOps, FormattingABlankRegionErasesAndCountsTheFirstPageOnly)
{
    ASSERT_EQ(Open(), 0);
    EXPECT_EQ(Ops(), "E4000 E4400 P4000=00000000");
    ExpectReads({});

    Flash().clearOpLog();
    ASSERT_EQ(SoftEEPROMWrite(7, 0x0102), 0);
    EXPECT_EQ(Ops(), "P4008=07130102");
}

// The flash timing is the clock's whole megahertz, rounded down: 12.5 MHz gives 12 cycles per
// microsecond (USECRL 11).
TEST_F(StoreOps, OpeningSetsTheFlashTimingFromTheSystemClock)
{
    struct Case {
        const char *pcClock;
        uint32_t ulConfig;  // 0: the clock at reset
        uint32_t ulHz, ulUsecrl;
    };
    const Case psCases[] = {
        {"internal oscillator at reset", 0, 16000000, 15},
        {"8 MHz crystal", SYSCTL_SYSDIV_1 | SYSCTL_USE_OSC | SYSCTL_XTAL_8MHZ | SYSCTL_OSC_MAIN, 8000000, 7},
        {"PLL / 16", SYSCTL_SYSDIV_16 | SYSCTL_USE_PLL | SYSCTL_XTAL_8MHZ | SYSCTL_OSC_MAIN, 12500000, 11},
        {"12.288 MHz crystal", SYSCTL_SYSDIV_1 | SYSCTL_USE_OSC | SYSCTL_XTAL_12_2MHZ | SYSCTL_OSC_MAIN,
         12288000, 11},
        {"3.58 MHz crystal", SYSCTL_SYSDIV_1 | SYSCTL_USE_OSC | SYSCTL_XTAL_3_57MHZ | SYSCTL_OSC_MAIN,
         3579545, 2},
        {"PLL / 4", SYSCTL_SYSDIV_4 | SYSCTL_USE_PLL | SYSCTL_XTAL_8MHZ | SYSCTL_OSC_MAIN, 50000000, 49},
    };
    for (const Case &c : psCases) {
        SCOPED_TRACE(c.pcClock);
        PowerOn();
        if (c.ulConfig) {
            SysCtlClockSet(c.ulConfig);
        }
        ASSERT_EQ(Target().sysctl().systemClockHz(), c.ulHz);
        ASSERT_EQ(Open(), 0);
        EXPECT_EQ((uint32_t)HWREG(FLASH_USECRL), c.ulUsecrl);
    }
}

// Which IDs and values are stored, and as which word.
TEST_F(StoreOps, EntryWordsAndIllegalIDs)
{
    struct Case {
        uint16_t usID, usData;
        int32_t lRc;
        uint32_t ulWord;  // the entry programmed, for a stored write
    };
    const Case psCases[] = {
        {3, 0x1234, 0, 0x03111234},
        {0, 0x0000, 0, 0x00180000},    // all 24 bits of the ID and the value are 0
        {254, 0xFFFF, 0, 0xFE01FFFF},  // the largest entry is still not an erased word
        {255, 0x0001, ERR_ILLEGAL_ID, 0},
        {256, 0x0001, ERR_ILLEGAL_ID, 0},
        {0xFFFF, 0x0001, ERR_ILLEGAL_ID, 0},
    };
    ASSERT_EQ(Open(), 0);
    uint32_t ulSlot = kStart + 8;
    for (const Case &c : psCases) {
        SCOPED_TRACE(testing::Message() << "ID " << c.usID);
        Flash().clearOpLog();
        ASSERT_EQ(SoftEEPROMWrite(c.usID, c.usData), c.lRc);
        if (c.lRc != 0) {
            EXPECT_EQ(Ops(), "");
            continue;
        }
        EXPECT_EQ(Flash().peek(ulSlot), c.ulWord);
        ulSlot += 4;
        Read sRead = ReadID((uint8_t)c.usID);
        EXPECT_EQ(sRead.lRc, 0);
        EXPECT_TRUE(sRead.bFound);
        EXPECT_EQ(sRead.usData, c.usData);
    }
}

TEST_F(StoreOps, ReadingFindsTheNewestEntryAndTellsAStoredFFFFFromAMissingValue)
{
    ASSERT_EQ(Open(), 0);
    Values mValues;
    WriteOk(mValues, 5, 100);
    WriteOk(mValues, 6, 0xFFFF);
    WriteOk(mValues, 5, 200);
    ExpectReads(mValues);  // 5 reads 200, 6 reads 0xFFFF found, the rest not found

    // ID 255 is refused and the outputs keep what they held.
    uint16_t usData = 0x1111;
    tBoolean bFound = 0x22;
    EXPECT_EQ(SoftEEPROMRead(255, &usData, &bFound), ERR_ILLEGAL_ID);
    EXPECT_EQ(usData, 0x1111);
    EXPECT_EQ(bFound, 0x22);
}

// Every entry is read back. A slot the store takes for empty but that holds a word (here above a
// gap in a hand-made page: ID 255, no entry) takes an entry whose 1 bits the word has all kept.
// One with a 1 where the word has a 0 is refused and leaves no entry (programming leaves the AND
// of the two, whose check byte cannot be the count), and the next write tries the same slot again.
TEST_F(StoreOps, AnEntryThatDoesNotReadBackIsNotCounted)
{
    const uint32_t ulHeld = 0xFF3F0F0F;
    struct Case {
        uint8_t ucID;
        uint16_t usData;
        int32_t lRc;
        uint32_t ulLeft;  // what the slot holds afterwards
    };
    const Case psCases[] = {
        {6, 0x0006, 0, 0x06140006},             // its bits are all in the word
        {5, 0x0010, ERR_PG_WRITE, 0x05150000},  // bit 4 of the value is 0 in the word
    };
    for (const Case &c : psCases) {
        SCOPED_TRACE(testing::Message() << "ID " << (int)c.ucID);
        PowerOn();
        PokePage(0x4000, kPage, {0, kErased, {Entry(1, 1), kErased, ulHeld}});
        ASSERT_EQ(Open(), 0);
        Values mValues{{1, 1}};
        WriteOk(mValues, 2, 2);  // into the gap at 0x400C

        Flash().clearOpLog();
        EXPECT_EQ(SoftEEPROMWrite(c.ucID, c.usData), c.lRc);
        EXPECT_EQ(Ops(), Prog(0x4010, Entry(c.ucID, c.usData)));
        EXPECT_EQ(Flash().peek(0x4010), c.ulLeft);
        if (c.lRc == 0) {
            mValues[c.ucID] = c.usData;
            ExpectReads(mValues);
            continue;
        }
        ExpectReads(mValues);
        Flash().clearOpLog();
        EXPECT_EQ(SoftEEPROMWrite(9, 0x0009), ERR_PG_WRITE);  // bit 0 of the ID 9 is gone
        EXPECT_EQ(Ops(), Prog(0x4010, Entry(9, 0x0009)));
        ExpectReads(mValues);
    }
}

TEST_F(StoreOps, ClearRetiresThePageThenStartsTheNextOneEmpty)
{
    ASSERT_EQ(Open(), 0);
    Values mValues;
    WriteOk(mValues, 1, 11);
    WriteOk(mValues, 2, 22);

    Flash().clearOpLog();
    ASSERT_EQ(SoftEEPROMClear(), 0);
    EXPECT_EQ(Ops(), "P4004=00000000 E4800 E4C00 P4800=00000001");
    EXPECT_EQ(Flash().peek(0x4000), 0u);  // page 0 used with counter 0
    ExpectReads({});

    Flash().clearOpLog();
    ASSERT_EQ(SoftEEPROMWrite(1, 12), 0);
    EXPECT_EQ(Ops(), "P4808=0115000C");

    ASSERT_EQ(Open(), 0);  // reopening keeps the clear
    ExpectReads({{1, 12}});
}

TEST_F(StoreOps, RepeatedClearsGoRoundTheRingCountingUp)
{
    const Region sFour{0x4000, 0x5000, 1024};
    ASSERT_EQ(Open(sFour), 0);
    for (uint32_t ulClear = 1; ulClear <= 9; ulClear++) {
        SCOPED_TRACE(testing::Message() << "clear " << ulClear);
        uint32_t ulOld = 0x4000 + ((ulClear - 1) % 4) * 1024;
        uint32_t ulNew = 0x4000 + (ulClear % 4) * 1024;  // after 0x4C00 comes 0x4000
        Flash().clearOpLog();
        ASSERT_EQ(SoftEEPROMClear(), 0);  // also on an empty page: it still moves on
        char pcExpected[96];
        snprintf(pcExpected, sizeof(pcExpected), "P%X=00000000 E%X P%X=%08X", ulOld + 4, ulNew, ulNew,
                 ulClear);
        EXPECT_EQ(Ops(), pcExpected);
    }
}

// The region parameters: what the range tests refuse, what the debug build reports, and that
// nothing outside the region given is ever erased or programmed.
TEST_F(StoreOps, RegionParameters)
{
    struct Case {
        const char *pcWhat;
        uint32_t ulStart, ulEnd, ulSize, ulFlashSize;
        int32_t lRc;
        size_t uReports;  // assertion reports in the debug build
        uint32_t ulFirstPage, ulPageSize;  // where an accepted region formats
    };
    const Case psCases[] = {
        {"the application's region", 0x4000, 0x5000, 2048, 262144, 0, 0, 0x4000, 2048},
        {"an end equal to the flash size", 0x3F000, 0x40000, 2048, 262144, 0, 0, 0x3F000, 2048},
        {"an end beyond the flash, before alignment", 0x3F000, 0x40001, 2048, 262144, ERR_RANGE, 1, 0, 0},
        {"a misaligned end is brought down", 0x4000, 0x5400, 2048, 262144, 0, 1, 0x4000, 2048},
        {"end below start", 0x5000, 0x4000, 2048, 262144, ERR_RANGE, 1, 0, 0},
        {"an empty region", 0x4000, 0x4000, 2048, 262144, ERR_RANGE, 2, 0, 0},
        {"a misaligned start would reach below it", 0x4400, 0x5000, 1024, 262144, ERR_RANGE, 1, 0, 0},
        {"page size 0", 0x4000, 0x5000, 0, 262144, ERR_RANGE, 1, 0, 0},
        {"page size not whole erase blocks", 0x4000, 0x5000, 1536, 262144, ERR_RANGE, 1, 0, 0},
        {"a single page", 0x4000, 0x5000, 4096, 262144, ERR_RANGE, 1, 0, 0},
        {"not a whole number of pages", 0x4000, 0x6000, 3072, 262144, ERR_RANGE, 0, 0, 0},
        {"256 pages", 0x1000, 0x41000, 1024, 524288, ERR_RANGE, 0, 0, 0},
        {"252 pages", 0x1000, 0x40000, 1024, 262144, 0, 0, 0x1000, 1024},
        {"pages of 256 KB", 0x80000, 0x100000, 0x40000, 1048576, 0, 0, 0x80000, 0x40000},
        {"a region at address 0, over the vector table", 0x0000, 0x2000, 1024, 262144, ERR_RANGE, 0, 0, 0},
        {"pages beyond 256 KB", 0x0000, 0x100000, 0x80000, 1048576, ERR_RANGE, 0, 0, 0},
    };
    for (const Case &c : psCases) {
        SCOPED_TRACE(c.pcWhat);
        sim::Config sConfig;
        sConfig.ulFlashSize = c.ulFlashSize;
        PowerOn(sConfig);
        // A region the range tests refuse leaves the store open where it stood: on the last
        // case's region, which this part may not have. Stand on one that every part here has, its
        // flash erased again, so that the query after a refusal reads flash that exists.
        ASSERT_EQ(Open(), 0);
        Flash().erase();
        Flash().clearOpLog();
        ClearErrorReports();
        EXPECT_EQ(SoftEEPROMInit(c.ulStart, c.ulEnd, c.ulSize), c.lRc);
#ifdef DEBUG
        EXPECT_EQ(ErrorReports().size(), c.uReports);
        for (const ErrorReport &sReport : ErrorReports()) {
            EXPECT_EQ(sReport.sFile, "../softeeprom");
        }
#else
        EXPECT_TRUE(ErrorReports().empty());
#endif
        if (c.lRc != 0) {
            EXPECT_EQ(Ops(), "");
            EXPECT_EQ(StorePlace().eOpening, SOFTEEPROM_OPENING_NONE);
            continue;
        }
        EXPECT_EQ(StorePlace().eOpening, SOFTEEPROM_OPENING_FORMAT);
        // Formatting touches the first page only.
        ASSERT_EQ(Flash().opLog().size(), c.ulPageSize / FLASH_ERASE_SIZE + 1);
        for (const sim::FlashOp &sOp : Flash().opLog()) {
            EXPECT_GE(sOp.ulAddr, c.ulFirstPage);
            EXPECT_LT(sOp.ulAddr, c.ulFirstPage + c.ulPageSize);
        }
        EXPECT_EQ(Flash().peek(c.ulFirstPage), 0u);
    }
}

TEST_F(StoreOps, ReopeningAConsistentRegionCarriesOnWhereItStood)
{
    ASSERT_EQ(Open(), 0);
    Values mValues;
    WriteOk(mValues, 9, 1);
    WriteOk(mValues, 10, 2);

    Target().reset();
    Flash().clearOpLog();
    ASSERT_EQ(Open(), 0);
    EXPECT_EQ(Ops(), "");
    ExpectReads(mValues);
    ASSERT_EQ(SoftEEPROMWrite(9, 3), 0);
    EXPECT_EQ(Ops(), "P4010=09140003");
}

TEST_F(StoreOps, AReopeningRefusedByTheRangeTestsLeavesTheOpenStoreAsItWas)
{
    ASSERT_EQ(Open(), 0);
    Values mValues;
    WriteOk(mValues, 1, 1);
    EXPECT_EQ(SoftEEPROMInit(0x4000, 0x80000, 2048), ERR_RANGE);
    EXPECT_EQ(SoftEEPROMInit(0x4000, 0x5000, 0), ERR_RANGE);
    Flash().clearOpLog();
    WriteOk(mValues, 2, 2);
    EXPECT_EQ(Ops(), "P400C=02160002");
    ExpectReads(mValues);
}

TEST_F(StoreOps, AReopeningThatFailsLaterLeavesTheStoreClosed)
{
    ASSERT_EQ(Open(), 0);
    // Another region, holding two active pages of which neither is full.
    PokePage(0x8000, kPage, {5, kErased, {Entry(1, 1)}});
    PokePage(0x8800, kPage, {6, kErased, {Entry(1, 2)}});
    EXPECT_EQ(SoftEEPROMInit(0x8000, 0x9000, kPage), ERR_TWO_ACTIVE_NO_FULL);

    Flash().clearOpLog();
    EXPECT_EQ(SoftEEPROMWrite(1, 3), ERR_NOT_INIT);
    EXPECT_EQ(SoftEEPROMClear(), ERR_NOT_INIT);
    EXPECT_EQ(ReadID(1).lRc, ERR_NOT_INIT);
    EXPECT_EQ(Ops(), "");
}

// A fault at each step of a clear. Before its page is retired the store simply goes on in it.
// Once the page reads as retired, the next opening would drop it, so the store does not append
// to it any more: the next write swaps its values into a fresh page first, and whatever was
// acknowledged survives a reopening.
TEST_F(StoreOps, AFaultAtEachStepOfAClear)
{
    struct Case {
        const char *pcStep;
        void (sim::FlashArray::*pfnFault)(uint32_t);
        uint32_t ulAddr;
        int32_t lRc;
        bool bRetired;
        int32_t lRetry;       // the next write, fault still there
        const char *pcFixed;  // first operation of the write after, fault gone
    };
    const auto refuseBlock = &sim::FlashArray::refuseBlock;
    const auto refuseWord = &sim::FlashArray::refuseWord;
    const Case psCases[] = {
        {"C1", refuseWord, 0x4004, ERR_PG_WRITE, false, 0, "P4018=08138888"},
        {"C2, first block", refuseBlock, 0x4800, ERR_PG_ERASE, true, ERR_SWAP | ERR_PG_ERASE, "E4800"},
        {"C2, second block", refuseBlock, 0x4C00, ERR_PG_ERASE, true, ERR_SWAP | ERR_PG_ERASE, "E4800"},
        {"C3", refuseWord, 0x4800, ERR_PG_WRITE, true, ERR_SWAP | ERR_PG_WRITE, "E4800"},
    };
    for (const Case &c : psCases) {
        SCOPED_TRACE(c.pcStep);
        PowerOn();
        ASSERT_EQ(Open(), 0);
        Values mValues;
        WriteOk(mValues, 1, 1);
        WriteOk(mValues, 2, 2);
        WriteOk(mValues, 3, 3);
        (Flash().*c.pfnFault)(c.ulAddr);

        EXPECT_EQ(SoftEEPROMClear(), c.lRc);
        EXPECT_EQ(Flash().peek(0x4004), c.bRetired ? 0u : kErased);
        ExpectReads(mValues);

        EXPECT_EQ(SoftEEPROMWrite(7, 0x7777), c.lRetry);
        if (c.lRetry == 0) {
            mValues[7] = 0x7777;
        }
        Flash().clearFaults();
        Flash().clearOpLog();
        WriteOk(mValues, 8, 0x8888);
        EXPECT_EQ(FirstOp(), c.pcFixed);
        ExpectReads(mValues);

        Target().reset();
        ASSERT_EQ(Open(), 0);
        ExpectReads(mValues);
    }
}

}  // namespace
