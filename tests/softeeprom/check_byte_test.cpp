// The check byte in bits 23:16 of every entry: its value, entries of the earlier format (byte 0),
// and words whose byte does not match, which reads and swaps pass over.
#include <gtest/gtest.h>

#include "tests/softeeprom/store_fixture.h"

using namespace storetest;

namespace {

class CheckByte : public StoreTest {};

TEST_F(CheckByte, IsTheCrc8OfTheIDAndTheValueLowByteFirstNeverZero)
{
    struct Fact {
        uint8_t ucID;
        uint16_t usData;
        uint8_t ucCheck;
    };
    const Fact psFacts[] = {
        {0x31, 0x3332, 0xC0},  // the bytes "123": low byte before high byte
        {0x32, 0x3331, 0x42},
        {3, 0x1234, 0x6E},
        {254, 0xFFFF, 0x64},
        {0, 0x0000, 0xFF},     // the CRC is 0: stored as 0xFF
        {3, 29812, 0xFF},      // likewise
        {1, 7, 0xFF},
        {1, 0x0002, 0x41},
    };
    for (const Fact &f : psFacts) {
        SCOPED_TRACE(testing::Message() << "ID " << (int)f.ucID << " = " << f.usData);
        EXPECT_EQ(SoftEEPROMCheckByte(f.ucID, f.usData), f.ucCheck);
    }

    // What the store writes carries it, and reads back.
    ASSERT_EQ(Open(), 0);
    Values mValues;
    WriteOk(mValues, 1, 7);
    WriteOk(mValues, 3, 0x1234);
    EXPECT_EQ(Flash().peek(0x4008), 0x01FF0007u);
    EXPECT_EQ(Flash().peek(0x400C), 0x036E1234u);
    ExpectReads(mValues);
}

// A write programs the value and check byte under ID 255 first, then the ID. A cut in the second
// step leaves an ID with some of its 0 bits still 1 and everything else whole: the check byte of
// no such ID matches, except where the CRC comes to 0 for one ID and 0xFF for the other.
TEST_F(CheckByte, NoIDThatATornSecondStepLeavesPassesTheCheck)
{
    uint32_t ulTried = 0, ulPassing = 0;
    for (uint32_t ulID = 0; ulID < 255; ulID++) {
        for (uint16_t usData : {0x0000, 0x1234, 0xFFFF, 0x8001, 0x00FF}) {
            uint8_t ucCheck = SoftEEPROMCheckByte((uint8_t)ulID, usData);
            for (uint32_t ulTorn = ulID + 1; ulTorn < 255; ulTorn++) {
                if ((ulTorn & ulID) != ulID) {
                    continue;  // a torn program leaves only bits that were 1
                }
                ulTried++;
                if (SoftEEPROMCheckByte((uint8_t)ulTorn, usData) == ucCheck) {
                    ulPassing++;
                    EXPECT_EQ(ucCheck, 0xFF) << "ID " << ulID << " torn to " << ulTorn;
                }
            }
        }
    }
    EXPECT_GT(ulTried, 10000u);
    EXPECT_LT(ulPassing, ulTried / 1000);
}

// A region written before the check byte existed: every entry has byte 0. It reads as it stands,
// takes new entries beside the old ones, and a swap carries each old entry with its 0.
TEST_F(CheckByte, EntriesOfTheEarlierFormatStayReadableAndAreCarriedAsTheyAre)
{
    PokePage(0x4000, kPage, {0, kErased, {LegacyEntry(1, 0x0101), LegacyEntry(2, 0x0202)}});
    ASSERT_EQ(Open(), 0);
    Values mValues{{1, 0x0101}, {2, 0x0202}};
    ExpectReads(mValues);
    WriteOk(mValues, 3, 0x0303);
    ASSERT_TRUE(WriteUntil(mValues, "page 0 full", [] { return PageFull(0x4000); }, OneID(4)));
    WriteOk(mValues, 5, 0x0505);  // swaps first

    EXPECT_EQ(Flash().peek(0x4808), Entry(4, mValues[4]));
    EXPECT_EQ(Flash().peek(0x480C), Entry(3, 0x0303));
    EXPECT_EQ(Flash().peek(0x4810), LegacyEntry(2, 0x0202));
    EXPECT_EQ(Flash().peek(0x4814), LegacyEntry(1, 0x0101));
    EXPECT_EQ(Flash().peek(0x4818), Entry(5, 0x0505));
    ExpectReads(mValues);
}

// Words whose check byte is neither 0 nor right, as a torn program leaves them: each still holds
// its slot, but reads find the older entry of the ID beneath it, or nothing, and the swap copies
// that older entry instead. Among them a torn word of an ID that has no entry at all.
TEST_F(CheckByte, AWordWithTheWrongByteIsNoEntryButKeepsItsSlot)
{
    const uint32_t ulBad1 = Entry(1, 0x1111) ^ 0x00010000;
    const uint32_t ulBad9 = Entry(9, 0x9999) ^ 0x00240000;
    PokePage(0x4000, kPage,
             {0, kErased, {Entry(1, 0x0001), Entry(2, 0x0002), ulBad1, LegacyEntry(2, 0x0022), ulBad9}});
    ASSERT_EQ(Open(), 0);
    Values mValues{{1, 0x0001}, {2, 0x0022}};
    ExpectReads(mValues);

    Flash().clearOpLog();
    WriteOk(mValues, 6, 0x0006);
    EXPECT_EQ(Ops(), "P401C=FF030006 P401C=06030006");  // above the bad words, which keep their slots
    EXPECT_EQ(Flash().peek(0x4010), ulBad1);
    EXPECT_EQ(Flash().peek(0x4018), ulBad9);

    ASSERT_TRUE(WriteUntil(mValues, "page 0 full", [] { return PageFull(0x4000); }, OneID(6)));
    WriteOk(mValues, 7, 0x0007);
    EXPECT_EQ(Flash().peek(0x4808), Entry(6, mValues[6]));
    EXPECT_EQ(Flash().peek(0x480C), LegacyEntry(2, 0x0022));
    EXPECT_EQ(Flash().peek(0x4810), Entry(1, 0x0001));
    EXPECT_EQ(Flash().peek(0x4814), Entry(7, 0x0007));
    EXPECT_EQ(Flash().peek(0x4818), kErased);
    ExpectReads(mValues);
}

} // namespace
