// The in-process power-on of a firmware image that the image sweep is built on: the lines typed,
// the flash operations and the line each belongs to, the cut, the region kept from one power-on to
// the next, and the instruction limit.
#include <cstring>

#include <gtest/gtest.h>

#include "tools/sweep/image_run.h"

namespace {

using imagesweep::BlankRegion;
using imagesweep::Cut;
using imagesweep::End;
using imagesweep::Image;
using imagesweep::kRegionStart;
using imagesweep::kStartUp;
using imagesweep::Region;

class ImageRunTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(m_sImage.load(TOLVANE_ARM_RELEASE_DIR "/tolvane.elf"), "");
    }

    imagesweep::Run run(const Region &sRegion, const std::vector<std::string> &vLines,
            const std::optional<Cut> &oCut = std::nullopt, uint64_t ullLimit = 50'000'000)
    {
        return imagesweep::PowerOn(m_sImage, sRegion, vLines, oCut, ullLimit);
    }

    uint32_t word(const Region &sRegion, uint32_t ulAddr)
    {
        uint32_t ulWord;
        std::memcpy(&ulWord, &sRegion[ulAddr - kRegionStart], 4);
        return ulWord;
    }

    Image m_sImage;
};

TEST_F(ImageRunTest, TypesTheLinesAndTellsTheLineOfEachFlashOperation)
{
    imagesweep::Run sRun = run(BlankRegion(), {"w 5 1234", "r 5", "c", "r 5"});
    ASSERT_EQ(sRun.eEnd, End::InputEnded) << sRun.sWhy;
    EXPECT_EQ(sRun.sOutput.rfind("\r\n\r\nSoft EEPROM Example Program\r\n", 0), 0u) << sRun.sOutput;
    EXPECT_NE(sRun.sOutput.find("> r 5\r\r\nID 5: 0x04d2 (1234) \r\n"), std::string::npos);
    EXPECT_NE(sRun.sOutput.find("ID 5: 0xffff (65535) - The variable"), std::string::npos);

    // The start-up formats the blank region (two block erases and the counter), the write
    // programs one entry, the read nothing, the clear retires, erases and starts a page.
    std::vector<int> vExpected = {kStartUp, kStartUp, kStartUp, 0, 2, 2, 2, 2};
    ASSERT_EQ(sRun.vOps.size(), vExpected.size());
    EXPECT_EQ(sRun.vOpLines, vExpected);
    EXPECT_EQ(sRun.vOps[3].eKind, sim::FlashOp::Program);
    EXPECT_EQ(sRun.vOps[3].ulAddr, 0x4008u);
    EXPECT_EQ(sRun.vOps[3].ulValue, 0x051104D2u);

    // The region at the first wait for a key is the formatted one, without the write.
    ASSERT_TRUE(sRun.oAtPrompt);
    EXPECT_EQ(word(*sRun.oAtPrompt, 0x4000), 0u);
    EXPECT_EQ(word(*sRun.oAtPrompt, 0x4008), 0xFFFFFFFFu);
}

TEST_F(ImageRunTest, TheRegionIsAllThatOnePowerOnLeavesTheNext)
{
    imagesweep::Run sFirst = run(BlankRegion(), {"w 5 1234"});
    ASSERT_EQ(sFirst.eEnd, End::InputEnded) << sFirst.sWhy;
    imagesweep::Run sSecond = run(sFirst.sRegion, {"r 5"});
    ASSERT_EQ(sSecond.eEnd, End::InputEnded) << sSecond.sWhy;
    EXPECT_NE(sSecond.sOutput.find("ID 5: 0x04d2 (1234) \r\n"), std::string::npos) << sSecond.sOutput;
    // The store opens as it stands: no flash operation, and the same instructions as any start.
    EXPECT_TRUE(sSecond.vOps.empty());
    imagesweep::Run sThird = run(sFirst.sRegion, {"r 5"});
    EXPECT_EQ(sThird.sOutput, sSecond.sOutput);
    EXPECT_EQ(sThird.ullInstructions, sSecond.ullInstructions);
}

TEST_F(ImageRunTest, ACutEndsTheRunAtItsOperationCleanlyOrTorn)
{
    imagesweep::Run sClean = run(BlankRegion(), {"w 5 1234", "r 5"}, Cut{3, std::nullopt, 0});
    ASSERT_EQ(sClean.eEnd, End::PowerCut) << sClean.sWhy;
    EXPECT_EQ(sClean.iCutLine, 0);
    EXPECT_EQ(sClean.vOps.size(), 3u);
    EXPECT_EQ(word(sClean.sRegion, 0x4008), 0xFFFFFFFFu);
    // The UART dies with the power: the read never ran.
    EXPECT_EQ(sClean.sOutput.find("ID 5"), std::string::npos);

    imagesweep::Run sTorn = run(BlankRegion(), {"w 5 1234"}, Cut{3, sim::TornMode::NearlyDone, 7});
    ASSERT_EQ(sTorn.eEnd, End::PowerCut) << sTorn.sWhy;
    uint32_t ulTorn = word(sTorn.sRegion, 0x4008);
    EXPECT_NE(ulTorn, 0xFFFFFFFFu);
    EXPECT_NE(ulTorn, 0x051104D2u);
    EXPECT_EQ(ulTorn & 0x051104D2u, 0x051104D2u) << "a torn program only clears some of its bits";

    imagesweep::Run sStartUp = run(BlankRegion(), {"w 5 1234"}, Cut{1, std::nullopt, 0});
    ASSERT_EQ(sStartUp.eEnd, End::PowerCut);
    EXPECT_EQ(sStartUp.iCutLine, kStartUp);
    EXPECT_FALSE(sStartUp.oAtPrompt);
}

TEST_F(ImageRunTest, TheInstructionLimitEndsARunAsHalted)
{
    imagesweep::Run sRun = run(BlankRegion(), {"w 5 1234"}, std::nullopt, 100'000);
    ASSERT_EQ(sRun.eEnd, End::Halted);
    EXPECT_NE(sRun.sWhy.find("100000 instructions, the limit"), std::string::npos) << sRun.sWhy;
    EXPECT_EQ(sRun.ullInstructions, 100'000u);
}

} // namespace
