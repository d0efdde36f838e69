// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// The image sweep over several worker processes against one: on the image built without the
// store's mends, where some of the first cases are bad, the table, the bad cases and every file
// saved for them must be the same whatever the number of workers; and a case's cut resumed from
// the paused uncut run must be the cut replayed from reset.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>
#include <algorithm>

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

// The cases at uEvery steps through all of them, the first kCases (where bad ones are) each, and
// two out of order, so that the paused run is started again.
std::vector<size_t> Sample(size_t uCases, size_t uEvery)
{
    std::vector<size_t> v;
    for (size_t i = 0; i < kCases; i += 3) {
        v.push_back(i);
    }
    for (size_t i = kCases; i < uCases; i += uEvery) {
        v.push_back(i);
    }
    v.push_back(uCases - 1);
    v.push_back(1);
    v.push_back(uCases / 2);
    return v;
}

void ExpectSameCuts(const imagesweep::Sweep &sSweep, const std::vector<size_t> &vCases)
{
    std::vector<imagesweep::Sweep::FirstCut> vResumed = sSweep.firstCuts(vCases, true);
    std::vector<imagesweep::Sweep::FirstCut> vReplayed = sSweep.firstCuts(vCases, false);
    ASSERT_EQ(vResumed.size(), vCases.size());
    ASSERT_EQ(vReplayed.size(), vCases.size());
    for (size_t i = 0; i < vCases.size(); i++) {
        EXPECT_TRUE(vResumed[i].bResumed) << "case " << vCases[i] << " was replayed";
        EXPECT_FALSE(vReplayed[i].bResumed);
        EXPECT_EQ(vResumed[i].sVerdict, vReplayed[i].sVerdict) << "case " << vCases[i];
        EXPECT_TRUE(vResumed[i].vFlash == vReplayed[i].vFlash) << "case " << vCases[i] << ": the flash differs";
    }
}

TEST_F(ImageSweepTest, ResumedCutsLeaveTheFlashAndVerdictOfReplayedOnes)
{
    ExpectSameCuts(m_sSweep, Sample(m_sSweep.cases(), m_sSweep.cases() / 12));
    std::vector<imagesweep::Sweep::FirstCut> vBad = m_sSweep.firstCuts(Sample(m_sSweep.cases(), m_sSweep.cases()), true);
    size_t uBad = 0;
    for (const auto &sCut : vBad) {
        uBad += !sCut.sVerdict.empty();
    }
    EXPECT_GT(uBad, 0u) << "the sample holds bad cuts, so that a verdict is compared";
}

TEST_F(ImageSweepTest, ResumedCasesOfManyBootsGiveTheTableOfReplayedOnes)
{
    imagesweep::Sweep sBoots;
    ASSERT_EQ(sBoots.load(TOLVANE_ARM_UNMENDED_DIR "/tolvane.elf"), "");
    imagesweep::Workload sWork;
    sWork.eKind = imagesweep::Workload::Boots;
    sWork.ulBoots = 3;
    ASSERT_EQ(sBoots.prepare(sWork), "");
    ASSERT_GT(sBoots.cases(), 0u);
    ExpectSameCuts(sBoots, Sample(sBoots.cases(), std::max<size_t>(1, sBoots.cases() / 10)));

    size_t uCount = std::min<size_t>(sBoots.cases(), 60);
    imagesweep::Totals sResumed = sBoots.run(3, 0, uCount, "");
    sBoots.resume(false);
    imagesweep::Totals sReplayed = sBoots.run(1, 0, uCount, "");
    EXPECT_TRUE(sResumed.sTable == sReplayed.sTable);
    EXPECT_EQ(sResumed.ulCuts, sReplayed.ulCuts);
    EXPECT_EQ(sResumed.vBad, sReplayed.vBad);
}

} // namespace
