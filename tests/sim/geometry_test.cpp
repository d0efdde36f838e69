// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// The flash array on every geometry: erase and program on flash erased to 0xFF and to 0x00, one
// operation per unit, the ECC fault of a unit programmed twice, the torn modes, bad blocks, wear,
// and the flash controller refusing an array that is not this part's.
#include <algorithm>
#include <bitset>
#include <cstring>

#include "inc/hw_flash.h"
#include "sim/torn.h"
#include "tests/sim/target_fixture.h"

namespace {

// Runs the simulated flash array through the same scenarios on a table of geometries, mostly by
// direct calls to program, read and erase units and blocks, with bus reads of the same cells
// beside them. The fixture powers on a new part for a geometry, and its helpers then take unit
// size, block size and erased value from that running array, so the power-on must come first. Torn
// operations come from a cut armed just before the operation, caught as an exception and followed
// by a reset that keeps the cells. The last two tests cover the register-level controller and the
// geometries a power-on refuses.
struct Geometry {
    const char *pcName;
    // Initialised in the order erase block size, program unit size, erased byte, ECC: {2048, 8,
    // 0xFF, true} is 2 KB blocks of 8-byte ECC units that erase to 0xFF.
    sim::FlashGeometry sGeometry;
};
// The classes of flash the store is ported to, and one wide ECC unit erased to 0x00.
const Geometry g_psGeometries[] = {
    {"this part", {1024, 4, 0xFF, false}},
    {"2 KB blocks, 2-byte units", {2048, 2, 0xFF, false}},
    {"4 KB blocks, 4-byte units", {4096, 4, 0xFF, false}},
    {"2 KB blocks, 8-byte ECC units", {2048, 8, 0xFF, true}},
    {"128 KB blocks, 32-byte ECC units", {131072, 32, 0xFF, true}},
    {"4 KB blocks, 1-byte units", {4096, 1, 0xFF, false}},
    {"erased to 0x00", {2048, 4, 0x00, false}},
    {"16-byte ECC units erased to 0x00", {4096, 16, 0x00, true}},
};

// The torn modes that can be armed on any geometry of the table. The Ecc modes are kept apart
// because cutAfter throws std::invalid_argument for them on flash without ECC.
const sim::TornMode g_peBitModes[] = {sim::TornMode::RandomBits, sim::TornMode::NearlyDone,
                                      sim::TornMode::FirstHalf, sim::TornMode::SecondHalf};

// The powerOn declared here hides the inherited one that takes a sim::Config, so a test that needs
// its own Config has to call TargetTest::powerOn by its qualified name.
class GeometryTest : public TargetTest {
protected:
    // A part of the geometry, with flash for at least 4 of its blocks.
    void powerOn(const sim::FlashGeometry &sGeometry)
    {
        sim::Config sConfig;
        // The tests address blocks 0 to 3, so four must exist. With 128 KB blocks the second
        // operand is 4 * 131072 = 524288 bytes. The size must also stay a whole number of blocks,
        // or the power-on is refused.
        sConfig.ulFlashSize = std::max<uint32_t>(BOARD_FLASH_SIZE, 4 * sGeometry.ulEraseSize);
        sConfig.sGeometry = sGeometry;
        TargetTest::powerOn(sConfig);
    }
    // Runs fn(g) on a new part of each geometry of the table.
    template <typename Fn> void forEachGeometry(Fn fn)
    {
        for (const Geometry &g : g_psGeometries) {
            SCOPED_TRACE(g.pcName);
            powerOn(g.sGeometry);
            // A fatal assertion or a plain return inside fn leaves only that call, so the loop
            // still goes on to the next geometry. Tests for ECC flash skip the other rows this
            // way.
            fn(g);
        }
    }
    sim::FlashArray &flash() { return target().flash(); }
    const sim::FlashGeometry &geometry() { return flash().geometry(); }
    uint32_t unitSize() { return geometry().ulProgramSize; }
    uint32_t blockSize() { return geometry().ulEraseSize; }
    // The complement of the erased byte: a flash byte XOR it is a logical byte, 1 bits erased.
    uint8_t flip() { return static_cast<uint8_t>(~geometry().ucErased); }

    // A unit's worth of bytes from ullSeed, neither all erased nor all programmed.
    std::vector<uint8_t> pattern(uint64_t ullSeed)
    {
        // Seeded, so the same seed and unit size give the same bytes again on each run.
        sim::TornRandom sRandom(ullSeed);
        std::vector<uint8_t> vUnit(unitSize());
        for (uint8_t &ucByte : vUnit) {
            ucByte = static_cast<uint8_t>(sRandom.next());
        }
        // 0x5A has both set and clear bits, which keeps the unit neither blank nor fully
        // programmed for either erased value. A 1-byte unit is therefore 0x5A whatever the seed.
        vUnit[0] = 0x5A;
        return vUnit;
    }
    // The raw cells, with no ECC verdict: this also returns the content of a unit that readUnits
    // reports as unreadable.
    std::vector<uint8_t> cells(uint32_t ulAddr, uint32_t ulBytes) { return flash().image(ulAddr, ulBytes); }
    bool program(uint32_t ulAddr, const std::vector<uint8_t> &vData)
    {
        // The data may span several units, but must be whole units starting on a unit boundary.
        // The result is false if any unit was refused, even though the units after it are still
        // programmed.
        return flash().programUnits(ulAddr, vData.data(), static_cast<uint32_t>(vData.size()));
    }
    // readUnits' answer, and what it filled in.
    std::pair<bool, std::vector<uint8_t>> read(uint32_t ulAddr, uint32_t ulBytes)
    {
        // Filled with a value that differs from the 0x5A every pattern starts with, so a read that
        // left the buffer untouched cannot pass for one that copied the cells.
        std::vector<uint8_t> vData(ulBytes, 0xA5);
        bool bRead = flash().readUnits(ulAddr, vData.data(), ulBytes);
        return {bRead, vData};
    }
    bool erasedAt(uint32_t ulAddr, uint32_t ulBytes)
    {
        // Looks at cell values alone. On ECC flash a unit can pass this and still refuse a
        // program, because whether it is virgin is tracked apart from its cells.
        std::vector<uint8_t> v = cells(ulAddr, ulBytes);
        return std::all_of(v.begin(), v.end(), [&](uint8_t uc) { return uc == geometry().ucErased; });
    }
    // Runs fn with the next operation torn; true if the cut fired.
    template <typename Fn> bool torn(sim::TornMode eMode, uint64_t ullSeed, Fn fn)
    {
        // With 0 whole operations allowed, the very next one is hit. Any erase or program that
        // prepares the cells must therefore run before this call, not inside fn.
        flash().cutAfter(0, eMode, ullSeed);
        try {
            fn();
        } catch (const sim::PowerCut &) {
            // Brings the target back after the cut. The array keeps its torn cells and ECC state
            // across the reset, so the caller can inspect them.
            target().reset();
            return true;
        }
        // The cut is still armed here, since no operation consumed it. Callers assert on the
        // result so that it does not hit a later operation.
        return false;
    }
};

// The two programs and the erase share one unit in block 1, with marker units programmed at the
// near edges of blocks 0 and 2, so an erase that reaches too far on either side shows up.
TEST_F(GeometryTest, ProgrammingMovesBitsOnlyAwayFromTheErasedValueAndEraseRestoresTheBlock)
{
    forEachGeometry([&](const Geometry &g) {
        const uint32_t ulBlock = blockSize(), ulUnit = unitSize();
        EXPECT_EQ(flash().geometry(), g.sGeometry);
        EXPECT_TRUE(erasedAt(0, flash().size())) << "a new part is erased";

        // Into a fresh unit the data goes as it is, through both kinds of read.
        const uint32_t ulAddr = ulBlock + 3 * ulUnit;
        std::vector<uint8_t> vFirst = pattern(1), vSecond = pattern(2);
        ASSERT_TRUE(program(ulAddr, vFirst));
        EXPECT_EQ(cells(ulAddr, ulUnit), vFirst);
        EXPECT_EQ(read(ulAddr, ulUnit), std::make_pair(true, vFirst));
        // Units smaller than 4 bytes may start inside a bus word, so the address is rounded down.
        // With 2-byte units in 2 KB blocks the unit is at 2048 + 6 = 2054 and the word at 2052,
        // which also covers the erased unit before it.
        uint32_t ulWordAddr = ulAddr & ~3u, ulWord = HWREG(ulWordAddr);
        EXPECT_EQ(std::vector<uint8_t>(reinterpret_cast<uint8_t *>(&ulWord),
                                       reinterpret_cast<uint8_t *>(&ulWord) + 4),
                  cells(ulWordAddr, 4));
        EXPECT_TRUE(erasedAt(ulAddr - ulUnit, ulUnit)) << "neighbours are untouched";
        EXPECT_TRUE(erasedAt(ulAddr + ulUnit, ulUnit));

        // A second program without ECC: AND on 0xFF-erased flash, OR on 0x00-erased flash.
        if (!g.sGeometry.bEcc) {
            // Without ECC, programming a unit again is allowed and moves further bits; the
            // twice-programmed count stays at 0 because it records ECC faults only.
            ASSERT_TRUE(program(ulAddr, vSecond));
            for (uint32_t i = 0; i < ulUnit; i++) {
                uint8_t ucExpected = g.sGeometry.ucErased == 0xFF ? (vFirst[i] & vSecond[i])
                                                                  : (vFirst[i] | vSecond[i]);
                EXPECT_EQ(cells(ulAddr, ulUnit)[i], ucExpected) << "byte " << i;
            }
            EXPECT_EQ(flash().twiceProgrammed(), 0u);
        }

        // An erase restores exactly the block holding the address, and counts one erase of it.
        ASSERT_TRUE(program(2 * ulBlock, vFirst));
        // The last unit of block 0, directly below the block about to be erased; the program
        // before it took the first unit directly above.
        ASSERT_TRUE(program(ulBlock - ulUnit, vFirst));
        // An address in the middle of the block and off any alignment. With 1 KB blocks it is 1024
        // + 512 + 1 = 1537, and the bytes 1024 to 2047 are erased.
        ASSERT_TRUE(flash().eraseBlock(ulBlock + ulBlock / 2 + 1));
        EXPECT_TRUE(erasedAt(ulBlock, ulBlock));
        EXPECT_EQ(cells(2 * ulBlock, ulUnit), vFirst);
        EXPECT_EQ(cells(ulBlock - ulUnit, ulUnit), vFirst);
        EXPECT_EQ(flash().eraseCount(ulBlock), 1u);
        // eraseCount takes any address in a block, and ulBlock - 1 is the last byte of block 0.
        EXPECT_EQ(flash().eraseCount(ulBlock - 1), 0u);
        EXPECT_EQ(flash().eraseCount(2 * ulBlock), 0u);
        // On ECC flash this also proves that the erase made the unit virgin, as it was programmed
        // earlier in this test.
        ASSERT_TRUE(program(ulAddr, vSecond)) << "an erased unit takes a program again";
        EXPECT_EQ(cells(ulAddr, ulUnit), vSecond);

        // Direct erase of the whole array, to the erased value.
        flash().erase();
        EXPECT_TRUE(erasedAt(0, flash().size()));
    });
}

// One erase and a run of three units with the middle one refused give four log entries, which are
// then compared field by field with what was asked for.
TEST_F(GeometryTest, EachUnitAndEachEraseIsOneOperationLoggedWithItsSize)
{
    forEachGeometry([&](const Geometry &) {
        const uint32_t ulUnit = unitSize(), ulBlock = blockSize();
        std::vector<uint8_t> vRun;
        for (uint64_t ullSeed = 1; ullSeed <= 3; ullSeed++) {
            std::vector<uint8_t> vUnit = pattern(ullSeed);
            vRun.insert(vRun.end(), vUnit.begin(), vUnit.end());
        }
        // The refusal covers the unit holding this address and no more. Even with 1-byte units the
        // byte after it is still expected to take its program.
        flash().refuseWord(ulBlock + ulUnit);  // the middle unit of the run
        ASSERT_TRUE(flash().eraseBlock(ulBlock));
        EXPECT_FALSE(program(ulBlock, vRun)) << "one unit of the run refused";
        EXPECT_EQ(cells(ulBlock, ulUnit), std::vector<uint8_t>(vRun.begin(), vRun.begin() + ulUnit));
        EXPECT_TRUE(erasedAt(ulBlock + ulUnit, ulUnit));
        EXPECT_EQ(cells(ulBlock + 2 * ulUnit, ulUnit),
                  std::vector<uint8_t>(vRun.begin() + 2 * ulUnit, vRun.end()))
            << "the units after a refused one are still programmed";

        // A reference to the live log, not a copy: the checks at the end of the test read the
        // entries that the later out-of-range calls append through it.
        const std::vector<sim::FlashOp> &vOps = flash().opLog();
        ASSERT_EQ(vOps.size(), 4u);
        ASSERT_EQ(flash().operationCount(), 4u);
        EXPECT_EQ(vOps[0].eKind, sim::FlashOp::Erase);
        EXPECT_EQ(vOps[0].ulAddr, ulBlock);
        EXPECT_EQ(vOps[0].ulBytes, ulBlock);
        for (uint32_t i = 0; i < 3; i++) {
            SCOPED_TRACE(i);
            const sim::FlashOp &sOp = vOps[1 + i];
            EXPECT_EQ(sOp.eKind, sim::FlashOp::Program);
            EXPECT_EQ(sOp.ulAddr, ulBlock + i * ulUnit);
            EXPECT_EQ(sOp.ulBytes, ulUnit);
            EXPECT_EQ(sOp.bRefused, i == 1);
            uint32_t ulValue = 0;
            // Starts from 0 and copies at most 4 bytes, so for smaller units the remaining bytes
            // of the expected value are 0. For a 32-byte unit only its first word is compared.
            std::memcpy(&ulValue, vRun.data() + i * ulUnit, std::min(ulUnit, 4u));
            EXPECT_EQ(sOp.ulValue, ulValue) << "the unit's first (up to) 4 bytes";
        }

        // A program of part of a unit, or off a unit boundary, is a caller's error, not an operation.
        if (ulUnit > 1) {
            // Needs a unit of more than one byte: with 1-byte units ulBlock + 1 is a valid
            // boundary and ulUnit - 1 is an empty program.
            EXPECT_THROW(flash().programUnits(ulBlock + 1, vRun.data(), ulUnit), std::invalid_argument);
            EXPECT_THROW(flash().programUnits(ulBlock, vRun.data(), ulUnit - 1), std::invalid_argument);
        }
        // Beyond the array: refused, but counted, as a controller's would be.
        EXPECT_FALSE(program(flash().size(), pattern(4)));
        EXPECT_FALSE(flash().eraseBlock(flash().size()));
        // The four operations from before plus the program and the erase past the end. The two
        // calls that threw added nothing.
        EXPECT_EQ(flash().operationCount(), 6u);
        EXPECT_TRUE(vOps.back().bRefused);
        EXPECT_EQ(vOps.back().ulBytes, ulBlock);
        // Starts on the last unit and runs one unit past the end. A read outside the array throws,
        // while a false result stands for a unit that failed its ECC check.
        EXPECT_THROW(read(flash().size() - ulUnit, 2 * ulUnit), sim::BusFault);
    });
}

// On ECC flash a unit may be programmed once between erases: a second program is refused,
// reported, and leaves the unit unreadable until its block is erased.
TEST_F(GeometryTest, OnEccASecondProgramOfAUnitIsRefusedReportedAndLeavesItUnreadable)
{
    forEachGeometry([&](const Geometry &g) {
        if (!g.sGeometry.bEcc) {
            return;
        }
        const uint32_t ulUnit = unitSize(), ulBlock = blockSize();
        const uint32_t ulAddr = ulBlock + 5 * ulUnit;
        std::vector<uint8_t> vFirst = pattern(1);
        // Operation 1 of this new part; the numbers checked below count from here.
        ASSERT_TRUE(program(ulAddr, vFirst));
        EXPECT_FALSE(flash().unreadable(ulAddr));

        // Even a program that would change no bit is a second program.
        std::vector<uint8_t> vRun(3 * ulUnit, g.sGeometry.ucErased);
        vRun[0] = 0;
        // Operations 2, 3 and 4, on the unit before ulAddr, ulAddr itself and the unit after it.
        // Only the middle one was programmed before, so just that one is at fault.
        EXPECT_FALSE(flash().programUnits(ulAddr - ulUnit, vRun.data(), 3 * ulUnit));
        EXPECT_EQ(flash().twiceProgrammed(), 1u);
        ASSERT_EQ(flash().twiceProgrammedLog().size(), 1u);
        EXPECT_EQ(flash().twiceProgrammedLog()[0].ulAddr, ulAddr);
        EXPECT_EQ(flash().twiceProgrammedLog()[0].ullOperation, 3u) << "the second of the run";
        EXPECT_TRUE(flash().opLog().back().bRefused == false) << "the unit after it went on";
        // Index 2 is operation 3, the same one the fault log names: the log index starts at 0,
        // ullOperation at 1.
        EXPECT_TRUE(flash().opLog()[2].bRefused);

        // Unreadable through both reads; its neighbours read.
        EXPECT_TRUE(flash().unreadable(ulAddr + ulUnit - 1));
        auto [bRead, vData] = read(ulAddr, ulUnit);
        EXPECT_FALSE(bRead);
        EXPECT_EQ(vData, cells(ulAddr, ulUnit)) << "the cells are still copied";
        // One unreadable unit among the three is enough to make the whole read report failure.
        EXPECT_FALSE(read(ulAddr - ulUnit, 3 * ulUnit).first) << "a read that touches it";
        EXPECT_TRUE(read(ulAddr - ulUnit, ulUnit).first);
        EXPECT_TRUE(read(ulAddr + ulUnit, ulUnit).first);
        // The ECC units of the table are 8, 16 and 32 bytes, so steps of 4 visit each bus word of
        // the unit. Whichever word is read, the fault must name the start of the unit.
        for (uint32_t ulWord = ulAddr; ulWord < ulAddr + ulUnit; ulWord += 4) {
            std::string sFault = busFaultOf([&] { (void)static_cast<uint32_t>(HWREG(ulWord)); });
            EXPECT_THAT(sFault, testing::HasSubstr("uncorrectable ECC error"));
            EXPECT_THAT(sFault, testing::HasSubstr(sim::Hex(ulAddr)));
        }
        EXPECT_EQ(busFaultOf([&] { (void)static_cast<uint32_t>(HWREG(ulAddr - 4)); }), "");
        EXPECT_EQ(busFaultOf([&] { (void)static_cast<uint32_t>(HWREG(ulAddr + ulUnit)); }), "");

        // A reset keeps it; an erase of the block makes the unit virgin and readable again.
        target().reset();
        EXPECT_TRUE(flash().unreadable(ulAddr));
        ASSERT_TRUE(flash().eraseBlock(ulAddr));
        EXPECT_FALSE(flash().unreadable(ulAddr));
        ASSERT_TRUE(program(ulAddr, vFirst));
        EXPECT_EQ(read(ulAddr, ulUnit), std::make_pair(true, vFirst));
        // The count is a history, not a state: neither the reset nor the erase that healed the
        // unit lowers it, and clearOpLog is what empties it.
        EXPECT_EQ(flash().twiceProgrammed(), 1u);
        flash().clearOpLog();
        EXPECT_EQ(flash().twiceProgrammed(), 0u);
        EXPECT_TRUE(flash().twiceProgrammedLog().empty());

        // What a programmer leaves: a loaded unit that reads erased is virgin, any other is not.
        std::vector<uint8_t> vImage(2 * ulUnit, g.sGeometry.ucErased);
        // One bit away from the erased value is enough to make the second unit of the image count
        // as programmed.
        vImage[ulUnit] ^= 1;
        flash().load(vImage, 2 * ulBlock);
        EXPECT_TRUE(program(2 * ulBlock, vFirst));
        EXPECT_FALSE(program(2 * ulBlock + ulUnit, vFirst));
        // Counted from the clearOpLog above, so this is the refused program into the second loaded
        // unit alone.
        EXPECT_EQ(flash().twiceProgrammed(), 1u);
        flash().poke(2 * ulBlock + ulUnit, 0);
        EXPECT_FALSE(flash().unreadable(2 * ulBlock + ulUnit)) << "poke sets a unit outright";
    });
}

// Each mode tears 64 programs, one per seed and each on its own unit, and judges the share of
// moved bits over all of them, because a single small unit is too few bits to tell the modes
// apart.
TEST_F(GeometryTest, ABitSubsetTornProgramMovesSomeOfItsBitsOnEveryGeometry)
{
    forEachGeometry([&](const Geometry &g) {
        const uint32_t ulUnit = unitSize(), ulBlock = blockSize();
        for (sim::TornMode eMode : g_peBitModes) {
            SCOPED_TRACE(static_cast<int>(eMode));
            size_t uPossible = 0, uDone = 0, puHalf[2] = {0, 0};
            for (uint64_t ullSeed = 0; ullSeed < 64; ullSeed++) {
                uint32_t ulAddr = static_cast<uint32_t>(ullSeed) * ulUnit;
                // Unit 63 still lies in block 0: with the widest units, 64 * 32 = 2048 bytes of a
                // 128 KB block. Erasing each time gives a virgin unit, which ECC flash needs for
                // the program to be torn rather than refused.
                ASSERT_TRUE(flash().eraseBlock(0));
                // With each bit due to move, the bits found moved are directly the share of the
                // program that was done.
                std::vector<uint8_t> vNew(ulUnit, flip());  // every bit programmed
                ASSERT_TRUE(torn(eMode, ullSeed, [&] { program(ulAddr, vNew); }));
                std::vector<uint8_t> vCells = cells(ulAddr, ulUnit);
                for (uint32_t i = 0; i < ulUnit; i++) {
                    uint8_t ucMoved = static_cast<uint8_t>(vCells[i] ^ g.sGeometry.ucErased);
                    size_t uBits = std::bitset<8>(ucMoved).count();
                    uPossible += 8;
                    uDone += uBits;
                    // A 1-byte unit has no two halves in bytes, so its low four bits count as the
                    // first half and its high four as the second.
                    if (ulUnit == 1) {
                        puHalf[0] += std::bitset<8>(ucMoved & 0x0F).count();
                        puHalf[1] += std::bitset<8>(ucMoved & 0xF0).count();
                    } else {
                        puHalf[i >= ulUnit / 2] += uBits;
                    }
                }
                if (g.sGeometry.bEcc) {
                    EXPECT_FALSE(flash().unreadable(ulAddr)) << "the bit modes leave it readable";
                    EXPECT_FALSE(program(ulAddr, vNew)) << "but not virgin";
                }
            }
            // The 64 block erases, plus on ECC flash the 64 refused second programs, which do
            // count: 64 or 128 in total.
            EXPECT_EQ(flash().operationCount(), 0u + 64 + (g.sGeometry.bEcc ? 64 : 0))
                << "torn operations are not counted";
            // The count above is per mode, so the log must be empty before the next one starts.
            flash().clearOpLog();
            double dDone = double(uDone) / uPossible;
            if (eMode == sim::TornMode::NearlyDone) {
                EXPECT_GT(dDone, 0.9);
            } else if (eMode == sim::TornMode::RandomBits) {
                // Wide bounds, because with 1-byte units the sample is only 64 * 8 = 512 bits.
                EXPECT_GT(dDone, 0.35);
                EXPECT_LT(dDone, 0.65);
            } else {
                bool bFirst = eMode == sim::TornMode::FirstHalf;
                EXPECT_EQ(puHalf[bFirst ? 1 : 0], 0u) << "nothing in the other half";
                EXPECT_GT(puHalf[bFirst ? 0 : 1], 0u);
            }
        }

        // Over a programmed unit (without ECC) a torn program stays between old and new.
        if (!g.sGeometry.bEcc) {
            std::vector<uint8_t> vOld = pattern(7), vNew = pattern(8);
            ASSERT_TRUE(flash().eraseBlock(ulBlock));
            ASSERT_TRUE(program(ulBlock, vOld));
            ASSERT_TRUE(torn(sim::TornMode::RandomBits, 3, [&] { program(ulBlock, vNew); }));
            std::vector<uint8_t> vCells = cells(ulBlock, ulUnit);
            for (uint32_t i = 0; i < ulUnit; i++) {
                // In logical form 1 is an erased bit, and a program is an AND for both erased
                // values. With old 0xF0 and new 0x3C a finished program gives 0x30; a torn 0x70
                // lies between, 0xF8 would have set a bit again, and 0x20 would have lost one the
                // program keeps.
                uint8_t ucOld = vOld[i] ^ flip(), ucDone = (vOld[i] ^ flip()) & (vNew[i] ^ flip());
                uint8_t ucTorn = vCells[i] ^ flip();
                EXPECT_EQ(ucTorn & ~ucOld, 0) << "byte " << i << ": no bit moved back";
                EXPECT_EQ(ucDone & ~ucTorn, 0) << "byte " << i << ": no bit the program keeps";
            }
        }
    });
}

TEST_F(GeometryTest, ABitSubsetTornEraseMovesSomeBitsOfExactlyItsBlock)
{
    forEachGeometry([&](const Geometry &g) {
        const uint32_t ulBlock = blockSize();
        for (sim::TornMode eMode : g_peBitModes) {
            SCOPED_TRACE(static_cast<int>(eMode));
            std::vector<uint8_t> vProgrammed(3 * ulBlock, flip());
            // load sets the cells outright, without a program operation, so the three blocks can
            // be refilled for each mode even on ECC flash, where programming them again would be
            // refused.
            flash().load(vProgrammed, 0);
            ASSERT_TRUE(torn(eMode, 5, [&] { flash().eraseBlock(ulBlock); }));
            EXPECT_EQ(cells(0, ulBlock), std::vector<uint8_t>(ulBlock, flip()));
            EXPECT_EQ(cells(2 * ulBlock, ulBlock), std::vector<uint8_t>(ulBlock, flip()));
            size_t puErased[2] = {0, 0};
            std::vector<uint8_t> vCells = cells(ulBlock, ulBlock);
            for (uint32_t i = 0; i < ulBlock; i++) {
                // XOR with the programmed value leaves a 1 for each bit that went back to erased.
                puErased[i >= ulBlock / 2] +=
                    std::bitset<8>(static_cast<uint8_t>(vCells[i] ^ flip())).count();
            }
            // The share of each half's bits that came back: none in a half the mode leaves alone.
            double pdShare[2] = {puErased[0] * 2.0 / (8 * ulBlock), puErased[1] * 2.0 / (8 * ulBlock)};
            // These bounds are much tighter than for a torn program: half of even a 1 KB block is
            // 4096 bits. The upper bound below 1 also requires a nearly done erase to leave
            // something behind.
            double dLo = eMode == sim::TornMode::NearlyDone ? 0.9 : 0.4;
            double dHi = eMode == sim::TornMode::NearlyDone ? 0.98 : 0.6;
            for (int iHalf = 0; iHalf < 2; iHalf++) {
                // FirstHalf leaves the second half alone and SecondHalf the first. For that half
                // both bounds become 0, so not one bit may have moved.
                bool bAlone = eMode == (iHalf ? sim::TornMode::FirstHalf : sim::TornMode::SecondHalf);
                EXPECT_GE(pdShare[iHalf], bAlone ? 0.0 : dLo) << "half " << iHalf;
                EXPECT_LE(pdShare[iHalf], bAlone ? 0.0 : dHi) << "half " << iHalf;
            }
            EXPECT_EQ(flash().eraseCount(ulBlock), 0u) << "a torn erase is not counted";
            if (g.sGeometry.bEcc) {
                // Even a unit whose cells all came back is not virgin after a torn erase.
                uint32_t ulUnit = unitSize();
                EXPECT_FALSE(flash().unreadable(ulBlock));
                EXPECT_FALSE(flash().programUnits(ulBlock, vProgrammed.data(), ulUnit));
                EXPECT_EQ(flash().twiceProgrammed(), 1u);
                // Removes the fault just provoked, so that the count of 1 holds again for the next
                // mode.
                flash().clearOpLog();
            }
        }
    });
}

TEST_F(GeometryTest, TheEccTornModesLeaveWhatOnlyFlashWithCheckBitsCan)
{
    forEachGeometry([&](const Geometry &g) {
        const uint32_t ulUnit = unitSize(), ulBlock = blockSize();
        if (!g.sGeometry.bEcc) {
            for (sim::TornMode eMode : {sim::TornMode::EccAnyBits, sim::TornMode::EccReadsErased,
                                        sim::TornMode::EccUnreadable}) {
                // The mode is rejected when the cut is armed, and nothing stays armed, so later
                // operations on this part are unaffected.
                EXPECT_THROW(flash().cutAfter(0, eMode, 1), std::invalid_argument);
                EXPECT_FALSE(flash().armed());
            }
            return;
        }
        std::vector<uint8_t> vData = pattern(9);

        // Reads erased, is not virgin: the next program of it is the twice-programmed fault.
        ASSERT_TRUE(torn(sim::TornMode::EccReadsErased, 1, [&] { program(ulBlock, vData); }));
        EXPECT_TRUE(erasedAt(ulBlock, ulUnit));
        EXPECT_TRUE(read(ulBlock, ulUnit).first);
        EXPECT_EQ(busFaultOf([&] { (void)static_cast<uint32_t>(HWREG(ulBlock)); }), "");
        // Refused although the cells are blank: the interrupted program has used the unit up. This
        // refusal is also what turns it from readable to unreadable.
        EXPECT_FALSE(program(ulBlock, vData));
        EXPECT_EQ(flash().twiceProgrammed(), 1u);
        EXPECT_TRUE(flash().unreadable(ulBlock));

        // Unreadable: part of the change, and a double error at every read.
        ASSERT_TRUE(torn(sim::TornMode::EccUnreadable, 2, [&] { program(ulBlock + ulUnit, vData); }));
        EXPECT_FALSE(read(ulBlock + ulUnit, ulUnit).first);
        EXPECT_THAT(busFaultOf([&] { (void)static_cast<uint32_t>(HWREG(ulBlock + ulUnit)); }),
                    testing::HasSubstr("uncorrectable ECC error"));
        EXPECT_TRUE(read(ulBlock + 2 * ulUnit, ulUnit).first) << "the next unit is untouched";

        // Any bits: over seeds, some units read (as random bits), most do not; each is reproducible.
        uint32_t ulReadable = 0;
        std::vector<uint8_t> vFirst;
        for (uint64_t ullSeed = 0; ullSeed < 64; ullSeed++) {
            uint32_t ulAddr = 2 * ulBlock + static_cast<uint32_t>(ullSeed) * ulUnit;
            // Seeds 32 to 63 repeat 0 to 31 on other units, so seed 32 must reproduce the cells of
            // seed 0 at a different address.
            ASSERT_TRUE(torn(sim::TornMode::EccAnyBits, ullSeed % 32, [&] { program(ulAddr, vData); }));
            ulReadable += read(ulAddr, ulUnit).first;
            if (ullSeed == 0) {
                vFirst = cells(ulAddr, ulUnit);
            } else if (ullSeed == 32) {
                EXPECT_EQ(cells(ulAddr, ulUnit), vFirst) << "the same seed, the same bits";
            }
            EXPECT_FALSE(program(ulAddr, vData)) << "never virgin";
        }
        // Out of 64 units drawn from 32 distinct seeds; both outcomes have to occur, with the
        // unreadable one more common.
        EXPECT_GT(ulReadable, 4u);
        EXPECT_LT(ulReadable, 40u);
        EXPECT_NE(vFirst, vData);

        // A torn erase in each: every unit of the block, and none beyond it.
        flash().load(std::vector<uint8_t>(2 * ulBlock, flip()), 2 * ulBlock);
        ASSERT_TRUE(torn(sim::TornMode::EccReadsErased, 3, [&] { flash().eraseBlock(2 * ulBlock); }));
        EXPECT_TRUE(erasedAt(2 * ulBlock, ulBlock));
        // The last unit of the block, which shows that the torn erase reached its far end. The
        // block after it was loaded as well, so that spilling over would be seen.
        EXPECT_FALSE(program(2 * ulBlock + ulBlock - ulUnit, vData));
        EXPECT_EQ(cells(3 * ulBlock, ulUnit), std::vector<uint8_t>(ulUnit, flip())) << "the next block";
        ASSERT_TRUE(torn(sim::TornMode::EccUnreadable, 3, [&] { flash().eraseBlock(2 * ulBlock); }));
        for (uint32_t ulAt = 0; ulAt < ulBlock; ulAt += ulUnit) {
            // Fatal on purpose: a 128 KB block has 4096 units of 32 bytes, and one report is
            // enough.
            ASSERT_TRUE(flash().unreadable(2 * ulBlock + ulAt)) << sim::Hex(ulAt);
        }
        ASSERT_TRUE(torn(sim::TornMode::EccAnyBits, 4, [&] { flash().eraseBlock(2 * ulBlock); }));
        uint32_t ulUnits = ulBlock / ulUnit, ulBad = 0;
        for (uint32_t ulAt = 0; ulAt < ulBlock; ulAt += ulUnit) {
            ulBad += flash().unreadable(2 * ulBlock + ulAt);
        }
        // More than half of the units must be unreadable, but not all: this mode decides unit by
        // unit, unlike EccUnreadable above.
        EXPECT_GT(ulBad, ulUnits / 2);
        EXPECT_LT(ulBad, ulUnits);
        EXPECT_EQ(flash().eraseCount(2 * ulBlock), 0u);
        ASSERT_TRUE(flash().eraseBlock(2 * ulBlock));
        // Reads the block in one call, which succeeds only if each of its units is readable again.
        EXPECT_TRUE(read(2 * ulBlock, ulBlock).first) << "a whole erase mends the block";
        EXPECT_TRUE(program(2 * ulBlock, vData));
    });
}

// Bad blocks, bad units, stuck words and wear are of the geometry's block and unit: here 4 KB
// blocks, with and without ECC.
TEST_F(GeometryTest, InjectedFaultsAndWearFollowTheGeometrysBlocksAndUnits)
{
    for (const sim::FlashGeometry &sGeometry :
         {sim::FlashGeometry{4096, 4, 0xFF, false}, sim::FlashGeometry{4096, 16, 0x00, true}}) {
        SCOPED_TRACE(sGeometry.bEcc ? "ECC" : "no ECC");
        powerOn(sGeometry);
        const uint32_t ulUnit = unitSize();
        std::vector<uint8_t> vData = pattern(3);

        // An address inside the block is enough: 0x2800 refuses 0x2000 to 0x2FFF.
        flash().refuseBlock(0x2000 + 0x800);
        EXPECT_FALSE(flash().eraseBlock(0x2000));
        EXPECT_FALSE(program(0x2000, vData)) << "the block's first unit";
        EXPECT_FALSE(program(0x3000 - ulUnit, vData)) << "and its last";
        EXPECT_TRUE(program(0x3000, vData)) << "the next block is fine";
        EXPECT_TRUE(program(0x2000 - ulUnit, vData)) << "and so is the one before";
        EXPECT_TRUE(erasedAt(0x2000, 0x1000));
        // A block refused by injection has not reached its endurance, so it does not count as
        // worn.
        EXPECT_TRUE(flash().wornOut(0x2000) == false);

        // Off the unit boundary on purpose: 0x4006 lies in the 4-byte unit at 0x4004, and 0x4012
        // in the 16-byte unit at 0x4010.
        flash().refuseWord(0x4000 + ulUnit + 2);
        EXPECT_FALSE(program(0x4000 + ulUnit, vData)) << "the unit holding the word";
        EXPECT_TRUE(program(0x4000, vData));
        EXPECT_TRUE(program(0x4000 + 2 * ulUnit, vData));

        flash().stickWord(0x5000 + 0xFF4, 0x12345678);
        ASSERT_TRUE(program(0x5000, vData));
        ASSERT_TRUE(flash().eraseBlock(0x5800));
        EXPECT_TRUE(erasedAt(0x5000, 0xFF4));
        EXPECT_EQ(flash().peek(0x5FF4), 0x12345678u) << "a stuck word survives the 4 KB erase";
        if (sGeometry.bEcc) {
            // The stuck word at 0x5FF4 lies in the 16-byte unit 0x5FF0 to 0x5FFF. It does not read
            // erased after the erase, so that unit refuses a program while the one at 0x5FE0 takes
            // it.
            EXPECT_FALSE(program(0x5FF0, vData)) << "and its unit is not virgin";
            EXPECT_TRUE(program(0x5FE0, vData));
        }
        flash().clearFaults();
        EXPECT_TRUE(flash().eraseBlock(0x2000));

        // Wear counts each 4 KB block: past its endurance a block refuses erases, then programs.
        powerOn(sGeometry);
        flash().setEndurance(2);
        for (uint64_t ullErase = 1; ullErase <= 2; ullErase++) {
            ASSERT_TRUE(flash().eraseBlock(0x1000 + 0xFFF));
            EXPECT_EQ(flash().eraseCount(0x1000), ullErase);
            EXPECT_EQ(flash().eraseCount(0x1FFF), ullErase);
        }
        EXPECT_EQ(flash().eraseCount(0x0FFF), 0u);
        EXPECT_EQ(flash().eraseCount(0x2000), 0u);
        // Must come before the next erase: a block at its limit still takes programs, and loses
        // that only once it has refused an erase.
        EXPECT_TRUE(program(0x1000, vData));
        EXPECT_FALSE(flash().eraseBlock(0x1800));
        EXPECT_TRUE(flash().wornOut(0x1FFF));
        EXPECT_FALSE(flash().wornOut(0x2000));
        EXPECT_EQ(flash().eraseCount(0x1000), 2u);
        // A unit not programmed since the last erase, so on ECC flash the refusal comes from wear
        // and not from a second program.
        EXPECT_FALSE(program(0x1000 + 0xFF0, vData));
        EXPECT_TRUE(flash().eraseBlock(0x2000));
        EXPECT_TRUE(program(0x2000, vData));
        EXPECT_THROW(flash().eraseCount(flash().size()), std::out_of_range);
    }
}

TEST_F(GeometryTest, TheFlashControllerRefusesAnArrayThatIsNotThisPartsAndDrivesThisPartsOne)
{
    forEachGeometry([&](const Geometry &g) {
        // A default FlashGeometry is this part's own, so just the first row of the table should be
        // driven.
        bool bOwn = g.sGeometry == sim::FlashGeometry();
        flash().clearOpLog();
        HWREG(FLASH_FMD) = 0;
        HWREG(FLASH_FMA) = 0x4000;
        HWREG(FLASH_FMC) = FLASH_FMC_WRKEY | FLASH_FMC_WRITE;
        pollWhile([] { return (HWREG(FLASH_FMC) & FLASH_FMC_WRITE) != 0; }, "the program to end");
        HWREG(FLASH_FMA) = 0x8000;
        HWREG(FLASH_FMC) = FLASH_FMC_WRKEY | FLASH_FMC_ERASE;
        pollWhile([] { return (HWREG(FLASH_FMC) & FLASH_FMC_ERASE) != 0; }, "the erase to end");
        HWREG(FLASH_FMA) = 0x4080;
        HWREG(FLASH_FWBN) = 0;
        HWREG(FLASH_FMC2) = FLASH_FMC2_WRKEY | FLASH_FMC2_WRBUF;
        pollWhile([] { return (HWREG(FLASH_FMC2) & FLASH_FMC2_WRBUF) != 0; }, "the row to end");

        // One flag for the three commands: it stays set once raised, and nothing here clears it
        // between them.
        EXPECT_EQ((HWREG(FLASH_FCRIS) & FLASH_FCRIS_ARIS) != 0, !bOwn) << "the access error";
        // The controller turns a foreign array down before any operation reaches it, so nothing is
        // counted, unlike a refusal by the array itself.
        EXPECT_EQ(flash().operationCount(), bOwn ? 3u : 0u);
        // The program wrote 0, so on this part the word no longer reads erased. On flash erased to
        // 0x00 a written 0 would look erased too, and there the operation count is what tells.
        EXPECT_EQ(erasedAt(0x4000, 4), !bOwn);
        EXPECT_EQ(erasedAt(0x4080, 4), !bOwn);
    });
}

TEST_F(GeometryTest, APowerOnTakesTheGeometryFromConfigAndRefusesOnesTheArrayCannotHave)
{
    powerOn(sim::FlashGeometry{2048, 8, 0xFF, true});
    target().reset();
    EXPECT_EQ(flash().geometry(), (sim::FlashGeometry{2048, 8, 0xFF, true})) << "a reset keeps it";
    TargetTest::powerOn(sim::Config());
    EXPECT_EQ(flash().geometry(), sim::FlashGeometry());
    EXPECT_EQ(sim::FlashGeometry().ulEraseSize, uint32_t(FLASH_ERASE_SIZE));

    struct Bad {
        sim::FlashGeometry sGeometry;
        // Chosen per case so that only one thing is wrong: a 512 KB block gets 1 MB, a whole
        // number of blocks, while 6 KB is paired with a valid geometry and is one and a half 4 KB
        // blocks.
        uint32_t ulFlashSize;
    };
    const Bad psBad[] = {
        {{1000, 4, 0xFF, false}, BOARD_FLASH_SIZE},     // not a power of two
        {{128, 4, 0xFF, false}, BOARD_FLASH_SIZE},      // too small
        {{512 * 1024, 4, 0xFF, false}, 1024 * 1024},    // too large
        {{2048, 3, 0xFF, false}, BOARD_FLASH_SIZE},
        {{2048, 64, 0xFF, true}, BOARD_FLASH_SIZE},
        {{2048, 0, 0xFF, false}, BOARD_FLASH_SIZE},
        {{4096, 4, 0xFF, false}, 6 * 1024},             // not whole blocks
    };
    for (const Bad &b : psBad) {
        SCOPED_TRACE(std::to_string(b.sGeometry.ulEraseSize) + "," + std::to_string(b.sGeometry.ulProgramSize));
        sim::Config sConfig;
        sConfig.sGeometry = b.sGeometry;
        sConfig.ulFlashSize = b.ulFlashSize;
        EXPECT_THROW(target().powerOn(sConfig), std::invalid_argument);
        // A refused power-on must leave the running array as it was, here the default geometry set
        // before the loop, and each following case starts from it.
        EXPECT_EQ(flash().geometry(), sim::FlashGeometry()) << "nothing changed";
    }
}

} // namespace
