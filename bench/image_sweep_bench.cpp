// image_sweep_bench.cpp: cuts per second of the image cut sweep, in one worker process and over
// many, on the same cases in one run; the two runs must agree on every cut.
//
//   tolvane-image-sweep-bench [IMAGE.elf] [--cases N] [--jobs N]
//
// IMAGE.elf defaults to the release image of the build folder the host build was configured
// with; the cases are the first N of the short session (default: all of them).
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <string>

#include "drivers/debug.h"
#include "tools/sweep/image_sweep.h"
#include "tools/common/number.h"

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
    for (int i = 1; i < argc; i++) {
        std::string sArg = argv[i];
        if ((sArg == "--cases" || sArg == "--jobs") && i + 1 < argc) {
            uint64_t ulValue = 0;
            if (!tool::ParseNumber(argv[++i], ulValue) || ulValue == 0 || ulValue > 1024) {
                fprintf(stderr, "%s needs a number from 1 to 1024\n", sArg.c_str());
                return 2;
            }
            if (sArg == "--cases") {
                uCases = ulValue;
            } else {
                uJobs = static_cast<unsigned>(ulValue);
            }
        } else if (sArg.rfind("--", 0) != 0) {
            sImage = sArg;
        } else {
            fprintf(stderr, "usage: %s [IMAGE.elf] [--cases N] [--jobs N]\n", argv[0]);
            return 2;
        }
    }

    imagesweep::Sweep sSweep;
    std::string sError = sSweep.load(sImage);
    if (sError.empty()) {
        sError = sSweep.prepare(false);
    }
    if (!sError.empty()) {
        fprintf(stderr, "%s\n", sError.c_str());
        return 1;
    }
    if (uCases == 0 || uCases > sSweep.cases()) {
        uCases = sSweep.cases();
    }
    printf("%s", sSweep.describe().c_str());
    printf("the first %zu cases, once in one worker process, once over %u\n", uCases, uJobs);
    fflush(stdout);

    Timed sSerial = Measure(sSweep, 1, uCases);
    Timed sParallel = Measure(sSweep, uJobs, uCases);
    bool bSame = sSerial.sTotals.sTable == sParallel.sTotals.sTable &&
                 sSerial.sTotals.vBad == sParallel.sTotals.vBad;

    uint64_t ulCuts = sSerial.sTotals.ulCuts;
    printf("\n| jobs | cuts | time | cuts per second |\n|---|---|---|---|\n");
    printf("| 1 | %llu | %.1f s | %.1f |\n", (unsigned long long)ulCuts, sSerial.dSeconds,
           ulCuts / sSerial.dSeconds);
    printf("| %u | %llu | %.1f s | %.1f |\n", uJobs, (unsigned long long)sParallel.sTotals.ulCuts,
           sParallel.dSeconds, sParallel.sTotals.ulCuts / sParallel.dSeconds);
    printf("\nspeed-up %.1f on %u worker processes; %s\n", sSerial.dSeconds / sParallel.dSeconds,
           uJobs, bSame ? "both runs agree on every cut" : "THE RUNS DISAGREE");
    return bSame ? 0 : 1;
}
