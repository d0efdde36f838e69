// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// image_replay.cpp: the replay of one saved case, step by step: reading and checking its file.
#include "tools/sweep/image_sweep_internal.h"

namespace imagesweep {

namespace detail {


std::string Opening(const std::vector<sim::FlashOp> &vOps)
{
    std::string s;
    for (const sim::FlashOp &sOp : vOps) {
        char pcOp[64];
        if (sOp.eKind == sim::FlashOp::Erase) {
            snprintf(pcOp, sizeof pcOp, " erase 0x%04X;", sOp.ulAddr);
        } else {
            snprintf(pcOp, sizeof pcOp, " program 0x%04X = 0x%08X;", sOp.ulAddr, sOp.ulValue);
        }
        s += pcOp;
    }
    return s.empty() ? " none" : s;
}

// The store's calls of a run with their results, the first 40.
std::string Calls(const std::vector<StoreCall> &vCalls)
{
    std::string s;
    for (const StoreCall &sCall : vCalls) {
        if (&sCall - vCalls.data() == 40) {
            return s + " and " + std::to_string(vCalls.size() - 40) + " more";
        }
        s += " " + sCall.describe();
        if (!sCall.bReturned) {
            s += " never returned;";
        } else if (sCall.eFn == StoreFn::Read && sCall.lResult == 0) {
            s += " = " + ValueText(sCall.bFound ? sCall.usValue : -1) + ";";
        } else {
            s += " returned " + std::to_string(sCall.lResult) + ";";
        }
    }
    return s.empty() ? " none" : s;
}

// Every ID with a value, as "ID 3 = 0x1234, ID 7 = 0x0001", or "no value".
std::string Describe(const StoreValues &aValues)
{
    std::string s;
    for (uint32_t ulID = 0; ulID < SOFTEEPROM_NUM_IDS; ulID++) {
        if (aValues[ulID] >= 0) {
            s += (s.empty() ? "" : ", ") + ("ID " + std::to_string(ulID) + " = " + ValueText(aValues[ulID]));
        }
    }
    return s.empty() ? "no value" : s;
}

// The whole flash as tolvane-emu and tolvane-flash take it, written beside sPath and renamed
// into place, never through a link nor onto one of vInputs. Returns "" or what failed.
std::string WriteFlashFile(const std::string &sPath, const Flash &vFlash, const std::vector<tool::InputFile> &vInputs)
{
    return tool::ReplaceFiles({{sPath, std::string(vFlash.begin(), vFlash.end())}}, vInputs);
}
// A case file as SaveCase writes it, checked line by line: each key once (line, boot and input
// as often as there are lines and boots), numbers as tool::ParseNumber reads them. Returns "" or
// what is wrong, naming the line.
// Takes the line "sKey sValue" of a case file (bValue: the line has a value, even an empty one)
// into sCase, a code size into sCodeSize until the flash size is known. Returns "" or what is
// wrong with the line.
std::string TakeCaseLine(const std::string &sKey, const std::string &sValue, bool bValue, SavedCase &sCase,
                         std::string &sCodeSize)
{
    uint64_t ullNumber = 0;
    bool bNumber = tool::ParseNumber(sValue, ullNumber);
    if (sKey == "image") {
        if (sValue.empty()) {
            return "image needs a file";
        }
        sCase.sImagePath = sValue;
    } else if (sKey == "flash-size") {
        std::string sError = runner::ParseFlashSize(sValue, sCase.ulFlashSize);
        if (!sError.empty()) {
            return "not a flash size: " + sError;
        }
        sCase.bFlashSize = true;
    } else if (sKey == "code-size") {
        sCodeSize = sValue;  // read once the flash size is known
    } else if (sKey == "region") {
        std::istringstream sWords(sValue);
        std::string sStart, sEnd, sMore;
        uint64_t ullStart = 0, ullEnd = 0;
        sWords >> sStart >> sEnd >> sMore;
        if (!sMore.empty() || !tool::ParseNumber(sStart, ullStart) || !tool::ParseNumber(sEnd, ullEnd) ||
            ullStart >= ullEnd || ullEnd > UINT32_MAX) {
            return "region takes its start and its end";
        }
        sCase.sRegion.ulStart = static_cast<uint32_t>(ullStart);
        sCase.sRegion.ulEnd = static_cast<uint32_t>(ullEnd);
    } else if (sKey == "limit") {
        if (!bNumber || ullNumber < 1 || ullNumber > kMaxLimit) {
            return "limit takes a number of instructions from 1 to " + std::to_string(kMaxLimit);
        }
        sCase.oLimit = ullNumber;
    } else if (sKey == "checks") {
        if (sValue != "store" && sValue != "all") {
            return "the checks are store or all";
        }
        sCase.eChecks = sValue == "store" ? Checks::Store : Checks::All;
    } else if (sKey == "session") {
        if (sValue != "short" && sValue != "long") {
            return "not a session of the sweep (short or long)";
        }
        sCase.sSession = sValue;
    } else if (sKey == "cut" || sKey == "seed" || sKey == "again" || sKey == "again-seed") {
        if (!bNumber) {
            return sKey + " takes one number";
        }
        if (sKey == "cut") {
            sCase.c.ulOp = ullNumber;
        } else if (sKey == "seed") {
            sCase.c.ullSeed = ullNumber;
        } else if (sKey == "again") {
            sCase.oAgain = ullNumber;
        } else {
            sCase.ullAgainSeed = ullNumber;
        }
    } else if (sKey == "mode") {
        const char *const *ppcEnd = g_ppcModeKeys + kModes;
        const char *const *ppcMode = std::find(g_ppcModeKeys, ppcEnd, sValue);
        if (ppcMode == ppcEnd) {
            return "not a mode: clean, random, nearly, first or second";
        }
        sCase.c.iMode = static_cast<int>(ppcMode - g_ppcModeKeys);
    } else if (sKey == "line") {
        std::optional<Line> oLine = ParseLine(sValue);
        if (!oLine) {
            return "not a console line of the sweep (w ID VALUE, r ID, d or c; IDs 0 to 15)";
        }
        if (sCase.vLines.size() == kMaxBoots) {
            return "more than " + std::to_string(kMaxBoots) + " console lines, more than a session of the sweep holds";
        }
        sCase.vLines.push_back(*oLine);
    } else if (sKey == "boot") {
        if (bValue) {
            return "boot takes no value";
        }
        if (sCase.vBoots.size() == kMaxBoots) {
            return "more than " + std::to_string(kMaxBoots) + " boots, the most --boots takes";
        }
        sCase.vBoots.emplace_back();
    } else if (sKey == "input") {
        std::optional<std::string> oInput = TextToInput(sValue);
        if (sCase.vBoots.empty()) {
            return "an input line before the first boot";
        }
        if (!oInput) {
            return "not an input line: printable characters, each backslash doubled and any other byte "
                         "as a backslash, x and two hexadecimal digits";
        }
        sCase.ullInputBytes += oInput->size() + 1;
        if (sCase.ullInputBytes > kMaxInputBytes) {
            return "the input lines hold more than " + std::to_string(kMaxInputBytes) +
                   " bytes, the most an --input file holds";
        }
        sCase.vBoots.back().push_back(*oInput);
    } else {
        return "no such key";
    }
    return "";
}

std::string ParseCase(const std::string &sText, SavedCase &sCase)
{
    sweepfiles::SeenKeys mSeen;
    std::string sCodeSize;
    std::istringstream sLines(sText);
    std::string sLine;
    for (size_t uLine = 1; std::getline(sLines, sLine); uLine++) {
        if (sLine.empty()) {
            continue;
        }
        size_t uSpace = sLine.find(' ');
        std::string sKey = sLine.substr(0, uSpace);
        std::string sValue = uSpace == std::string::npos ? "" : sLine.substr(uSpace + 1);
        std::string sAt = sweepfiles::LineAt(uLine, sLine);
        bool bRepeated = sKey == "line" || sKey == "boot" || sKey == "input";
        if (!bRepeated) {
            std::string sAgain = sweepfiles::SeeOnce(mSeen, sKey, uLine, sAt);
            if (!sAgain.empty()) {
                return sAgain;
            }
        }
        mSeen.emplace(sKey, uLine);
        std::string sError = TakeCaseLine(sKey, sValue, uSpace != std::string::npos, sCase, sCodeSize);
        if (!sError.empty()) {
            return sAt + sError;
        }
    }
    std::string sMissing = sweepfiles::MissingKey(mSeen, {"image", "cut", "mode", "seed"});
    if (!sMissing.empty()) {
        return sMissing;
    }
    if (mSeen.count("code-size")) {
        std::string sError = emu::ParseCodeSize(sCodeSize, sCase.ulFlashSize, sCase.ulCodeSize);
        if (!sError.empty()) {
            return "line " + std::to_string(mSeen["code-size"]) + " (code-size " + sCodeSize +
                   "): not a code size: " + sError;
        }
    }
    std::string sHalf = sweepfiles::HalfAPair(mSeen, "again", "again-seed");
    if (!sHalf.empty()) {
        return sHalf;
    }
    if (sCase.vLines.empty() && sCase.vBoots.empty()) {
        return "no console line and no boot";
    }
    if (!sCase.vLines.empty() && !sCase.vBoots.empty()) {
        return "console lines (line) and boots (boot): a case holds the one or the other";
    }
    if (!sCase.vBoots.empty() && mSeen.count("session")) {
        return "a session without its console lines";
    }
    return "";
}

// The state of a replay of the case file sPath: the case, the image (sImageOverride, if given, or
// the case's), the region image sBin beside the case and the workload planned on it, with the
// files read in vInputs and the base of the case's file names in sBase. Returns the exit status
// of a refusal, said on standard error or output, or nothing.
std::optional<int> ReplayState(const std::string &sPath, const std::string &sImageOverride, SavedCase &sCase,
                               State &s, std::vector<tool::InputFile> &vInputs, std::string &sBase,
                               std::string &sBin)
{
    std::string sText;
    std::string sError = ReadInput(sPath, "case file", kMaxCaseBytes, sText, vInputs);
    if (sError.empty()) {
        sError = ParseCase(sText, sCase);
        if (!sError.empty()) {
            sError = sPath + ": " + sError;
        }
    }
    if (!sError.empty()) {
        // The case file's bytes shown escaped: nothing of it reaches a terminal as it is.
        fprintf(stderr, "%s\n", tool::Printable(sError).c_str());
        return 2;
    }
    const Case &c = sCase.c;
    std::string sImagePath = sCase.sImagePath;
    s.eChecks = sCase.eChecks;
    s.oLimit = sCase.oLimit;
    if (sCase.vBoots.empty()) {
        s.sWork.eKind = Workload::Session;
        s.sSession.sName = sCase.sSession;
        s.sSession.vLines = sCase.vLines;
        s.vBoots.push_back(Texts(sCase.vLines));
    } else {
        s.sWork.eKind = Workload::Input;
        s.sSession = OwnSession(s.sWork);
        s.vBoots = sCase.vBoots;
    }
    if (!sImageOverride.empty()) {
        sImagePath = sImageOverride;
    }
    sError = s.sImage.load(sImagePath, sCase.bFlashSize ? sCase.ulFlashSize : 0, sCase.ulCodeSize);
    if (sError.empty()) {
        sError = UnsweepableImage(s.sImage);
    }
    if (sError.empty() && sCase.sRegion.ulEnd > s.sImage.flashSize()) {
        sError = sPath + ": the region ends beyond a flash of " + std::to_string(s.sImage.flashSize()) + " bytes";
    }
    if (!sError.empty()) {
        fprintf(stderr, "%s\n", tool::Printable(sError).c_str());
        return 2;
    }
    vInputs.push_back({"the image " + sImagePath, s.sImage.elf().fileStat()});
    sBase = sPath.size() > 5 && sPath.compare(sPath.size() - 5, 5, ".case") == 0 ? sPath.substr(0, sPath.size() - 5)
                                                                                : sPath;
    const uint32_t ulRegionBytes = sCase.sRegion.ulEnd - sCase.sRegion.ulStart;
    sBin = sBase + ".bin";
    std::string sRegion;
    sError = ReadInput(sBin, "region image", ulRegionBytes, sRegion, vInputs);
    if (sError.empty() && sRegion.size() != ulRegionBytes) {
        sError = sBin + ": " + std::to_string(sRegion.size()) + " bytes, not a region image of " +
                 std::to_string(ulRegionBytes);
    }
    if (!sError.empty()) {
        fprintf(stderr, "%s\n", sError.c_str());
        return 2;
    }
    s.vStart = s.sImage.blankFlash();
    std::copy(sRegion.begin(), sRegion.end(), s.vStart.begin() + sCase.sRegion.ulStart);

    Values aStart = NoValues();
    if (s.session()) {
        std::optional<Values> oStart = HostValues(sCase.sRegion, s.vStart);
        if (!oStart) {
            fprintf(stderr, "%s: the store's host code does not open it, or reads IDs above 15\n", sBin.c_str());
            return 2;
        }
        aStart = *oStart;
    }
    sError = Plan(s, aStart);
    if (!sError.empty() && s.bLimited) {
        fprintf(stderr, "%s\n", sError.c_str());
        return 4;
    }
    if (!sError.empty()) {
        printf("BAD: %s\n", sError.c_str());
        return 1;
    }
    if (s.sRegion.ulStart != sCase.sRegion.ulStart || s.sRegion.ulEnd != sCase.sRegion.ulEnd) {
        fprintf(stderr, "the workload opens the store over %s to %s, the case file names %s to %s\n",
                tool::Hex(s.sRegion.ulStart).c_str(), tool::Hex(s.sRegion.ulEnd).c_str(),
                tool::Hex(sCase.sRegion.ulStart).c_str(), tool::Hex(sCase.sRegion.ulEnd).c_str());
        return 2;
    }
    if (c.ulOp >= s.vOpAt.size()) {
        fprintf(stderr, "the %s makes %zu flash operations uncut, none at %llu\n",
                s.session() ? "session" : "workload", s.vOpAt.size(), (unsigned long long)c.ulOp);
        return 2;
    }
    return std::nullopt;
}

// Says what the replay is about to cut: the case, and what the line and the store call in
// flight make uncut.
void PrintReplayCase(State &s, const Case &c, const Outcome &o, const std::string &sBin)
{
    const State::OpAt &sAt = s.vOpAt[c.ulOp];
    printf("%s: %zu %s from the region in %s; the %s makes %zu flash operations\n", s.sImage.path().c_str(),
           s.session() ? s.sSession.vLines.size() : s.vBoots.size(), s.session() ? "lines" : "boots", sBin.c_str(),
           s.session() ? "session" : "workload", s.vOpAt.size());
    printf("case: %s, seed %llu; %s checks\n", DescribeCase(s, c, o).c_str(), (unsigned long long)c.ullSeed,
           s.consoleChecks() ? "store and console" : "store");
    if (s.session()) {
        printf("the line in flight makes:%s\n", [&] {
            std::vector<sim::FlashOp> v;
            for (size_t i = 0; i < s.vUncut[0].vOps.size(); i++) {
                if (s.vUncut[0].vOpLines[i] == s.lineOf(c.ulOp)) {
                    v.push_back(s.vUncut[0].vOps[i]);
                }
            }
            return Opening(v);
        }().c_str());
    }
    if (sAt.bInFlight) {
        const StoreCall &sCall = s.vCalls[sAt.uCall];
        const std::vector<sim::FlashOp> &vOps = s.vUncut[sAt.uBoot].vOps;
        printf("the store call in flight, %s, makes:%s\n", sCall.describe().c_str(),
               Opening(std::vector<sim::FlashOp>(vOps.begin() + static_cast<std::ptrdiff_t>(sCall.uFirstOp),
                                                 vOps.begin() + static_cast<std::ptrdiff_t>(sCall.uEndOp)))
                   .c_str());
    } else {
        printf("no store call is in flight\n");
    }
}

int Replay(const std::string &sPath, const std::string &sImageOverride)
{
    SavedCase sCase;
    State s;
    std::vector<tool::InputFile> vInputs;
    std::string sBase, sBin;
    if (std::optional<int> oStatus = ReplayState(sPath, sImageOverride, sCase, s, vInputs, sBase, sBin)) {
        return *oStatus;
    }
    const Case &c = sCase.c;
    const std::optional<uint64_t> &oAgain = sCase.oAgain;
    uint64_t ullAgainSeed = sCase.ullAgainSeed;
    Outcome o;
    o.iPhase = oAgain ? 1 : 0;
    o.ulAgain = oAgain.value_or(0);
    const State::OpAt &sAt = s.vOpAt[c.ulOp];
    PrintReplayCase(s, c, o, sBin);

    Blocks vCut;
    Run sCut = CutWorkload(s, c, vCut);
    printf("\n1. %s, cut: %s%s\n   it printed last: %s\n",
           s.session() ? "the session" : ("boot " + std::to_string(sAt.uBoot + 1)).c_str(), EndName(sCut.eEnd),
           sCut.sWhy.empty() ? "" : (" (" + sCut.sWhy + ")").c_str(), Tail(sCut.sOutput).c_str());
    if (sCut.eEnd != End::PowerCut) {
        printf("BAD: %s\n", NotCut(sCut).c_str());
        return 1;
    }
    const Flash vCutFlash = WholeFlash(s, vCut);
    std::string sError = WriteFlashFile(sBase + ".after-cut.flash", vCutFlash, vInputs);
    if (!sError.empty()) {
        fflush(stdout);
        fprintf(stderr, "%s\n", sError.c_str());
        return 3;
    }
    printf("   the flash it left (%s.after-cut.flash), as the store's host code reads it:\n%s",
           sBase.c_str(), inspector::FormatText(inspector::Inspect(vCutFlash, s.sRegion)).c_str());

    Blocks vCheckFrom = vCut;
    if (oAgain) {
        // The start's opening begins where its uncut run says.
        std::vector<sim::FlashOp> vOpening;
        size_t uOpeningAt = 0;
        CheckStart(s, c, vCut, &vOpening, &uOpeningAt);
        Run sAgain = CutStart(vCut, s, c, uOpeningAt + *oAgain, ullAgainSeed, vCheckFrom);
        printf("\n2. the start after it, cut at flash operation %llu of its opening: %s%s\n   it made:%s\n",
               (unsigned long long)*oAgain + 1, EndName(sAgain.eEnd),
               sAgain.sWhy.empty() ? "" : (" (" + sAgain.sWhy + ")").c_str(), Opening(sAgain.vOps).c_str());
        if (sAgain.eEnd != End::PowerCut) {
            printf("BAD: %s\n", NotCut(sAgain).c_str());
            return 1;
        }
        sError = WriteFlashFile(sBase + ".after-again.flash", WholeFlash(s, vCheckFrom), vInputs);
        if (!sError.empty()) {
            fflush(stdout);
            fprintf(stderr, "%s\n", sError.c_str());
            return 3;
        }
        printf("   the flash it left: %s.after-again.flash\n", sBase.c_str());
    }
    Run sCheck;
    std::vector<sim::FlashOp> vOpening;
    sError = CheckStart(s, c, vCheckFrom, &vOpening, nullptr, &sCheck);
    printf("\n%d. the start that is checked: %s; its opening made:%s\n   its store calls:%s\n   it printed:\n%s\n",
           oAgain ? 3 : 2, EndName(sCheck.eEnd), Opening(vOpening).c_str(), Calls(sCheck.vCalls).c_str(),
           sCheck.sOutput.c_str());
    if (s.session()) {
        printf("\nexpected after the line in flight: %s (the line's ID old or new, a clear all or none)\n",
               Describe(s.before(s.lineOf(c.ulOp))).c_str());
    } else {
        printf("\nexpected: %s before the call in flight (its ID old or new, a clear all or none)\n",
               Describe(s.vCallBefore[sAt.uCall]).c_str());
    }
    printf("%s\n", sError.empty() ? "good" : ("BAD: " + sError).c_str());
    return sError.empty() ? 0 : 1;
}

int Usage(const char *pcProgram, int iStatus)
{
    fprintf(iStatus ? stderr : stdout,
            "Usage: %s --image ELF [--long | --boots N | [--boots N] --input FILE |\n"
            "           --input FILE --boot-per-line] [--flash FILE] [--checks store|all]\n"
            "           [--flash-size BYTES] [--code-size BYTES] [--jobs N] [--limit N] [--out DIR]\n"
            "           [--quiet]\n"
            "       %s --replay FILE.case [--image ELF]\n"
            "Runs a workload on the firmware image ELF, on the emulated core with the virtual\n"
            "target's devices, and cuts the power at each of its flash operations in turn,\n"
            "cleanly and torn in each mode; then cuts the start after each cut again at each\n"
            "flash operation of its opening. The core stops at the image's calls of\n"
            "SoftEEPROMInit, SoftEEPROMWrite, SoftEEPROMRead and SoftEEPROMClear to learn the\n"
            "store's region and every write and clear. After every cut the next start must open\n"
            "the store over the same region and leave the flash outside it alone; the store's\n"
            "host code must read each ID's last value written (the call in flight: old or new,\n"
            "a clear: all or nothing) from the flash the cut left and after the opening; and the\n"
            "start's own reads and writes must agree with it.\n"
            "\n"
            "  --image ELF     the firmware image, e.g. build/arm-release/tolvane.elf\n"
            "  --long          the sweep's long console session, from a blank flash through two\n"
            "                  swaps (minutes)\n"
            "  --boots N       N boots, each run until the firmware waits for input or halts\n"
            "                  (default for an image without the console: 4); with --input,\n"
            "                  each boot types the file's lines\n"
            "  --input FILE    the file's lines typed in one boot (in each of --boots N, or each\n"
            "                  in a boot of its own with --boot-per-line)\n"
            "  --flash FILE    start from this flash file (a factory flash of tolvane-flash make\n"
            "                  --image), the image's bytes over it, not from a blank flash; its\n"
            "                  size is the image's flash; with --boots or --input\n"
            "  --checks WHICH  store: the store checks alone; all: the console checks of the\n"
            "                  sweep's own session too (the default on an image with the\n"
            "                  console; without --boots or --input, the session is the workload)\n"
            "  --flash-size BYTES  the part's flash, a multiple of %u (default: the image's,\n"
            "                  _vFlashSize, else %u), as in tolvane-emu\n"
            "  --code-size BYTES  the code region from address 0, for an image that does not say\n"
            "                  (_vCodeTop), as in tolvane-emu (default 0x%x)\n"
            "  --limit N       instructions each boot of the uncut workload may run (default:\n"
            "                  10 million, and 2 million more for each line it types); a boot\n"
            "                  the limit stops is no halt, and the sweep ends with status 4\n"
            "  --jobs N        worker processes (default: every processor); the table and the\n"
            "                  saved cases do not depend on it\n"
            "  --out DIR       where bad cases are saved, when there are some (default: a\n"
            "                  folder beside the image, ELF without .elf and -sweep-bad)\n"
            "  --quiet         no progress line (otherwise drawn on standard error when it is\n"
            "                  a terminal)\n"
            "  --replay FILE   runs one saved case again and shows each start; --image runs it\n"
            "                  on another image than the one it names\n"
            "\n"
            "SIGINT, SIGTERM, SIGHUP or SIGQUIT end the sweep within a second with the table of\n"
            "the cases done.\n"
            "\n"
            "Exit status: 0 no bad case (replayed: the case is good); 1 some, or the uncut\n"
            "workload went wrong (the case is bad); 2 usage error, an unusable --out, or an\n"
            "image (one without the store's symbols among them), input, flash file, case file or\n"
            "region image that is refused; 3 the output could not be written; 4 the instruction\n"
            "limit stopped a boot of the uncut workload before it halted or waited for input\n"
            "(raise it with --limit); 6 ended by a signal.\n",
            pcProgram, pcProgram, static_cast<unsigned>(SYSCTL_DC0_FLASHSZ_UNIT), static_cast<unsigned>(BOARD_FLASH_SIZE),
            static_cast<unsigned>(emu::kDefaultCodeEnd));
    return iStatus;
}

} // namespace detail

} // namespace imagesweep
