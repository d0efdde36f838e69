// jobs::Run: items in worker processes, results merged in item order whatever order they finish
// in, and every way a worker can fail ending the run with a message instead of a hang.
#include <errno.h>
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

TEST(Jobs, CoresIsAtLeastOne) { EXPECT_GE(jobs::Cores(), 1u); }

} // namespace
