// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// image_sweep_bench.cpp: cuts per second of the image cut sweep, in one worker process and over
// many, with the console checks alone (the image's store calls not recorded), the store checks
// alone and both, on the same cases in one run; the runs in one process and over many must
// agree on every cut.
//
//   tolvane-image-sweep-bench [IMAGE.elf] [--boots N] [--flash-size BYTES] [--cases N] [--jobs N]
//
// IMAGE.elf defaults to the release image of the build folder the host build was configured
// with; the cases are the first N (default: all of them) of the short session, or with --boots,
// or on an image without the application's console, of N boots (default 4) with the store checks
// alone, the only ones such a firmware has.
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

Timed Measure(const imagesweep::Sweep &sSweep, unsigned uJobs, size_t uCases)
{
    auto sStart = std::chrono::steady_clock::now();
    imagesweep::Totals sTotals = sSweep.run(uJobs, 0, uCases, "");
    return {sTotals, std::chrono::duration<double>(std::chrono::steady_clock::now() - sStart).count()};
}

} // namespace

int main(int argc, char **argv)
{
    std::string sImage = TOLVANE_ARM_RELEASE_DIR "/tolvane.elf";
    size_t uCases = 0;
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
        } else if ((sArg == "--cases" || sArg == "--jobs" || sArg == "--boots") && i + 1 < argc) {
            uint64_t ulValue = 0;
            if (!tool::ParseNumber(argv[++i], ulValue) || ulValue == 0 || ulValue > 1024) {
                fprintf(stderr, "%s needs a number from 1 to 1024\n", sArg.c_str());
                return 2;
            }
            if (sArg == "--cases") {
                uCases = ulValue;
            } else if (sArg == "--boots") {
                bBoots = true;
                sWork.ulBoots = static_cast<uint32_t>(ulValue);
            } else {
                uJobs = static_cast<unsigned>(ulValue);
            }
        } else if (sArg.rfind("--", 0) != 0) {
            sImage = sArg;
        } else {
            fprintf(stderr, "usage: %s [IMAGE.elf] [--boots N] [--flash-size BYTES] [--cases N] [--jobs N]\n",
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

    // Each set of checks on the same cases, in one worker process and over many.
    struct Checked {
        imagesweep::Checks eChecks;
        const char *pcName;
    };
    const Checked psChecks[] = {{imagesweep::Checks::Console, "console (the store's calls not recorded)"},
                                {imagesweep::Checks::Store, "store"},
                                {imagesweep::Checks::All, "store and console"}};
    std::string sRows;
    bool bSame = true;
    for (const Checked &sChecked : psChecks) {
        if (bBoots && sChecked.eChecks != imagesweep::Checks::Store) {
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
        if (sRows.empty()) {
            printf("%s", sSweep.describe().c_str());
            printf("the first %zu cases with each set of checks, once in one worker process, once over %u\n",
                   uRun, uJobs);
            fflush(stdout);
        }
        Timed sSerial = Measure(sSweep, 1, uRun);
        Timed sParallel = Measure(sSweep, uJobs, uRun);
        bool bAgree = sSerial.sTotals.sTable == sParallel.sTotals.sTable &&
                      sSerial.sTotals.vBad == sParallel.sTotals.vBad;
        bSame = bSame && bAgree;
        char pcRow[256];
        for (const Timed *p : {&sSerial, &sParallel}) {
            snprintf(pcRow, sizeof pcRow, "| %s | %u | %llu | %.1f s | %.1f |\n", sChecked.pcName,
                     p == &sSerial ? 1u : uJobs, (unsigned long long)p->sTotals.ulCuts, p->dSeconds,
                     p->sTotals.ulCuts / p->dSeconds);
            sRows += pcRow;
        }
        if (!bAgree) {
            sRows += "| " + std::string(sChecked.pcName) + " | THE RUNS DISAGREE | | | |\n";
        }
    }
    printf("\n| checks | jobs | cuts | time | cuts per second |\n|---|---|---|---|---|\n%s", sRows.c_str());
    printf("\n%s\n", bSame ? "the runs in one process and over many agree on every cut"
                           : "THE RUNS DISAGREE");
    return bSame ? 0 : 1;
}
