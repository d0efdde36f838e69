// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// The cut sweep: seeded workloads of writes and clears run on the store, and every flash
// operation of every store operation cut in turn, cleanly and torn in each mode; then every flash
// operation of the opening that follows cut again. After each cut the store must open, every ID
// must read its last committed value (the ID of a write in flight: the old value or the new, a
// clear in flight: all or nothing), and the store must go on working.
//
// Two stores run side by side: the firmware's, and the same source built without the two mends
// against torn operations (see CMakeLists.txt). The table counts cuts tried and bad cases per kind
// of flash operation and per mode. A bad case of the firmware's store is saved as a .case file
// and the region image before the operation (.bin), and --replay runs it again.
//
// With --jobs, every cut is one item of work for jobs::Run, spread over processes; the outcomes
// come back to this one, which keeps the table and saves the bad cases in the order of a run in
// one process, so that both print and save the same.
//
// With --geometry, the workloads run on that flash (the virtual target's flash array of that
// geometry, the store on the virtual port), in the region the tools give the geometry, each
// workload's pages at least one erase block; on flash with ECC the torn operations also leave
// the ECC outcomes, and a unit programmed twice between erases is a bad case. --short cuts only
// the operations around each workload's first swap, with a clear among them.
//
// The program exits 1 if the firmware's store had a bad case, 2 on a usage error, an unusable
// --out folder, or a case file that is not one, 3 if its output could not be written.

#include <cstdio>
#include <string>

#include "tools/common/host_files.h"
#include "tools/common/version.h"
#include "tools/sweep/output.h"
#include "tools/sweep/store_sweep_internal.h"

#ifdef TOLVANE_IMAGE_SWEEP
#include "tools/sweep/image_sweep.h"
#endif

#ifdef DEBUG
// The store's opening checks report here in the debug build; the sweep passes valid regions.
void __error__(const char *, uint32_t) {}
#endif

int main(int argc, char **argv)
{
    if (!tool::OpenStandardStreams()) {
        return 2;
    }
    if (argc == 2 && std::string(argv[1]) == "--version") {
        std::fputs(tool::VersionText("tolvane-cut-sweep").c_str(), stdout);
        return sweepfiles::Finished(0);
    }
#ifdef TOLVANE_IMAGE_SWEEP
    // The sweep of a firmware image has options of its own.
    if (imagesweep::Wanted(argc, argv)) {
        return imagesweep::Main(argc, argv);
    }
#endif
    return storesweep::Main(argc, argv);
}
