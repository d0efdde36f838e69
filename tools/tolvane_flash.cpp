// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// tolvane_flash.cpp: looks inside a flash image file (byte i at flash address i, as tolvane-sim
// keeps it): what the store holds, which entries fail their check, and what its next opening
// will do. The store's own code runs on a copy in the virtual target; the file is only read, under
// a shared lock, so that it is never read while tolvane-sim or tolvane-emu has it. And makes the
// store's region for a new part from a table of values, with the store's own code, alone or
// merged with a firmware image.
//
//   tolvane-flash inspect IMAGE [--geometry SPEC] [--base ADDR] [--region START END] [--page-size N]
//                               [--json] [--svg FILE]
//                               [--image ELF]
//   tolvane-flash dump IMAGE [--geometry SPEC] [--base ADDR] [--region START END] [--page-size N]
//                            [--svg FILE] [--image ELF]
//   tolvane-flash make VALUES --out FILE [--geometry SPEC] [--hex] [--image ELF] [--region START END]
//                             [--page-size N]
//
// Exit status: 0; 1 an output could not be written, or the store did not make the region; 2 a
// usage error, an image or table that is refused (unreadable, not a regular file, in use, with a
// region that does not fit, or a fault on a line of the table), or an output that is an input; 3
// the image's page headers do not lie where the region and page size put them; 6 ended by a
// signal, with nothing left beside the output.
#include <fcntl.h>
#include <stdint.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "drivers/debug.h"
#include "tools/common/geometry.h"
#include "tools/common/host_files.h"
#include "tools/common/number.h"
#include "tools/common/version.h"
#include "tools/emu/elf_file.h"
#include "tools/factory/make.h"
#include "tools/factory/values.h"
#include "tools/inspector/inspect.h"

#ifdef DEBUG
// The region is checked before the store sees it, so no argument check of the store fails; if
// one did, the report would still stand on what the store then did.
void __error__(const char *, uint32_t) {}
#endif

namespace {

constexpr int kWriteError = 1;
constexpr int kUsage = 2;
constexpr int kMismatch = 3;
constexpr int kSignalled = 6;  // as the other host programs end for a signal

std::string PresetLines()
{
    std::string sLines;
    for (const tool::GeometryPreset &sPreset : tool::GeometryPresets()) {
        std::string sName = sPreset.pcName;
        std::string sWritten = tool::GeometryWritten(sPreset.sGeometry);
        sLines += "                        " + sName + std::string(13 - sName.size(), ' ') + sWritten +
                  std::string(sWritten.size() < 22 ? 22 - sWritten.size() : 1, ' ') + sPreset.pcClass + "\n";
    }
    return sLines;
}

const std::string kUsageText =
    "usage: tolvane-flash inspect IMAGE [--geometry SPEC] [--base ADDR] [--region START END]\n"
    "                             [--page-size N] [--json] [--svg FILE] [--image ELF]\n"
    "       tolvane-flash dump IMAGE [--geometry SPEC] [--base ADDR] [--region START END]\n"
    "                          [--page-size N] [--svg FILE] [--image ELF]\n"
    "       tolvane-flash make VALUES --out FILE [--geometry SPEC] [--hex] [--image ELF]\n"
    "                          [--region START END] [--page-size N]\n"
    "       tolvane-flash IMAGE [OPTION]...   (inspect, the options in any order)\n"
    "       tolvane-flash --version\n"
    "\n"
    "inspect  each page's state, counter, used marker and entries; the value of every ID after the\n"
    "         next opening; entries whose check byte is not the count of their 0 bits; what\n"
    "         the next opening will do\n"
    "dump     the region's words, each with its meaning\n"
    "make     the region holding the values of VALUES (ID,value lines, or inspect's JSON), made\n"
    "         by the store's own code and read back, written to FILE: its raw bytes, to program\n"
    "         at the region's start; with --image, a whole flash file with the image's code, of\n"
    "         the flash size the image says (_vFlashSize), else " + std::to_string(BOARD_FLASH_SIZE) + " bytes.\n"
    "         A value is 0 to 65535 or 0xFFFF, or -32768 to -1 for its 16-bit two's complement\n"
    "         (-10 is 0xFFF6); a first line that is no ID,value pair (id,value) is a header and\n"
    "         is skipped\n"
    "\n"
    "  --geometry SPEC     the flash the region lies in: a preset, or ERASE,UNIT[,ecc][,erased=0xHH]\n"
    "                      (bytes; ecc: a unit is programmed once between erases, units of 8 or\n"
    "                      more; erased: what an erased byte reads, 0xFF if not given). Default\n"
    "                      fmc, this part's; for make, the one VALUES names if it is JSON. Presets:\n" +
    PresetLines() +
    "                      On another geometry the default region is two pages of the larger of\n"
    "                      2048 bytes and the erase block, at " + tool::Hex(BOARD_STORE_START, 4, true) + " or, where that is not\n"
    "                      aligned, from " + tool::Hex(BOARD_FLASH_SIZE, 5, true) + " on\n"
    "  --base ADDR         the flash address of the image's first byte (default 0: a whole flash\n"
    "                      file); --base " + tool::Hex(BOARD_STORE_START, 4, true) + " reads a dump of the region alone\n"
    "  --region START END  the store's region (default: the image's with --image, else the\n"
    "                      one VALUES names if it is JSON, else " + tool::Hex(BOARD_STORE_START, 4, true) + " " +
    tool::Hex(BOARD_STORE_END, 4, true) + ",\n"
    "                      or the geometry's)\n"
    "  --page-size N       its page size in bytes (default: as the region, else " +
    std::to_string(BOARD_STORE_PAGE_SIZE) + ", or the geometry's)\n"
    "  --json              inspect's report as JSON\n"
    "  --svg FILE          also draw the pages as bars of slots into FILE\n"
    "  --out FILE          make's output, replaced whole once the region is made\n"
    "  --hex               make's output as Intel HEX (with --image: the image and the region)\n"
    "  --image ELF         the firmware image: its link script's store region and page size\n"
    "                      (_vStoreStart, _vStoreEnd, _vStorePageSize) are the region's, and\n"
    "                      --region or --page-size that say otherwise are refused; make merges\n"
    "                      the region with its code (a flash file only on this part's\n"
    "                      geometry; Intel HEX with --hex on any)\n"
    "Numbers are decimal, or hexadecimal with 0x. The image is never written, and no output may\n"
    "be an input; an image that tolvane-sim or tolvane-emu has open is refused, and so is an\n"
    "output that one has open or that is a link. Nothing is shown of an image whose page headers\n"
    "do not lie where the region and page size put them.\n"
    "\n"
    "Exit status: 0 done; 1 an output could not be written, or the store did not make the\n"
    "region; 2 usage error, or an image, table or output refused; 3 the page headers do not\n"
    "match the region and page size; 6 ended by SIGINT, SIGTERM, SIGHUP or SIGQUIT (nothing\n"
    "left beside the output, which keeps what it held).\n";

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

std::string Values(size_t uCount)
{
    return std::to_string(uCount) + (uCount == 1 ? " value" : " values");
}

// Refuses a standard stream that is the input sFile: with a message on standard error, or, when
// standard error is it, silently, since even the message would change it.
void RefuseStreamsOn(const struct stat &sFile, const std::string &sName)
{
    if (!tool::StandardStreamOn(sFile, 4).empty()) {
        exit(kUsage);
    }
    if (!tool::StandardStreamOn(sFile, 2).empty()) {
        Refuse("standard output is " + sName + ": no output may be an input");
    }
}

// The geometry --geometry names; refuses one that is none.
tool::Geometry GeometryArg(const char *pcWritten)
{
    tool::Geometry sGeometry;
    std::string sWhy = tool::ParseGeometry(pcWritten, sGeometry);
    if (!sWhy.empty()) {
        Refuse("--geometry " + tool::Printable(pcWritten) + ": " + sWhy);
    }
    return sGeometry;
}

std::string RegionText(const tSoftEEPROMRegion &sRegion)
{
    return tool::Hex(sRegion.ulStart, 0, true) + " " + tool::Hex(sRegion.ulEnd, 0, true) + " (pages of " +
           std::to_string(sRegion.ulPageSize) + " bytes)";
}

// The store's region of the firmware image sImage, when its link script says where it is, over
// sRegion; refuses --region or --page-size (given in oRange and oPageSize) that say otherwise,
// with both named, since the firmware opens its store where the image says.
void TakeImageRegion(const emu::ElfFile &sImage, const std::string &sImagePath,
                     const std::optional<std::pair<uint32_t, uint32_t>> &oRange,
                     const std::optional<uint32_t> &oPageSize, tSoftEEPROMRegion &sRegion)
{
    const std::optional<tSoftEEPROMRegion> &oStore = sImage.map().oStore;
    if (!oStore) {
        return;
    }
    bool bRange = oRange && (oRange->first != oStore->ulStart || oRange->second != oStore->ulEnd);
    bool bPage = oPageSize && *oPageSize != oStore->ulPageSize;
    if (bRange || bPage) {
        std::string sGiven = bRange ? "--region " + tool::Hex(oRange->first, 0, true) + " " +
                                          tool::Hex(oRange->second, 0, true)
                                    : "--page-size " + std::to_string(*oPageSize);
        Refuse(sGiven + " is not where the image " + sImagePath + " keeps its store: " + RegionText(*oStore) +
               " (its link script's _vStoreStart, _vStoreEnd, _vStorePageSize); leave the option out to take "
               "the image's");
    }
    sRegion = *oStore;
}

// make's command line.
struct MakeArgs {
    std::string sValuesPath, sOutPath, sImagePath;
    bool bHex = false;
    std::optional<std::pair<uint32_t, uint32_t>> oRange;
    std::optional<uint32_t> oPageSize;
    std::optional<tool::Geometry> oGeometry;
};

MakeArgs ParseMake(int argc, char **argv)
{
    MakeArgs sArgs;
    sArgs.sValuesPath = argv[2];
    for (int i = 3; i < argc; i++) {
        std::string sArg = argv[i];
        if (sArg == "--out" && i + 1 < argc) {
            sArgs.sOutPath = argv[++i];
        } else if (sArg == "--image" && i + 1 < argc && argv[i + 1][0] != '\0') {
            sArgs.sImagePath = argv[++i];
        } else if (sArg == "--hex") {
            sArgs.bHex = true;
        } else if (sArg == "--region" && i + 2 < argc) {
            uint32_t ulStart = Number(argv[++i], "the region's start");
            sArgs.oRange = std::make_pair(ulStart, Number(argv[++i], "the region's end"));
        } else if (sArg == "--page-size" && i + 1 < argc) {
            sArgs.oPageSize = Number(argv[++i], "the page size");
        } else if (sArg == "--geometry" && i + 1 < argc) {
            sArgs.oGeometry = GeometryArg(argv[++i]);
        } else {
            Refuse("unexpected argument " + sArg + "\n" + kUsageText);
        }
    }
    if (sArgs.sOutPath.empty()) {
        Refuse("make needs --out FILE\n" + kUsageText);
    }
    return sArgs;
}

// The text of the values file, whole, which vInputs then holds. Refuses a file that is no
// regular file, is a standard output, is larger than any table or cannot be read.
std::string ReadValuesFile(const std::string &sPath, std::vector<tool::InputFile> &vInputs)
{
    tool::OpenFile sValues = tool::OpenRegularFile(sPath, O_RDONLY, "values file");
    if (!sValues.sError.empty()) {
        Refuse(sValues.sError);
    }
    const std::string sValuesName = "the values file " + sPath;
    RefuseStreamsOn(sValues.sStat, sValuesName);
    if (static_cast<uint64_t>(sValues.sStat.st_size) > factory::kMaxTableBytes) {
        Refuse(sPath + " holds " + std::to_string(sValues.sStat.st_size) +
               " bytes, more than any table of values (" + std::to_string(factory::kMaxTableBytes >> 20) +
               " MB)");
    }
    std::string sText(static_cast<size_t>(sValues.sStat.st_size), '\0');
    if (!tool::ReadAt(sValues.iFd, sText.data(), sText.size(), 0)) {
        Refuse("cannot read " + sPath + ": " + strerror(errno));
    }
    close(sValues.iFd);
    vInputs.push_back({sValuesName, sValues.sStat});
    return sText;
}

// The region: the geometry's default, or the one a JSON report names, with the options over
// either, and its name for messages in sRegionName. Refuses one that breaks the layout's limits on
// the geometry, ends beyond the flash file, lies under the image's bytes or cannot take the table;
// ullImageBytes gets the image's byte count.
tSoftEEPROMRegion SettleRegion(const MakeArgs &sArgs, const factory::Table &sTable, const emu::ElfFile &sImage,
                               const tool::Geometry &sGeometry, std::string &sRegionName, uint64_t &ullImageBytes)
{
    const std::optional<tSoftEEPROMRegion> &oStore = sImage.map().oStore;
    if (oStore && sTable.oRegion && !sArgs.oRange && !sArgs.oPageSize &&
        (sTable.oRegion->ulStart != oStore->ulStart || sTable.oRegion->ulEnd != oStore->ulEnd ||
         sTable.oRegion->ulPageSize != oStore->ulPageSize)) {
        Refuse(sArgs.sValuesPath + " names the region " + RegionText(*sTable.oRegion) + ", but the image " +
               sArgs.sImagePath + " keeps its store at " + RegionText(*oStore) +
               " (its link script's _vStoreStart, _vStoreEnd, _vStorePageSize)");
    }
    tSoftEEPROMRegion sRegion = oStore ? *oStore : sTable.oRegion.value_or(tool::DefaultRegion(sGeometry));
    if (sArgs.oRange) {
        std::tie(sRegion.ulStart, sRegion.ulEnd) = *sArgs.oRange;
    }
    if (sArgs.oPageSize) {
        sRegion.ulPageSize = *sArgs.oPageSize;
    }
    const uint32_t ulFlashSize = sImage.flashSize();
    sRegionName = "the store's region " + tool::Hex(sRegion.ulStart, 0, true) + " to " +
                  tool::Hex(sRegion.ulEnd, 0, true);
    std::string sWhy =
        inspector::CheckRegion(sRegion, std::max<uint64_t>(sRegion.ulEnd, ulFlashSize), 0, sGeometry);
    if (!sWhy.empty()) {
        Refuse(sRegionName + ": " + sWhy);
    }
    bool bFlashFile = !sArgs.sImagePath.empty() && !sArgs.bHex;
    if (bFlashFile && !tool::IsPartGeometry(sGeometry)) {
        Refuse("a flash file for tolvane-sim and tolvane-emu is of this part's flash, not of " +
               tool::GeometryName(sGeometry) + ": give --hex for the image and the region as Intel HEX");
    }
    // The image is read as one for the board's part: its flash file and its Intel HEX alike hold
    // a region only where that part has flash.
    if (!sArgs.sImagePath.empty() && sRegion.ulEnd > ulFlashSize) {
        Refuse(sRegionName + " ends beyond the part's flash of " + std::to_string(ulFlashSize) +
               " bytes that the image is built for");
    }
    ullImageBytes = 0;
    for (const emu::Segment &s : sImage.segments()) {
        uint64_t ullEnd = uint64_t(s.ulLoadAddr) + s.vBytes.size();
        if (s.ulLoadAddr < sRegion.ulEnd && sRegion.ulStart < ullEnd) {
            Refuse(sArgs.sImagePath + ": the image loads " + tool::Hex(s.ulLoadAddr, 0, true) + " to " +
                   tool::Hex(ullEnd, 0, true) + ", over " + sRegionName);
        }
        ullImageBytes += s.vBytes.size();
    }
    // A region that is no region, or lies over the image, is refused as such first; one that is
    // merely elsewhere than the image keeps its store, then.
    TakeImageRegion(sImage, sArgs.sImagePath, sArgs.oRange, sArgs.oPageSize, sRegion);
    sWhy = factory::CheckCapacity(sTable, sRegion, sArgs.sValuesPath, sGeometry.ulProgramSize);
    if (!sWhy.empty()) {
        Refuse(sWhy);
    }
    return sRegion;
}

// make: every input is read and checked, the region settled and the output checked before the
// store makes the region; the output is written only once it is made.
int Make(int argc, char **argv)
{
    const MakeArgs sArgs = ParseMake(argc, argv);
    const std::string &sValuesPath = sArgs.sValuesPath, &sImagePath = sArgs.sImagePath;

    // The table, whole; then the image.
    std::vector<tool::InputFile> vInputs;
    const std::string sText = ReadValuesFile(sValuesPath, vInputs);
    emu::ElfFile sImage;
    if (!sImagePath.empty()) {
        std::string sError = sImage.loadFirmware(sImagePath, 0);
        if (!sError.empty()) {
            Refuse(sError);
        }
        vInputs.push_back({"the image " + sImagePath, sImage.fileStat()});
        RefuseStreamsOn(sImage.fileStat(), vInputs.back().sName);
    }

    factory::Table sTable;
    std::string sWhy = factory::ReadTable(sText, sValuesPath, sTable);
    if (!sWhy.empty()) {
        Refuse(sWhy);
    }
    std::string sRegionName;
    uint64_t ullImageBytes = 0;
    const tool::Geometry sGeometry = sArgs.oGeometry.value_or(sTable.oGeometry.value_or(tool::kPartGeometry));
    const tSoftEEPROMRegion sRegion = SettleRegion(sArgs, sTable, sImage, sGeometry, sRegionName, ullImageBytes);
    const std::string &sOutPath = sArgs.sOutPath;
    const bool bHex = sArgs.bHex, bFlashFile = !sImagePath.empty() && !bHex;
    sWhy = tool::CheckOutput(sOutPath, vInputs);
    if (!sWhy.empty()) {
        Refuse(sWhy);
    }

    std::vector<uint8_t> vRegion;
    sWhy = factory::MakeRegion(sTable, sRegion, vRegion, sGeometry);
    if (!sWhy.empty()) {
        fprintf(stderr, "tolvane-flash: %s: %s\n", sValuesPath.c_str(), sWhy.c_str());
        return kWriteError;
    }
    std::vector<factory::Block> vBlocks;
    for (const emu::Segment &s : sImage.segments()) {
        vBlocks.push_back({s.ulLoadAddr, s.vBytes});
    }
    vBlocks.push_back({sRegion.ulStart, vRegion});
    std::sort(vBlocks.begin(), vBlocks.end(),
              [](const factory::Block &a, const factory::Block &b) { return a.ulAddr < b.ulAddr; });

    std::string sOut;
    std::string sSummary = sRegionName + " (" + std::to_string(SoftEEPROMRegionPages(sRegion)) + " pages of " +
                           std::to_string(sRegion.ulPageSize) + " bytes" +
                           (tool::IsPartGeometry(sGeometry) ? "" : " on " + tool::GeometryName(sGeometry)) +
                           ") with " + Values(sTable.vRows.size());
    std::string sImageName = "the image " + sImagePath + " (" + std::to_string(ullImageBytes) + " bytes)";
    if (bHex) {
        sOut = factory::IntelHex(vBlocks);
        sSummary = "Intel HEX of " + (sImagePath.empty() ? "" : sImageName + " and ") + sSummary;
    } else if (bFlashFile) {
        sOut.assign(sImage.flashSize(), '\xFF');
        for (const factory::Block &sBlock : vBlocks) {
            std::copy(sBlock.vBytes.begin(), sBlock.vBytes.end(), sOut.begin() + sBlock.ulAddr);
        }
        sSummary = "a flash file of " + std::to_string(sOut.size()) + " bytes for tolvane-sim and tolvane-emu: " +
                   sImageName + " and " + sSummary;
    } else {
        sOut.assign(vRegion.begin(), vRegion.end());
        sSummary += ", " + std::to_string(sOut.size()) + " bytes to program at " +
                    tool::Hex(sRegion.ulStart, 0, true);
    }
    sWhy = tool::ReplaceFile(sOutPath, sOut.data(), sOut.size());
    if (!sWhy.empty()) {
        fprintf(stderr, "tolvane-flash: %s\n", sWhy.c_str());
        return kWriteError;
    }
    Emit(STDOUT_FILENO, sOutPath + ": " + sSummary + "\n", "standard output");
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (!tool::OpenStandardStreams()) {
        return kUsage;
    }
    tool::EndOnSignals("tolvane-flash", kSignalled);
    if (argc == 2 && (!strcmp(argv[1], "--help") || !strcmp(argv[1], "-h"))) {
        Emit(STDOUT_FILENO, kUsageText, "standard output");
        return 0;
    }
    if (argc == 2 && !strcmp(argv[1], "--version")) {
        Emit(STDOUT_FILENO, tool::VersionText("tolvane-flash"), "standard output");
        return 0;
    }
    if (argc >= 2 && !strcmp(argv[1], "make")) {
        if (argc < 3) {
            fputs(kUsageText.c_str(), stderr);
            return kUsage;
        }
        return Make(argc, argv);
    }
    // After inspect or dump the image comes first. Without a command, inspect, the image being
    // the one argument that is no option (tolvane-flash --base 0x4000 region.bin); a first word
    // that is neither a command nor a file is taken for a mistyped command.
    bool bDump = argc >= 2 && !strcmp(argv[1], "dump");
    bool bCommand = argc >= 2 && (bDump || !strcmp(argv[1], "inspect"));
    if (argc < 2 || (!bCommand && argv[1][0] != '-' && access(argv[1], F_OK) != 0)) {
        fputs(kUsageText.c_str(), stderr);
        return kUsage;
    }
    std::string sImagePath = bCommand && argc >= 3 ? argv[2] : "";
    int iFirst = bCommand ? 3 : 1;
    std::optional<std::pair<uint32_t, uint32_t>> oRange;
    std::optional<uint32_t> oPageSize;
    tool::Geometry sGeometry = tool::kPartGeometry;
    uint32_t ulBase = 0;
    bool bJson = false;
    std::string sSvgPath, sElfPath;
    for (int i = iFirst; i < argc; i++) {
        std::string sArg = argv[i];
        if (!bCommand && sImagePath.empty() && !sArg.empty() && sArg[0] != '-') {
            sImagePath = sArg;
        } else if (sArg == "--base" && i + 1 < argc) {
            ulBase = Number(argv[++i], "the image's base address");
        } else if (sArg == "--region" && i + 2 < argc) {
            uint32_t ulStart = Number(argv[++i], "the region's start");
            oRange = std::make_pair(ulStart, Number(argv[++i], "the region's end"));
        } else if (sArg == "--page-size" && i + 1 < argc) {
            oPageSize = Number(argv[++i], "the page size");
        } else if (sArg == "--geometry" && i + 1 < argc) {
            sGeometry = GeometryArg(argv[++i]);
        } else if (sArg == "--image" && i + 1 < argc && argv[i + 1][0] != '\0') {
            sElfPath = argv[++i];
        } else if (sArg == "--json" && !bDump) {
            bJson = true;
        } else if (sArg == "--svg" && i + 1 < argc) {
            sSvgPath = argv[++i];
        } else {
            Refuse("unexpected argument " + sArg + "\n" + kUsageText);
        }
    }
    if (sImagePath.empty()) {
        fputs(kUsageText.c_str(), stderr);
        return kUsage;
    }
    tSoftEEPROMRegion sRegion = tool::DefaultRegion(sGeometry);
    if (oRange) {
        std::tie(sRegion.ulStart, sRegion.ulEnd) = *oRange;
    }
    sRegion.ulPageSize = oPageSize.value_or(sRegion.ulPageSize);
    if (!sElfPath.empty()) {
        emu::ElfFile sElf;
        std::string sError = sElf.loadFirmware(sElfPath, 0);
        if (!sError.empty()) {
            Refuse(sError);
        }
        TakeImageRegion(sElf, sElfPath, oRange, oPageSize, sRegion);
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
    sWhy = inspector::CheckRegion(sRegion, static_cast<uint64_t>(sFile.sStat.st_size), ulBase, sGeometry);
    if (!sWhy.empty()) {
        Refuse(sImagePath + ": " + sWhy);
    }
    std::vector<uint8_t> vImage(static_cast<size_t>(sFile.sStat.st_size));
    if (!tool::ReadAt(sFile.iFd, vImage.data(), vImage.size(), 0)) {
        Refuse("cannot read " + sImagePath + ": " + strerror(errno));
    }

    // Pages drawn where the store's are not would be a confident picture of something else.
    inspector::LayoutFit sFit = inspector::CheckLayout(vImage, sRegion, ulBase, sGeometry);
    if (sFit.mismatch()) {
        std::string sText = sImagePath + ": the page headers do not lie on pages of " +
                            std::to_string(sRegion.ulPageSize) + " bytes from " +
                            tool::Hex(sRegion.ulStart, 0, true) + ":";
        for (size_t i = 0; i < sFit.vMisfits.size() && i < 3; i++) {
            sText += "\n  " + sFit.vMisfits[i];
        }
        if (sFit.vMisfits.size() > 3) {
            sText += "\n  and " + std::to_string(sFit.vMisfits.size() - 3) + " more";
        }
        sText += sFit.ulFittingPageSize
                     ? "\npages of " + std::to_string(sFit.ulFittingPageSize) + " bytes fit them (--page-size " +
                           std::to_string(sFit.ulFittingPageSize) + ")"
                     : "\nno page size fits them over this region: check --region, --base and --geometry";
        fprintf(stderr, "tolvane-flash: %s\n", sText.c_str());
        return kMismatch;
    }
    int iSvg = sSvgPath.empty() ? -1 : OpenOutput(sSvgPath, sFile.sStat);

    inspector::Report sReport = inspector::Inspect(vImage, sRegion, ulBase, sGeometry);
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
