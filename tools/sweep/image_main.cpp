// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// image_main.cpp: the image sweep's command line.
#include "tools/sweep/image_sweep_internal.h"

namespace imagesweep {

bool Wanted(int argc, char **argv)
{
    for (int i = 1; i < argc; i++) {
        std::string sArg = argv[i];
        if (sArg == "--image") {
            return true;
        }
        if (sArg == "--replay" && i + 1 < argc) {
            // A case of the image sweep begins with its image; anything else, a file that is
            // not a regular one among it, is the host sweep's to read or refuse.
            tool::OpenFile sFile = tool::OpenRegularFile(argv[i + 1], O_RDONLY, "case file");
            if (sFile.sError.empty()) {
                char pcStart[6] = {};
                bool bImage = tool::ReadAt(sFile.iFd, pcStart, sizeof pcStart, 0) &&
                              std::string(pcStart, sizeof pcStart) == "image ";
                close(sFile.iFd);
                if (bImage) {
                    return true;
                }
            }
        }
    }
    return false;
}
namespace detail {


// Reads the command line into sArgs; returns the exit status of a usage error, said on standard
// error with the usage text, or nothing.
std::optional<int> ParseArgs(int argc, char **argv, SweepArgs &sArgs)
{
    for (int i = 1; i < argc; i++) {
        std::string sArg = argv[i];
        bool bValue = i + 1 < argc;
        auto fnNumber = [&](uint64_t ullMin, uint64_t ullMax, const char *pcWhat) -> std::optional<uint64_t> {
            std::string sValue = argv[++i];
            uint64_t ullValue = 0;
            if (!tool::ParseNumber(sValue, ullValue) || ullValue < ullMin || ullValue > ullMax) {
                fprintf(stderr, "%s %s: not %s\n", sArg.c_str(), sValue.c_str(), pcWhat);
                return std::nullopt;
            }
            return ullValue;
        };
        if (sArg == "--help") {
            sArgs.bHelp = true;
        } else if (sArg == "--long") {
            sArgs.bLong = true;
        } else if (sArg == "--quiet") {
            sArgs.bQuiet = true;
        } else if (sArg == "--boot-per-line") {
            sArgs.bBootPerLine = true;
        } else if (sArg == "--image" && bValue) {
            sArgs.sImage = argv[++i];
        } else if (sArg == "--out" && bValue) {
            sArgs.oOut = argv[++i];
            if (sArgs.oOut->empty()) {
                fprintf(stderr, "--out needs a folder\n");
                return Usage(argv[0], 2);
            }
        } else if (sArg == "--replay" && bValue) {
            sArgs.sReplay = argv[++i];
        } else if (sArg == "--input" && bValue) {
            sArgs.sInput = argv[++i];
        } else if (sArg == "--flash" && bValue) {
            sArgs.sFlash = argv[++i];
            if (sArgs.sFlash.empty()) {
                fprintf(stderr, "--flash needs a file\n");
                return Usage(argv[0], 2);
            }
        } else if (sArg == "--checks" && bValue) {
            std::string sValue = argv[++i];
            if (sValue != "store" && sValue != "all") {
                fprintf(stderr, "--checks %s: the checks are store or all\n", sValue.c_str());
                return Usage(argv[0], 2);
            }
            sArgs.oChecks = sValue == "store" ? Checks::Store : Checks::All;
        } else if (sArg == "--jobs" && bValue) {
            std::optional<uint64_t> o = fnNumber(1, 1024, "a number of worker processes from 1 to 1024");
            if (!o) {
                return Usage(argv[0], 2);
            }
            sArgs.uJobs = static_cast<unsigned>(*o);
        } else if (sArg == "--boots" && bValue) {
            std::optional<uint64_t> o = fnNumber(1, kMaxBoots, "a number of boots from 1 to 10000");
            if (!o) {
                return Usage(argv[0], 2);
            }
            sArgs.oBoots = static_cast<uint32_t>(*o);
        } else if (sArg == "--limit" && bValue) {
            std::optional<uint64_t> o = fnNumber(1, kMaxLimit, "a number of instructions from 1 to 10^12");
            if (!o) {
                return Usage(argv[0], 2);
            }
            sArgs.oLimit = *o;
        } else if (sArg == "--flash-size" && bValue) {
            std::string sError = runner::ParseFlashSize(argv[++i], sArgs.ulFlashSize);
            if (!sError.empty()) {
                fprintf(stderr, "--flash-size %s\n", sError.c_str());
                return Usage(argv[0], 2);
            }
        } else if (sArg == "--code-size" && bValue) {
            sArgs.oCodeSize = argv[++i];
        } else {
            fprintf(stderr, "unexpected argument %s\n", sArg.c_str());
            return Usage(argv[0], 2);
        }
    }
    return std::nullopt;
}

// The workload the command line names, into sWork: a number of boots, the lines of an input
// file, or the sweep's session. Returns the exit status of a refusal, said on standard error, or
// nothing.
std::optional<int> ArgsWorkload(const SweepArgs &sArgs, const char *pcProgram, Workload &sWork)
{
    if (sArgs.bLong && (sArgs.oBoots || !sArgs.sInput.empty())) {
        fprintf(stderr, "--long is the sweep's own session: it goes without --boots and --input\n");
        return Usage(pcProgram, 2);
    }
    if (sArgs.bBootPerLine && sArgs.sInput.empty()) {
        fprintf(stderr, "--boot-per-line goes with --input\n");
        return Usage(pcProgram, 2);
    }
    if (sArgs.bBootPerLine && sArgs.oBoots) {
        fprintf(stderr, "--boot-per-line makes a boot of each line of the input: it goes without --boots\n");
        return Usage(pcProgram, 2);
    }
    const bool bSession = !sArgs.oBoots && sArgs.sInput.empty();
    if (!bSession && sArgs.oChecks == Checks::All) {
        fprintf(stderr, "--checks all: the console checks run on the sweep's own session only; with "
                        "--boots or --input, the checks are the store's\n");
        return Usage(pcProgram, 2);
    }
    if (bSession && !sArgs.sFlash.empty()) {
        fprintf(stderr, "--flash: the sweep's own session starts from a blank flash; give the workload "
                        "with --boots N or --input FILE\n");
        return Usage(pcProgram, 2);
    }
    if (sArgs.oBoots && sArgs.sInput.empty()) {
        sWork.eKind = Workload::Boots;
        sWork.ulBoots = *sArgs.oBoots;
    } else if (!sArgs.sInput.empty()) {
        std::string sText;
        std::vector<tool::InputFile> vInputs;
        std::string sError = ReadInput(sArgs.sInput, "input file", kMaxInputBytes, sText, vInputs);
        if (!sError.empty()) {
            fprintf(stderr, "--input %s\n", sError.c_str());
            return 2;
        }
        sWork.eKind = Workload::Input;
        sWork.bBootPerLine = sArgs.bBootPerLine;
        std::istringstream sLines(sText);
        for (std::string sLine; std::getline(sLines, sLine);) {
            if (!sLine.empty() && sLine.back() == '\r') {
                sLine.pop_back();
            }
            sWork.vInput.push_back(sLine);
        }
        if (sWork.vInput.empty()) {
            fprintf(stderr, "--input %s: the file has no line\n", sArgs.sInput.c_str());
            return 2;
        }
        if (sWork.bBootPerLine && sWork.vInput.size() > kMaxBoots) {
            fprintf(stderr, "--input %s --boot-per-line: %zu lines, more than the %u boots --boots takes\n",
                    sArgs.sInput.c_str(), sWork.vInput.size(), kMaxBoots);
            return 2;
        }
        // Each of the boots types the whole input; all of them together no more than one input
        // may hold, so that the saved cases stay as small.
        sWork.ulBoots = sArgs.oBoots.value_or(1);
        if (uint64_t(sText.size()) * sWork.ulBoots > (1u << 20)) {
            fprintf(stderr, "--input %s --boots %u: %u boots of its %zu bytes type more than 1 MB\n",
                    sArgs.sInput.c_str(), sWork.ulBoots, sWork.ulBoots, sText.size());
            return 2;
        }
    } else {
        sWork.bLong = sArgs.bLong;
    }
    return std::nullopt;
}

// Prints the table, the first bad cases and the time of a sweep that has run, and returns its
// exit status.
int Conclude(const Sweep &sSweep, const Totals &sTotals, const SweepArgs &sArgs, const std::string &sOut,
             double dSeconds)
{
    printf("%s", Sweep::FormatTable(sTotals.sTable, ImageName(sArgs.sImage)).c_str());
    if (!sTotals.vBad.empty()) {
        size_t uShown = std::min<size_t>(sTotals.vBad.size(), 12);
        printf("\nBad cases (first %zu of %zu, %s %s):\n", uShown, sTotals.vBad.size(),
               sTotals.sNotSaved.empty() ? "all saved in" : "not all could be saved in", sOut.c_str());
        for (size_t i = 0; i < uShown; i++) {
            printf("  %s\n", sTotals.vBad[i].c_str());
        }
    }
    std::string sWorkers =
        sArgs.uJobs == 1 ? "one worker process" : std::to_string(sArgs.uJobs) + " worker processes";
    printf("\n%llu cuts in %.1f s in %s.\n%s\n", (unsigned long long)sTotals.ulCuts, dSeconds,
           sWorkers.c_str(),
           sTotals.ulBad == 0 ? "No bad case."
                              : (std::to_string(sTotals.ulBad) + " bad cases.").c_str());
    if (!sTotals.sNotSaved.empty()) {
        fflush(stdout);
        fprintf(stderr, "bad cases could not be saved in %s: %s\n", sOut.c_str(), sTotals.sNotSaved.c_str());
        Finished(3);
        return 3;
    }
    if (!sTotals.bComplete) {
        printf("Stopped by %s after %zu of %zu cases: the table holds those.\n",
               tool::SignalName(jobs::StopSignal()), sTotals.uCases, sSweep.cases());
        return Finished(6);
    }
    return Finished(sTotals.ulBad == 0 ? 0 : 1);
}
} // namespace detail


int Main(int argc, char **argv)
{
    SweepArgs sArgs;
    if (std::optional<int> oStatus = ParseArgs(argc, argv, sArgs)) {
        return *oStatus;
    }
    if (sArgs.bHelp) {
        return Finished(Usage(argv[0], 0));
    }
    uint32_t ulCodeSize = 0;
    if (sArgs.oCodeSize) {
        // Without --flash-size the code region must fit the flash the image says it has.
        uint32_t ulFlashSize = sArgs.ulFlashSize ? sArgs.ulFlashSize : BOARD_FLASH_SIZE;
        emu::ElfFile sPeek;
        if (!sArgs.ulFlashSize && !sArgs.sImage.empty() && sPeek.load(sArgs.sImage, 0).empty()) {
            ulFlashSize = sPeek.flashSize();
        }
        std::string sError = emu::ParseCodeSize(*sArgs.oCodeSize, ulFlashSize, ulCodeSize);
        if (!sError.empty()) {
            fprintf(stderr, "--code-size %s\n", sError.c_str());
            return Usage(argv[0], 2);
        }
    }
    if (!sArgs.sReplay.empty()) {
        return Finished(Replay(sArgs.sReplay, sArgs.sImage));
    }
    const std::string &sImage = sArgs.sImage;
    if (sImage.empty()) {
        fprintf(stderr, "--image needs a file\n");
        return Usage(argv[0], 2);
    }
    Workload sWork;
    if (std::optional<int> oStatus = ArgsWorkload(sArgs, argv[0], sWork)) {
        return *oStatus;
    }
    const bool bSession = !sArgs.oBoots && sArgs.sInput.empty();
    const std::string sOut = sArgs.oOut ? *sArgs.oOut : DefaultOutDir(sImage);
    std::string sError = OutDirProblem(sOut);
    if (!sError.empty()) {
        fprintf(stderr, "--out %s: %s\n", sOut.c_str(), sError.c_str());
        return 2;
    }

    auto sStart = std::chrono::steady_clock::now();
    jobs::StopOnSignals(InterruptRuns);
    Sweep sSweep;
    sError = sSweep.load(sImage, sArgs.ulFlashSize, ulCodeSize);
    if (!sError.empty()) {
        fprintf(stderr, "%s\n", sError.c_str());
        return 2;
    }
    if (sArgs.oLimit) {
        sSweep.limit(*sArgs.oLimit);
    }
    if (std::string sNote = sSweep.otherFlash(); !sNote.empty()) {
        fprintf(stderr, "--flash-size %u: %s\n", sArgs.ulFlashSize, sNote.c_str());
    }
    if (!sArgs.sFlash.empty()) {
        std::string sText;
        std::vector<tool::InputFile> vInputs;
        sError = ReadInput(sArgs.sFlash, "flash file", sSweep.flashSize(), sText, vInputs);
        if (sError.empty() && sText.size() != sSweep.flashSize()) {
            sError = sArgs.sFlash + ": " + std::to_string(sText.size()) + " bytes, not a flash file of the image's " +
                     std::to_string(sSweep.flashSize()) + " (tolvane-flash make --image writes one)";
        }
        if (!sError.empty()) {
            fprintf(stderr, "--flash %s\n", sError.c_str());
            return 2;
        }
        sWork.vFlash.assign(sText.begin(), sText.end());
    }
    // Without a workload named, the image's own console decides: the sweep's session on the
    // application's, boots on any other firmware.
    bool bConsole = !bSession || sSweep.hasConsole();
    if (jobs::StopRequested()) {
        printf("Stopped by %s before the first case.\n", tool::SignalName(jobs::StopSignal()));
        return Finished(6);
    }
    if (!bConsole) {
        if (sArgs.bLong || sArgs.oChecks == Checks::All) {
            fprintf(stderr, "%s prints no console banner when it starts: %s needs the application's "
                            "console; sweep this firmware with --boots N or --input FILE\n",
                    sImage.c_str(), sArgs.bLong ? "--long" : "--checks all");
            return 2;
        }
        sWork.eKind = Workload::Boots;
        printf("%s prints no console banner: %u boots without input\n", sImage.c_str(), sWork.ulBoots);
    }
    sError = sSweep.prepare(sWork, sArgs.oChecks);
    if (jobs::StopRequested()) {
        printf("Stopped by %s before the first case.\n", tool::SignalName(jobs::StopSignal()));
        return Finished(6);
    }
    if (!sError.empty()) {
        fprintf(stderr, "%s\n", sError.c_str());
        return sSweep.limitStopped() ? 4 : 1;
    }
    printf("%s", sSweep.describe().c_str());
    // Each worker holds a few copies of the part's flash at once: as many workers as the memory
    // takes, not more.
    const unsigned uAsked = sArgs.uJobs;
    const uint64_t ullEach = Sweep::WorkerBytes(sArgs.ulFlashSize);
    const uint64_t ullAvailable = jobs::AvailableMemory();
    sArgs.uJobs = jobs::JobsForMemory(uAsked, ullEach, ullAvailable);
    if (sArgs.uJobs < uAsked) {
        printf("%u worker processes would take about %llu MB (%llu MB each for a flash of %u KB), more than "
               "the %llu MB available: %u worker%s\n",
               uAsked, (unsigned long long)(ullEach * uAsked >> 20), (unsigned long long)(ullEach >> 20),
               static_cast<unsigned>(sArgs.ulFlashSize >> 10), (unsigned long long)(ullAvailable >> 20),
               sArgs.uJobs, sArgs.uJobs == 1 ? "" : "s");
    }
    fflush(stdout);
    Totals sTotals;
    {
        jobs::Progress sProgress(!sArgs.bQuiet);
        sTotals = sSweep.run(sArgs.uJobs, 0, sSweep.cases(), sOut, &sProgress);
    }
    double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sStart).count();
    return Conclude(sSweep, sTotals, sArgs, sOut, dSeconds);
}

} // namespace imagesweep
