// store_fixture.cpp: firmware the image sweep has never seen, for its own tests: no console, the
// store's region where the application keeps none (0x20000 to 0x21000, four pages of 1 KB), and
// a workload of its own at every start. Each start opens the store, counts itself in ID 200,
// makes 90 writes of IDs 0 to 19 with values drawn from the count (the third start swaps), clears
// the store at every third start (writing the count again after it), and halts.
//
// tests/sweep/CMakeLists.txt builds it for the part in four variants:
//   FIXTURE_SHIPPED  the store as it ships
//   FIXTURE_UNMENDED the store without its mends against torn flash operations, whose bad cases
//                    the store checks alone must find
//   FIXTURE_NESTED   every write goes through a SoftEEPROMWrite of the fixture's own, which reads
//                    the ID before it writes it: a store call made inside another
//   FIXTURE_OUTSIDE  the store as it ships, and every start programs a word of the flash outside
//                    the store's region itself
// For the nested variant the store is built with its write and read under other names
// (StoreWrite, StoreRead), which the fixture's own SoftEEPROMWrite and SoftEEPROMRead call.
#include <stdint.h>

#include "drivers/flash.h"

#ifdef FIXTURE_NESTED
// The store's header declares the write and the read under the names the store was built with.
#define SoftEEPROMWrite StoreWrite
#define SoftEEPROMRead StoreRead
#include "softeeprom/softeeprom.h"
#undef SoftEEPROMWrite
#undef SoftEEPROMRead

__attribute__((noinline)) int32_t SoftEEPROMRead(uint8_t ucID, uint16_t *pusData, tBoolean *pbFound)
{
    return StoreRead(ucID, pusData, pbFound);
}

__attribute__((noinline)) int32_t SoftEEPROMWrite(uint16_t ucID, uint16_t usData)
{
    uint16_t usOld = 0;
    tBoolean bFound = 0;
    SoftEEPROMRead(static_cast<uint8_t>(ucID), &usOld, &bFound);
    return bFound && usOld == usData ? 0 : StoreWrite(ucID, usData);
}
#else
#include "softeeprom/softeeprom.h"
#endif

static constexpr uint32_t FIXTURE_STORE_START = 0x00020000;
static constexpr uint32_t FIXTURE_STORE_END = 0x00021000;
static constexpr uint32_t FIXTURE_PAGE_SIZE = 0x400;
static constexpr uint8_t FIXTURE_COUNT_ID = 200;
static constexpr uint32_t FIXTURE_OUTSIDE_WORD = 0x00030000;

// Spins until the next reset: the end of every start.
static void Halt(void)
{
    for (;;) {
    }
}

extern "C" int main(void)
{
    if (SoftEEPROMInit(FIXTURE_STORE_START, FIXTURE_STORE_END, FIXTURE_PAGE_SIZE) != 0) {
        Halt();
    }
    uint16_t usCount = 0;
    tBoolean bFound = 0;
    if (SoftEEPROMRead(FIXTURE_COUNT_ID, &usCount, &bFound) != 0) {
        Halt();
    }
    usCount = bFound ? static_cast<uint16_t>(usCount + 1) : 1;
    if (SoftEEPROMWrite(FIXTURE_COUNT_ID, usCount) != 0) {
        Halt();
    }
    for (uint32_t ulWrite = 0; ulWrite < 90; ulWrite++) {
        uint16_t usValue = static_cast<uint16_t>(usCount * 1000 + ulWrite * 37);
        if (SoftEEPROMWrite(static_cast<uint16_t>(ulWrite % 20), usValue) != 0) {
            Halt();
        }
    }
    if (usCount % 3 == 0 && (SoftEEPROMClear() != 0 || SoftEEPROMWrite(FIXTURE_COUNT_ID, usCount) != 0)) {
        Halt();
    }
#ifdef FIXTURE_OUTSIDE
    uint32_t ulWord = usCount;
    FlashProgram(&ulWord, FIXTURE_OUTSIDE_WORD + 4 * (usCount % 16), 4);
#endif
    Halt();
    return 0;
}
