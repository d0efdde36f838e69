// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// tolvane-cut-sweep on a flash geometry as a program: a short session on an ECC geometry erased to
// 0 that saves nothing and names its flash, cases of a geometry that replay, and the geometries
// and cases it refuses, each named.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/app/sim_process.h"
#include "tests/support/temp_dir.h"
#include "tools/common/geometry.h"

namespace {

const std::string kSweep = TOLVANE_SWEEP_PATH;

class CutSweepGeometryTest : public TempDirTest {
protected:
    ProcessResult sweep(const std::vector<std::string> &vArgs) { return RunProcess(kSweep, vArgs, "", m_sDir); }

    // NAME.case with sText and NAME.bin, a blank region of the geometry sWritten.
    void write(const std::string &sName, const std::string &sText, const std::string &sWritten)
    {
        tool::Geometry sGeometry;
        ASSERT_EQ(tool::ParseGeometry(sWritten, sGeometry), "");
        tSoftEEPROMRegion sRegion = tool::DefaultRegion(sGeometry);
        std::ofstream(m_sDir + "/" + sName + ".case") << sText;
        std::ofstream(m_sDir + "/" + sName + ".bin", std::ios::binary)
            << std::string(sRegion.ulEnd - sRegion.ulStart, static_cast<char>(sGeometry.ucErased));
    }
};

// Every operation of a short workload cut on flash of 16-byte ECC units erased to 0: the table
// holds the ECC modes, the mended store has no bad case, and the region is the geometry's.
TEST_F(CutSweepGeometryTest, SweepsAShortSessionOnAnEccGeometry)
{
    ProcessResult r = sweep({"--geometry", "4096,16,ecc,erased=0x00", "--short", "--workload", "16-ids-1k",
                             "--quiet", "--jobs", "4", "--out", "bad"});
    EXPECT_EQ(r.iStatus, 0) << r.sOut << r.sErr;
    EXPECT_NE(r.sOut.find("flash 4096,16,ecc,erased=0x00: erase blocks of 4096 bytes, program units of 16 bytes "
                          "programmed once (ECC), erased to 0x00; the region 0x4000 to 0x6000\n"),
              std::string::npos)
        << r.sOut;
    EXPECT_NE(r.sOut.find("workload 16-ids-1k: 278 operations over 16 IDs, pages of 4096 bytes"), std::string::npos)
        << r.sOut;
    EXPECT_NE(r.sOut.find("| ecc any bits    | ecc erased      | ecc unreadable  |"), std::string::npos) << r.sOut;
    EXPECT_NE(r.sOut.find("No bad case with the mends."), std::string::npos) << r.sOut;
    EXPECT_FALSE(std::filesystem::exists(path("bad") + "/mended-16-ids-1k-op0-cut0-clean.case"));
}

TEST_F(CutSweepGeometryTest, ReplaysACaseOfAGeometryAndRefusesWhatDoesNotFitIt)
{
    const std::string sCase = "store mended\nop write 5 1234\ncut 0\nseed 7\n";
    write("erased", "geometry stm32l4\npage 2048\nmode ecc-erased\n" + sCase, "stm32l4");
    write("zero", "geometry erased-zero\npage 2048\nmode random\n" + sCase, "erased-zero");
    write("noecc", "geometry nrf52\npage 4096\nmode ecc-any\n" + sCase, "nrf52");
    write("smallpage", "geometry stm32l4\npage 1024\nmode clean\n" + sCase, "stm32l4");
    write("badspec", "geometry 2048,3\npage 2048\nmode clean\n" + sCase, "stm32l4");
    write("wrongsize", "geometry stm32h7\npage 131072\nmode clean\n" + sCase, "stm32l4");
    struct Case {
        const char *pcName;
        int iStatus;
        const char *pcMessage;  // in standard output for status 0, else in standard error
    };
    const Case psCases[] = {
        {"erased", 0, "ecc erased, seed 7: good"},
        {"zero", 0, "random bits, seed 7: good"},
        {"noecc", 2, "line 3 (mode ecc-any): the ECC modes are cut only on a geometry with ecc"},
        {"smallpage", 2, "line 2 (page 1024): the page size is a multiple of 2048 that makes 2 or more pages of "
                         "4096 bytes"},
        {"badspec", 2, "line 1 (geometry 2048,3): the program unit \\\"3\\\" is not 1, 2, 4, 8, 16 or 32 bytes"},
        {"wrongsize", 2, "not a region image of 262144 bytes"},
    };
    for (const Case &c : psCases) {
        SCOPED_TRACE(c.pcName);
        ProcessResult r = sweep({"--replay", std::string(c.pcName) + ".case"});
        EXPECT_EQ(r.iStatus, c.iStatus) << r.sOut << r.sErr;
        EXPECT_NE((c.iStatus == 0 ? r.sOut : r.sErr).find(c.pcMessage), std::string::npos) << r.sOut << r.sErr;
    }

    for (const char *pcWritten : {"stm32", "2048,4,ecc", "3000,8"}) {
        SCOPED_TRACE(pcWritten);
        ProcessResult r = sweep({"--geometry", pcWritten, "--short"});
        EXPECT_EQ(r.iStatus, 2);
        EXPECT_NE(r.sErr.find(std::string("--geometry ") + pcWritten + ": "), std::string::npos) << r.sErr;
    }
    ProcessResult r = sweep({"--short", "--ops", "10"});
    EXPECT_EQ(r.iStatus, 2);
    EXPECT_NE(r.sErr.find("--short takes neither --long nor --ops"), std::string::npos) << r.sErr;
}

} // namespace
