// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// The image sweep over several worker processes against one: on the image built without the
// store's mends, where some of the first cases are bad, the table, the bad cases and every file
// saved for them must be the same whatever the number of workers.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"
#include "tools/sweep/image_sweep.h"

namespace {

constexpr size_t kCases = 30;

std::map<std::string, std::string> Files(const std::string &sDir)
{
    std::map<std::string, std::string> m;
    for (const auto &sEntry : std::filesystem::directory_iterator(sDir)) {
        std::ifstream sFile(sEntry.path(), std::ios::binary);
        std::ostringstream sBytes;
        sBytes << sFile.rdbuf();
        m[sEntry.path().filename().string()] = sBytes.str();
    }
    return m;
}

class ImageSweepTest : public TempDirTest {
protected:
    void SetUp() override
    {
        ASSERT_EQ(m_sSweep.load(TOLVANE_ARM_UNMENDED_DIR "/tolvane.elf"), "");
        ASSERT_EQ(m_sSweep.prepare(imagesweep::Workload()), "");
        ASSERT_GE(m_sSweep.cases(), kCases);
    }

    imagesweep::Sweep m_sSweep;
};

TEST_F(ImageSweepTest, ManyWorkersGiveTheTableAndTheSavedCasesOfOne)
{
    imagesweep::Totals sOne = m_sSweep.run(1, 0, kCases, m_sDir + "/one");
    ASSERT_GT(sOne.ulBad, 0u) << "the first cases of an image without the mends hold bad ones";
    ASSERT_LT(sOne.ulBad, sOne.ulCuts);

    for (unsigned uJobs : {4u}) {
        std::string sDir = m_sDir + "/jobs" + std::to_string(uJobs);
        imagesweep::Totals sMany = m_sSweep.run(uJobs, 0, kCases, sDir);
        EXPECT_TRUE(sMany.sTable == sOne.sTable) << uJobs << " workers";
        EXPECT_EQ(sMany.ulCuts, sOne.ulCuts);
        ASSERT_EQ(sMany.vBad.size(), sOne.vBad.size());
        for (size_t i = 0; i < sOne.vBad.size(); i++) {
            std::string sExpected = sOne.vBad[i];
            sExpected.replace(sExpected.find(m_sDir + "/one"), (m_sDir + "/one").size(), sDir);
            EXPECT_EQ(sMany.vBad[i], sExpected);
        }
        EXPECT_EQ(Files(sDir), Files(m_sDir + "/one")) << uJobs << " workers";
    }
}

} // namespace
