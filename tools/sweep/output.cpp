// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// output.cpp: the files of a sweep (see output.h).
#include "tools/sweep/output.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace sweepfiles {

// Climbs from sDir to its nearest existing ancestor and tests that one, since SaveCase makes the
// missing folders below it. With only "a" present, "a/b/c" is tried as "a/b/c", "a/b", then "a".
std::string OutDirProblem(const std::string &sDir)
{
    std::error_code sError;
    std::filesystem::path sPath = sDir.empty() ? "." : sDir;
    while (!std::filesystem::exists(sPath, sError)) {
        // A path that is merely missing leaves sError clear; it is set when the lookup itself
        // fails, and climbing further would then hide the reason.
        if (sError) {
            return sError.message();
        }
        std::filesystem::path sParent = sPath.parent_path();
        // A relative path has run out of parents: "out" has an empty one, which means the current
        // folder.
        if (sParent.empty()) {
            sPath = ".";
            break;
        }
        // The root is its own parent, so without this test the loop would never end.
        if (sParent == sPath) {
            return "no folder of it exists";
        }
        sPath = sParent;
    }
    if (!std::filesystem::is_directory(sPath, sError)) {
        return sPath.string() + " is not a folder";
    }
    // Making an entry in a folder takes both write and search permission on it.
    if (access(sPath.c_str(), W_OK | X_OK) != 0) {
        return "cannot write in " + sPath.string() + ": " + std::strerror(errno);
    }
    return "";
}

int Finished(int iStatus)
{
    // The flush reports what was still buffered; ferror also catches a write that failed earlier,
    // which a later good flush would not show.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "cannot write standard output: %s\n", std::strerror(errno));
        return 3;
    }
    return iStatus;
}

std::string ReadInput(const std::string &sPath, const char *pcWhat, uint64_t ullMax, std::string &sData,
                      std::vector<tool::InputFile> &vInputs, bool bNotStandardStream)
{
    tool::OpenFile sFile = tool::OpenRegularFile(sPath, O_RDONLY, pcWhat);
    if (!sFile.sError.empty()) {
        return sFile.sError;
    }
    vInputs.push_back({std::string("the ") + pcWhat + " " + sPath, sFile.sStat});
    std::string sError;
    // Standard output and error only: standard input is read, never written.
    std::string sStream = bNotStandardStream ? tool::StandardStreamOn(sFile.sStat, 6) : "";
    if (!sStream.empty()) {
        sError = sStream + " is the " + pcWhat + " " + sPath + ": no output may be an input";
    } else if (static_cast<uint64_t>(sFile.sStat.st_size) > ullMax) {
        sError = sPath + ": " + std::to_string(sFile.sStat.st_size) + " bytes, more than a " + pcWhat +
                 " holds";
    } else {
        // The size has passed the ullMax test by now, so an oversized file is refused before any
        // memory is taken for it.
        sData.resize(static_cast<size_t>(sFile.sStat.st_size));
        if (!tool::ReadAt(sFile.iFd, sData.data(), sData.size(), 0)) {
            sError = sPath + ": cannot read the " + pcWhat + ": " + std::strerror(errno);
        }
    }
    // Failures after the open are gathered in sError instead of returned at once, so that each of
    // them reaches this close.
    close(sFile.iFd);
    return sError;
}

std::string SaveCase(const std::string &sDir, const std::string &sName, const std::string &sCase,
                     const std::string &sRegion, const std::vector<tool::InputFile> &vInputs, bool &bSaved)
{
    bSaved = false;
    std::error_code sError;
    // Folders that already exist are no error, so sError is tested and not the returned bool,
    // which is false for them.
    std::filesystem::create_directories(sDir, sError);
    if (sError) {
        return "cannot make " + sDir + ": " + sError.message();
    }
    std::string sBase = sDir + "/" + sName;
    std::string sFailed = tool::ReplaceFiles({{sBase + ".bin", sRegion}, {sBase + ".case", sCase}}, vInputs);
    if (!sFailed.empty()) {
        return sFailed;
    }
    bSaved = true;
    return sBase + ".case";
}

std::string LineAt(size_t uLine, const std::string &sLine)
{
    return "line " + std::to_string(uLine) + " (" + sLine + "): ";
}

std::string SeeOnce(SeenKeys &mSeen, const std::string &sKey, size_t uLine, const std::string &sAt)
{
    auto [it, bNew] = mSeen.emplace(sKey, uLine);
    if (!bNew) {
        return sAt + sKey + " is given again (first on line " + std::to_string(it->second) + ")";
    }
    return "";
}

std::string MissingKey(const SeenKeys &mSeen, std::initializer_list<const char *> ilKeys)
{
    for (const char *pcKey : ilKeys) {
        if (!mSeen.count(pcKey)) {
            return std::string("no ") + pcKey + " line";
        }
    }
    return "";
}

std::string HalfAPair(const SeenKeys &mSeen, const std::string &sA, const std::string &sB)
{
    // A map counts a key as 0 or 1, so equal counts mean both keys or neither.
    if (mSeen.count(sA) == mSeen.count(sB)) {
        return "";
    }
    return mSeen.count(sA) ? sA + " without " + sB : sB + " without " + sA;
}

} // namespace sweepfiles
