// tolvane_flash.cpp: looks inside a flash image file (byte i at flash address i, as tolvane-sim
// keeps it): what the store holds, which entries fail their check, and what its next opening
// will do. The store's own code runs on a copy in the virtual target; the file is only read.
//
//   tolvane-flash inspect IMAGE [--region START END] [--page-size N] [--json] [--svg FILE]
//   tolvane-flash dump IMAGE [--region START END] [--page-size N] [--svg FILE]
//
// Exit status: 0, or 2 for a usage error, an unreadable image, or a region that does not fit.
#include <stdint.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/common/host_files.h"
#include "tools/common/number.h"
#include "tools/flash/inspect.h"

#ifdef DEBUG
// The region is checked before the store sees it, so no argument check of the store fails; if
// one did, the report would still stand on what the store then did.
void __error__(const char *, uint32_t) {}
#endif

namespace {

constexpr int kUsage = 2;

const char kUsageText[] =
    "usage: tolvane-flash inspect IMAGE [--region START END] [--page-size N] [--json] [--svg FILE]\n"
    "       tolvane-flash dump IMAGE [--region START END] [--page-size N] [--svg FILE]\n"
    "\n"
    "inspect  each page's state, counter, used marker and entries; the value of every ID after the\n"
    "         next opening; entries whose check byte fails; what the next opening will do\n"
    "dump     the region's words, each with its meaning\n"
    "\n"
    "  --region START END  the store's region (default 0x4000 0x5000)\n"
    "  --page-size N       its page size in bytes (default 2048)\n"
    "  --json              inspect's report as JSON\n"
    "  --svg FILE          also draw the pages as bars of slots into FILE\n"
    "Numbers are decimal, or hexadecimal with 0x. The image is never written.\n";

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

bool WriteFile(const std::string &sPath, const std::string &sText)
{
    std::ofstream sFile(sPath, std::ios::binary);
    sFile << sText;
    return static_cast<bool>(sFile);
}

} // namespace

int main(int argc, char **argv)
{
    if (!tool::OpenStandardStreams()) {
        return kUsage;
    }
    if (argc == 2 && (!strcmp(argv[1], "--help") || !strcmp(argv[1], "-h"))) {
        fputs(kUsageText, stdout);
        return 0;
    }
    if (argc < 3 || (strcmp(argv[1], "inspect") != 0 && strcmp(argv[1], "dump") != 0)) {
        fputs(kUsageText, stderr);
        return kUsage;
    }
    bool bDump = !strcmp(argv[1], "dump");
    std::string sImagePath = argv[2];
    flashtool::Region sRegion;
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

    std::ifstream sFile(sImagePath, std::ios::binary);
    if (!sFile) {
        Refuse("cannot read " + sImagePath + ": " + strerror(errno));
    }
    std::vector<uint8_t> vImage((std::istreambuf_iterator<char>(sFile)), std::istreambuf_iterator<char>());
    if (sFile.bad()) {
        Refuse("cannot read " + sImagePath);
    }
    std::string sWhy = flashtool::CheckRegion(sRegion, vImage.size());
    if (!sWhy.empty()) {
        Refuse(sImagePath + ": " + sWhy);
    }

    flashtool::Report sReport = flashtool::Inspect(vImage, sRegion);
    std::string sOut = bDump ? flashtool::FormatDump(sReport)
                       : bJson ? flashtool::FormatJson(sReport)
                               : flashtool::FormatText(sReport);
    fputs(sOut.c_str(), stdout);
    if (!sSvgPath.empty() && !WriteFile(sSvgPath, flashtool::FormatSvg(sReport))) {
        fprintf(stderr, "tolvane-flash: cannot write %s\n", sSvgPath.c_str());
        return 1;
    }
    return 0;
}
