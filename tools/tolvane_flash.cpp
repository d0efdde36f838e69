// tolvane_flash.cpp: looks inside a flash image file (byte i at flash address i, as tolvane-sim
// keeps it): what the store holds, which entries fail their check, and what its next opening
// will do. The store's own code runs on a copy in the virtual target; the file is only read, under
// a shared lock, so that it is never read while tolvane-sim or tolvane-emu has it.
//
//   tolvane-flash inspect IMAGE [--region START END] [--page-size N] [--json] [--svg FILE]
//   tolvane-flash dump IMAGE [--region START END] [--page-size N] [--svg FILE]
//
// Exit status: 0; 1 an output could not be written; 2 a usage error, an image that is refused
// (unreadable, not a regular file, in use, or with a region that does not fit), or an output that
// is the image.
#include <fcntl.h>
#include <stdint.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/common/host_files.h"
#include "tools/common/number.h"
#include "tools/inspector/inspect.h"

#ifdef DEBUG
// The region is checked before the store sees it, so no argument check of the store fails; if
// one did, the report would still stand on what the store then did.
void __error__(const char *, uint32_t) {}
#endif

namespace {

constexpr int kWriteError = 1;
constexpr int kUsage = 2;

const std::string kUsageText =
    "usage: tolvane-flash inspect IMAGE [--region START END] [--page-size N] [--json] [--svg FILE]\n"
    "       tolvane-flash dump IMAGE [--region START END] [--page-size N] [--svg FILE]\n"
    "\n"
    "inspect  each page's state, counter, used marker and entries; the value of every ID after the\n"
    "         next opening; entries whose check byte is not the count of their 0 bits; what\n"
    "         the next opening will do\n"
    "dump     the region's words, each with its meaning\n"
    "\n"
    "  --region START END  the store's region (default " + tool::Hex(BOARD_STORE_START, 4, true) + " " +
    tool::Hex(BOARD_STORE_END, 4, true) + ")\n"
    "  --page-size N       its page size in bytes (default " + std::to_string(BOARD_STORE_PAGE_SIZE) + ")\n"
    "  --json              inspect's report as JSON\n"
    "  --svg FILE          also draw the pages as bars of slots into FILE\n"
    "Numbers are decimal, or hexadecimal with 0x. The image is never written, and no output may\n"
    "be the image itself; an image that tolvane-sim or tolvane-emu has open is refused.\n"
    "\n"
    "Exit status: 0 done; 1 an output could not be written; 2 usage error, or an image or output\n"
    "refused.\n";

[[noreturn]] void Refuse(const std::string &sWhy)
{
    fprintf(stderr, "tolvane-flash: %s\n", sWhy.c_str());
    exit(kUsage);
}

uint32_t Number(const char *pcText, const char *pcWhat)
{
    uint64_t ullValue = 0;
    if (!tool::ParseNumber(pcText, ullValue) || ullValue > 0xFFFFFFFFull) {
        Refuse(std::string(pcWhat) + " is not a number of 32 bits: " + pcText);
    }
    return static_cast<uint32_t>(ullValue);
}

// Writes all of sText to iFd; on an error says which output failed and ends with kWriteError.
void Emit(int iFd, const std::string &sText, const std::string &sName)
{
    if (!tool::WriteAll(iFd, sText.data(), sText.size())) {
        fprintf(stderr, "tolvane-flash: cannot write %s: %s\n", sName.c_str(), strerror(errno));
        exit(kWriteError);
    }
}

// Opens the --svg output without truncating it: it must not be the image.
int OpenOutput(const std::string &sPath, const struct stat &sImage)
{
    int iFd = open(sPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    if (iFd < 0) {
        Refuse("cannot write " + sPath + ": " + strerror(errno));
    }
    struct stat sOut;
    if (fstat(iFd, &sOut) == 0 && tool::SameRegularFile(sOut, sImage)) {
        Refuse(sPath + " is the image itself; the image is never written");
    }
    if (S_ISREG(sOut.st_mode) && ftruncate(iFd, 0) != 0) {
        Refuse("cannot write " + sPath + ": " + strerror(errno));
    }
    return iFd;
}

} // namespace

int main(int argc, char **argv)
{
    if (!tool::OpenStandardStreams()) {
        return kUsage;
    }
    if (argc == 2 && (!strcmp(argv[1], "--help") || !strcmp(argv[1], "-h"))) {
        Emit(STDOUT_FILENO, kUsageText, "standard output");
        return 0;
    }
    if (argc < 3 || (strcmp(argv[1], "inspect") != 0 && strcmp(argv[1], "dump") != 0)) {
        fputs(kUsageText.c_str(), stderr);
        return kUsage;
    }
    bool bDump = !strcmp(argv[1], "dump");
    std::string sImagePath = argv[2];
    inspector::Region sRegion;
    bool bJson = false;
    std::string sSvgPath;
    for (int i = 3; i < argc; i++) {
        std::string sArg = argv[i];
        if (sArg == "--region" && i + 2 < argc) {
            sRegion.ulStart = Number(argv[++i], "the region's start");
            sRegion.ulEnd = Number(argv[++i], "the region's end");
        } else if (sArg == "--page-size" && i + 1 < argc) {
            sRegion.ulPageSize = Number(argv[++i], "the page size");
        } else if (sArg == "--json" && !bDump) {
            bJson = true;
        } else if (sArg == "--svg" && i + 1 < argc) {
            sSvgPath = argv[++i];
        } else {
            Refuse("unexpected argument " + sArg + "\n" + kUsageText);
        }
    }

    // The image: a regular file, not in use by a program that writes it, no larger than the
    // region check allows (which bounds it by the largest flash the virtual target models).
    tool::OpenFile sFile = tool::OpenRegularFile(sImagePath, O_RDONLY, "image");
    if (!sFile.sError.empty()) {
        Refuse(sFile.sError);
    }
    std::string sWhy = tool::LockFile(sFile.iFd, false, sImagePath, "image");
    if (!sWhy.empty()) {
        Refuse(sWhy);
    }
    if (!tool::StandardStreamOn(sFile.sStat, 4).empty()) {
        // Even the refusal would be written into the image.
        return kUsage;
    }
    if (!tool::StandardStreamOn(sFile.sStat, 2).empty()) {
        Refuse("standard output is the image " + sImagePath + " itself; the image is never written");
    }
    sWhy = inspector::CheckRegion(sRegion, static_cast<uint64_t>(sFile.sStat.st_size));
    if (!sWhy.empty()) {
        Refuse(sImagePath + ": " + sWhy);
    }
    int iSvg = sSvgPath.empty() ? -1 : OpenOutput(sSvgPath, sFile.sStat);
    std::vector<uint8_t> vImage(static_cast<size_t>(sFile.sStat.st_size));
    if (!tool::ReadAt(sFile.iFd, vImage.data(), vImage.size(), 0)) {
        Refuse("cannot read " + sImagePath + ": " + strerror(errno));
    }

    inspector::Report sReport = inspector::Inspect(vImage, sRegion);
    std::string sOut = bDump ? inspector::FormatDump(sReport)
                       : bJson ? inspector::FormatJson(sReport)
                               : inspector::FormatText(sReport);
    Emit(STDOUT_FILENO, sOut, "standard output");
    if (iSvg >= 0) {
        Emit(iSvg, inspector::FormatSvg(sReport), sSvgPath);
        if (close(iSvg) != 0) {
            fprintf(stderr, "tolvane-flash: cannot write %s: %s\n", sSvgPath.c_str(), strerror(errno));
            return kWriteError;
        }
    }
    return 0;
}
