// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// Helpers for the store's tests: a fixture that powers on a fresh virtual target, hand-made page
// images, reading every ID against a map of expected values, the flash operations as text, and
// the one power-cut sweep that every recovery test uses.
#ifndef TOLVANE_TESTS_SOFTEEPROM_STORE_FIXTURE_H
#define TOLVANE_TESTS_SOFTEEPROM_STORE_FIXTURE_H

#include <gtest/gtest.h>
#include <stdint.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "inc/board.h"
#include "inc/hw_flash.h"
#include "sim/target.h"
#include "softeeprom/softeeprom.h"
#include "softeeprom/softeeprom_layout.h"
#include "tests/support/error_hook.h"

namespace storetest {

// The application's region: two pages of 2 KB.
constexpr uint32_t kStart = BOARD_STORE_START;
constexpr uint32_t kEnd = BOARD_STORE_END;
constexpr uint32_t kPage = BOARD_STORE_PAGE_SIZE;
constexpr uint32_t kErased = SOFTEEPROM_ERASED_WORD;

// A region of the store, and the application's.
using Region = tSoftEEPROMRegion;
constexpr Region kApp{kStart, kEnd, kPage};

// An entry word as the store writes it, check byte included; and one of the earlier format,
// whose check byte is 0.
inline uint32_t Entry(uint32_t ulID, uint32_t ulValue)
{
    return SoftEEPROMEntryMake((uint8_t)ulID, (uint16_t)ulValue);
}
inline uint32_t LegacyEntry(uint32_t ulID, uint32_t ulValue)
{
    return SoftEEPROMEntryWord((uint8_t)ulID, SOFTEEPROM_CHECK_NONE, (uint16_t)ulValue);
}

inline sim::Target &Target() { return sim::Target::get(); }
inline sim::FlashArray &Flash() { return sim::Target::get().flash(); }

inline int32_t Open(const Region &sRegion = kApp)
{
    return SoftEEPROMInit(sRegion.ulStart, sRegion.ulEnd, sRegion.ulPageSize);
}

// Where the store stands, as its calls tell: the case of the last opening, the active page and
// the slot the next write programs (both 0 while the store is closed).
struct Place {
    tSoftEEPROMOpening eOpening;
    uint32_t ulActive;
    uint32_t ulNext;
};

inline Place StorePlace()
{
    Place sPlace{SoftEEPROMOpeningGet(), 0, 0};
    tSoftEEPROMStatus sStatus{};
    if (SoftEEPROMStatusGet(&sStatus) == 0) {
        sPlace.ulActive = sStatus.ulActivePage;
        sPlace.ulNext = sStatus.ulNextEntry;
    }
    return sPlace;
}

// A fresh part with the flash erased, no fault, an empty op log and no assertion report.
inline void PowerOn(const sim::Config &sConfig = sim::Config())
{
    Target().powerOn(sConfig);
    Flash().clearOpLog();
    ClearErrorReports();
}

struct Read {
    int32_t lRc;
    bool bFound;
    uint16_t usData;
};

inline Read ReadID(uint8_t ucID)
{
    uint16_t usData = 0x5A5A;
    tBoolean bFound = 0x77;
    int32_t lRc = SoftEEPROMRead(ucID, &usData, &bFound);
    return {lRc, bFound != 0, usData};
}

// Expected current values; an ID not in the map reads as not found.
using Values = std::map<uint8_t, uint16_t>;

// Every ID from 0 to 254 reads as vExpected says.
inline void ExpectReads(const Values &mExpected)
{
    for (uint32_t ulID = 0; ulID < 255; ulID++) {
        Read sRead = ReadID((uint8_t)ulID);
        auto it = mExpected.find((uint8_t)ulID);
        ASSERT_EQ(sRead.lRc, 0) << "ID " << ulID;
        if (it == mExpected.end()) {
            ASSERT_FALSE(sRead.bFound) << "ID " << ulID << " reads " << sRead.usData;
            ASSERT_EQ(sRead.usData, 0xFFFF) << "ID " << ulID;
        } else {
            ASSERT_TRUE(sRead.bFound) << "ID " << ulID << " not found";
            ASSERT_EQ(sRead.usData, it->second) << "ID " << ulID;
        }
    }
}

// Writes through the store, expecting success, and records the value.
inline void WriteOk(Values &mValues, uint8_t ucID, uint16_t usData)
{
    ASSERT_EQ(SoftEEPROMWrite(ucID, usData), 0) << "ID " << (int)ucID;
    mValues[ucID] = usData;
}

// Writes through the store, recording each value, until fnReached() holds; write i stores the ID
// and value that fnWrite(i) gives. Fails the test and returns false at the first write that fails,
// or once ulMaxWrites writes have not reached pcState, so that a loop on it cannot run for ever.
bool WriteUntil(Values &mValues, const char *pcState, const std::function<bool()> &fnReached,
                const std::function<std::pair<uint8_t, uint16_t>(uint32_t ulWrite)> &fnWrite,
                uint32_t ulMaxWrites = 100000);

// For WriteUntil: write i gives ucID the value i.
inline std::function<std::pair<uint8_t, uint16_t>(uint32_t)> OneID(uint8_t ucID)
{
    return [ucID](uint32_t ulWrite) { return std::make_pair(ucID, (uint16_t)ulWrite); };
}

// True once the last slot of the page at ulPage (of kPage bytes) holds a word.
inline bool PageFull(uint32_t ulPage)
{
    return Flash().peek(ulPage + SoftEEPROMLastSlotOffset(kPage)) != kErased;
}

// One page of a hand-made region.
struct Page {
    uint32_t ulCounter = kErased;
    uint32_t ulMarker = kErased;
    std::vector<uint32_t> vEntries;  // from offset 8 upward
    bool bFillToEnd = false;         // pad the rest of the slots with entries of ID 200
};

inline void PokePage(uint32_t ulAddr, uint32_t ulSize, const Page &sPage)
{
    Flash().poke(ulAddr + SOFTEEPROM_COUNTER_OFFSET, sPage.ulCounter);
    Flash().poke(ulAddr + SOFTEEPROM_MARKER_OFFSET, sPage.ulMarker);
    uint32_t ulSlot = ulAddr + SOFTEEPROM_HEADER_BYTES;
    for (uint32_t ulEntry : sPage.vEntries) {
        Flash().poke(ulSlot, ulEntry);
        ulSlot += SOFTEEPROM_SLOT_BYTES;
    }
    for (; sPage.bFillToEnd && ulSlot < ulAddr + ulSize; ulSlot += SOFTEEPROM_SLOT_BYTES) {
        Flash().poke(ulSlot, Entry(200, ulSlot & 0xFFFF));
    }
}

// The flash operations logged since the last clearOpLog, as text: "E4800" for the erase of a
// block, "P4808=030EBEEF" for a word programmed, "!" after a refused one; space separated.
inline std::string Ops()
{
    std::string sText;
    char pcBuf[32];
    for (const sim::FlashOp &sOp : Flash().opLog()) {
        if (sOp.eKind == sim::FlashOp::Erase) {
            snprintf(pcBuf, sizeof(pcBuf), "E%X", sOp.ulAddr);
        } else {
            snprintf(pcBuf, sizeof(pcBuf), "P%X=%08X", sOp.ulAddr, sOp.ulValue);
        }
        if (!sText.empty()) {
            sText += ' ';
        }
        sText += pcBuf;
        if (sOp.bRefused) {
            sText += '!';
        }
    }
    return sText;
}

// One programmed word as Ops() writes it.
inline std::string Prog(uint32_t ulAddr, uint32_t ulWord)
{
    char pcBuf[32];
    snprintf(pcBuf, sizeof(pcBuf), "P%X=%08X", ulAddr, ulWord);
    return pcBuf;
}

// The first flash operation since the last clearOpLog, as Ops() writes it; "" if none.
inline std::string FirstOp()
{
    std::string sText = Ops();
    return sText.substr(0, sText.find(' '));
}

// The byte counts of the store's programming calls, in order, from the access log: each call is
// read back word by word, so the count is four times the region reads between the start of one
// programming call and the start of the next flash command.
std::vector<uint32_t> ProgramCallBytes(const Region &sRegion);

// The region's bytes as they stand.
inline std::vector<uint8_t> RegionImage(const Region &sRegion = kApp)
{
    return Flash().image(sRegion.ulStart, sRegion.ulEnd - sRegion.ulStart);
}

// The power-cut sweep. Counts the flash operations of fnAction on a fresh part holding vImage in
// the region; then, for every n from 0 to that count, starts again from the image, cuts the power
// when operation n + 1 of fnAction starts (the last run is not cut), brings the power back and
// calls fnCheck(n). fnAction opens the store itself, so that its operations are counted from a
// known state. Returns the number of operations of the uncut action.
uint64_t SweepPowerCuts(const std::vector<uint8_t> &vImage, const Region &sRegion,
                        const std::function<void()> &fnAction,
                        const std::function<void(uint64_t ulCut)> &fnCheck);

class StoreTest : public testing::Test {
protected:
    void SetUp() override { PowerOn(); }
};

}  // namespace storetest

#endif  // TOLVANE_TESTS_SOFTEEPROM_STORE_FIXTURE_H
