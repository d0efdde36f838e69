// The worker processes of the image sweep: results merged in item order whatever order they come
// in, and each way a run can go wrong ending it with the item named.
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/sweep/workers.h"

namespace {

// Items that finish out of order: the later ones are the quicker.
std::string Work(size_t uItem)
{
    std::this_thread::sleep_for(std::chrono::milliseconds((40 - uItem) % 7));
    return "item " + std::to_string(uItem) + " in " + std::to_string(getpid());
}

TEST(Workers, MergeEachResultInItemOrderWhateverTheNumberOfWorkers)
{
    for (unsigned uJobs : {1u, 3u, 8u}) {
        std::vector<std::string> vMerged;
        std::vector<size_t> vOrder;
        workers::Run(uJobs, 40, Work, [&](size_t uItem, const std::string &sResult) {
            vOrder.push_back(uItem);
            vMerged.push_back(sResult);
        });
        ASSERT_EQ(vOrder.size(), 40u) << uJobs << " workers";
        for (size_t i = 0; i < vOrder.size(); i++) {
            EXPECT_EQ(vOrder[i], i);
            EXPECT_EQ(vMerged[i].rfind("item " + std::to_string(i) + " in ", 0), 0u) << vMerged[i];
        }
        // The items ran in other processes than this one, unless there was one job.
        bool bHere = vMerged[0].find(" in " + std::to_string(getpid())) != std::string::npos;
        EXPECT_EQ(bHere, uJobs == 1);
    }
}

void ExpectRunFails(const std::function<std::string(size_t)> &fnWork, const std::string &sWhy,
                    std::chrono::seconds sLimit = std::chrono::seconds(60))
{
    size_t uMerged = 0;
    try {
        workers::Run(4, 20, fnWork, [&](size_t, const std::string &) { uMerged++; }, sLimit);
        ADD_FAILURE() << "the run did not fail; expected: " << sWhy;
    } catch (const std::runtime_error &e) {
        EXPECT_NE(std::string(e.what()).find(sWhy), std::string::npos) << e.what();
    }
    EXPECT_LT(uMerged, 20u);
}

TEST(Workers, AnItemThatThrowsAWorkerThatDiesOrAnItemThatHangsEndsTheRun)
{
    ExpectRunFails([](size_t uItem) -> std::string {
        if (uItem == 11) {
            throw std::runtime_error("eleven is bad");
        }
        return "";
    }, "item 11 threw: eleven is bad");

    ExpectRunFails([](size_t uItem) -> std::string {
        if (uItem == 7) {
            _exit(3);
        }
        return "";
    }, "the worker running item 7 died");

    auto sStart = std::chrono::steady_clock::now();
    ExpectRunFails([](size_t uItem) -> std::string {
        if (uItem == 5) {
            pause();
        }
        return "";
    }, "item 5 ran longer than 1 s", std::chrono::seconds(1));
    EXPECT_LT(std::chrono::steady_clock::now() - sStart, std::chrono::seconds(30));
}

} // namespace
