// workers.h: independent items run by worker processes, their results handed back in item order.
//
// Run forks uJobs workers after everything the items read has been built in this process (the
// workers see it as it stood at the fork). Each worker is given one item at a time, the next as
// soon as it hands back a result; fnMerge then sees each item's result in this process, in item
// order, so whatever it builds does not depend on the number of workers. With one job, or fewer
// than two items, nothing is forked. fnWork must leave nothing behind that another item reads.
//
// An item that throws, a worker that dies and an item that takes longer than sItemLimit end the
// run: the workers are stopped and Run throws std::runtime_error saying which item and why.
#ifndef TOLVANE_TESTS_SWEEP_WORKERS_H
#define TOLVANE_TESTS_SWEEP_WORKERS_H

#include <stddef.h>

#include <chrono>
#include <functional>
#include <string>

namespace workers {

// The processors this process may run on, at least 1.
unsigned Processors();

void Run(unsigned uJobs, size_t uItems, const std::function<std::string(size_t uItem)> &fnWork,
         const std::function<void(size_t uItem, const std::string &sResult)> &fnMerge,
         std::chrono::seconds sItemLimit = std::chrono::minutes(10));

} // namespace workers

#endif // TOLVANE_TESTS_SWEEP_WORKERS_H
