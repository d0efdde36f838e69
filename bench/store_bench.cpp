// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// The store's costs with 2 KB pages over 0x4000-0x5000: flash operations (erased 1 KB blocks plus
// programmed words) and bus accesses (register accesses and flash words read) per call as
// counters, and the host time of the call on the virtual target. Each iteration starts from the
// same region image, loaded outside the timed part.
#include <benchmark/benchmark.h>
#include <stdint.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <vector>

#include "drivers/debug.h"
#include "inc/board.h"
#include "sim/target.h"
#include "softeeprom/softeeprom.h"
#include "softeeprom/softeeprom_layout.h"

#ifdef DEBUG
// The store's opening checks report here in the debug build; the benchmarks pass valid regions.
void __error__(const char *, uint32_t) {}
#endif

namespace {

constexpr uint32_t kStart = BOARD_STORE_START, kEnd = BOARD_STORE_END, kPage = BOARD_STORE_PAGE_SIZE, kSlots = SoftEEPROMPageSlots(kPage);

sim::FlashArray &Flash() { return sim::Target::get().flash(); }

// An entry word as the store writes it, check byte included.
uint32_t Entry(uint32_t ulID, uint32_t ulValue)
{
    return SoftEEPROMEntryMake((uint8_t)ulID, (uint16_t)ulValue);
}

std::vector<uint8_t> Region() { return Flash().image(kStart, kEnd - kStart); }

void Open()
{
    if (SoftEEPROMInit(kStart, kEnd, kPage) != 0) {
        throw std::runtime_error("opening failed");
    }
}

// A formatted region with page 0 holding ulEntries entries of ulIDs distinct IDs.
std::vector<uint8_t> FirstPageWith(uint32_t ulEntries, uint32_t ulIDs)
{
    sim::Target::get().powerOn();
    Open();
    for (uint32_t ulWrite = 0; ulWrite < ulEntries; ulWrite++) {
        SoftEEPROMWrite((uint16_t)(ulWrite % ulIDs), (uint16_t)ulWrite);
    }
    return Region();
}

// Hand-made page headers over an otherwise blank region.
std::vector<uint8_t> Headers(std::vector<std::pair<uint32_t, uint32_t>> vHeaders, uint32_t ulEntries)
{
    sim::Target::get().powerOn();
    uint32_t ulPage = kStart;
    for (auto [ulCounter, ulMarker] : vHeaders) {
        Flash().poke(ulPage + SOFTEEPROM_COUNTER_OFFSET, ulCounter);
        Flash().poke(ulPage + SOFTEEPROM_MARKER_OFFSET, ulMarker);
        for (uint32_t ulSlot = 0; ulSlot < ulEntries; ulSlot++) {
            Flash().poke(ulPage + SOFTEEPROM_HEADER_BYTES + SOFTEEPROM_SLOT_BYTES * ulSlot,
                         Entry(ulSlot % 200, ulSlot));
        }
        ulPage += kPage;
    }
    return Region();
}

// Times fnCall alone (manual time), with the region restored to vImage, and the store opened on
// it if bOpen, before every call.
void Measure(benchmark::State &sState, const std::vector<uint8_t> &vImage, bool bOpen,
             const std::function<void()> &fnCall)
{
    sim::Target &sTarget = sim::Target::get();
    uint64_t ulOps = 0, ulAccesses = 0;
    for (auto _ : sState) {
        Flash().load(vImage, kStart);
        if (bOpen) {
            Open();
        }
        uint64_t ulOps0 = Flash().operationCount();
        uint64_t ulAccesses0 = sTarget.accessCount();

        auto sBegin = std::chrono::steady_clock::now();
        fnCall();
        auto sEnd = std::chrono::steady_clock::now();

        sState.SetIterationTime(std::chrono::duration<double>(sEnd - sBegin).count());
        ulOps += Flash().operationCount() - ulOps0;
        ulAccesses += sTarget.accessCount() - ulAccesses0;
    }
    using benchmark::Counter;
    sState.counters["flash_ops"] = Counter((double)ulOps, Counter::kAvgIterations);
    sState.counters["bus_accesses"] = Counter((double)ulAccesses, Counter::kAvgIterations);
}

void BM_WriteWithoutSwap(benchmark::State &sState)
{
    Measure(sState, FirstPageWith(kSlots / 2, 16), true, [] { SoftEEPROMWrite(3, 0x1234); });
}
BENCHMARK(BM_WriteWithoutSwap)->UseManualTime();

void BM_WriteWithSwap(benchmark::State &sState)
{
    uint32_t ulIDs = (uint32_t)sState.range(0);
    Measure(sState, FirstPageWith(kSlots, ulIDs), true, [] { SoftEEPROMWrite(3, 0x1234); });
}
BENCHMARK(BM_WriteWithSwap)->UseManualTime()->ArgName("live_ids")->Arg(16)->Arg(255);

// A full page without the ID looked for: the scan visits every slot.
void BM_ReadAbsentFromFullPage(benchmark::State &sState)
{
    Measure(sState, FirstPageWith(kSlots, 200), true, [] {
        uint16_t usData;
        tBoolean bFound;
        SoftEEPROMRead(254, &usData, &bFound);
        benchmark::DoNotOptimize(usData);
    });
}
BENCHMARK(BM_ReadAbsentFromFullPage)->UseManualTime();

void BM_Clear(benchmark::State &sState)
{
    Measure(sState, FirstPageWith(kSlots / 2, 16), true, [] { SoftEEPROMClear(); });
}
BENCHMARK(BM_Clear)->UseManualTime();

// The status of a full page: one scan, and the check of each live ID's first entry.
void BM_StatusOfFullPage(benchmark::State &sState)
{
    uint32_t ulIDs = (uint32_t)sState.range(0);
    Measure(sState, FirstPageWith(kSlots, ulIDs), true, [] {
        tSoftEEPROMStatus sStatus;
        SoftEEPROMStatusGet(&sStatus);
        benchmark::DoNotOptimize(sStatus);
    });
}
BENCHMARK(BM_StatusOfFullPage)->UseManualTime()->ArgName("live_ids")->Arg(16)->Arg(255);

// Opening, in each of its cases.
void BM_OpenBlankRegion(benchmark::State &sState)
{
    Measure(sState, Headers({}, 0), false, Open);
}
BENCHMARK(BM_OpenBlankRegion)->UseManualTime();

void BM_OpenConsistentHalfFull(benchmark::State &sState)
{
    Measure(sState, FirstPageWith(kSlots / 2, 16), false, Open);
}
BENCHMARK(BM_OpenConsistentHalfFull)->UseManualTime();

void BM_OpenConsistentFull(benchmark::State &sState)
{
    Measure(sState, FirstPageWith(kSlots, 16), false, Open);
}
BENCHMARK(BM_OpenConsistentFull)->UseManualTime();

void BM_OpenClearCutShort(benchmark::State &sState)
{
    Measure(sState, Headers({{4, 0}, {3, 0}}, kSlots / 2), false, Open);
}
BENCHMARK(BM_OpenClearCutShort)->UseManualTime();

void BM_OpenActivePageNotFollowing(benchmark::State &sState)
{
    Measure(sState, Headers({{7, 0}, {1, 0xFFFFFFFF}}, kSlots / 2), false, Open);
}
BENCHMARK(BM_OpenActivePageNotFollowing)->UseManualTime();

void BM_OpenSwapCutShortAfterS3(benchmark::State &sState)
{
    Measure(sState, Headers({{7, 0xFFFFFFFF}, {8, 0xFFFFFFFF}}, kSlots), false, Open);
}
BENCHMARK(BM_OpenSwapCutShortAfterS3)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
