// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// image_sweep_bench.cpp: cuts per second of the image cut sweep, each case resumed from the
// paused uncut run and, side by side in the same run, replayed from reset as the sweep did
// before; in one worker process and over many; with the console checks alone (the image's
// store calls not recorded), the store checks alone and both. Every run must agree on every cut.
//
//   tolvane-image-sweep-bench [IMAGE.elf] [--long] [--boots N] [--flash-size BYTES] [--cases N]
//                             [--serial-cases N] [--checks console|store|all] [--jobs N]
//
// IMAGE.elf defaults to the release image of the build folder the host build was configured
// with; the cases are the first N (default: all of them) of the short session (--long: the long
// one), or with --boots, or on an image without the application's console, of N boots (default
// 4) with the store checks alone, the only ones such a firmware has. The runs in one process
// take --serial-cases of them from the middle (default: all), where a replay runs about half
// of a boot of the workload before its cut, so that one core's rate is of a typical case.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <string>

#include "drivers/debug.h"
#include "tools/sweep/image_sweep.h"
#include "tools/common/number.h"
#include "tools/runner/runner.h"

#ifdef DEBUG
// The store's argument checks report here in the debug build; the sweep passes valid arguments.
void __error__(const char *, uint32_t) {}
#endif

namespace {

struct Timed {
    imagesweep::Totals sTotals;
    double dSeconds;
};

Timed Measure(imagesweep::Sweep &sSweep, bool bResume, unsigned uJobs, size_t uFirst, size_t uCases)
{
    sSweep.resume(bResume);
    auto sStart = std::chrono::steady_clock::now();
    imagesweep::Totals sTotals = sSweep.run(uJobs, uFirst, uCases, "");
    return {sTotals, std::chrono::duration<double>(std::chrono::steady_clock::now() - sStart).count()};
}

} // namespace

int main(int argc, char **argv)
{
    std::string sImage = TOLVANE_ARM_RELEASE_DIR "/tolvane.elf";
    size_t uCases = 0, uSerialCases = 0;
    std::string sChecks;
    unsigned uJobs = imagesweep::Sweep::Processors();
    uint32_t ulFlashSize = BOARD_FLASH_SIZE;
    imagesweep::Workload sWork;
    bool bBoots = false;
    for (int i = 1; i < argc; i++) {
        std::string sArg = argv[i];
        if (sArg == "--flash-size" && i + 1 < argc) {
            std::string sError = runner::ParseFlashSize(argv[++i], ulFlashSize);
            if (!sError.empty()) {
                fprintf(stderr, "--flash-size %s\n", sError.c_str());
                return 2;
            }
        } else if (sArg == "--long") {
            sWork.bLong = true;
        } else if (sArg == "--checks" && i + 1 < argc) {
            sChecks = argv[++i];
        } else if ((sArg == "--cases" || sArg == "--serial-cases") && i + 1 < argc) {
            uint64_t ulValue = 0;
            if (!tool::ParseNumber(argv[++i], ulValue) || ulValue == 0) {
                fprintf(stderr, "%s needs a number from 1\n", sArg.c_str());
                return 2;
            }
            (sArg == "--cases" ? uCases : uSerialCases) = ulValue;
        } else if ((sArg == "--jobs" || sArg == "--boots") && i + 1 < argc) {
            uint64_t ulValue = 0;
            if (!tool::ParseNumber(argv[++i], ulValue) || ulValue == 0 || ulValue > 100000) {
                fprintf(stderr, "%s needs a number from 1 to 100000\n", sArg.c_str());
                return 2;
            }
            if (sArg == "--boots") {
                bBoots = true;
                sWork.ulBoots = static_cast<uint32_t>(ulValue);
            } else {
                uJobs = static_cast<unsigned>(ulValue);
            }
        } else if (sArg.rfind("--", 0) != 0) {
            sImage = sArg;
        } else {
            fprintf(stderr,
                    "usage: %s [IMAGE.elf] [--long] [--boots N] [--flash-size BYTES] [--cases N] "
                    "[--serial-cases N] [--checks console|store|all] [--jobs N]\n",
                    argv[0]);
            return 2;
        }
    }
    {
        imagesweep::Sweep sSweep;
        std::string sError = sSweep.load(sImage, ulFlashSize);
        if (!sError.empty()) {
            fprintf(stderr, "%s\n", sError.c_str());
            return 1;
        }
        bBoots = bBoots || !sSweep.hasConsole();
    }
    if (bBoots) {
        sWork.eKind = imagesweep::Workload::Boots;
    }

    // Each set of checks on the same cases, resumed and replayed, in one worker process and over
    // many.
    struct Checked {
        imagesweep::Checks eChecks;
        const char *pcName;
        const char *pcOption;
    };
    const Checked psChecks[] = {{imagesweep::Checks::Console, "console (the store's calls not recorded)", "console"},
                                {imagesweep::Checks::Store, "store", "store"},
                                {imagesweep::Checks::All, "store and console", "all"}};
    std::string sRows;
    bool bSame = true;
    for (const Checked &sChecked : psChecks) {
        if ((bBoots && sChecked.eChecks != imagesweep::Checks::Store) ||
            (!sChecks.empty() && sChecks != sChecked.pcOption)) {
            continue;
        }
        imagesweep::Sweep sSweep;
        std::string sError = sSweep.load(sImage, ulFlashSize);
        if (sError.empty()) {
            sError = sSweep.prepare(sWork, sChecked.eChecks);
        }
        if (!sError.empty()) {
            fprintf(stderr, "%s\n", sError.c_str());
            return 1;
        }
        size_t uRun = uCases == 0 || uCases > sSweep.cases() ? sSweep.cases() : uCases;
        size_t uSerial = uSerialCases == 0 || uSerialCases > uRun ? uRun : uSerialCases;
        size_t uSerialFirst = (uRun - uSerial) / 2;
        if (sRows.empty()) {
            printf("%s", sSweep.describe().c_str());
            printf("the first %zu cases with each set of checks over %u worker processes, cases %zu to %zu of "
                   "them in one; each resumed and replayed\n",
                   uRun, uJobs, uSerialFirst, uSerialFirst + uSerial - 1);
            fflush(stdout);
        }
        Timed sSerialReplayed = Measure(sSweep, false, 1, uSerialFirst, uSerial);
        Timed sSerialResumed = Measure(sSweep, true, 1, uSerialFirst, uSerial);
        Timed sParallelReplayed = Measure(sSweep, false, uJobs, 0, uRun);
        Timed sParallelResumed = Measure(sSweep, true, uJobs, 0, uRun);
        auto fnAgree = [](const Timed &a, const Timed &b) {
            return a.sTotals.sTable == b.sTotals.sTable && a.sTotals.vBad == b.sTotals.vBad &&
                   a.sTotals.ulCuts == b.sTotals.ulCuts;
        };
        bool bAgree = fnAgree(sSerialReplayed, sSerialResumed) && fnAgree(sParallelReplayed, sParallelResumed);
        bSame = bSame && bAgree;
        char pcRow[320];
        for (const auto &[pReplayed, pResumed] : {std::pair{&sSerialReplayed, &sSerialResumed},
                                                  std::pair{&sParallelReplayed, &sParallelResumed}}) {
            double dReplayed = pReplayed->sTotals.ulCuts / pReplayed->dSeconds;
            double dResumed = pResumed->sTotals.ulCuts / pResumed->dSeconds;
            snprintf(pcRow, sizeof pcRow, "| %s | %u | %llu | %.1f s | %.1f | %.1f s | %.1f | %.1fx |\n",
                     sChecked.pcName, pReplayed == &sSerialReplayed ? 1u : uJobs,
                     (unsigned long long)pResumed->sTotals.ulCuts, pReplayed->dSeconds, dReplayed,
                     pResumed->dSeconds, dResumed, dResumed / dReplayed);
            sRows += pcRow;
        }
        if (!bAgree) {
            sRows += "| " + std::string(sChecked.pcName) + " | RESUMED AND REPLAYED DISAGREE | | | | | | |\n";
        }
    }
    printf("\n| checks | jobs | cuts | replayed | cuts/s | resumed | cuts/s | speed-up |\n"
           "|---|---|---|---|---|---|---|---|\n%s",
           sRows.c_str());
    printf("\n%s\n", bSame ? "resumed and replayed agree on every cut" : "RESUMED AND REPLAYED DISAGREE");
    return bSame ? 0 : 1;
}
