// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// --geometry: the presets and the written form ERASE,UNIT[,ecc][,erased=0xHH], what each refuses,
// and the region a geometry gets.
#include <gtest/gtest.h>
#include <stdint.h>

#include <set>
#include <string>

#include "inc/board.h"
#include "softeeprom/softeeprom_layout.h"
#include "tools/common/geometry.h"

namespace {

using tool::Geometry;

// The expected fields are written out by hand, so an error that the parser and the writer share
// can't cancel out in the round trip below.
TEST(Geometry, ReadsPresetsAndSpecs)
{
    struct Case {
        const char *pcWritten;
        // In order: erase block in bytes, program unit in bytes, value of an erased byte, ecc.
        Geometry sExpected;
    };
    // Options left out mean erased 0xFF and no ecc, as "256,32" shows. Numbers may be hexadecimal
    // (0x800 is 2048) and the options may come in either order. 256 and 262144 are the smallest
    // and largest erase blocks taken.
    const Case psCases[] = {
        {"fmc", {1024, 4, 0xFF, false}},
        {"stm32f1", {2048, 2, 0xFF, false}},
        {"nrf52", {4096, 4, 0xFF, false}},
        {"stm32l4", {2048, 8, 0xFF, true}},
        {"stm32h7", {131072, 32, 0xFF, true}},
        {"qspi-nor", {4096, 1, 0xFF, false}},
        {"erased-zero", {2048, 4, 0x00, false}},
        {"4096,16,ecc,erased=0x00", {4096, 16, 0x00, true}},
        {"0x800,8,erased=0,ecc", {2048, 8, 0x00, true}},
        {"256,32", {256, 32, 0xFF, false}},
        {"262144,1,erased=0xA5", {262144, 1, 0xA5, false}},
    };
    for (const Case &c : psCases) {
        SCOPED_TRACE(c.pcWritten);
        // Filled with values that show up if the parser leaves a field unset: for "256,32",
        // setting the two numbers alone would keep 0x12 and ecc, and the comparison would fail.
        Geometry sGeometry{999, 999, 0x12, true};
        // An empty string means success; anything else is the reason for the refusal.
        ASSERT_EQ(tool::ParseGeometry(c.pcWritten, sGeometry), "");
        EXPECT_TRUE(tool::SameGeometry(sGeometry, c.sExpected)) << tool::GeometryWritten(sGeometry);
        // The geometry written back reads as the same geometry.
        Geometry sAgain;
        ASSERT_EQ(tool::ParseGeometry(tool::GeometryWritten(sGeometry), sAgain), "");
        EXPECT_TRUE(tool::SameGeometry(sAgain, sGeometry));
    }
    // The written form has one fixed spelling: sizes in decimal, ecc before erased=, the byte as
    // two hexadecimal digits.
    EXPECT_EQ(tool::GeometryWritten({4096, 16, 0x00, true}), "4096,16,ecc,erased=0x00");
    // A geometry equal to a preset gets the preset's name, any other its written form.
    EXPECT_EQ(tool::GeometryName({2048, 8, 0xFF, true}), "stm32l4");
    EXPECT_EQ(tool::GeometryName({4096, 16, 0x00, true}), "4096,16,ecc,erased=0x00");
    // The order of the presets matters: the first has to be the part's own geometry, with the
    // board's erase size.
    EXPECT_TRUE(tool::IsPartGeometry(tool::GeometryPresets().front().sGeometry));
    EXPECT_EQ(tool::GeometryPresets().front().sGeometry.ulEraseSize, uint32_t(FLASH_ERASE_SIZE));
}

TEST(Geometry, RefusesWhatTheStoreDoesNotTake)
{
    struct Case {
        const char *pcWritten;
        const char *pcWhy;  // a piece of the message
    };
    // Text without a comma is looked up as a preset name, case and all, so "2048" fails as an
    // unknown name and not as a size. 128 and 524288 lie one power of two outside the range, 0x100
    // one above the largest byte. The last row wants the escape character spelled out in the
    // message, not passed on raw.
    const Case psCases[] = {
        {"", "no preset is named \"\""},
        {"stm32", "no preset is named \"stm32\" (fmc, stm32f1, nrf52, stm32l4, stm32h7, qspi-nor, erased-zero)"},
        {"FMC", "no preset"},
        {"2048", "no preset is named \"2048\""},
        {"2048,", "the program unit \"\""},
        {",8", "the erase block \"\""},
        {"3000,4", "the erase block \"3000\" is not a power of two from 256 to 262144 bytes"},
        {"128,4", "the erase block \"128\""},
        {"524288,4", "the erase block \"524288\""},
        {"2048,64", "the program unit \"64\" is not 1, 2, 4, 8, 16 or 32 bytes"},
        {"2048,3", "the program unit \"3\""},
        {"2048,0", "the program unit \"0\""},
        {"2048,4,ecc", "ecc needs a program unit of 8 bytes or more, not 4"},
        {"2048,8,ecc,ecc", "ecc is given twice"},
        {"2048,8,erased=0,erased=0", "erased= is given twice"},
        {"2048,8,erased=0x100", "the erased value \"0x100\" is not a byte"},
        {"2048,8,erased=", "the erased value \"\""},
        {"2048,8,ECC", "\"ECC\" is neither ecc nor erased=0xHH"},
        {"2048,8, ecc", "\" ecc\" is neither"},
        {"2048,8,\x1b[2J", "\"\\x1b[2J\" is neither"},
    };
    for (const Case &c : psCases) {
        SCOPED_TRACE(c.pcWritten);
        // A valid geometry whose erased value is not the default, so a parser that stores defaults
        // or early fields before it refuses is caught.
        Geometry sGeometry{2048, 2, 0x00, false};
        std::string sWhy = tool::ParseGeometry(c.pcWritten, sGeometry);
        // Also fails if the text was accepted, since no piece is found in an empty message.
        EXPECT_NE(sWhy.find(c.pcWhy), std::string::npos) << sWhy;
        EXPECT_TRUE(tool::SameGeometry(sGeometry, {2048, 2, 0x00, false})) << "changed by a refused geometry";
    }
}

// Every preset's region is one the store opens on that geometry, in the flash the programs give
// the virtual target; this part's is the application's.
TEST(Geometry, GivesEachPresetARegionTheStoreTakes)
{
    std::set<std::string> sNames;
    for (const tool::GeometryPreset &sPreset : tool::GeometryPresets()) {
        SCOPED_TRACE(sPreset.pcName);
        EXPECT_TRUE(sNames.insert(sPreset.pcName).second) << "named twice";
        const Geometry &g = sPreset.sGeometry;
        EXPECT_TRUE(SoftEEPROMGeometryIsUsable(g.ulEraseSize, g.ulProgramSize));
        tSoftEEPROMRegion sRegion = tool::DefaultRegion(g);
        EXPECT_EQ(SoftEEPROMRegionFault(sRegion, g.ulEraseSize), SOFTEEPROM_REGION_USABLE);
        EXPECT_EQ(SoftEEPROMRegionPages(sRegion), 2u);
        // A page is one erase block but never under 2048 bytes: 1024-byte blocks give pages of two
        // blocks, 4096-byte blocks pages of one.
        EXPECT_EQ(sRegion.ulPageSize, std::max<uint32_t>(2048, g.ulEraseSize));
        EXPECT_LE(sRegion.ulEnd, tool::FlashSizeFor(sRegion, g));
        EXPECT_EQ(tool::FlashSizeFor(sRegion, g) % g.ulEraseSize, 0u);
        // 0x40801 is no multiple of any preset's erase block, so the size has to be rounded up:
        // with 1024-byte blocks to at least 0x40C00, where rounding down would give 0x40800 and
        // fail the next check.
        EXPECT_EQ(tool::FlashSizeFor(0x40801, g) % g.ulEraseSize, 0u);
        EXPECT_GE(tool::FlashSizeFor(0x40801, g), 0x40801u);
    }
    tSoftEEPROMRegion sPart = tool::DefaultRegion(tool::kPartGeometry);
    EXPECT_EQ(sPart.ulStart, uint32_t(BOARD_STORE_START));
    EXPECT_EQ(sPart.ulEnd, uint32_t(BOARD_STORE_END));
    EXPECT_EQ(sPart.ulPageSize, uint32_t(BOARD_STORE_PAGE_SIZE));
    EXPECT_EQ(tool::FlashSizeFor(sPart), uint32_t(BOARD_FLASH_SIZE));

    // The largest erase block among the presets, with numbers: 131072 is 0x20000, so two pages
    // from 0x40000 end at 0x80000, and the flash ends there too.
    Geometry sH7;
    ASSERT_EQ(tool::ParseGeometry("stm32h7", sH7), "");
    tSoftEEPROMRegion sRegion = tool::DefaultRegion(sH7);
    EXPECT_EQ(sRegion.ulStart, 0x40000u);
    EXPECT_EQ(sRegion.ulEnd, 0x80000u);
    EXPECT_EQ(sRegion.ulPageSize, 0x20000u);
    EXPECT_EQ(tool::FlashSizeFor(sRegion, sH7), 0x80000u);
}

} // namespace
