// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// progress.h: what a sweep shows while it runs and how a signal ends it.
//
// Progress is the line a sweep keeps on standard error while it runs, when standard error is a
// terminal: cases done of the total, cuts tried, bad cases so far, cuts per second and the time
// left at that pace. It is redrawn at most four times a second, in place, and erased before the
// sweep prints anything else, so that the sweep's own output is the same with or without it.
//
// StopOnSignals makes SIGINT, SIGTERM, SIGHUP and SIGQUIT ask the process pool to stop (see
// jobs.h): the sweep then prints what it has done and ends with status 6.
#ifndef TOLVANE_TOOLS_SWEEP_PROGRESS_H
#define TOLVANE_TOOLS_SWEEP_PROGRESS_H

#include <stdint.h>

#include <chrono>
#include <string>

namespace jobs {

class Progress {
public:
    // Shown only when bWanted and standard error is a terminal.
    explicit Progress(bool bWanted);
    ~Progress() { erase(); }
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;

    // The number of cases the sweep runs in all; the clock starts here.
    void start(uint64_t ullCases);
    // ullCases of them are done, with ullCuts cuts tried and ullBad bad cases; sMore follows the
    // bad cases on the line. Draws the line unless it was drawn less than a quarter second ago.
    void update(uint64_t ullCases, uint64_t ullCuts, uint64_t ullBad, const std::string &sMore = "");
    // Takes the line off the terminal, if it is there.
    void erase();

    bool shown() const { return m_bShown; }

    // The line update draws for these figures, dSeconds after the start.
    static std::string Line(uint64_t ullTotal, uint64_t ullCases, uint64_t ullCuts, uint64_t ullBad,
                            double dSeconds, const std::string &sMore);

private:
    bool m_bShown = false;
    bool m_bDrawn = false;
    uint64_t m_ullTotal = 0;
    std::chrono::steady_clock::time_point m_sStart, m_sLastDrawn;
};

// Lets SIGINT, SIGTERM, SIGHUP and SIGQUIT ask for a stop (RequestStop), and call pfnAlso, which
// must be safe in a signal handler, as they do.
void StopOnSignals(void (*pfnAlso)() = nullptr);
// The signal that asked for the stop, or 0 (its name: tool::SignalName).
int StopSignal();

} // namespace jobs

#endif // TOLVANE_TOOLS_SWEEP_PROGRESS_H
