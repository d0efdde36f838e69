// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// resume.h: a case's cut run resumed from the uncut run paused at the operation it cuts, not
// replayed from reset.
//
// The snapshot is a process. The first cut asked of a boot forks a child that powers the part on
// and runs the boot uncut, exactly as the replayed cut run would (the same image, flash, lines,
// instruction limit and options), and pauses after each completed flash operation (and before
// the first) to hear whether a cut is wanted there. When the next one is, it forks again: the
// grandchild holds the whole state of the run at that point, the core's registers and SRAM, the
// device models, the flash and the run's own records, copied on write, arms the cut for the very
// next operation, runs on to it and to the end of the power-on, sends the run back and exits. The
// paused run then waits for the next cut, which must lie at or after its own operation; a cut
// before it, or of another boot, starts a new paused run.
//
// Memory is bounded by processes, not by operations: each process that resumes holds at most one
// paused run and one resumed cut run, each sharing every page it has not written with the process
// it was forked from; a workload of 1000 boots holds no more than one of a single boot. A worker
// sees its cases in increasing order (jobs hands items out in order), so a paused run walks once
// through the workload per worker.
//
// A cut the paused run cannot reach (it ended first, an operation it was paused at was refused
// and never heard of, a process failed) gives nothing: the caller replays that case from reset.
#ifndef TOLVANE_TOOLS_SWEEP_RESUME_H
#define TOLVANE_TOOLS_SWEEP_RESUME_H

#include <stdint.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "tools/sweep/image_run.h"

namespace imagesweep {

class Resumer {
public:
    Resumer() = default;
    Resumer(const Resumer &) = delete;
    Resumer &operator=(const Resumer &) = delete;
    ~Resumer() { stop(); }

    // The run PowerOn(sImage, vFlash, vLines, sCut, ullLimit, sOptions) would give, as far as a
    // cut run's caller reads it (eEnd, sWhy, sLeft with PowerOnOptions::bLeftBlocks, else
    // vFlash), resumed from the uncut run of the same arguments paused at operation sCut.ulAfter.
    // ullBoot names the arguments: the same number, the same arguments. Nothing when it cannot.
    std::optional<Run> cut(uint64_t ullBoot, const Image &sImage, const Flash &vFlash,
                           const std::vector<std::string> &vLines, const Cut &sCut, uint64_t ullLimit,
                           const PowerOnOptions &sOptions);

    // Ends the paused run, if any.
    void stop();

private:
    bool start(uint64_t ullBoot, const Image &sImage, const Flash &vFlash, const std::vector<std::string> &vLines,
               uint64_t ullLimit, const PowerOnOptions &sOptions);

    pid_t m_iPid = -1;     // the paused run, -1: none
    pid_t m_iOwner = -1;   // the process that forked it: a worker forked later does not own it
    int m_iSocket = -1;
    uint64_t m_ullBoot = 0;
    uint64_t m_ulAt = 0;   // the operation of the last cut asked: the paused run is at it or beyond
};

} // namespace imagesweep

#endif // TOLVANE_TOOLS_SWEEP_RESUME_H
