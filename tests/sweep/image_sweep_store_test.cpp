// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// The image sweep's store checks on firmware it has never seen (fixture/store_fixture.cpp): no
// console, the store's region and pages its own. The region and every call come from the image's
// own calls of the store; a firmware that calls the store inside itself, changes flash outside its
// region or in it between the store's calls, or runs flash commands timed for another clock is
// refused, naming what it did; a boot that the instruction limit stops is no halt; the store
// without its mends is caught by the store checks alone; and the cases give the same outcome in
// one process and over many.
#include <elf.h>
#include <fcntl.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/app/sim_process.h"
#include "tests/support/child.h"
#include "tests/support/temp_dir.h"
#include "tools/sweep/cut_kinds.h"
#include "tools/sweep/image_sweep.h"

namespace {

using imagesweep::Checks;
using imagesweep::Workload;

std::string Fixture(const char *pcVariant) { return std::string(TOLVANE_FIXTURE_DIR "/fixture-") + pcVariant + ".elf"; }

// A copy of the image sPath at sCopy whose link script symbol sName says ulValue: the ELF file's
// symbol table rewritten in place.
void WithSymbol(const std::string &sPath, const std::string &sCopy, const char *pcName, uint32_t ulValue)
{
    std::string sFile = ReadFile(sPath);
    Elf32_Ehdr sHeader;
    std::memcpy(&sHeader, sFile.data(), sizeof sHeader);
    for (uint32_t i = 0; i < sHeader.e_shnum; i++) {
        Elf32_Shdr sSection, sStrings;
        std::memcpy(&sSection, sFile.data() + sHeader.e_shoff + i * sizeof sSection, sizeof sSection);
        if (sSection.sh_type != SHT_SYMTAB) {
            continue;
        }
        std::memcpy(&sStrings, sFile.data() + sHeader.e_shoff + sSection.sh_link * sizeof sStrings, sizeof sStrings);
        for (uint32_t uAt = sSection.sh_offset; uAt + sizeof(Elf32_Sym) <= sSection.sh_offset + sSection.sh_size;
             uAt += sizeof(Elf32_Sym)) {
            Elf32_Sym sSym;
            std::memcpy(&sSym, sFile.data() + uAt, sizeof sSym);
            if (std::string(sFile.data() + sStrings.sh_offset + sSym.st_name) == pcName) {
                sSym.st_value = ulValue;
                std::memcpy(sFile.data() + uAt, &sSym, sizeof sSym);
            }
        }
    }
    std::ofstream(sCopy, std::ios::binary) << sFile;
}

Workload Boots(uint32_t ulBoots)
{
    Workload sWork;
    sWork.eKind = Workload::Boots;
    sWork.ulBoots = ulBoots;
    return sWork;
}

TEST(ImageSweepStoreChecks, TheRegionAndTheCallsComeFromTheFirmware)
{
    imagesweep::Sweep sSweep;
    ASSERT_EQ(sSweep.load(Fixture("shipped")), "");
    EXPECT_FALSE(sSweep.hasConsole());
    ASSERT_EQ(sSweep.prepare(Boots(4)), "");
    EXPECT_EQ(sSweep.checks(), Checks::Store);
    // Four starts: the count and 90 writes each, a clear and the count again in the third.
    EXPECT_THAT(sSweep.describe(),
                testing::HasSubstr("4 boots without input from a blank flash; 374 store calls (365 writes, 1 clear) "
                                   "over 0x00020000 to 0x00021000 in pages of 1024 bytes"));

    // The first cases (the formatting, then writes) are good, the same in one process and over
    // four.
    imagesweep::Totals sOne = sSweep.run(1, 0, 60, "");
    imagesweep::Totals sFour = sSweep.run(4, 0, 60, "");
    EXPECT_EQ(sOne.ulBad, 0u);
    EXPECT_GT(sOne.ulCuts, 60u) << "the openings after the formatting's cuts are cut again";
    EXPECT_TRUE(sOne.sTable == sFour.sTable);
}

TEST(ImageSweepStoreChecks, TheStoreWithoutItsMendsIsCaughtByTheStoreChecksAlone)
{
    imagesweep::Sweep sSweep;
    ASSERT_EQ(sSweep.load(Fixture("unmended")), "");
    ASSERT_EQ(sSweep.prepare(Boots(2)), "");
    imagesweep::Totals sTotals = sSweep.run(1, 0, 60, "");
    ASSERT_GT(sTotals.ulBad, 0u);
    EXPECT_THAT(sTotals.vBad[0], testing::HasSubstr("in SoftEEPROMWrite("));
    // Each finding names the ID and what the host code read or the firmware's read gave.
    for (const std::string &sBad : sTotals.vBad) {
        EXPECT_THAT(sBad, testing::ContainsRegex("ID [0-9]+ reads|SoftEEPROMRead\\([0-9]+\\) read"));
    }
}

// Each way a firmware or a request breaks what the sweep takes for granted, and what it says.
TEST(ImageSweepStoreChecks, AFirmwareThatBreaksTheStoresRulesIsRefusedNamingWhy)
{
    struct Case {
        const char *pcVariant;
        Workload sWork;
        std::optional<Checks> oChecks;
        const char *pcMessage;
        uint32_t ulFlashSize = BOARD_FLASH_SIZE;
    };
    Workload sSession;
    const Case psCases[] = {
        {"nested", Boots(2), std::nullopt,
         "boot 1 of the workload called the store inside itself: SoftEEPROMRead(200) was called inside "
         "SoftEEPROMWrite(200, 0x0001)"},
        {"outside", Boots(2), std::nullopt,
         "boot 1 of the workload made a flash operation outside the store's region, at 0x00030004"},
        {"erase", Boots(2), std::nullopt,
         "boot 1 of the workload made a flash operation in the store's region outside any store call: erase "
         "of 0x00020c00, after SoftEEPROMWrite(200, 0x0001) returned"},
        {"program", Boots(2), std::nullopt,
         "boot 1 of the workload made a flash operation in the store's region outside any store call: program "
         "of 0x00020ffc = 0x00000001, after SoftEEPROMWrite(200, 0x0001) returned"},
        {"clock", Boots(2), std::nullopt,
         "boot 1 of the workload: SoftEEPROMWrite(200, 0x0001) started a flash command (program of 0x00020008 = "
         "0xc8140001) timed for 16 MHz (FLASH_USECRL 15) with the clock at 50000000 Hz: too short for the flash"},
        {"shipped", sSession, std::nullopt, "prints no console banner when it starts"},
        {"shipped", Boots(2), Checks::All, "the console checks run on the sweep's own session only"},
        {"shipped", Boots(1), std::nullopt,
         "opens the store with SoftEEPROMInit(0x00020000, 0x00021000, 1024), beyond the part's flash of "
         "131072 bytes",
         0x20000},
    };
    for (const Case &c : psCases) {
        SCOPED_TRACE(c.pcMessage);
        imagesweep::Sweep sSweep;
        ASSERT_EQ(sSweep.load(Fixture(c.pcVariant), c.ulFlashSize), "");
        EXPECT_THAT(sSweep.prepare(c.sWork, c.oChecks), testing::HasSubstr(c.pcMessage));
    }

    // A firmware that opens its store elsewhere than its link says (its C writes the region again,
    // and wrong) is refused, both named: here the link says the region ends at 0x22000.
    TempDir sTemp;
    WithSymbol(Fixture("shipped"), sTemp.path("elsewhere.elf"), "_vStoreEnd", 0x22000);
    imagesweep::Sweep sElsewhere;
    ASSERT_EQ(sElsewhere.load(sTemp.path("elsewhere.elf")), "");
    EXPECT_THAT(sElsewhere.prepare(Boots(1)),
                testing::HasSubstr("the workload opens the store with SoftEEPROMInit(0x00020000, 0x00021000, 1024), "
                                   "but the image's link script puts the store's region at 0x00020000 to "
                                   "0x00022000 in pages of 1024 bytes"));

    // An image without the store is no firmware to sweep: refused as it is read.
    imagesweep::Sweep sSweep;
    EXPECT_THAT(sSweep.load(TOLVANE_PROBE_IMAGE),
                testing::HasSubstr("has no function SoftEEPROMInit among its symbols: it never opens the store"));
}

// A boot that the instruction limit stops while the firmware still runs has not halted: what it
// would have done next (here, its write) was never run, so the sweep refuses the workload rather
// than sweep what came before. With the limit raised the write is run and cut.
TEST(ImageSweepStoreChecks, ABootTheInstructionLimitStopsIsNoHalt)
{
    imagesweep::Sweep sSweep;
    ASSERT_EQ(sSweep.load(Fixture("slow")), "");
    EXPECT_THAT(sSweep.prepare(Boots(2)),
                testing::AllOf(testing::HasSubstr("boot 1 of the workload ran into the instruction limit before it "
                                                  "halted or waited for input: it ran 10000000 instructions"),
                               testing::HasSubstr("raise the limit with --limit N (instructions per boot, now "
                                                  "10000000)")));
    EXPECT_TRUE(sSweep.limitStopped());

    sSweep.limit(60'000'000);
    ASSERT_EQ(sSweep.prepare(Boots(2)), "");
    EXPECT_FALSE(sSweep.limitStopped());
    EXPECT_THAT(sSweep.describe(), testing::HasSubstr("2 boots without input from a blank flash; 6 store calls "
                                                      "(2 writes, 0 clears)"));
    imagesweep::Totals sTotals = sSweep.run(4, 0, sSweep.cases(), "");
    EXPECT_EQ(sTotals.ulBad, 0u) << (sTotals.vBad.empty() ? "" : sTotals.vBad[0]);
    EXPECT_GT(sTotals.sTable[0][cutkinds::kEntry][0].ulTried, 0u) << "the writes after the wait are cut";

    // As a program: its own status, and the option that raises the limit named.
    TempDir sTemp;
    Child sChild({TOLVANE_SWEEP_PATH, "--image", Fixture("slow"), "--boots", "2", "--flash-size", "0x40000", "--out",
                  sTemp.path("bad")},
                 sTemp.path("."), {Stream::Closed(), Stream::Capture(), Stream::Capture()});
    std::optional<int> oStatus = sChild.wait(std::chrono::minutes(2));
    ASSERT_TRUE(oStatus);
    EXPECT_EQ(*oStatus, 4) << sChild.text(2) << sChild.text(1);
    EXPECT_THAT(sChild.text(2), testing::HasSubstr("--limit N"));
    EXPECT_THAT(sChild.text(1), testing::Not(testing::HasSubstr("No bad case")));
}

// tolvane-emu says when flash commands ran timed for another clock than the one running, as the
// sweep refuses them.
TEST(ImageSweepStoreChecks, TolvaneEmuReportsFlashCommandsTimedForAnotherClock)
{
    TempDir sTemp;
    for (const char *pcVariant : {"clock", "shipped"}) {
        SCOPED_TRACE(pcVariant);
        std::filesystem::remove(sTemp.path("flash.bin"));
        Child sChild({TOLVANE_EMU_PATH, Fixture(pcVariant), "--flash", sTemp.path("flash.bin"), "--flash-size",
                      "0x40000"},
                     sTemp.path("."), {Stream::Closed(), Stream::Capture(), Stream::Capture()});
        std::optional<int> oStatus = sChild.wait(std::chrono::minutes(1));
        ASSERT_TRUE(oStatus);
        EXPECT_EQ(*oStatus, 3) << "the fixture halts: " << sChild.text(2);
        const char *pcReport = "flash commands started timed for another clock than the one running; the first, "
                               "the program of 0x00020008, was timed for 16 MHz (FLASH_USECRL 15) with the clock "
                               "at 50000000 Hz: too short for the flash";
        if (std::string(pcVariant) == "clock") {
            EXPECT_THAT(sChild.text(2), testing::HasSubstr(pcReport));
        } else {
            EXPECT_THAT(sChild.text(2), testing::Not(testing::HasSubstr("timed for another clock")));
        }
    }
}

// Bad cases go beside the image, into a folder named after it, and only when there are some: the
// folder the sweep runs in is left alone. A code region given on the command line is kept in them
// for the replay (the fixture's own _vCodeTop says the same).
TEST(ImageSweepStoreChecks, BadCasesAreSavedBesideTheImage)
{
    TempDir sTemp;
    std::filesystem::create_directory(sTemp.path("run"));
    for (const char *pcVariant : {"shipped", "unmended"}) {
        std::filesystem::copy_file(Fixture(pcVariant), sTemp.path(std::string(pcVariant) + ".elf"));
        Child sChild({TOLVANE_SWEEP_PATH, "--image", sTemp.path(std::string(pcVariant) + ".elf"), "--boots",
                      "1", "--code-size", "0x8000"},
                     sTemp.path("run"), {Stream::Closed(), Stream::Path("/dev/null", O_WRONLY), Stream::Capture()});
        std::optional<int> oStatus = sChild.wait(std::chrono::minutes(5));
        ASSERT_TRUE(oStatus) << "the sweep still runs after 5 minutes";
        EXPECT_EQ(*oStatus, std::string(pcVariant) == "shipped" ? 0 : 1) << sChild.text(2);
    }
    EXPECT_FALSE(std::filesystem::exists(sTemp.path("shipped-sweep-bad")));
    ASSERT_FALSE(std::filesystem::is_empty(sTemp.path("unmended-sweep-bad")));
    for (const auto &sEntry : std::filesystem::directory_iterator(sTemp.path("unmended-sweep-bad"))) {
        if (sEntry.path().extension() == ".case") {
            std::string sText = ReadFile(sEntry.path().string());
            EXPECT_THAT(sText, testing::HasSubstr("\nflash-size 262144\ncode-size 32768\n"));
        }
    }
    std::string sLeft;
    for (const auto &sEntry : std::filesystem::directory_iterator(sTemp.path("run"))) {
        if (sEntry.path().filename().string()[0] != '.') {  // the captured standard error
            sLeft += " " + sEntry.path().filename().string();
        }
    }
    EXPECT_EQ(sLeft, "") << "left in the folder the sweep ran in";
}

} // namespace
