// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// Torn power cuts: the operation in flight is left part done, in each mode, reproducibly.
#include <bitset>

#include "inc/hw_flash.h"
#include "tests/sim/target_fixture.h"

namespace {

class TornTest : public TargetTest {
protected:
    static void program(uint32_t ulAddr, uint32_t ulValue)
    {
        HWREG(FLASH_FMD) = ulValue;
        HWREG(FLASH_FMA) = ulAddr;
        HWREG(FLASH_FMC) = FLASH_FMC_WRKEY | FLASH_FMC_WRITE;
        pollWhile([] { return (HWREG(FLASH_FMC) & FLASH_FMC_WRITE) != 0; }, "the program to end");
    }
    static void erase(uint32_t ulAddr)
    {
        HWREG(FLASH_FMA) = ulAddr;
        HWREG(FLASH_FMC) = FLASH_FMC_WRKEY | FLASH_FMC_ERASE;
        pollWhile([] { return (HWREG(FLASH_FMC) & FLASH_FMC_ERASE) != 0; }, "the erase to end");
    }
    // Runs fn with the next operation torn; true if the cut fired.
    template <typename Fn> bool torn(sim::TornMode eMode, uint64_t ullSeed, Fn fn)
    {
        flash().cutAfter(0, eMode, ullSeed);
        try {
            fn();
        } catch (const sim::PowerCut &) {
            target().reset();
            return true;
        }
        return false;
    }
    sim::FlashArray &flash() { return target().flash(); }
};

// Per mode: which bits may change, and the share of them that does over many seeds.
struct Mode {
    const char *pcName;
    sim::TornMode eMode;
    uint32_t ulWordMask;        // bits of a word a torn program may clear
    double dFirstLo, dFirstHi;  // share done in the first half of a block or word
    double dSecondLo, dSecondHi;
};
const Mode g_psModes[] = {
    {"random bits", sim::TornMode::RandomBits, 0xFFFFFFFF, 0.4, 0.6, 0.4, 0.6},
    {"nearly done", sim::TornMode::NearlyDone, 0xFFFFFFFF, 0.9, 0.98, 0.9, 0.98},
    {"first half", sim::TornMode::FirstHalf, 0x0000FFFF, 0.4, 0.6, 0.0, 0.0},
    {"second half", sim::TornMode::SecondHalf, 0xFFFF0000, 0.0, 0.0, 0.4, 0.6},
};

TEST_F(TornTest, ATornProgramClearsOnlySomeOfTheBitsItWouldClear)
{
    for (const Mode &m : g_psModes) {
        SCOPED_TRACE(m.pcName);
        powerOn(sim::Config());
        size_t uLowDone = 0, uHighDone = 0;
        const uint32_t ulSeeds = 256;
        for (uint32_t ulSeed = 0; ulSeed < ulSeeds; ulSeed++) {
            uint32_t ulAddr = 0x4000 + 4 * ulSeed;
            ASSERT_TRUE(torn(m.eMode, ulSeed, [&] { program(ulAddr, 0); }));
            uint32_t ulCleared = ~flash().peek(ulAddr);
            EXPECT_EQ(ulCleared & ~m.ulWordMask, 0u) << std::hex << ulCleared;
            uLowDone += std::bitset<16>(ulCleared & 0xFFFF).count();
            uHighDone += std::bitset<16>(ulCleared >> 16).count();

            // Over a programmed word it stays between the old word and the finished result.
            uint32_t ulOld = 0xF0F0FF0F, ulNew = 0x3C3C00FF;
            flash().poke(ulAddr, ulOld);
            ASSERT_TRUE(torn(m.eMode, ulSeed, [&] { program(ulAddr, ulNew); }));
            uint32_t ulTorn = flash().peek(ulAddr);
            EXPECT_EQ(ulTorn & ~ulOld, 0u) << std::hex << ulTorn;
            EXPECT_EQ((ulOld & ulNew) & ~ulTorn, 0u) << std::hex << ulTorn;
        }
        double dLow = uLowDone / (16.0 * ulSeeds), dHigh = uHighDone / (16.0 * ulSeeds);
        EXPECT_GE(dLow, m.dFirstLo);
        EXPECT_LE(dLow, m.dFirstHi);
        EXPECT_GE(dHigh, m.dSecondLo);
        EXPECT_LE(dHigh, m.dSecondHi);
    }
}

TEST_F(TornTest, ATornEraseSetsOnlySomeOfTheBlocksBits)
{
    for (const Mode &m : g_psModes) {
        SCOPED_TRACE(m.pcName);
        powerOn(sim::Config());
        flash().load(std::vector<uint8_t>(3 * 1024, 0x00), 0x4000);
        ASSERT_TRUE(torn(m.eMode, 7, [&] { erase(0x4400); }));
        std::vector<uint8_t> vImage = flash().image(0x4000, 3 * 1024);
        size_t puSet[2] = {0, 0};
        for (size_t i = 0; i < vImage.size(); i++) {
            if (i < 1024 || i >= 2048) {
                ASSERT_EQ(vImage[i], 0) << "byte " << i << " outside the block";
            } else {
                puSet[(i - 1024) / 512] += std::bitset<8>(vImage[i]).count();
            }
        }
        double dFirst = puSet[0] / 4096.0, dSecond = puSet[1] / 4096.0;
        EXPECT_GE(dFirst, m.dFirstLo);
        EXPECT_LE(dFirst, m.dFirstHi);
        EXPECT_GE(dSecond, m.dSecondLo);
        EXPECT_LE(dSecond, m.dSecondHi);
    }
}

TEST_F(TornTest, ATornCutIsReproducibleReportedUncountedAndFiresOnce)
{
    std::vector<std::pair<uint32_t, uint32_t>> vChanges;
    flash().onChange([&](uint32_t ulAddr, uint32_t ulBytes) { vChanges.push_back({ulAddr, ulBytes}); });
    auto fnTearAt = [&](uint32_t ulAddr, uint64_t ullSeed) {
        EXPECT_TRUE(torn(sim::TornMode::RandomBits, ullSeed, [&] { program(ulAddr, 0); }));
        return flash().peek(ulAddr);
    };
    uint32_t ulFirst = fnTearAt(0x4000, 42);
    EXPECT_EQ(fnTearAt(0x4004, 42), ulFirst);
    EXPECT_NE(fnTearAt(0x4008, 43), ulFirst);
    EXPECT_NE(ulFirst, 0xFFFFFFFFu);
    EXPECT_NE(ulFirst, 0u);
    EXPECT_EQ(flash().operationCount(), 0u);
    std::vector<std::pair<uint32_t, uint32_t>> vExpected = {{0x4000, 4}, {0x4004, 4}, {0x4008, 4}};
    EXPECT_EQ(vChanges, vExpected);

    // Operations before the torn one complete; it fires once; a refused operation stays untouched.
    flash().refuseWord(0x4014);
    flash().cutAfter(1, sim::TornMode::RandomBits, 1);
    program(0x4010, 0);
    EXPECT_THROW(program(0x4014, 0), sim::PowerCut);
    EXPECT_FALSE(flash().armed());
    EXPECT_EQ(flash().peek(0x4010), 0u);
    EXPECT_EQ(flash().peek(0x4014), 0xFFFFFFFFu);
    EXPECT_EQ(flash().operationCount(), 1u);

    // A clean cut armed after a torn one is clean again.
    flash().cutAfter(0);
    EXPECT_THROW(program(0x4018, 0), sim::PowerCut);
    EXPECT_EQ(flash().peek(0x4018), 0xFFFFFFFFu);
}

} // namespace
