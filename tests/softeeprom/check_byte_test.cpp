// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// The check byte in bits 23:16 of every entry, the count of the 0 bits among the ID and the value:
// its value, that no program torn by a power cut leaves an entry, entries of the earlier format
// (byte 0), images written with another check byte, and words whose byte is not the count, which
// reads and swaps pass over.
#include <gtest/gtest.h>

#include <vector>

#include "sim/torn.h"
#include "tests/softeeprom/store_fixture.h"

using namespace storetest;

namespace {

class CheckByte : public StoreTest {};

// The rule of the store's layout: an ID below 255 and a check byte of 0 or the count.
bool IsEntry(uint32_t ulWord) { return SoftEEPROMEntryIsValid(ulWord); }

TEST_F(CheckByte, IsTheNumberOfZeroBitsAmongTheIDAndTheValue)
{
    struct Fact {
        uint8_t ucID;
        uint16_t usData;
        uint8_t ucCheck;
    };
    const Fact psFacts[] = {
        {0, 0x0000, 24},    // every bit 0
        {5, 0x04D2, 17},    // the entry word 0x051104D2
        {254, 0xFFFF, 1},   // the one 0 of the ID
        {0, 0xFFFF, 8},     // the ID's bits count
        {254, 0x0000, 17},  // and the value's
        {0x80, 0x8001, 21},
    };
    for (const Fact &f : psFacts) {
        SCOPED_TRACE(testing::Message() << "ID " << (int)f.ucID << " = " << f.usData);
        EXPECT_EQ(SoftEEPROMCheckByte(f.ucID, f.usData), f.ucCheck);
    }

    // A write programs its entry, with the count, in one flash operation, and reads it back.
    ASSERT_EQ(Open(), 0);
    Values mValues;
    Flash().clearOpLog();
    WriteOk(mValues, 5, 0x04D2);
    EXPECT_EQ(Ops(), "P4008=051104D2");
    ExpectReads(mValues);
}

// A torn program leaves some of the word's 0 bits at 1 and sets none: the word becomes W | S for
// a part S of the 0 bits of W. For words of every count, no such word is an entry: each part of
// the 0 bits is tried where W has at most 20 of them, a seeded sample of 200,000 parts elsewhere.
TEST_F(CheckByte, NoProgramTornAnywhereLeavesAnEntry)
{
    // Two words for each count from 1 to 24: that many 0 bits at seeded places among the 24 bits
    // of the ID and the value, the ID keeping a 0 bit (255 is no ID).
    std::vector<uint32_t> vWords;
    sim::TornRandom sPick(0xC0DE);
    for (uint32_t ulCount = 1; ulCount <= 24; ulCount++) {
        for (uint32_t ulFound = 0, ulTries = 0; ulFound < 2; ulTries++) {
            ASSERT_LT(ulTries, 1000u) << "no word of count " << ulCount;
            uint32_t ulBits = 0xFFFFFF;  // ID in bits 23:16, value in 15:0
            for (uint32_t ulZeros = 0; ulZeros < ulCount;) {
                uint32_t ulBit = 1u << (sPick.next() % 24);
                ulZeros += (ulBits & ulBit) ? 1 : 0;
                ulBits &= ~ulBit;
            }
            if ((ulBits >> 16) != 0xFF) {
                vWords.push_back(Entry(ulBits >> 16, ulBits & 0xFFFF));
                ulFound++;
            }
        }
    }

    uint64_t ullTorn = 0;
    for (uint32_t ulWord : vWords) {
        SCOPED_TRACE(testing::Message() << std::hex << "word 0x" << ulWord);
        ASSERT_TRUE(IsEntry(ulWord));
        std::vector<uint32_t> vZeros;
        for (uint32_t ulBit = 0; ulBit < 32; ulBit++) {
            if ((ulWord & (1u << ulBit)) == 0) {
                vZeros.push_back(1u << ulBit);
            }
        }
        auto part = [&](uint64_t ullMask) {
            uint32_t ulLeft = 0;
            for (size_t i = 0; i < vZeros.size(); i++) {
                ulLeft |= (ullMask >> i & 1) ? vZeros[i] : 0;
            }
            return ulWord | ulLeft;
        };
        const uint64_t ullParts = 1ull << vZeros.size();
        sim::TornRandom sRandom(ulWord);
        const bool bEvery = vZeros.size() <= 20;
        const uint64_t ullTries = bEvery ? ullParts - 1 : 200000;
        for (uint64_t ullTry = 1; ullTry <= ullTries; ullTry++) {
            uint64_t ullMask = bEvery ? ullTry : 1 + sRandom.next() % (ullParts - 1);
            uint32_t ulTorn = part(ullMask);
            ullTorn++;
            if (IsEntry(ulTorn)) {
                FAIL() << "torn to the entry 0x" << std::hex << ulTorn;
            }
        }
        // And as the flash model tears a program of the word into an erased slot, in every mode.
        for (sim::TornMode eMode : {sim::TornMode::RandomBits, sim::TornMode::NearlyDone,
                                   sim::TornMode::FirstHalf, sim::TornMode::SecondHalf}) {
            for (uint64_t ullSeed = 0; ullSeed < 2000; ullSeed++) {
                uint32_t ulTorn = sim::TearProgram(kErased, ulWord, eMode, ullSeed);
                ASSERT_TRUE(ulTorn == ulWord || !IsEntry(ulTorn))
                    << "torn to the entry 0x" << ulTorn << ", seed " << std::dec << ullSeed;
            }
        }
    }
    EXPECT_EQ(vWords.size(), 48u);
    EXPECT_GT(ullTorn, 4000000u);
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

// A check byte of another kind (a CRC-8 of the ID and the value, as a development build once
// wrote) is mostly not the count. A page of such entries, one for every ID, opens; every ID reads
// either its value or nothing, never another value; and writing goes on above them.
TEST_F(CheckByte, AnImageWithAnotherCheckByteOpensAndReadsNoWrongValue)
{
    auto crc8 = [](uint8_t ucID, uint16_t usData) {
        const uint8_t pucBytes[3] = {ucID, (uint8_t)usData, (uint8_t)(usData >> 8)};
        uint8_t ucCrc = 0;
        for (uint8_t ucByte : pucBytes) {
            ucCrc ^= ucByte;
            for (int i = 0; i < 8; i++) {
                ucCrc = (ucCrc & 0x80) ? (uint8_t)((ucCrc << 1) ^ 0x07) : (uint8_t)(ucCrc << 1);
            }
        }
        return ucCrc != 0 ? ucCrc : (uint8_t)0xFF;
    };
    auto value = [](uint32_t ulID) { return (uint16_t)(ulID * 0x9E37); };
    Page sPage{0, kErased, {}};
    Values mValues;
    for (uint32_t ulID = 0; ulID < 255; ulID++) {
        uint32_t ulWord = SoftEEPROMEntryWord((uint8_t)ulID, crc8((uint8_t)ulID, value(ulID)), value(ulID));
        sPage.vEntries.push_back(ulWord);
        if (IsEntry(ulWord)) {
            mValues[(uint8_t)ulID] = value(ulID);  // the byte happens to be the count
        }
    }
    EXPECT_LT(mValues.size(), 40u);
    PokePage(0x4000, kPage, sPage);
    ASSERT_EQ(Open(), 0);
    ExpectReads(mValues);
    WriteOk(mValues, 7, 0x0777);
    EXPECT_EQ(Flash().peek(0x4008 + 255 * 4), Entry(7, 0x0777));
    ExpectReads(mValues);
}

// Words whose check byte is neither 0 nor the count, as a torn program leaves them: each still
// holds its slot, but reads find the older entry of the ID beneath it, or nothing, and the swap
// copies that older entry instead. Among them a torn word of an ID that has no entry at all.
TEST_F(CheckByte, AWordWithTheWrongByteIsNoEntryButKeepsItsSlot)
{
    const uint32_t ulTorn1 = Entry(1, 0x1111) | 0x00000020;  // a 0 bit of the value left at 1
    const uint32_t ulTorn9 = Entry(9, 0x9999) | 0x00200000;  // one of the count
    ASSERT_FALSE(IsEntry(ulTorn1));
    ASSERT_FALSE(IsEntry(ulTorn9));
    PokePage(0x4000, kPage,
             {0, kErased, {Entry(1, 0x0001), Entry(2, 0x0002), ulTorn1, LegacyEntry(2, 0x0022), ulTorn9}});
    ASSERT_EQ(Open(), 0);
    Values mValues{{1, 0x0001}, {2, 0x0022}};
    ExpectReads(mValues);

    Flash().clearOpLog();
    WriteOk(mValues, 6, 0x0006);
    EXPECT_EQ(Ops(), Prog(0x401C, Entry(6, 0x0006)));  // above the torn words, which keep their slots
    EXPECT_EQ(Flash().peek(0x4010), ulTorn1);
    EXPECT_EQ(Flash().peek(0x4018), ulTorn9);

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
