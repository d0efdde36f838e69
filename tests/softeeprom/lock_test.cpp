// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// The lock hooks under threads: this program defines SoftEEPROMLock and SoftEEPROMUnlock over a
// real mutex, as an RTOS build would, and calls the store from several threads at once, each
// writing IDs of its own and reading them back, with swaps, preparations and status calls between.
// No value is lost or torn, every call is bracketed, and no two calls ever overlap.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "inc/board.h"
#include "sim/target.h"
#include "softeeprom/softeeprom.h"
#include "tests/support/error_hook.h"

namespace {

std::mutex g_sMutex;
std::atomic<int> g_iInside{0};
std::atomic<int> g_iOverlaps{0};
std::atomic<uint64_t> g_ullLocks{0};

}  // namespace

extern "C" void SoftEEPROMLock(void)
{
    g_sMutex.lock();
    if (g_iInside.fetch_add(1) != 0) {
        g_iOverlaps++;
    }
    g_ullLocks++;
}

extern "C" void SoftEEPROMUnlock(void)
{
    g_iInside.fetch_sub(1);
    g_sMutex.unlock();
}

namespace {

TEST(StoreLocks, ThreadsWritingAndReadingThroughTheHooksLoseNothing)
{
    sim::Target::get().powerOn();
    ASSERT_EQ(SoftEEPROMInit(BOARD_STORE_START, BOARD_STORE_END, BOARD_STORE_PAGE_SIZE), 0);
    g_ullLocks = 0;

    constexpr int kThreads = 4, kIDsEach = 8, kRounds = 600;
    std::atomic<int> iBad{0};
    std::vector<std::thread> vThreads;
    for (int t = 0; t < kThreads; t++) {
        vThreads.emplace_back([t, &iBad] {
            for (int r = 0; r < kRounds; r++) {
                uint8_t ucID = (uint8_t)(t * kIDsEach + r % kIDsEach);
                uint16_t usValue = (uint16_t)(t << 12 | r);
                if (SoftEEPROMWrite(ucID, usValue) != 0) {
                    iBad++;
                }
                uint16_t usRead = 0;
                tBoolean bFound = 0;
                // Only this thread writes this ID, so it reads back what it wrote last.
                if (SoftEEPROMRead(ucID, &usRead, &bFound) != 0 || !bFound || usRead != usValue) {
                    iBad++;
                }
                if (r % 50 == 0) {
                    tSoftEEPROMStatus s;
                    tBoolean bReady;
                    if (SoftEEPROMStatusGet(&s) != 0 || SoftEEPROMPrepare(&bReady) != 0) {
                        iBad++;
                    }
                }
            }
        });
    }
    for (std::thread &th : vThreads) {
        th.join();
    }
    EXPECT_EQ(iBad, 0);
    EXPECT_EQ(g_iOverlaps, 0);
    EXPECT_EQ(g_iInside, 0);
    // Every call took the lock once: a write and a read a round, a status and a preparation every
    // fiftieth.
    EXPECT_EQ(g_ullLocks, uint64_t(kThreads) * (2 * kRounds + 2 * (kRounds / 50)));

    // Every ID holds its thread's last value, also after a reset.
    sim::Target::get().reset();
    ASSERT_EQ(SoftEEPROMInit(BOARD_STORE_START, BOARD_STORE_END, BOARD_STORE_PAGE_SIZE), 0);
    for (int t = 0; t < kThreads; t++) {
        for (int k = 0; k < kIDsEach; k++) {
            int iLast = kRounds - kIDsEach + ((k - (kRounds - kIDsEach)) % kIDsEach + kIDsEach) % kIDsEach;
            uint16_t usRead = 0;
            tBoolean bFound = 0;
            ASSERT_EQ(SoftEEPROMRead((uint8_t)(t * kIDsEach + k), &usRead, &bFound), 0);
            EXPECT_TRUE(bFound);
            EXPECT_EQ(usRead, (uint16_t)(t << 12 | iLast)) << "thread " << t << " ID " << k;
        }
    }
}

}  // namespace
