// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// jobs::Run: items in worker processes, results merged in item order whatever order they finish
// in, and every way a worker can fail ending the run with a message instead of a hang.
#include <errno.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tools/sweep/jobs.h"

namespace {

// No worker process is left once Run has returned or thrown.
void ExpectNoWorkerLeft()
{
    errno = 0;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

// The later an item, the sooner it is done, so that results come back out of order; each says
// which process ran it and what it read of the state built before Run.
TEST(Jobs, ResultsAreMergedInItemOrderWhateverProcessRanThem)
{
    struct Case {
        unsigned uJobs;
        size_t uItems;
    };
    const Case psCases[] = {{1, 20}, {2, 20}, {3, 40}, {8, 5}, {4, 1}, {4, 0}, {60, 30}};
    for (const Case &c : psCases) {
        SCOPED_TRACE(testing::Message() << c.uJobs << " jobs, " << c.uItems << " items");
        std::vector<std::string> vBefore;
        for (size_t u = 0; u < c.uItems; u++) {
            vBefore.push_back("item " + std::to_string(u));
        }
        std::vector<size_t> vMerged;
        std::set<std::string> sPids;
        jobs::Run(
            c.uJobs, c.uItems,
            [&](size_t uItem) {
                std::this_thread::sleep_for(std::chrono::microseconds(200 * (c.uItems - uItem)));
                return vBefore[uItem] + " " + std::to_string(getpid());
            },
            [&](size_t uItem, const std::string &sResult) {
                vMerged.push_back(uItem);
                EXPECT_EQ(sResult.substr(0, sResult.find(' ', 5)), vBefore[uItem]);
                sPids.insert(sResult.substr(sResult.find(' ', 5) + 1));
            });
        std::vector<size_t> vOrder;
        for (size_t u = 0; u < c.uItems; u++) {
            vOrder.push_back(u);
        }
        EXPECT_EQ(vMerged, vOrder);
        const std::string sSelf = std::to_string(getpid());
        if (c.uJobs > 1 && c.uItems > 1) {
            EXPECT_GT(sPids.size(), 1u);
            EXPECT_EQ(sPids.count(sSelf), 0u) << "an item ran in this process";
        } else if (c.uItems > 0) {
            EXPECT_EQ(sPids, std::set<std::string>{sSelf});
        }
        ExpectNoWorkerLeft();
    }
}

// A result of any size and content comes back whole, NUL bytes and all.
TEST(Jobs, ResultsComeBackByteForByte)
{
    std::vector<std::string> vResults;
    jobs::Run(
        3, 6, [](size_t uItem) { return std::string(uItem * 100000, static_cast<char>(uItem)); },
        [&](size_t, const std::string &sResult) { vResults.push_back(sResult); });
    ASSERT_EQ(vResults.size(), 6u);
    for (size_t u = 0; u < vResults.size(); u++) {
        EXPECT_EQ(vResults[u], std::string(u * 100000, static_cast<char>(u))) << "item " << u;
    }
}

TEST(Jobs, EachWayOfFailingEndsTheRunWithAMessage)
{
    using namespace std::chrono_literals;
    struct Case {
        const char *pcWhat;
        unsigned uJobs;
        std::function<std::string(size_t)> fnWork;
        const char *pcMessage;
    };
    const Case psCases[] = {
        {"an item throws", 3,
         [](size_t uItem) -> std::string {
             if (uItem == 5) {
                 throw std::logic_error("no good");
             }
             return "";
         },
         "item 5: no good"},
        {"an item throws, in this process", 1,
         [](size_t uItem) -> std::string {
             if (uItem == 5) {
                 throw std::logic_error("no good");
             }
             return "";
         },
         "no good"},
        {"a worker dies", 3,
         [](size_t uItem) -> std::string {
             if (uItem == 4) {
                 _exit(7);
             }
             return "";
         },
         "the worker for item 4 ended (status 7) without a result"},
        {"an item never ends", 2,
         [](size_t uItem) -> std::string {
             if (uItem == 2) {
                 std::this_thread::sleep_for(60s);
             }
             return "";
         },
         "item 2 ran for more than 1 s"},
    };
    for (const Case &c : psCases) {
        SCOPED_TRACE(c.pcWhat);
        size_t uMerged = 0;
        const auto sStart = std::chrono::steady_clock::now();
        try {
            jobs::Run(c.uJobs, 10, c.fnWork, [&](size_t, const std::string &) { uMerged++; }, 1s);
            ADD_FAILURE() << "Run returned";
        } catch (const std::exception &e) {
            EXPECT_THAT(e.what(), testing::HasSubstr(c.pcMessage));
        }
        EXPECT_LT(std::chrono::steady_clock::now() - sStart, 10s);
        EXPECT_LT(uMerged, 10u);
        ExpectNoWorkerLeft();
    }

    // A merge that throws stops the workers too.
    EXPECT_THROW(jobs::Run(
                     4, 50, [](size_t) { return std::string("x"); },
                     [](size_t uItem, const std::string &) {
                         if (uItem == 3) {
                             throw std::runtime_error("merge failed");
                         }
                     }),
                 std::runtime_error);
    ExpectNoWorkerLeft();
}

// A stop asked for (as a signal handler asks) ends the run soon, whether it comes between two
// merges, while every worker is busy with a long item, or inside an item run in this process;
// the items merged are the first ones, and no worker is left.
TEST(Jobs, AStopEndsTheRunWithTheFirstItemsMergedAndNoWorkerLeft)
{
    using namespace std::chrono_literals;
    struct Case {
        const char *pcWhat;
        unsigned uJobs;
        bool bAtMerge;  // asked for at the merge of item 3, else from another thread at 300 ms
        std::function<std::string(size_t)> fnWork;
    };
    const Case psCases[] = {
        {"at a merge, over workers", 4, true, [](size_t) { return std::string("x"); }},
        {"at a merge, in this process", 1, true, [](size_t) { return std::string("x"); }},
        {"while every worker runs a long item", 3, false,
         [](size_t uItem) {
             std::this_thread::sleep_for(uItem < 2 ? 1ms : 60s);
             return std::string("x");
         }},
        {"inside an item in this process", 1, false,
         [](size_t uItem) -> std::string {
             if (uItem >= 2) {
                 while (!jobs::StopRequested()) {
                     std::this_thread::sleep_for(1ms);
                 }
                 throw jobs::Stopped();
             }
             return "x";
         }},
    };
    for (const Case &c : psCases) {
        SCOPED_TRACE(c.pcWhat);
        std::vector<size_t> vMerged;
        const auto sStart = std::chrono::steady_clock::now();
        std::thread sLater;
        if (!c.bAtMerge) {
            sLater = std::thread([] {
                std::this_thread::sleep_for(300ms);
                jobs::RequestStop();
            });
        }
        bool bDone = jobs::Run(c.uJobs, 40, c.fnWork, [&](size_t uItem, const std::string &) {
            vMerged.push_back(uItem);
            if (c.bAtMerge && uItem == 3) {
                jobs::RequestStop();
            }
        });
        if (sLater.joinable()) {
            sLater.join();
        }
        EXPECT_FALSE(bDone);
        EXPECT_LT(std::chrono::steady_clock::now() - sStart, 5s);
        ASSERT_FALSE(vMerged.empty());
        EXPECT_LT(vMerged.size(), 40u);
        for (size_t u = 0; u < vMerged.size(); u++) {
            EXPECT_EQ(vMerged[u], u);
        }
        if (c.bAtMerge) {
            EXPECT_EQ(vMerged.size(), 4u) << "nothing is merged after the stop";
        }
        ExpectNoWorkerLeft();
        // Every later run stops at once, until the request is withdrawn.
        EXPECT_FALSE(jobs::Run(c.uJobs, 5, c.fnWork, [](size_t, const std::string &) {
            ADD_FAILURE() << "merged after the stop";
        }));
        jobs::CancelStopRequest();
    }
}

// A terminal's Ctrl-C reaches every process of its group; a worker ignores it and carries on.
TEST(Jobs, AWorkerIgnoresTheSignalsThatStopARun)
{
    size_t uMerged = 0;
    EXPECT_TRUE(jobs::Run(
        3, 12,
        [](size_t uItem) {
            const int piSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
            raise(piSignals[uItem % 4]);
            return std::to_string(uItem);
        },
        [&](size_t uItem, const std::string &sResult) {
            EXPECT_EQ(sResult, std::to_string(uItem));
            uMerged++;
        }));
    EXPECT_EQ(uMerged, 12u);
    ExpectNoWorkerLeft();
}

TEST(Jobs, CoresIsAtLeastOne) { EXPECT_GE(jobs::Cores(), 1u); }

// The workers are held to the memory they would take: as many as fit, never none, never more
// than asked for; all of them when the memory is not known.
TEST(Jobs, TheWorkersAreHeldToTheMemoryAvailable)
{
    struct Case {
        unsigned uJobs;
        uint64_t ullEach, ullAvailable;
        unsigned uExpected;
    };
    const uint64_t ullGB = 1ull << 30;
    const Case psCases[] = {
        {15, ullGB, 24 * ullGB, 15}, {15, ullGB, 8 * ullGB, 8},    {15, 4 * ullGB, 3 * ullGB, 1},
        {1, ullGB, 0, 1},            {15, ullGB, 0, 15},           {4, 0, ullGB, 4},
        {15, ullGB, 15 * ullGB, 15}, {15, ullGB, 15 * ullGB - 1, 14},
    };
    for (const Case &c : psCases) {
        EXPECT_EQ(jobs::JobsForMemory(c.uJobs, c.ullEach, c.ullAvailable), c.uExpected)
            << c.uJobs << " jobs of " << c.ullEach << " bytes in " << c.ullAvailable;
    }
    EXPECT_GT(jobs::AvailableMemory(), 0u) << "a Linux system says what it has available";
}

} // namespace
