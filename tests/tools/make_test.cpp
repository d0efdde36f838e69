// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// tolvane-flash make: the region it makes from a table, as the firmware takes it on tolvane-sim
// and on tolvane-emu with each shipped image (byte for byte the region the firmware leaves after
// the same writes, and the same from there on through swaps and a clear); its outputs, read by an
// independent Intel HEX reader; the most IDs a region takes, at the boundary, with the store's
// own calls; and every fault of a table refused, naming the file and the line, with no output
// created or changed.
#include <stdint.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "inc/board.h"
#include "sim/target.h"
#include "softeeprom/softeeprom.h"
#include "tests/app/sim_process.h"
#include "tests/support/child.h"
#include "tests/support/row_name.h"
#include "tests/support/temp_dir.h"
#include "tools/common/geometry.h"
#include "tools/common/number.h"
#include "tools/factory/values.h"

namespace {

const std::string kFlashTool = TOLVANE_FLASH_PATH;
const std::string kSim = TOLVANE_SIM_PATH;
const std::string kEmu = TOLVANE_EMU_PATH;          // empty when tolvane-emu is not built
const std::string kObjcopy = TOLVANE_OBJCOPY_PATH;  // empty without the ARM toolchain

// A program that runs the firmware, and the image it runs (none for tolvane-sim).
struct Runner {
    std::string sName;
    std::vector<std::string> vCommand;
    std::string sImageDir;  // holds tolvane.elf and tolvane.bin
};

std::vector<Runner> Runners()
{
    std::vector<Runner> v = {{"tolvane-sim", {kSim}, ""}};
    for (const auto &[pcName, sDir] : {std::pair<const char *, std::string>{"debug", TOLVANE_ARM_DEBUG_DIR},
                                       {"release", TOLVANE_ARM_RELEASE_DIR}}) {
        if (kEmu.empty() || !std::filesystem::exists(sDir + "/tolvane.elf")) {
            std::printf("tolvane-emu with the %s image left out: no tolvane-emu or no image in %s\n", pcName,
                        sDir.c_str());
            continue;
        }
        v.push_back({std::string("tolvane-emu, ") + pcName + " image", {kEmu, sDir + "/tolvane.elf"}, sDir});
    }
    return v;
}

// The store's region of a whole flash file.
std::string RegionOf(const std::string &sFlash)
{
    return sFlash.substr(BOARD_STORE_START, BOARD_STORE_END - BOARD_STORE_START);
}

class MakeTest : public TempDirTest {
protected:
    ProcessResult flash(const std::vector<std::string> &vArgs)
    {
        return RunProcess(kFlashTool, vArgs, "", m_sDir);
    }

    ProcessResult run(const Runner &sRunner, const std::string &sFlash, const std::string &sKeys)
    {
        std::vector<std::string> vArgs(sRunner.vCommand.begin() + 1, sRunner.vCommand.end());
        vArgs.insert(vArgs.end(), {"--flash", sFlash});
        return RunProcess(sRunner.vCommand[0], vArgs, sKeys, m_sDir);
    }

    void write(const std::string &sName, const std::string &sText) const
    {
        std::ofstream sFile(path(sName), std::ios::binary | std::ios::trunc);
        sFile << sText;
        ASSERT_TRUE(sFile) << sName;
    }

    // Makes sOut from the table sValues with the extra arguments; the run must succeed.
    void make(const std::string &sValues, const std::string &sOut, const std::vector<std::string> &vMore = {})
    {
        std::vector<std::string> vArgs = {"make", sValues, "--out", sOut};
        vArgs.insert(vArgs.end(), vMore.begin(), vMore.end());
        ProcessResult r = flash(vArgs);
        ASSERT_EQ(r.iStatus, 0) << r.sErr;
        ASSERT_EQ(r.sErr, "");
        ASSERT_EQ(r.sOut.rfind(sOut + ": ", 0), 0u) << r.sOut;
    }

    // A whole flash file, erased, with sRegion at the store's region.
    void placeRegion(const std::string &sRegion, const std::string &sFlash) const
    {
        std::string sBytes(BOARD_FLASH_SIZE, '\xFF');
        sBytes.replace(BOARD_STORE_START, sRegion.size(), sRegion);
        std::ofstream(path(sFlash), std::ios::binary) << sBytes;
    }

    // The JSON report of inspect on a flash file.
    std::string inspectJson(const std::string &sFlash)
    {
        ProcessResult r = flash({"inspect", sFlash, "--json"});
        EXPECT_EQ(r.iStatus, 0) << r.sErr;
        return r.sOut;
    }

    // A flash file for sRunner holding the table sValues: the whole flash file merged with the
    // runner's image, or, for tolvane-sim, the raw region placed in an erased flash file.
    void madeFlash(const Runner &sRunner, const std::string &sValues, const std::string &sFlash)
    {
        if (sRunner.sImageDir.empty()) {
            make(sValues, "region.bin");
            placeRegion(ReadFile(path("region.bin")), sFlash);
            return;
        }
        make(sValues, sFlash, {"--image", sRunner.sImageDir + "/tolvane.elf"});
        // The code of the image is where the part's programmer puts tolvane.bin.
        std::string sCode = ReadFile(sRunner.sImageDir + "/tolvane.bin");
        std::string sMerged = ReadFile(path(sFlash));
        ASSERT_EQ(sMerged.size(), BOARD_FLASH_SIZE);
        EXPECT_TRUE(sMerged.compare(0, sCode.size(), sCode) == 0) << "the image's code is not at address 0";
        EXPECT_EQ(sMerged.find_first_not_of('\xFF', sCode.size()), size_t(BOARD_STORE_START))
            << "the merged file holds more than the image and the region";
    }
};

// The value line of d, on the wire.
std::string DumpLine(unsigned uID, uint16_t usValue)
{
    char pcLine[64];
    snprintf(pcLine, sizeof pcLine, "ID %u: 0x%04x (%u) \r\n", uID, usValue, usValue);
    return pcLine;
}

void PrintTo(const Runner &sRunner, std::ostream *pOut) { *pOut << sRunner.sName; }

// A test run on each runner in turn, one test each.
class MakeOnRunner : public MakeTest, public testing::WithParamInterface<Runner> {};

INSTANTIATE_TEST_SUITE_P(Make, MakeOnRunner, testing::ValuesIn(Runners()),
                         [](const testing::TestParamInfo<Runner> &i) { return RowName(i.param.sName); });

//-----------------------------------------------------------------------------
// What the issue asks for, as a user would try it.
//-----------------------------------------------------------------------------
TEST_F(MakeTest, MakesTheRegionAFlashFileTakesAtTheStoresStart)
{
    write("values.csv", "5,1234\n0x9,0x77\n");
    make("values.csv", "region.bin");
    const std::string sRegion = ReadFile(path("region.bin"));
    EXPECT_EQ(sRegion.size(), 4096u);
    placeRegion(sRegion, "flash.bin");
    for (const Runner &sRunner : Runners()) {
        SCOPED_TRACE(sRunner.sName);
        std::filesystem::copy_file(path("flash.bin"), path("run.bin"),
                                   std::filesystem::copy_options::overwrite_existing);
        ProcessResult r = run(sRunner, "run.bin", "d\r");
        EXPECT_EQ(r.iStatus, 0) << r.sErr;
        EXPECT_NE(r.sOut.find(DumpLine(5, 0x04d2)), std::string::npos) << r.sOut;
        EXPECT_NE(r.sOut.find(DumpLine(9, 0x0077)), std::string::npos) << r.sOut;
        EXPECT_EQ(RegionOf(ReadFile(path("run.bin"))), sRegion) << "a dump changed the region";
    }

    write("bad.csv", "5,1234\n300,1\n");
    ProcessResult r = flash({"make", "bad.csv", "--out", "bad.bin"});
    EXPECT_EQ(r.iStatus, 2);
    EXPECT_NE(r.sErr.find("bad.csv:2: ID 300 is out of range"), std::string::npos) << r.sErr;
    EXPECT_FALSE(std::filesystem::exists(path("bad.bin")));

    make("values.csv", "region.hex", {"--hex"});
    const std::string sHex = ReadFile(path("region.hex"));
    EXPECT_EQ(sHex.rfind(":020000040000FA\n:10400000", 0), 0u) << sHex.substr(0, 80);
    EXPECT_EQ(sHex.substr(sHex.size() - 13), "\n:00000001FF\n");
    if (kObjcopy.empty()) {
        std::printf("the Intel HEX is not read back: no arm-none-eabi-objcopy\n");
        return;
    }
    // objcopy's raw output starts at the lowest address in the file.
    ASSERT_EQ(system((kObjcopy + " -I ihex -O binary " + path("region.hex") + " " + path("hex.bin")).c_str()), 0);
    EXPECT_TRUE(ReadFile(path("hex.bin")) == sRegion) << "the Intel HEX holds another region";
}

//-----------------------------------------------------------------------------
// The firmware takes a made region as one it wrote itself: the made region is byte for byte what
// the firmware leaves after writing the same values in the same order, and a session of writes
// through a swap, dumps and a clear then shows the same and leaves the same region on both.
//-----------------------------------------------------------------------------
TEST_P(MakeOnRunner, TheFirmwareTakesAMadeRegionAsOneItWroteItself)
{
    const Runner &sRunner = GetParam();
    std::string sTable = "# ID,value\n", sWrites;
    std::vector<uint16_t> vValues;
    for (unsigned uID = 0; uID < 16; uID++) {
        vValues.push_back(static_cast<uint16_t>(uID == 0 ? 0 : uID == 15 ? 0xFFFF : 0x1111 * uID + 3));
    }
    // The table in another order than the firmware's writes: the region is made ID by ID.
    for (unsigned uID = 16; uID-- > 0;) {
        sTable += std::to_string(uID) + "," + std::to_string(vValues[uID]) + "\n";
    }
    for (unsigned uID = 0; uID < 16; uID++) {
        sWrites += "w " + std::to_string(uID) + " " + std::to_string(vValues[uID]) + "\r";
    }
    write("values.csv", sTable);
    std::string sSession = "d\r";
    for (unsigned i = 0; i < 600; i++) {
        sSession += "w " + std::to_string(i % 16) + " " + std::to_string(i) + "\r";  // a swap
    }
    sSession += "d\rc\rd\rw 3 33\rw 12 1212\rd\r";

    madeFlash(sRunner, "values.csv", "made.bin");
    std::filesystem::remove(path("own.bin"));
    ProcessResult r = run(sRunner, "own.bin", sWrites);
    ASSERT_EQ(r.iStatus, 0) << r.sErr;
    EXPECT_TRUE(RegionOf(ReadFile(path("made.bin"))) == RegionOf(ReadFile(path("own.bin"))))
        << "the made region is not the one the firmware writes";

    ProcessResult sMade = run(sRunner, "made.bin", sSession);
    ProcessResult sOwn = run(sRunner, "own.bin", sSession);
    EXPECT_EQ(sMade.iStatus, 0) << sMade.sErr;
    std::string sFirstDump;
    for (unsigned uID = 0; uID < 16; uID++) {
        sFirstDump += DumpLine(uID, vValues[uID]);
    }
    EXPECT_NE(sMade.sOut.find("> d\r\r\n" + sFirstDump), std::string::npos) << sMade.sOut.substr(0, 1200);
    EXPECT_TRUE(sMade.sOut == sOwn.sOut) << "the sessions differ";
    EXPECT_EQ(FlashImage::load(path("made.bin")).diff(FlashImage::load(path("own.bin"))), "");
}

//-----------------------------------------------------------------------------
// IDs the console does not show: inspect reads them from the made region as a consistent region,
// inspect's JSON makes the same region again, and they survive the firmware's swaps.
//-----------------------------------------------------------------------------
TEST_F(MakeTest, InspectsJsonOfIDsBeyondTheConsoleMakesThemAgain)
{
    write("values.csv", "3,7\n100,0x1234\n200,0\n254,0xFFFF\n");
    const std::string sValues =
        "\"values\": [{\"id\": 3, \"value\": 7}, {\"id\": 100, \"value\": 4660}, {\"id\": 200, \"value\": 0}, "
        "{\"id\": 254, \"value\": 65535}]";
    make("values.csv", "region.bin");
    placeRegion(ReadFile(path("region.bin")), "placed.bin");
    std::string sJson = inspectJson("placed.bin");
    EXPECT_NE(sJson.find("\"case\": \"accept\""), std::string::npos) << sJson;
    EXPECT_NE(sJson.find("\"operations\": []"), std::string::npos) << sJson;
    EXPECT_NE(sJson.find("\"failedEntries\": []"), std::string::npos) << sJson;
    EXPECT_NE(sJson.find(sValues), std::string::npos) << sJson;

    // The report makes the region again, byte for byte.
    write("board.json", sJson);
    make("board.json", "again.bin");
    EXPECT_TRUE(ReadFile(path("again.bin")) == ReadFile(path("region.bin")));
}

// A table made on each geometry, and the region inspected on that geometry, shows the table's
// values in a region the store takes as it stands; the report makes the same region again, its
// geometry with it. On flash erased to 0 the store's bytes are the complement of the layout's.
TEST_F(MakeTest, MakesAndInspectsTheRegionOnEveryGeometry)
{
    write("values.csv", "3,7\n100,0x1234\n200,0\n254,0xFFFF\n");
    const std::string sValues =
        "\"values\": [{\"id\": 3, \"value\": 7}, {\"id\": 100, \"value\": 4660}, {\"id\": 200, \"value\": 0}, "
        "{\"id\": 254, \"value\": 65535}]";
    std::vector<std::string> vSpecs = {"2048,8,ecc", "4096,16,ecc,erased=0x00"};
    for (const tool::GeometryPreset &sPreset : tool::GeometryPresets()) {
        vSpecs.push_back(sPreset.pcName);
    }
    for (const std::string &sWritten : vSpecs) {
        SCOPED_TRACE(sWritten);
        tool::Geometry g;
        ASSERT_EQ(tool::ParseGeometry(sWritten, g), "");
        const tSoftEEPROMRegion sRegion = tool::DefaultRegion(g);
        const std::string sBase = tool::Hex(sRegion.ulStart, 0);
        make("values.csv", "region.bin", {"--geometry", sWritten});
        const std::string sBytes = ReadFile(path("region.bin"));
        ASSERT_EQ(sBytes.size(), sRegion.ulEnd - sRegion.ulStart);
        // The first page holds the counter 0 and the four entries, in the geometry's slots and
        // with its erased value; the second is erased.
        const uint32_t ulSlot = SoftEEPROMSlotBytesFor(g.ulProgramSize);
        const uint8_t ucFlip = SoftEEPROMFlipByte(g.ucErased);
        EXPECT_EQ(sBytes.substr(0, 4), std::string(4, static_cast<char>(ucFlip)));  // counter 0
        EXPECT_EQ(static_cast<uint8_t>(sBytes[2 * ulSlot + 3]), 3 ^ ucFlip);          // ID 3 in the first slot
        EXPECT_EQ(static_cast<uint8_t>(sBytes[3 * ulSlot + 3]), 100 ^ ucFlip);
        EXPECT_EQ(sBytes.substr(6 * ulSlot, 4), std::string(4, static_cast<char>(g.ucErased)));
        EXPECT_TRUE(sBytes.substr(sRegion.ulPageSize) ==
                    std::string(sRegion.ulPageSize, static_cast<char>(g.ucErased)));

        ProcessResult r = flash({"inspect", "region.bin", "--geometry", sWritten, "--base", sBase, "--json"});
        ASSERT_EQ(r.iStatus, 0) << r.sErr;
        EXPECT_NE(r.sOut.find("\"case\": \"accept\""), std::string::npos) << r.sOut;
        EXPECT_NE(r.sOut.find("\"operations\": []"), std::string::npos) << r.sOut;
        EXPECT_NE(r.sOut.find("\"failedEntries\": []"), std::string::npos) << r.sOut;
        EXPECT_NE(r.sOut.find(sValues), std::string::npos) << r.sOut;
        EXPECT_NE(r.sOut.find("\"geometry\": {\"name\": \"" + tool::GeometryName(g) + "\""), std::string::npos)
            << r.sOut;
        write("board.json", r.sOut);
        r = flash({"inspect", "region.bin", "--geometry", sWritten, "--base", sBase});
        ASSERT_EQ(r.iStatus, 0) << r.sErr;
        EXPECT_NE(r.sOut.find("  ID 100 = 0x1234 (4660)\n"), std::string::npos) << r.sOut;
        // On flash programmed once the store takes an accepted page as full: its first write
        // swaps into a page it erased, past any unit a cut may have left reading erased.
        const std::string sNext = g.bEcc ? "it is full: the next write swaps it into " +
                                               tool::Hex(sRegion.ulStart + sRegion.ulPageSize, 0, true)
                                         : "the next write goes to " +
                                               tool::Hex(sRegion.ulStart + 6 * ulSlot, 0, true);
        EXPECT_NE(r.sOut.find("Next opening (accept): accepts the active page " + tool::Hex(sRegion.ulStart, 0, true) +
                              " (counter 0) as it stands; " + sNext + ".\n"),
                  std::string::npos)
            << r.sOut;

        // The report names its geometry and region: made again without either, byte for byte.
        make("board.json", "again.bin");
        EXPECT_TRUE(ReadFile(path("again.bin")) == sBytes);
    }

    // A flash file of this part's flash does not take another geometry's region.
    const std::string sElf = std::string(TOLVANE_ARM_RELEASE_DIR) + "/tolvane.elf";
    if (std::filesystem::exists(sElf)) {
        ProcessResult r = flash({"make", "values.csv", "--out", "merged.bin", "--geometry", "stm32l4", "--image", sElf});
        EXPECT_EQ(r.iStatus, 2);
        EXPECT_NE(r.sErr.find("a flash file for tolvane-sim and tolvane-emu is of this part's flash, not of stm32l4"),
                  std::string::npos) << r.sErr;
        EXPECT_FALSE(std::filesystem::exists(path("merged.bin")));
    }
}

TEST_P(MakeOnRunner, IDsBeyondTheConsoleSurviveSwaps)
{
    const Runner &sRunner = GetParam();
    write("values.csv", "3,7\n100,0x1234\n200,0\n254,0xFFFF\n");
    std::string sSession;
    for (unsigned i = 0; i < 1100; i++) {
        sSession += "w " + std::to_string(i % 16) + " " + std::to_string(i) + "\r";  // two swaps
    }
    madeFlash(sRunner, "values.csv", "made.bin");
    ProcessResult r = run(sRunner, "made.bin", sSession);
    EXPECT_EQ(r.iStatus, 0) << r.sErr;
    std::string sJson = inspectJson("made.bin");
    EXPECT_NE(sJson.find("{\"id\": 100, \"value\": 4660}, {\"id\": 200, \"value\": 0}, "
                         "{\"id\": 254, \"value\": 65535}]"),
              std::string::npos)
        << sJson;
    EXPECT_NE(sJson.find("\"counter\": 2,"), std::string::npos) << "not two swaps: " << sJson;
}

//-----------------------------------------------------------------------------
// The merged Intel HEX holds the image's code and the region, each where it is programmed.
//-----------------------------------------------------------------------------
TEST_F(MakeTest, TheMergedIntelHexHoldsTheImageAndTheRegion)
{
    if (kObjcopy.empty()) {
        GTEST_SKIP() << "no arm-none-eabi-objcopy to read the Intel HEX";
    }
    write("values.csv", "1,2\n");
    for (const Runner &sRunner : Runners()) {
        if (sRunner.sImageDir.empty()) {
            continue;
        }
        SCOPED_TRACE(sRunner.sName);
        const std::string sElf = sRunner.sImageDir + "/tolvane.elf";
        make("values.csv", "merged.hex", {"--hex", "--image", sElf});
        make("values.csv", "merged.bin", {"--image", sElf});
        ASSERT_EQ(system((kObjcopy + " -I ihex -O binary --gap-fill 0xFF " + path("merged.hex") + " " +
                          path("hex.bin")).c_str()),
                  0);
        // From address 0 to the region's end: the whole flash file up to there.
        EXPECT_TRUE(ReadFile(path("hex.bin")) == ReadFile(path("merged.bin")).substr(0, BOARD_STORE_END));
    }
}

//-----------------------------------------------------------------------------
// Every form a table may take: comments, blank lines, CR LF, spaces, hexadecimal in either case,
// any order; inspect's JSON with and without its format version, and its region.
//-----------------------------------------------------------------------------
TEST_F(MakeTest, ReadsEveryFormOfATable)
{
    write("plain.csv", "1,10\n2,0x20\n254,65535\n");
    make("plain.csv", "plain.bin");
    const std::string sPlain = ReadFile(path("plain.bin"));
    struct Form {
        const char *pcWhat, *pcName;
        std::string sText;
    };
    const Form psForms[] = {
        {"comments, blank lines, CR LF, spaces and tabs", "a.csv",
         "# serial and calibration\r\n\r\n  254 ,\t0xffff  # the default\r\n2,0X20\r\n\t\n1, 10"},
        {"a header line and values below 0", "h.csv", "\"ID\", Value\n1,10\n2,32\n254,-1\n"},
        {"without the format version", "a.json",
         "{\"region\": {\"start\": 16384, \"end\": 20480, \"pageSize\": 2048},\n"
         " \"values\": [{\"id\": 254, \"value\": 65535}, {\"value\": 10, \"id\": 1}, {\"id\": 2, \"value\": 32}]}"},
        {"with version 1, other keys, escapes and no region", "b.json",
         "  {\"version\": 1, \"opening\": {\"case\": \"acc\\u0065pt \\\"\\n\\\\\", \"operations\": [], "
         "\"activePage\": null, \"x\": [true, false, -1.5e3]},\n"
         "\"values\": [\n{\"id\": 1, \"value\": 10},\n{\"id\": 2, \"value\": 32},\n{\"id\": 254, \"value\": 65535}\n]\n}\n"},
    };
    for (const Form &f : psForms) {
        SCOPED_TRACE(f.pcWhat);
        write(f.pcName, f.sText);
        make(f.pcName, "form.bin");
        EXPECT_TRUE(ReadFile(path("form.bin")) == sPlain);
    }

    // The region of a JSON report is the one made; the options override it.
    write("quarters.json", "{\"region\": {\"start\": 32768, \"end\": 36864, \"pageSize\": 1024}, \"values\": []}");
    ProcessResult r = flash({"make", "quarters.json", "--out", "q.bin"});
    EXPECT_EQ(r.sOut, "q.bin: the store's region 0x8000 to 0x9000 (4 pages of 1024 bytes) with 0 values, "
                      "4096 bytes to program at 0x8000\n");
    r = flash({"make", "quarters.json", "--out", "q.bin", "--page-size", "2048", "--region", "0x4000", "0x6000"});
    EXPECT_EQ(r.sOut, "q.bin: the store's region 0x4000 to 0x6000 (4 pages of 2048 bytes) with 0 values, "
                      "8192 bytes to program at 0x4000\n");
}

//-----------------------------------------------------------------------------
// The most IDs a region takes, with the store's own calls: one page must keep a slot free after
// a swap that copies every ID. At the limit the firmware's writes go on for ever; one ID more
// and the store fails every write after the page fills.
//-----------------------------------------------------------------------------
TEST_F(MakeTest, TakesAsManyIDsAsAPageHoldsAfterASwapAndNoMore)
{
    struct Case {
        uint32_t ulPageSize;
        uint32_t ulMost;
    };
    for (const Case &c : {Case{1024, 253}, Case{2048, 255}, Case{4096, 255}}) {
        SCOPED_TRACE(std::to_string(c.ulPageSize) + "-byte pages");
        ASSERT_EQ(factory::MostIDs(c.ulPageSize), c.ulMost);
        std::string sTable;
        for (uint32_t ulID = 0; ulID < c.ulMost; ulID++) {
            sTable += std::to_string(ulID) + "," + std::to_string(ulID * 3) + "\n";
        }
        write("most.csv", sTable);
        const std::string sPage = std::to_string(c.ulPageSize);
        make("most.csv", "most.bin", {"--page-size", sPage, "--region", "0x4000", "0xC000"});

        // The region on the part: a thousand writes, each swapping once the page is full.
        sim::Target::get().powerOn();
        std::string sRegion = ReadFile(path("most.bin"));
        sim::Target::get().flash().load(std::vector<uint8_t>(sRegion.begin(), sRegion.end()), 0x4000);
        ASSERT_EQ(SoftEEPROMInit(0x4000, 0xC000, c.ulPageSize), 0);
        for (uint32_t i = 0; i < 1000; i++) {
            ASSERT_EQ(SoftEEPROMWrite(static_cast<uint8_t>(i % c.ulMost), static_cast<uint16_t>(i)), 0) << i;
        }
        uint16_t usValue = 0;
        tBoolean bFound = 0;
        ASSERT_EQ(SoftEEPROMRead(static_cast<uint8_t>(c.ulMost - 1), &usValue, &bFound), 0);
        EXPECT_TRUE(bFound);

        if (c.ulMost == SOFTEEPROM_NUM_IDS) {
            continue;
        }
        // One ID more: refused at its line, and the store shows why.
        write("more.csv", sTable + "# and one more\n" + std::to_string(c.ulMost) + ",1\n");
        ProcessResult r = flash({"make", "more.csv", "--out", "more.bin", "--page-size", sPage});
        EXPECT_EQ(r.iStatus, 2);
        EXPECT_NE(r.sErr.find("more.csv:" + std::to_string(c.ulMost + 2) + ": ID " + std::to_string(c.ulMost) +
                              " is ID number " + std::to_string(c.ulMost + 1) + " of the table"),
                  std::string::npos)
            << r.sErr;
        EXPECT_FALSE(std::filesystem::exists(path("more.bin")));
        sim::Target::get().powerOn();
        ASSERT_EQ(SoftEEPROMInit(0x4000, 0x5000, c.ulPageSize), 0);
        for (uint32_t ulID = 0; ulID <= c.ulMost; ulID++) {
            ASSERT_EQ(SoftEEPROMWrite(static_cast<uint8_t>(ulID), 1), 0);
        }
        EXPECT_EQ(SoftEEPROMWrite(0, 2), ERR_SWAP | ERR_AVAIL_ENTRY);
        EXPECT_EQ(SoftEEPROMWrite(0, 3), ERR_SWAP | ERR_AVAIL_ENTRY);
    }
}

//-----------------------------------------------------------------------------
// A table read from JSON costs memory near the size of the file, whatever else the file holds:
// what the table is not read from is checked as JSON and passed over, not kept. 16 MB of zeros
// under a key passed over, or of empty objects as items of "values" (the first of which has no
// ID), each stay within three times the file's size and 16 MB more. A key given twice in an
// object passed over is passed over too.
TEST_F(MakeTest, JsonCostsMemoryNearTheSizeOfTheFile)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' own memory is no measure of the reader's";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "the sanitizers' own memory is no measure of the reader's";
#endif
#endif
    const size_t uBytes = factory::kMaxTableBytes;
    auto fnFill = [&](const std::string &sHead, const std::string &sItem, const std::string &sTail) {
        std::string s = sHead;
        s.reserve(uBytes);
        while (s.size() + sItem.size() + 1 + sTail.size() <= uBytes) {
            s += (s.size() > sHead.size() ? "," : "") + sItem;
        }
        return s + sTail;
    };
    write("zeros.json", fnFill("{\"values\": [{\"id\": 5, \"value\": 1}], \"x\": [", "0", "]}"));
    write("items.json", fnFill("{\"values\": [", "{}", "]}"));
    // 16 MB of JSON: on a loaded machine it may take longer than a program of the suite usually may.
    auto fnMake = [&](const std::string &sName, std::string &sErr) {
        Child sChild({kFlashTool, "make", sName, "--out", "made.bin"}, m_sDir,
                     {Stream::Closed(), Stream::Capture(), Stream::Capture()});
        std::optional<int> oStatus = sChild.wait(std::chrono::minutes(5));
        sErr = sChild.text(2);
        return oStatus.value_or(-2);
    };
    std::string sErr;
    EXPECT_EQ(fnMake("zeros.json", sErr), 0) << sErr;
    EXPECT_EQ(fnMake("items.json", sErr), 2);
    EXPECT_NE(sErr.find("items.json:1: an item of \"values\" has no \"id\""), std::string::npos) << sErr;
    // The largest of the programs this test ran, both runs of tolvane-flash.
    struct rusage sUsage {};
    ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &sUsage), 0);
    EXPECT_LE(uint64_t(sUsage.ru_maxrss) * 1024, 3 * uint64_t(uBytes) + (16u << 20));

    write("twice.json", "{\"values\": [{\"id\": 5, \"value\": 1}], \"x\": {\"a\": 1, \"a\": 2}}");
    ProcessResult sTwice = flash({"make", "twice.json", "--out", "twice.bin"});
    EXPECT_EQ(sTwice.iStatus, 0) << sTwice.sErr;
}

// Every fault of a table or of the options: status 2, a message naming the file and the line,
// and neither a new output nor a change to an old one, nor anything left beside them.
//-----------------------------------------------------------------------------
TEST_F(MakeTest, RefusesEveryBadTableWithoutTouchingTheOutput)
{
    std::string sFull;
    for (unsigned uID = 0; uID < 254; uID++) {
        sFull += std::to_string(uID) + ",1\n";
    }
    std::string sFullJson = "{\"region\": {\"start\": 16384, \"end\": 20480, \"pageSize\": 1024},\n\"values\": [";
    for (unsigned uID = 0; uID < 254; uID++) {
        sFullJson += std::string(uID ? ",\n" : "\n") + "{\"id\": " + std::to_string(uID) + ", \"value\": 1}";
    }
    sFullJson += "]}";
    const std::string sTop = "{\"version\": 1,\n\"values\": [\n";
    struct Row {
        const char *pcWhat;
        const char *pcName;  // written with sText unless it is missing.csv
        std::string sText;
        std::vector<std::string> vMore;
        std::string sMessage;
    };
    std::vector<Row> vRows = {
        {"an ID twice", "v.csv", "5,1\n6,2\n5,3\n", {}, "v.csv:3: ID 5 is given twice (first on line 1)"},
        {"ID 300", "v.csv", "300,1\n", {}, "v.csv:1: ID 300 is out of range: the store's IDs are 0 to 254"},
        {"ID 255, after a comment", "v.csv", "# x\n255,1\n", {}, "v.csv:2: ID 255 is out of range"},
        {"a value beyond 16 bits", "v.csv", "5,0x10000\n", {},
         "v.csv:1: the value 65536 of ID 5 is out of range: values are 0 to 65535"},
        {"a semicolon", "v.csv", "5;1234\n", {}, "v.csv:1: \"5;1234\" is not a line ID,value"},
        {"three fields", "v.csv", "\n5,1,2\n", {}, "v.csv:2: \"5,1,2\" is not a line ID,value"},
        {"no value", "v.csv", "5,\n", {}, "v.csv:1: \"5,\" is not a line ID,value"},
        {"a sign", "v.csv", "-1,5\n", {}, "v.csv:1: \"-1,5\" is not a line"},
        {"a suffix", "v.csv", "5,12abc\n", {}, "v.csv:1: \"5,12abc\" is not a line"},
        {"0x without digits", "v.csv", "0x,5\n", {}, "v.csv:1: \"0x,5\" is not a line"},
        {"a header line after the first", "v.csv", "5,1\nid,value\n", {}, "v.csv:2: \"id,value\" is not a line"},
        {"a header of one name", "v.csv", "id\n5,1\n", {}, "v.csv:1: \"id\" is not a line"},
        {"a header with a number", "v.csv", "id,1\n5,1\n", {}, "v.csv:1: \"id,1\" is not a line"},
        {"a value below -32768", "v.csv", "5,-32769\n", {}, "v.csv:1: \"5,-32769\" is not a line"},
        {"minus zero", "v.csv", "5,-0\n", {}, "v.csv:1: \"5,-0\" is not a line"},
        {"bytes that are no text", "v.csv", std::string("5,1\n\x01\x02\xFF,\0\n", 10), {},
         "v.csv:2: \"???,?\" is not a line"},
        {"254 IDs for pages of 1 KB", "v.csv", sFull, {"--page-size", "1024"},
         "v.csv:254: ID 253 is ID number 254 of the table, but a page of 1024 bytes has 254 slots"},
        {"254 IDs for the 1 KB pages the JSON names", "j.json", sFullJson, {},
         "j.json:256: ID 253 is ID number 254"},
        {"report version 2", "j.json", "{\n\"version\": 2, \"values\": []}", {},
         "j.json:2: the report's version 2 is not one this tool reads: it reads version 1"},
        {"the version as a string", "j.json", "{\"version\": \"1\", \"values\": []}", {},
         "j.json:1: the report's version is not a number"},
        {"JSON cut short", "j.json", sTop + "{\"id\": 5, \"value\": 1}", {}, "j.json:3: expected , or ], found the end"},
        {"no values", "j.json", "{\n\"region\": {\"start\": 16384, \"end\": 20480, \"pageSize\": 2048}}", {},
         "j.json:1: no \"values\" list"},
        {"values not a list", "j.json", "{\"values\":\n{}}", {}, "j.json:2: no \"values\" list"},
        {"an item without an ID", "j.json", sTop + "{\"value\": 1}]}", {},
         "j.json:3: an item of \"values\" has no \"id\""},
        {"ID 255 in JSON", "j.json", sTop + "{\"id\": 255, \"value\": 1}]}", {}, "j.json:3: ID 255 is out of range"},
        {"an ID twice in JSON", "j.json", sTop + "{\"id\": 5, \"value\": 1},\n{\"id\": 5, \"value\": 2}]}", {},
         "j.json:4: ID 5 is given twice (first on line 3)"},
        {"a negative value", "j.json", sTop + "{\"id\": 5, \"value\": -1}]}", {},
         "j.json:3: \"value\" of ID 5 is not a whole number"},
        {"a fraction", "j.json", sTop + "{\"id\": 5,\n\"value\": 1.5}]}", {},
         "j.json:4: \"value\" of ID 5 is not a whole number"},
        {"a key twice", "j.json", sTop + "{\"id\": 5,\n\"id\": 6, \"value\": 1}]}", {},
         "j.json:4: the key \"id\" is given twice (first on line 3)"},
        {"more after the object", "j.json", "{\"values\": []}\n{}", {}, "j.json:2: more follows the JSON object"},
        {"nested 40 deep", "j.json", "{\"x\": " + std::string(40, '['), {}, "j.json:1: the JSON nests more than 32 deep"},
        {"a list at the top", "j.json", "[{\"id\": 5, \"value\": 1}]", {}, "j.json:1: the JSON is not an object"},
        {"a line end in a string", "j.json", "{\"values\": [], \"x\": \"a\nb\"}", {},
         "j.json:1: a string holds a control character"},
        {"a leading zero", "j.json", sTop + "{\"id\": 05, \"value\": 1}]}", {}, "j.json:3: a number is not written"},
        {"a region that breaks the layout", "j.json",
         "{\"region\": {\"start\": 17408, \"end\": 20480, \"pageSize\": 1024}, \"values\": []}", {},
         "the store's region 0x4400 to 0x5000: the region's start and end must be multiples of 0x1000"},
        {"a region without its end", "j.json", "{\"region\":\n{\"start\": 16384, \"pageSize\": 1024}, \"values\": []}",
         {}, "j.json:2: the region has no \"end\""},
        {"a page size that is no number of blocks", "v.csv", "5,1\n", {"--page-size", "1500"}, "multiple of 1024"},
        {"no values file", "missing.csv", "", {}, "missing.csv: cannot open the values file"},
    };
    const std::string sElf = std::string(TOLVANE_ARM_RELEASE_DIR) + "/tolvane.elf";
    if (std::filesystem::exists(sElf)) {
        // The image is for a part of the board's flash: a region beyond it is refused in every form.
        for (bool bHex : {false, true}) {
            std::vector<std::string> vArgs = {"--region", "0x40000", "0x41000", "--image", sElf};
            if (bHex) {
                vArgs.push_back("--hex");
            }
            vRows.push_back({bHex ? "a region beyond the image's flash, as Intel HEX" : "a region beyond the flash file",
                             "v.csv", "5,1\n", vArgs,
                             "the store's region 0x40000 to 0x41000 ends beyond the part's flash of 262144 bytes "
                             "that the image is built for"});
        }
        // The image says where its store is: a region or page size elsewhere would be formatted
        // over by the firmware's first opening, the values lost.
        vRows.push_back({"a region elsewhere than the image's store", "v.csv", "5,1\n",
                         {"--region", "0x6000", "0x8000", "--image", sElf},
                         "--region 0x6000 0x8000 is not where the image " + sElf +
                             " keeps its store: 0x4000 0x5000 (pages of 2048 bytes)"});
        vRows.push_back({"a page size other than the image's", "v.csv", "5,1\n", {"--page-size", "1024", "--image", sElf},
                         "--page-size 1024 is not where the image"});
        vRows.push_back({"a JSON region elsewhere than the image's store", "j.json",
                         "{\"region\": {\"start\": 32768, \"end\": 36864, \"pageSize\": 1024}, \"values\": []}",
                         {"--image", sElf}, "j.json names the region 0x8000 0x9000 (pages of 1024 bytes), but the image"});
    }
    for (const Row &r : vRows) {
        SCOPED_TRACE(r.pcWhat);
        if (std::string(r.pcName) != "missing.csv") {
            write(r.pcName, r.sText);
        }
        write("old.bin", "what was there");
        for (const char *pcOut : {"new.bin", "old.bin"}) {
            std::vector<std::string> vArgs = {"make", r.pcName, "--out", pcOut};
            vArgs.insert(vArgs.end(), r.vMore.begin(), r.vMore.end());
            ProcessResult s = flash(vArgs);
            EXPECT_EQ(s.iStatus, 2) << pcOut;
            EXPECT_NE(s.sErr.find(r.sMessage), std::string::npos) << s.sErr;
            EXPECT_EQ(s.sOut, "");
        }
        EXPECT_FALSE(std::filesystem::exists(path("new.bin")));
        EXPECT_EQ(ReadFile(path("old.bin")), "what was there");
        std::filesystem::remove(path(r.pcName));
        for (const auto &sEntry : std::filesystem::directory_iterator(m_sDir)) {
            std::string sName = sEntry.path().filename();
            EXPECT_TRUE(sName == "old.bin" || sName[0] == '.') << sName << " left beside";  // or the run's streams
        }
    }

    // The options themselves.
    write("v.csv", "5,1\n");
    for (const auto &vArgs : std::vector<std::vector<std::string>>{{"make", "v.csv"},
                                                                   {"make", "v.csv", "--out"},
                                                                   {"make", "v.csv", "--out", "x.bin", "--json"}}) {
        SCOPED_TRACE(vArgs.back());
        ProcessResult s = flash(vArgs);
        EXPECT_EQ(s.iStatus, 2);
        EXPECT_NE(s.sErr.find("usage:"), std::string::npos) << s.sErr;
        EXPECT_FALSE(std::filesystem::exists(path("x.bin")));
    }
}

} // namespace
