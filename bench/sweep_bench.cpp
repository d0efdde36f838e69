// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// The cut sweep in one process against the same sweep spread over processes: runs
// tolvane-cut-sweep twice on the same workload, --jobs 1 and then --jobs N, each in a folder of
// its own, and prints both wall times, their ratio, and whether the two printed and saved the
// same.
//
// Usage: tolvane-sweep-bench [--workload NAME] [--ops N] [--long] [--jobs N]
// Defaults: the workload 16-ids-1k at its ctest length, N the number of cores.
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/sweep/jobs.h"
#include "tools/common/number.h"

namespace {

std::string ReadFile(const std::filesystem::path &sPath)
{
    std::ifstream sFile(sPath, std::ios::binary);
    std::ostringstream sData;
    sData << sFile.rdbuf();
    return sData.str();
}

// Runs the sweep with vArgs in sDir, its output into sDir/out.txt; returns the wall time in
// seconds, or a negative value if it did not exit with 0.
double RunSweep(const std::vector<std::string> &vArgs, const std::filesystem::path &sDir)
{
    std::filesystem::create_directories(sDir);
    std::vector<std::string> vArgv = {TOLVANE_CUT_SWEEP_PATH};
    vArgv.insert(vArgv.end(), vArgs.begin(), vArgs.end());
    std::vector<char *> vpcArgv;
    for (std::string &s : vArgv) {
        vpcArgv.push_back(s.data());
    }
    vpcArgv.push_back(nullptr);
    const std::string sOut = (sDir / "out.txt").string();

    const auto sStart = std::chrono::steady_clock::now();
    pid_t iPid = fork();
    if (iPid == 0) {
        if (chdir(sDir.c_str()) != 0 || !freopen(sOut.c_str(), "w", stdout)) {
            _exit(127);
        }
        execv(vpcArgv[0], vpcArgv.data());
        _exit(127);
    }
    int iStatus = 0;
    if (iPid < 0 || waitpid(iPid, &iStatus, 0) != iPid || !WIFEXITED(iStatus) ||
        WEXITSTATUS(iStatus) != 0) {
        return -1;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - sStart).count();
}

// The files of sDir/bad with their contents, in name order.
std::string SavedCases(const std::filesystem::path &sDir)
{
    std::vector<std::filesystem::path> vFiles;
    if (std::filesystem::exists(sDir / "bad")) {
        for (const auto &sEntry : std::filesystem::directory_iterator(sDir / "bad")) {
            vFiles.push_back(sEntry.path());
        }
    }
    std::sort(vFiles.begin(), vFiles.end());
    std::string s;
    for (const auto &sPath : vFiles) {
        s += sPath.filename().string() + "\n" + ReadFile(sPath) + "\n";
    }
    return s;
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> vArgs = {"--out", "bad"};
    std::string sWorkload = "16-ids-1k";
    unsigned uJobs = jobs::Cores();
    for (int i = 1; i < argc; i++) {
        std::string sArg = argv[i];
        if (sArg == "--long") {
            vArgs.push_back(sArg);
        } else if ((sArg == "--workload" || sArg == "--ops" || sArg == "--jobs") && i + 1 < argc) {
            std::string sValue = argv[++i];
            if (sArg == "--workload") {
                sWorkload = sValue;
            } else if (sArg == "--jobs") {
                uint64_t ullJobs = 0;
                if (!tool::ParseNumber(sValue, ullJobs) || ullJobs == 0 || ullJobs > 1024) {
                    std::fprintf(stderr, "--jobs %s: not a count from 1 to 1024\n", sValue.c_str());
                    return 2;
                }
                uJobs = (unsigned)ullJobs;
            } else {
                vArgs.insert(vArgs.end(), {sArg, sValue});
            }
        } else {
            std::fprintf(stderr, "Usage: %s [--workload NAME] [--ops N] [--long] [--jobs N]\n",
                         argv[0]);
            return 2;
        }
    }
    if (uJobs < 2) {
        std::fprintf(stderr, "--jobs must be at least 2 to compare with one process\n");
        return 2;
    }
    vArgs.insert(vArgs.end(), {"--workload", sWorkload});

    char pcTemplate[] = "/tmp/tolvane-sweep-bench-XXXXXX";
    if (!mkdtemp(pcTemplate)) {
        std::perror("mkdtemp");
        return 2;
    }
    const std::filesystem::path sWork = pcTemplate;
    std::vector<std::string> vSerial = vArgs, vParallel = vArgs;
    vSerial.insert(vSerial.end(), {"--jobs", "1"});
    vParallel.insert(vParallel.end(), {"--jobs", std::to_string(uJobs)});

    std::printf("workload %s, cuts in 1 process and in %u:\n", sWorkload.c_str(), uJobs);
    std::fflush(stdout);
    double dSerial = RunSweep(vSerial, sWork / "serial");
    double dParallel = RunSweep(vParallel, sWork / "parallel");
    int iStatus = 0;
    if (dSerial < 0 || dParallel < 0) {
        std::fprintf(stderr, "a sweep failed; its output is in %s\n", pcTemplate);
        return 1;
    }
    bool bSame =
        ReadFile(sWork / "serial" / "out.txt") == ReadFile(sWork / "parallel" / "out.txt") &&
        SavedCases(sWork / "serial") == SavedCases(sWork / "parallel");
    std::printf("  --jobs 1: %.1f s\n  --jobs %u: %.1f s\n  ratio: %.2f (%.0f %% of the ideal %u)\n"
                "  output and saved cases the same: %s\n",
                dSerial, uJobs, dParallel, dSerial / dParallel, 100 * dSerial / dParallel / uJobs,
                uJobs, bSame ? "yes" : "NO");
    if (!bSame) {
        std::printf("  compare %s/serial and %s/parallel\n", pcTemplate, pcTemplate);
        iStatus = 1;
    } else {
        std::filesystem::remove_all(sWork);
    }
    return iStatus;
}
