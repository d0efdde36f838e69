// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// jobs.h: work items spread over worker processes, their results merged in item order.
//
// The caller first builds, in this process, everything the items read. Run then forks the
// workers, which see all of it as it stood at the fork (copied on write, so nothing is sent to
// them but item numbers), hands each worker one item at a time as it comes free, and passes each
// item's result, the bytes that fnWork returned for it, to fnMerge in item order, item 0 first,
// as soon as every result before it has been merged. fnMerge runs in this process only.
//
// With one job, or fewer than two items, nothing is forked: fnWork and fnMerge alternate here.
// Either way fnMerge sees the same results in the same order, so whatever is built from them
// does not depend on the number of jobs. fnWork must leave no state behind that a later item
// reads, since a worker runs only some of the items.
//
// An item that throws ends the run: the workers are stopped and Run throws std::runtime_error
// naming the item and what it threw. So does a worker that dies, and an item that runs longer
// than sItemLimit, so that a wait on a worker never hangs.
//
// A stop asked for (RequestStop, from a signal handler) ends the run within a fraction of a
// second: the workers are killed and reaped, nothing more is merged, and Run returns false. The
// items merged by then are items 0 to some n - 1, as in a run of n items. The workers ignore
// SIGINT, SIGTERM, SIGHUP and SIGQUIT, so that a terminal's Ctrl-C, which reaches every process
// of the group, leaves the stopping to this one.
#ifndef TOLVANE_TOOLS_SWEEP_JOBS_H
#define TOLVANE_TOOLS_SWEEP_JOBS_H

#include <stdint.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>

namespace jobs {

// The number of processors this process may run on, at least 1.
unsigned Cores();

// The memory the system has available for new processes without swapping, in bytes (Linux's
// MemAvailable), or 0 when it cannot be told.
uint64_t AvailableMemory();
// How many of uJobs workers fit in ullAvailable bytes when each takes ullEach: at least 1, at most
// uJobs; all uJobs when ullAvailable is 0 (not known).
unsigned JobsForMemory(unsigned uJobs, uint64_t ullEach, uint64_t ullAvailable);

// Runs the items; true once every one is merged, false when a stop was asked for first.
bool Run(unsigned uJobs, size_t uItems, const std::function<std::string(size_t uItem)> &fnWork,
         const std::function<void(size_t uItem, const std::string &sResult)> &fnMerge,
         std::chrono::seconds sItemLimit = std::chrono::minutes(10));

// Asks every Run under way, and every later one, to stop. Safe from a signal handler.
void RequestStop();
// Withdraws the request, for a caller that runs again (a test).
void CancelStopRequest();
bool StopRequested();

// Thrown by an item that sees the stop asked for while it runs in this process (with one job):
// Run then returns false as it does between two items.
class Stopped : public std::runtime_error {
public:
    Stopped() : std::runtime_error("stopped") {}
};

} // namespace jobs

#endif // TOLVANE_TOOLS_SWEEP_JOBS_H
