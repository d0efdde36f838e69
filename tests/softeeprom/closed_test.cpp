// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// A store that has never been opened, in a process of its own: the module's state lives for the
// whole process, and any other suite opens the store.
#include <gtest/gtest.h>

#include "tests/softeeprom/store_fixture.h"

using namespace storetest;

namespace {

// Every operation but opening is refused without touching the flash or the outputs; openings
// that fail keep it closed, whatever the reason; the first one that succeeds opens it.
TEST(ClosedStore, StaysClosedUntilAnOpeningSucceeds)
{
    PowerOn();
    auto fnExpectClosed = [] {
        uint16_t usData = 0x1234;
        tBoolean bFound = 0x56;
        Flash().clearOpLog();
        EXPECT_EQ(SoftEEPROMWrite(0, 1), ERR_NOT_INIT);
        EXPECT_EQ(SoftEEPROMWrite(255, 1), ERR_NOT_INIT);  // the closed store is tested first
        EXPECT_EQ(SoftEEPROMRead(0, &usData, &bFound), ERR_NOT_INIT);
        EXPECT_EQ(SoftEEPROMRead(255, &usData, &bFound), ERR_NOT_INIT);
        EXPECT_EQ(SoftEEPROMClear(), ERR_NOT_INIT);
        tSoftEEPROMStatus sStatus;
        sStatus.ulCounter = 0x600D;
        EXPECT_EQ(SoftEEPROMStatusGet(&sStatus), ERR_NOT_INIT);
        tBoolean bReady = 0x56;
        EXPECT_EQ(SoftEEPROMPrepare(&bReady), ERR_NOT_INIT);
        EXPECT_EQ(bReady, 0x56);
        EXPECT_EQ(sStatus.ulCounter, 0x600Du);
        EXPECT_EQ(usData, 0x1234);
        EXPECT_EQ(bFound, 0x56);
        EXPECT_EQ(Ops(), "");
        EXPECT_EQ(StorePlace().ulActive, 0u);
        EXPECT_EQ(StorePlace().ulNext, 0u);
    };
    {
        SCOPED_TRACE("never opened");
        fnExpectClosed();
        EXPECT_EQ(StorePlace().eOpening, SOFTEEPROM_OPENING_NONE);
    }
    {
        SCOPED_TRACE("the region ends beyond the flash");
        EXPECT_EQ(SoftEEPROMInit(0x4000, 0x41000, 2048), ERR_RANGE);
        fnExpectClosed();
        EXPECT_EQ(StorePlace().eOpening, SOFTEEPROM_OPENING_NONE);
    }
    {
        SCOPED_TRACE("two active pages, neither full");
        PokePage(0x4000, kPage, {1, kErased, {Entry(1, 1)}});
        PokePage(0x4800, kPage, {2, kErased, {Entry(1, 2)}});
        EXPECT_EQ(Open(), ERR_TWO_ACTIVE_NO_FULL);
        fnExpectClosed();
        EXPECT_EQ(StorePlace().eOpening, SOFTEEPROM_OPENING_REFUSE);
    }
    {
        SCOPED_TRACE("the formatting's erase fails");
        PowerOn();
        Flash().refuseBlock(0x4000);
        EXPECT_EQ(Open(), ERR_PG_ERASE);
        fnExpectClosed();
        EXPECT_EQ(StorePlace().eOpening, SOFTEEPROM_OPENING_FORMAT);
    }
    Flash().clearFaults();
    ASSERT_EQ(Open(), 0);
    EXPECT_EQ(StorePlace().eOpening, SOFTEEPROM_OPENING_FORMAT);
    EXPECT_EQ(StorePlace().ulActive, 0x4000u);
    EXPECT_EQ(StorePlace().ulNext, 0x4008u);
    EXPECT_EQ(SoftEEPROMWrite(0, 1), 0);
    EXPECT_EQ(ReadID(0).usData, 1);
}

}  // namespace
