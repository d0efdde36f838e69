// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// Seeded random workloads against a plain map of expected values: long runs of writes and clears
// with the store reopened every few operations, and a shorter run cut at every flash operation.
#include <gtest/gtest.h>

#include <optional>

#include "tests/softeeprom/store_fixture.h"

using namespace storetest;

namespace {

// A small deterministic generator, so that a failing run can be replayed anywhere.
class Random {
public:
    explicit Random(uint32_t ulSeed) : m_ulState(ulSeed ? ulSeed : 1) {}
    uint32_t next()
    {
        m_ulState ^= m_ulState << 13;
        m_ulState ^= m_ulState >> 17;
        m_ulState ^= m_ulState << 5;
        return m_ulState;
    }
    uint32_t below(uint32_t ulLimit) { return next() % ulLimit; }

private:
    uint32_t m_ulState;
};

// One store operation: a write, or a clear when ucID is empty.
struct Op {
    std::optional<uint8_t> ucID;
    uint16_t usData = 0;

    int32_t apply() const { return ucID ? SoftEEPROMWrite(*ucID, usData) : SoftEEPROMClear(); }
    void model(Values &mValues) const
    {
        if (ucID) {
            mValues[*ucID] = usData;
        } else {
            mValues.clear();
        }
    }
};

std::vector<Op> MakeWorkload(uint32_t ulSeed, uint32_t ulOps, uint32_t ulIDs, uint32_t ulClearsPerMille)
{
    Random sRandom(ulSeed);
    std::vector<Op> vOps;
    for (uint32_t ulOp = 0; ulOp < ulOps; ulOp++) {
        if (sRandom.below(1000) < ulClearsPerMille) {
            vOps.push_back({});
        } else {
            vOps.push_back({(uint8_t)sRandom.below(ulIDs), (uint16_t)sRandom.next()});
        }
    }
    return vOps;
}

// What the store holds for IDs 0 to ulIDs - 1 (the workload uses no other).
Values ReadAll(uint32_t ulIDs)
{
    Values mValues;
    for (uint32_t ulID = 0; ulID < ulIDs; ulID++) {
        Read sRead = ReadID((uint8_t)ulID);
        EXPECT_EQ(sRead.lRc, 0);
        if (sRead.bFound) {
            mValues[(uint8_t)ulID] = sRead.usData;
        }
    }
    return mValues;
}

std::string Describe(const Values &mValues)
{
    std::string sText;
    for (const auto &[ucID, usData] : mValues) {
        sText += std::to_string(ucID) + "=" + std::to_string(usData) + " ";
    }
    return sText;
}

struct Config {
    const char *pcWhat;
    Region sRegion;
    uint32_t ulIDs, ulOps, ulClearsPerMille, ulSeed;
};

TEST(Workload, RandomWritesAndClearsReopeningEveryFewOperations)
{
    const Config psConfigs[] = {
        {"16 IDs, two 2 KB pages", kApp, 16, 20000, 2, 0x1234},
        {"16 IDs, four 1 KB pages", {0x4000, 0x5000, 1024}, 16, 20000, 2, 0x5678},
        {"255 IDs, two 2 KB pages", kApp, 255, 8000, 1, 0x9ABC},
    };
    for (const Config &c : psConfigs) {
        SCOPED_TRACE(c.pcWhat);
        PowerOn();
        ASSERT_EQ(Open(c.sRegion), 0);
        Random sReopen(c.ulSeed + 1);
        Values mExpected;
        uint32_t ulUntilReopen = 1 + sReopen.below(40);
        uint32_t ulSwaps = 0, ulClears = 0;
        std::vector<Op> vOps = MakeWorkload(c.ulSeed, c.ulOps, c.ulIDs, c.ulClearsPerMille);
        for (size_t uOp = 0; uOp < vOps.size(); uOp++) {
            const Op &sOp = vOps[uOp];
            uint64_t ulBefore = Flash().operationCount();
            ASSERT_EQ(sOp.apply(), 0) << "operation " << uOp;
            ulSwaps += (sOp.ucID && Flash().operationCount() - ulBefore > 1) ? 1 : 0;
            ulClears += sOp.ucID ? 0 : 1;
            sOp.model(mExpected);
            if (sOp.ucID) {
                Read sRead = ReadID(*sOp.ucID);
                ASSERT_TRUE(sRead.bFound && sRead.usData == sOp.usData) << "operation " << uOp;
            }
            if (--ulUntilReopen == 0) {
                Target().reset();
                ASSERT_EQ(Open(c.sRegion), 0) << "operation " << uOp;
                ASSERT_EQ(ReadAll(c.ulIDs), mExpected) << "operation " << uOp;
                ulUntilReopen = 1 + sReopen.below(40);
            }
        }
        ExpectReads(mExpected);
        // The run must have gone round the ring, through swaps and clears.
        EXPECT_GE(ulSwaps, 5u);
        EXPECT_GE(ulClears, 3u);
    }
}

// Every flash operation of the run, cut in turn: each store operation is replayed from the region
// as it stood before it, cut at each of its flash operations. After the cut the store opens, holds
// either the values before the operation or those after it, and goes on working.
TEST(Workload, PowerCutAtEveryFlashOperation)
{
    const Config psConfigs[] = {
        {"12 IDs, four 1 KB pages", {0x4000, 0x5000, 1024}, 12, 2000, 2, 0xC0FFEE},
        {"16 IDs, two 2 KB pages", kApp, 16, 3000, 1, 0xBADF00D},
    };
    for (const Config &c : psConfigs) {
        SCOPED_TRACE(c.pcWhat);
        std::vector<Op> vOps = MakeWorkload(c.ulSeed, c.ulOps, c.ulIDs, c.ulClearsPerMille);

        // The uncut run, keeping the region and the values before every operation.
        PowerOn();
        ASSERT_EQ(Open(c.sRegion), 0);
        std::vector<std::vector<uint8_t>> vImages;
        std::vector<Values> vBefore;
        Values mExpected;
        uint32_t ulSwaps = 0, ulClears = 0;
        for (const Op &sOp : vOps) {
            vImages.push_back(RegionImage(c.sRegion));
            vBefore.push_back(mExpected);
            uint64_t ulBefore = Flash().operationCount();
            ASSERT_EQ(sOp.apply(), 0);
            ulSwaps += (sOp.ucID && Flash().operationCount() - ulBefore > 1) ? 1 : 0;
            ulClears += sOp.ucID ? 0 : 1;
            sOp.model(mExpected);
        }
        EXPECT_GE(ulSwaps, 2u);
        EXPECT_GE(ulClears, 1u);

        uint64_t ulFlashOps = 0;
        for (size_t uOp = 0; uOp < vOps.size(); uOp++) {
            SCOPED_TRACE(testing::Message() << "operation " << uOp);
            const Op &sOp = vOps[uOp];
            Values mAfter = vBefore[uOp];
            sOp.model(mAfter);
            ulFlashOps += SweepPowerCuts(
                vImages[uOp], c.sRegion,
                [&] {
                    ASSERT_EQ(Open(c.sRegion), 0);
                    EXPECT_EQ(sOp.apply(), 0);
                },
                [&](uint64_t ulCut) {
                    ASSERT_EQ(Open(c.sRegion), 0);
                    Values mFound = ReadAll(c.ulIDs);
                    ASSERT_TRUE(mFound == vBefore[uOp] || mFound == mAfter)
                        << "found " << Describe(mFound) << "\nbefore " << Describe(vBefore[uOp])
                        << "\nafter " << Describe(mAfter);
                    uint8_t ucID = (uint8_t)(ulCut % c.ulIDs);
                    WriteOk(mFound, ucID, (uint16_t)(0xC000 + ulCut));
                    ASSERT_EQ(ReadAll(c.ulIDs), mFound);
                    Target().reset();
                    ASSERT_EQ(Open(c.sRegion), 0);
                    ASSERT_EQ(ReadAll(c.ulIDs), mFound);
                });
            if (testing::Test::HasFailure()) {
                return;
            }
        }
        EXPECT_GT(ulFlashOps, vOps.size());
    }
}

}  // namespace
