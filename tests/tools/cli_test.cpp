// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// tolvane-flash as a program: its outputs on an image the store left, whole or the region alone,
// and its refusals: of bad input, each with a message and exit status 2, and of a page size the
// image's headers do not show, with status 3; each leaves the image file as it was.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "softeeprom/softeeprom_layout.h"
#include "tests/app/sim_process.h"
#include "tests/support/temp_dir.h"

namespace {

class FlashToolTest : public TempDirTest {
protected:

    ProcessResult run(const std::vector<std::string> &vArgs)
    {
        return RunProcess(TOLVANE_FLASH_PATH, vArgs, "", m_sDir);
    }

    // An image with page 0x4000 retired and full, page 0x4800 active with two entries, one of
    // which fails its check.
    FlashImage sample() const
    {
        FlashImage sImage;
        sImage.word(0x4000, 4).word(0x4004, 0);
        for (uint32_t ulSlot = 0x4008; ulSlot < 0x4800; ulSlot += 4) {
            sImage.word(ulSlot, 0x0900FFFF & (0x09000000 | (ulSlot & 0xFFFF)));
        }
        sImage.word(0x4800, 5).word(0x4808, 0x09001234).word(0x480C, 0x09AA5678);
        return sImage;
    }
};

TEST_F(FlashToolTest, InspectsDumpsAndDrawsWithoutTouchingTheImage)
{
    FlashImage sImage = sample();
    sImage.save(path("flash.bin"));

    ProcessResult r = run({"inspect", "flash.bin", "--svg", "pages.svg"});
    ASSERT_EQ(r.iStatus, 0) << r.sErr;
    EXPECT_NE(r.sOut.find("0x4800    active  0x00000005  0xFFFFFFFF  2        1       <- the store's active page"),
              std::string::npos) << r.sOut;
    EXPECT_NE(r.sOut.find("Next opening (accept): accepts the active page 0x4800 (counter 5) as it stands; "
                          "the next write goes to 0x4810."),
              std::string::npos) << r.sOut;
    EXPECT_NE(r.sOut.find("ID 9   = 0x1234 (4660)"), std::string::npos) << r.sOut;
    EXPECT_NE(r.sOut.find("0x480C  09AA5678  ID 9 = 0x5678, check byte 0xAA"), std::string::npos) << r.sOut;

    std::string sSvg = ReadFile(path("pages.svg"));
    EXPECT_EQ(sSvg.rfind("<svg", 0), 0u);
    EXPECT_NE(sSvg.find("<g id=\"page-4800\">"), std::string::npos);
    size_t uActive = sSvg.find("class=\"active\"");
    ASSERT_NE(uActive, std::string::npos);
    EXPECT_GT(uActive, sSvg.find("<g id=\"page-4800\">"));  // the active page, not the other one
    EXPECT_NE(sSvg.find("#e03131"), std::string::npos);    // the failed entry is drawn

    r = run({"inspect", "flash.bin", "--json"});
    ASSERT_EQ(r.iStatus, 0) << r.sErr;
    EXPECT_EQ(r.sOut.rfind("{\n  \"version\": 1,\n", 0), 0u) << r.sOut;  // the first key
    EXPECT_NE(r.sOut.find("\"case\": \"accept\""), std::string::npos) << r.sOut;
    EXPECT_NE(r.sOut.find("\"activePage\": 18432"), std::string::npos) << r.sOut;
    EXPECT_NE(r.sOut.find("{\"id\": 9, \"value\": 4660}"), std::string::npos) << r.sOut;

    r = run({"dump", "flash.bin"});
    ASSERT_EQ(r.iStatus, 0) << r.sErr;
    EXPECT_NE(r.sOut.find("0x004000  00000004  status counter 4: the page is used"), std::string::npos);
    EXPECT_NE(r.sOut.find("0x004808  09001234  ID 9 = 0x1234 (4660), the newest in this page"),
              std::string::npos) << r.sOut;
    EXPECT_NE(r.sOut.find("0x004810  FFFFFFFF  erased, through 0x4FFC (508 words)"), std::string::npos);

    EXPECT_EQ(FlashImage::load(path("flash.bin")).diff(sImage), "");
}

// A file of the region alone, as read back from a part, reads as the whole flash it came from.
TEST_F(FlashToolTest, ReadsADumpOfTheRegionAloneAtItsBase)
{
    FlashImage sWhole = sample();
    sWhole.save(path("flash.bin"));
    std::vector<uint8_t> vRegion(sWhole.bytes().begin() + 0x4000, sWhole.bytes().begin() + 0x5000);
    FlashImage sRegion(static_cast<uint32_t>(vRegion.size()));
    for (uint32_t ulAt = 0; ulAt < vRegion.size(); ulAt += 4) {
        sRegion.word(ulAt, sWhole.word(0x4000 + ulAt));
    }
    sRegion.save(path("region.bin"));
    for (const char *pcMode : {"inspect", "dump"}) {
        SCOPED_TRACE(pcMode);
        ProcessResult sDump = run({pcMode, "region.bin", "--base", "0x4000"});
        ProcessResult sFlash = run({pcMode, "flash.bin"});
        EXPECT_EQ(sDump.iStatus, 0) << sDump.sErr;
        EXPECT_EQ(sDump.sOut, sFlash.sOut);
    }
    // Without a command it inspects, the options before or after the file.
    for (const std::vector<std::string> &vArgs :
         {std::vector<std::string>{"--base", "0x4000", "region.bin"}, {"region.bin", "--base", "0x4000"}}) {
        SCOPED_TRACE(vArgs.front());
        ProcessResult sBare = run(vArgs);
        EXPECT_EQ(sBare.iStatus, 0) << sBare.sErr;
        EXPECT_EQ(sBare.sOut, run({"inspect", "flash.bin"}).sOut);
    }
    ProcessResult r = run({"inspect", "region.bin"});
    EXPECT_EQ(r.iStatus, 2);
    EXPECT_NE(r.sErr.find("region.bin: the image holds 4096 bytes, too few for a region ending at 0x5000 "
                          "(a file of the region alone, read from a part, takes --base 0x4000)"),
              std::string::npos) << r.sErr;
}

// Pages given that do not fall where the image's headers are: a message naming what does not
// fit and the page size that does, status 3, and nothing drawn.
TEST_F(FlashToolTest, APageSizeTheHeadersDoNotShowIsRefusedWithStatusThree)
{
    // Page 0x4000 full of entries of ID 3 and 4, each with its check byte; page 0x4800 active.
    FlashImage sImage;
    sImage.word(0x4000, 0).word(0x4004, 0);
    for (uint32_t ulSlot = 0x4008; ulSlot < 0x4800; ulSlot += 4) {
        uint16_t usValue = static_cast<uint16_t>(ulSlot);
        uint8_t ucID = (ulSlot & 4) ? 3 : 4;
        sImage.word(ulSlot, SoftEEPROMEntryMake(ucID, usValue));
    }
    sImage.word(0x4800, 1).word(0x4808, SoftEEPROMEntryMake(3, 7));
    sImage.save(path("flash.bin"));
    for (const char *pcMode : {"inspect", "dump"}) {
        SCOPED_TRACE(pcMode);
        ProcessResult r = run({pcMode, "flash.bin", "--page-size", "1024", "--svg", "pages.svg"});
        EXPECT_EQ(r.iStatus, 3);
        EXPECT_EQ(r.sOut, "");
        EXPECT_NE(r.sErr.find("flash.bin: the page headers do not lie on pages of 1024 bytes from 0x4000:\n"
                              "  0x4404, the used marker of page 0x4400, holds an entry (0x03134404: ID 3 = 0x4404)"),
                  std::string::npos) << r.sErr;
        EXPECT_NE(r.sErr.find("pages of 2048 bytes fit them (--page-size 2048)"), std::string::npos) << r.sErr;
        EXPECT_FALSE(std::filesystem::exists(path("pages.svg")));
    }
    EXPECT_EQ(run({"inspect", "flash.bin", "--page-size", "2048"}).iStatus, 0);
    EXPECT_EQ(FlashImage::load(path("flash.bin")).diff(sImage), "");
}

TEST_F(FlashToolTest, RefusesBadInputWithStatusTwo)
{
    sample().save(path("flash.bin"));
    FlashImage(0x4800).save(path("small.bin"));
    struct Case {
        std::vector<std::string> vArgs;
        const char *pcMessage;
    };
    const Case psCases[] = {
        {{"inspect", "missing.bin"}, "missing.bin: cannot open the image"},
        {{"inspect", "small.bin"}, "too few for a region ending at 0x5000"},
        {{"inspect", "flash.bin", "--region", "0x4400", "0x5000", "--page-size", "1024"}, "multiples of 0x1000"},
        {{"dump", "flash.bin", "--page-size", "4096"}, "2 to 255 pages"},
        {{"inspect", "flash.bin", "--page-size", "1500"}, "multiple of 1024"},
        {{"inspect", "flash.bin", "--region", "0x5000", "0x4000"}, "below its end"},
        {{"inspect", "flash.bin", "--region", "0x4000", "20k"}, "not a number"},
        {{"inspect", "flash.bin", "--region", "0x4000"}, "unexpected argument --region"},
        {{"inspect", "flash.bin", "--base", "0x4800"}, "starts at 0x4800 (--base), above the region's start"},
        {{"inspect", "flash.bin", "--base", "-1"}, "not a number"},
        {{"dump", "flash.bin", "--json"}, "unexpected argument --json"},
        {{"erase", "flash.bin"}, "usage:"},
        {{"--base", "0x4000"}, "usage:"},
        {{"flash.bin", "small.bin"}, "unexpected argument small.bin"},
        {{"inspect"}, "usage:"},
        {{"inspect", "flash.bin", "--geometry", "stm32"}, "--geometry stm32: no preset is named \"stm32\""},
        {{"dump", "flash.bin", "--geometry", "2048,4,ecc"}, "ecc needs a program unit of 8 bytes or more"},
        {{"inspect", "flash.bin", "--geometry", "1000,4"}, "the erase block \"1000\" is not a power of two"},
        {{"inspect", "flash.bin", "--geometry"}, "unexpected argument --geometry"},
        // The geometry's default region lies beyond this part's flash file; its erase block rules
        // the region given.
        {{"inspect", "flash.bin", "--geometry", "stm32h7"}, "too few for a region ending at 0x80000"},
        {{"inspect", "flash.bin", "--geometry", "stm32l4", "--page-size", "1024"}, "multiple of 2048"},
        {{"make", "flash.bin", "--out", "x.bin", "--geometry", "2048,8,erased=0x1FF"}, "is not a byte"},
    };
    for (const Case &c : psCases) {
        SCOPED_TRACE(c.vArgs.back());
        ProcessResult r = run(c.vArgs);
        EXPECT_EQ(r.iStatus, 2);
        EXPECT_NE(r.sErr.find(c.pcMessage), std::string::npos) << r.sErr;
        EXPECT_EQ(r.sOut, "");
    }
    EXPECT_EQ(FlashImage::load(path("flash.bin")).diff(sample()), "");
    EXPECT_EQ(FlashImage::load(path("small.bin")).bytes().size(), 0x4800u);
    EXPECT_FALSE(std::filesystem::exists(path("missing.bin")));
}

} // namespace
