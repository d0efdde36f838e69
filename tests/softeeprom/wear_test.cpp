// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// The store at the end of the flash's life, on a flash whose blocks take only a few erases each:
// what a user can rely on once a swap finds the page it must erase worn out. Every write that
// returned 0 reads back, before and after a reset; every write from then on fails with the swap's
// erase error and changes no value; reads and reopening go on working. A clear at that point
// retires the active page before it meets the worn page, and then no opening can complete it.
#include <gtest/gtest.h>

#include "tests/softeeprom/store_fixture.h"

using namespace storetest;

namespace {

class WearOut : public StoreTest {};

const Region k1K{0x4000, 0x5000, 1024};

struct Life {
    const char *pcWhat;
    Region sRegion;
    uint32_t ulIDs;
    uint64_t ulEndurance;
};

const Life g_psLives[] = {
    {"16 IDs, 2 KB pages, 3 erases per block", kApp, 16, 3},
    {"255 IDs, 2 KB pages, 2 erases per block", kApp, 255, 2},
    {"64 IDs, four 1 KB pages, 2 erases per block", k1K, 64, 2},
    {"1 ID, 2 KB pages, 1 erase per block", kApp, 1, 1},
};

constexpr int32_t kWornOut = ERR_SWAP | ERR_PG_ERASE;

// Writes seeded values to random IDs on a fresh part with the given endurance until a write
// fails, and returns the values of the writes that returned 0 (the failing write's rc in *plRc).
Values WriteToTheEnd(const Life &sLife, int32_t *plRc)
{
    PowerOn();
    Flash().setEndurance(sLife.ulEndurance);
    Values mValues;
    *plRc = Open(sLife.sRegion);
    EXPECT_EQ(*plRc, 0);
    uint32_t ulState = 0x2545F491;
    for (uint32_t ulWrite = 0; *plRc == 0; ulWrite++) {
        if (ulWrite == 1000000) {
            ADD_FAILURE() << "the flash did not wear out in " << ulWrite << " writes";
            return mValues;
        }
        ulState = ulState * 1664525 + 1013904223;
        uint8_t ucID = (uint8_t)((ulState >> 8) % sLife.ulIDs);
        uint16_t usData = (uint16_t)(ulState >> 16);
        *plRc = SoftEEPROMWrite(ucID, usData);
        if (*plRc == 0) {
            mValues[ucID] = usData;
        }
    }
    return mValues;
}

// No block of the region erased more often than its endurance, and at least one worn out.
void ExpectWornOut(const Life &sLife)
{
    bool bWorn = false;
    for (uint32_t ulBlock = sLife.sRegion.ulStart; ulBlock < sLife.sRegion.ulEnd; ulBlock += FLASH_ERASE_SIZE) {
        EXPECT_LE(Flash().eraseCount(ulBlock), sLife.ulEndurance) << "block " << std::hex << ulBlock;
        bWorn = bWorn || Flash().wornOut(ulBlock);
    }
    EXPECT_TRUE(bWorn);
}

TEST_F(WearOut, EveryWriteThatReturnedIsKeptAndLaterWritesFailWithTheStoresError)
{
    for (const Life &sLife : g_psLives) {
        SCOPED_TRACE(sLife.pcWhat);
        int32_t lRc = 0;
        const Values mValues = WriteToTheEnd(sLife, &lRc);
        ASSERT_EQ(lRc, kWornOut);
        ExpectWornOut(sLife);
        ExpectReads(mValues);

        for (uint8_t ucID : {(uint8_t)0, (uint8_t)(sLife.ulIDs - 1), (uint8_t)254}) {
            EXPECT_EQ(SoftEEPROMWrite(ucID, 0xBAD0), kWornOut);
        }
        ExpectReads(mValues);

        for (int iReset = 0; iReset < 2; iReset++) {
            SCOPED_TRACE(testing::Message() << "after reset " << iReset + 1);
            Target().reset();
            ASSERT_EQ(Open(sLife.sRegion), 0);
            ExpectReads(mValues);
            EXPECT_EQ(SoftEEPROMWrite(0, 0xBAD1), kWornOut);
            ExpectReads(mValues);
        }
    }
}

// The clear retires the active page first, then cannot erase the worn page after it: it fails,
// the values stay readable until the next reset, and from then on every opening tries to complete
// the clear and fails on the same erase, so the store no longer opens.
TEST_F(WearOut, AClearOnceWornOutFailsAndNoOpeningCanCompleteIt)
{
    const Life &sLife = g_psLives[0];
    int32_t lRc = 0;
    const Values mValues = WriteToTheEnd(sLife, &lRc);
    ASSERT_EQ(lRc, kWornOut);

    EXPECT_EQ(SoftEEPROMClear(), ERR_PG_ERASE);
    ExpectReads(mValues);
    EXPECT_EQ(SoftEEPROMWrite(0, 0xBAD2), kWornOut);
    ExpectReads(mValues);

    Target().reset();
    EXPECT_EQ(Open(sLife.sRegion), ERR_PG_ERASE);
    EXPECT_EQ(ReadID(0).lRc, ERR_NOT_INIT);
    EXPECT_EQ(Open(sLife.sRegion), ERR_PG_ERASE);
}

}  // namespace
