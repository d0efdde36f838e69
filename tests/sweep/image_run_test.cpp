// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// The in-process power-on of a firmware image that the image sweep is built on: the lines typed,
// the flash operations and the line each belongs to, the cut, the flash kept from one power-on to
// the next, the instruction limit, and the store's calls as the core saw them.
#include <cstring>
#include <iterator>

#include <gtest/gtest.h>

#include "tools/sweep/image_run.h"

namespace {

using imagesweep::Cut;
using imagesweep::End;
using imagesweep::Flash;
using imagesweep::Image;
using imagesweep::kStartUp;

class ImageRunTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(m_sImage.load(TOLVANE_ARM_RELEASE_DIR "/tolvane.elf"), "");
    }

    imagesweep::Run run(const Flash &vFlash, const std::vector<std::string> &vLines,
            const std::optional<Cut> &oCut = std::nullopt, uint64_t ullLimit = 50'000'000)
    {
        return imagesweep::PowerOn(m_sImage, vFlash, vLines, oCut, ullLimit);
    }

    Flash blank() const { return m_sImage.blankFlash(); }

    uint32_t word(const Flash &vFlash, uint32_t ulAddr)
    {
        uint32_t ulWord;
        std::memcpy(&ulWord, &vFlash[ulAddr], 4);
        return ulWord;
    }

    Image m_sImage;
};

TEST_F(ImageRunTest, TypesTheLinesAndTellsTheLineOfEachFlashOperation)
{
    imagesweep::Run sRun = run(blank(), {"w 5 1234", "r 5", "c", "r 5"});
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

TEST_F(ImageRunTest, TheFlashIsAllThatOnePowerOnLeavesTheNext)
{
    imagesweep::Run sFirst = run(blank(), {"w 5 1234"});
    ASSERT_EQ(sFirst.eEnd, End::InputEnded) << sFirst.sWhy;
    imagesweep::Run sSecond = run(sFirst.vFlash, {"r 5"});
    ASSERT_EQ(sSecond.eEnd, End::InputEnded) << sSecond.sWhy;
    EXPECT_NE(sSecond.sOutput.find("ID 5: 0x04d2 (1234) \r\n"), std::string::npos) << sSecond.sOutput;
    // The store opens as it stands: no flash operation, and the same instructions as any start.
    EXPECT_TRUE(sSecond.vOps.empty());
    imagesweep::Run sThird = run(sFirst.vFlash, {"r 5"});
    EXPECT_EQ(sThird.sOutput, sSecond.sOutput);
    EXPECT_EQ(sThird.ullInstructions, sSecond.ullInstructions);
}

TEST_F(ImageRunTest, ACutEndsTheRunAtItsOperationCleanlyOrTorn)
{
    imagesweep::Run sClean = run(blank(), {"w 5 1234", "r 5"}, Cut{3, std::nullopt, 0});
    ASSERT_EQ(sClean.eEnd, End::PowerCut) << sClean.sWhy;
    EXPECT_EQ(sClean.iCutLine, 0);
    EXPECT_EQ(sClean.vOps.size(), 3u);
    EXPECT_EQ(word(sClean.vFlash, 0x4008), 0xFFFFFFFFu);
    // The UART dies with the power: the read never ran.
    EXPECT_EQ(sClean.sOutput.find("ID 5"), std::string::npos);

    imagesweep::Run sTorn = run(blank(), {"w 5 1234"}, Cut{3, sim::TornMode::NearlyDone, 7});
    ASSERT_EQ(sTorn.eEnd, End::PowerCut) << sTorn.sWhy;
    uint32_t ulTorn = word(sTorn.vFlash, 0x4008);
    EXPECT_NE(ulTorn, 0xFFFFFFFFu);
    EXPECT_NE(ulTorn, 0x051104D2u);
    EXPECT_EQ(ulTorn & 0x051104D2u, 0x051104D2u) << "a torn program only clears some of its bits";

    imagesweep::Run sStartUp = run(blank(), {"w 5 1234"}, Cut{1, std::nullopt, 0});
    ASSERT_EQ(sStartUp.eEnd, End::PowerCut);
    EXPECT_EQ(sStartUp.iCutLine, kStartUp);
    EXPECT_FALSE(sStartUp.oAtPrompt);
}

// The store's calls as the core stops at their entries and returns: arguments, results, a read's
// outputs, the flash operations and the line of each, the flash once the opening returned, and a
// call that a cut ends before it returns.
TEST_F(ImageRunTest, TheStoresCallsAreRecordedWithTheirArgumentsResultsAndFlashOperations)
{
    using imagesweep::StoreFn;
    for (StoreFn eFn : {StoreFn::Init, StoreFn::Write, StoreFn::Read, StoreFn::Clear}) {
        ASSERT_NE(m_sImage.storeEntry(eFn), 0u) << imagesweep::StoreFnName(eFn);
    }
    imagesweep::Run sRun = imagesweep::PowerOn(m_sImage, blank(), {"w 5 1234", "r 5", "c", "r 5"},
                                               std::nullopt, 50'000'000, true);
    ASSERT_EQ(sRun.eEnd, End::InputEnded) << sRun.sWhy;
    EXPECT_EQ(sRun.sNested, "");

    struct Expected {
        StoreFn eFn;
        uint32_t ulArg0;
        int32_t lResult;
        size_t uFirstOp, uEndOp;
        int iLine;
        bool bFound;
        uint16_t usValue;
        const char *pcText;
    };
    const Expected psExpected[] = {
        {StoreFn::Init, BOARD_STORE_START, 0, 0, 3, kStartUp, false, 0,
         "SoftEEPROMInit(0x00004000, 0x00005000, 2048)"},
        {StoreFn::Write, 5, 0, 3, 4, 0, false, 0, "SoftEEPROMWrite(5, 0x04d2)"},
        {StoreFn::Read, 5, 0, 4, 4, 1, true, 1234, "SoftEEPROMRead(5)"},
        {StoreFn::Clear, 0, 0, 4, 8, 2, false, 0, "SoftEEPROMClear()"},
        {StoreFn::Read, 5, 0, 8, 8, 3, false, 0xFFFF, "SoftEEPROMRead(5)"},
    };
    ASSERT_EQ(sRun.vCalls.size(), std::size(psExpected));
    for (size_t i = 0; i < std::size(psExpected); i++) {
        const Expected &e = psExpected[i];
        const imagesweep::StoreCall &c = sRun.vCalls[i];
        SCOPED_TRACE(e.pcText);
        EXPECT_EQ(c.describe(), e.pcText);
        EXPECT_EQ(c.eFn, e.eFn);
        if (e.eFn != StoreFn::Clear) {  // which takes no argument
            EXPECT_EQ(c.pulArgs[0], e.ulArg0);
        }
        EXPECT_TRUE(c.bReturned);
        EXPECT_EQ(c.lResult, e.lResult);
        EXPECT_EQ(c.uFirstOp, e.uFirstOp);
        EXPECT_EQ(c.uEndOp, e.uEndOp);
        EXPECT_EQ(c.iLine, e.iLine);
        if (e.eFn == StoreFn::Read) {
            EXPECT_EQ(c.bFound, e.bFound);
            EXPECT_EQ(c.usValue, e.usValue);
        }
    }
    EXPECT_EQ(sRun.vCalls[0].pulArgs[1], BOARD_STORE_END);
    EXPECT_EQ(sRun.vCalls[0].pulArgs[2], BOARD_STORE_PAGE_SIZE);
    ASSERT_TRUE(sRun.oAfterInit);
    EXPECT_EQ(*sRun.oAfterInit, *sRun.oAtPrompt);

    // Recording changes nothing the firmware does.
    imagesweep::Run sPlain = run(blank(), {"w 5 1234", "r 5", "c", "r 5"});
    EXPECT_EQ(sPlain.sOutput, sRun.sOutput);
    EXPECT_EQ(sPlain.ullInstructions, sRun.ullInstructions);
    EXPECT_EQ(sPlain.vFlash, sRun.vFlash);
    EXPECT_TRUE(sPlain.vCalls.empty());

    // Cut in the write: the write never returns, and its operations run to the end of the run.
    imagesweep::Run sCut = imagesweep::PowerOn(m_sImage, blank(), {"w 5 1234", "r 5"}, Cut{3, std::nullopt, 0},
                                               50'000'000, true);
    ASSERT_EQ(sCut.eEnd, End::PowerCut);
    ASSERT_EQ(sCut.vCalls.size(), 2u);
    EXPECT_FALSE(sCut.vCalls[1].bReturned);
    EXPECT_EQ(sCut.vCalls[1].uFirstOp, 3u);
    EXPECT_EQ(sCut.vCalls[1].uEndOp, 3u);
}

// The limit stops a firmware that still runs: an end of its own, never taken for a halt.
TEST_F(ImageRunTest, TheInstructionLimitEndsARunAsNoHalt)
{
    imagesweep::Run sRun = run(blank(), {"w 5 1234"}, std::nullopt, 100'000);
    ASSERT_EQ(sRun.eEnd, End::Limit);
    EXPECT_STREQ(imagesweep::EndName(sRun.eEnd), "stopped by the instruction limit");
    EXPECT_NE(sRun.sWhy.find("100000 instructions, the limit"), std::string::npos) << sRun.sWhy;
    EXPECT_EQ(sRun.ullInstructions, 100'000u);
}

} // namespace
