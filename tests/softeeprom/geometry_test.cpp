// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// The store on every class of flash it is ported to, through the virtual port: each preset
// geometry (and one ECC flash erased to 0x00), with its format. Opening, writing and reading across
// openings, the swap, the clear and the status; then every flash operation of a write, a swap, a
// clear and a formatting cut, cleanly and torn in every way the flash can tear, the recovery's own
// operations cut too, and on flash programmed once no unit ever programmed twice.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "ports/virtual/port_virtual.h"
#include "tests/softeeprom/store_fixture.h"
#include "tests/support/row_name.h"
#include "tools/common/geometry.h"

using namespace storetest;

namespace {

struct Flavour {
    std::string sName;
    sim::FlashGeometry sGeometry;
};

std::vector<Flavour> Flavours()
{
    std::vector<Flavour> v;
    for (const tool::GeometryPreset &p : tool::GeometryPresets()) {
        v.push_back({p.pcName, p.sGeometry});
    }
    sim::FlashGeometry sEccZero;
    EXPECT_EQ(tool::ParseGeometry("4096,16,ecc,erased=0x00", sEccZero), "");
    v.push_back({"4096,16,ecc,erased=0x00", sEccZero});
    return v;
}

// The torn outcomes of a cut operation on this flash: its bit-subset modes on every flash, and on
// flash programmed once also the outcomes that only ECC flash shows.
std::vector<sim::TornMode> TornModes(const sim::FlashGeometry &g)
{
    std::vector<sim::TornMode> v{sim::TornMode::RandomBits, sim::TornMode::NearlyDone,
                                 sim::TornMode::FirstHalf, sim::TornMode::SecondHalf};
    if (g.bEcc) {
        v.insert(v.end(), {sim::TornMode::EccAnyBits, sim::TornMode::EccReadsErased,
                           sim::TornMode::EccUnreadable});
    }
    return v;
}

class OnEveryGeometry : public testing::TestWithParam<Flavour> {
public:
    void SetUp() override
    {
        m_sGeometry = GetParam().sGeometry;
        // Three pages, so that the ring has a page that is neither of a swap's two.
        tSoftEEPROMRegion sTwo = tool::DefaultRegion(m_sGeometry);
        m_sRegion = {sTwo.ulStart, sTwo.ulStart + 3 * sTwo.ulPageSize, sTwo.ulPageSize};
        m_sConfig.sGeometry = m_sGeometry;
        m_sConfig.ulFlashSize = std::max<uint32_t>(tool::FlashSizeFor(m_sRegion), BOARD_FLASH_SIZE);
        Start();
    }
    void TearDown() override { EXPECT_EQ(SoftEEPROMPortSet(nullptr), 0); }

    // A fresh part of this flash, the store on the virtual port.
    void Start()
    {
        PowerOn(m_sConfig);
        ASSERT_EQ(SoftEEPROMPortSet(SoftEEPROMPortVirtual()), 0);
    }
    int32_t OpenIt() { return Open(m_sRegion); }

    uint32_t Unit() const { return m_sGeometry.ulProgramSize; }
    uint32_t SlotBytes() const { return SoftEEPROMSlotBytesFor(Unit()); }
    uint32_t Slots() const { return SoftEEPROMPageSlotsFor(m_sRegion.ulPageSize, Unit()); }
    bool Wide() const { return SoftEEPROMFormatFor(Unit()) == SOFTEEPROM_FORMAT_3; }
    uint32_t Page(uint32_t k) const { return m_sRegion.ulStart + k * m_sRegion.ulPageSize; }

    // The logical words of the slot or header field at ulAddr, read as the flash holds them.
    std::vector<uint32_t> Words(uint32_t ulAddr) const
    {
        std::vector<uint32_t> v;
        for (uint32_t ulOff = 0; ulOff < SlotBytes(); ulOff += 4) {
            v.push_back(Flash().peek(ulAddr + ulOff) ^ SoftEEPROMFlipWord(m_sGeometry.ucErased));
        }
        return v;
    }
    // The word a field holds, by the format's own rule; kErased for an erased field, and
    // kNothing for one that holds nothing.
    static constexpr uint32_t kNothing = 0xDEAD0000;
    uint32_t Held(uint32_t ulAddr) const
    {
        std::vector<uint32_t> v = Words(ulAddr);
        if (!Wide()) {
            return v[0];
        }
        if (SoftEEPROMUnitIsErased(v.data(), Unit())) {
            return kErased;
        }
        return SoftEEPROMUnitHolds(v.data(), Unit()) ? v[0] : kNothing;
    }
    uint32_t Counter(uint32_t ulPage) const { return Held(ulPage + SoftEEPROMCounterOffsetFor(Unit())); }
    bool Retired(uint32_t ulPage) const
    {
        std::vector<uint32_t> v = Words(ulPage + SoftEEPROMMarkerOffsetFor(Unit()));
        return std::any_of(v.begin(), v.end(), [](uint32_t w) { return w != kErased; });
    }
    uint32_t Slot(uint32_t ulPage, uint32_t ulIdx) const
    {
        return Held(ulPage + SoftEEPROMHeaderBytesFor(Unit()) + ulIdx * SlotBytes());
    }

    tSoftEEPROMStatus Status() const
    {
        tSoftEEPROMStatus s{};
        EXPECT_EQ(SoftEEPROMStatusGet(&s), 0);
        return s;
    }

    // IDs 0 to 20 and 254 read as mExpected says (the rest of the IDs are never written here).
    void ExpectSome(const Values &mExpected) const
    {
        for (uint32_t ulID : {0u, 1u, 2u, 3u, 5u, 7u, 8u, 15u, 16u, 17u, 20u, 254u}) {
            Read r = ReadID((uint8_t)ulID);
            ASSERT_EQ(r.lRc, 0);
            auto it = mExpected.find((uint8_t)ulID);
            if (it == mExpected.end()) {
                ASSERT_FALSE(r.bFound) << "ID " << ulID << " reads " << r.usData;
            } else {
                ASSERT_TRUE(r.bFound) << "ID " << ulID << " not found";
                ASSERT_EQ(r.usData, it->second) << "ID " << ulID;
            }
        }
    }

    // Writes IDs 0 to 15 in turn until the active page is full; the next write swaps.
    void FillActivePage(Values &mValues, uint32_t ulSeed = 0)
    {
        const uint32_t ulFree = Status().ulFreeSlots;
        for (uint32_t ulWrite = ulSeed; ulWrite < ulSeed + ulFree; ulWrite++) {
            WriteOk(mValues, (uint8_t)(ulWrite % 16), (uint16_t)(ulWrite * 7));
        }
        EXPECT_EQ(Status().ulFreeSlots, 0u);
    }

    void ExpectNoUnitProgrammedTwice() const
    {
        EXPECT_EQ(Flash().twiceProgrammed(), 0u) << "a unit was programmed twice between erases";
    }

    sim::FlashGeometry m_sGeometry;
    sim::Config m_sConfig;
    Region m_sRegion{};
};

TEST_P(OnEveryGeometry, FormatsAndKeepsEveryValueAcrossOpenings)
{
    ASSERT_EQ(OpenIt(), 0);
    EXPECT_EQ(SoftEEPROMOpeningGet(), SOFTEEPROM_OPENING_FORMAT);
    EXPECT_EQ(Counter(Page(0)), SOFTEEPROM_FIRST_COUNTER);
    EXPECT_FALSE(Retired(Page(0)));
    Values mValues;
    for (uint32_t ulID = 0; ulID < 16; ulID++) {
        WriteOk(mValues, (uint8_t)ulID, (uint16_t)(0xA000 + ulID));
    }
    WriteOk(mValues, 254, 0xFFFF);
    WriteOk(mValues, 3, 0x0000);
    // Every slot written holds the store's entry, in the format of this flash.
    EXPECT_EQ(Slot(Page(0), 0), SoftEEPROMEntryMake(0, 0xA000));
    EXPECT_EQ(Slot(Page(0), 17), SoftEEPROMEntryMake(3, 0x0000));
    EXPECT_EQ(Slot(Page(0), 18), kErased);
    ExpectSome(mValues);

    Target().reset();
    ASSERT_EQ(OpenIt(), 0);
    EXPECT_EQ(SoftEEPROMOpeningGet(), SOFTEEPROM_OPENING_ACCEPT);
    ExpectSome(mValues);
    WriteOk(mValues, 5, 0x5555);
    Target().reset();
    ASSERT_EQ(OpenIt(), 0);
    ExpectSome(mValues);
    ExpectNoUnitProgrammedTwice();
}

TEST_P(OnEveryGeometry, ASwapCopiesTheNewestOfEachIDIntoTheNextPage)
{
    ASSERT_EQ(OpenIt(), 0);
    Values mValues;
    FillActivePage(mValues);
    EXPECT_EQ(Status().ulLiveIDs, 16u);
    Flash().clearOpLog();
    WriteOk(mValues, 20, 0x2020);

    // One erase per block of the page, one program per unit: the copies, the counter, the marker
    // and the entry.
    uint64_t ulErases = 0, ulUnits = 0;
    for (const sim::FlashOp &op : Flash().opLog()) {
        (op.eKind == sim::FlashOp::Erase ? ulErases : ulUnits)++;
    }
    EXPECT_EQ(ulErases, m_sRegion.ulPageSize / m_sGeometry.ulEraseSize);
    EXPECT_EQ(ulUnits, (16 + 3) * SlotBytes() / std::min(Unit(), SlotBytes()));

    EXPECT_TRUE(Retired(Page(0)));
    EXPECT_EQ(Counter(Page(1)), 1u);
    EXPECT_FALSE(Retired(Page(1)));
    Values mSeen;
    for (uint32_t ulIdx = 0; ulIdx < 16; ulIdx++) {
        uint32_t ulEntry = Slot(Page(1), ulIdx);
        ASSERT_TRUE(SoftEEPROMEntryIsValid(ulEntry)) << "slot " << ulIdx;
        EXPECT_EQ(mSeen.count(SoftEEPROMEntryID(ulEntry)), 0u) << "copied twice";
        mSeen[SoftEEPROMEntryID(ulEntry)] = SoftEEPROMEntryValue(ulEntry);
    }
    EXPECT_EQ(Slot(Page(1), 16), SoftEEPROMEntryMake(20, 0x2020));
    mSeen[20] = 0x2020;
    EXPECT_EQ(mSeen, mValues);

    tSoftEEPROMStatus s = Status();
    EXPECT_EQ(s.ulActivePage, Page(1));
    EXPECT_EQ(s.ulCounter, 1u);
    EXPECT_EQ(s.ulLiveIDs, 17u);
    EXPECT_EQ(s.ulWritesPerSwap, Slots() - 17);
    EXPECT_EQ(s.ulFreeSlots, Slots() - 17);
    EXPECT_EQ(s.ulNextEntry, Page(1) + SoftEEPROMHeaderBytesFor(Unit()) + 17 * SlotBytes());
    ExpectSome(mValues);
    Target().reset();
    ASSERT_EQ(OpenIt(), 0);
    ExpectSome(mValues);
    ExpectNoUnitProgrammedTwice();
}

TEST_P(OnEveryGeometry, AClearForgetsEveryValueAndMovesToTheNextPage)
{
    ASSERT_EQ(OpenIt(), 0);
    Values mValues;
    WriteOk(mValues, 1, 0x1111);
    WriteOk(mValues, 2, 0x2222);
    ASSERT_EQ(SoftEEPROMClear(), 0);
    ExpectSome({});
    EXPECT_TRUE(Retired(Page(0)));
    EXPECT_EQ(Counter(Page(1)), 1u);
    EXPECT_EQ(Status().ulActivePage, Page(1));
    Values mAfter;
    WriteOk(mAfter, 2, 0x2BBB);
    Target().reset();
    ASSERT_EQ(OpenIt(), 0);
    ExpectSome(mAfter);
    ExpectNoUnitProgrammedTwice();
}

// The region after a first opening and a few writes, and the values it holds.
struct Scene {
    const char *pcName;
    // Brings the store to the state the action starts from; returns the values then.
    std::function<Values(OnEveryGeometry &)> fnPrepare;
    // The action that is cut; mValues turns into what it leaves when it completes.
    std::function<void(Values &)> fnAction;
};

// Cuts every flash operation of each scene's action (a preparation of the next page among them), cleanly and in each torn mode, and each
// operation of the recovering opening; after each, the store opens, every value reads either as
// before the action or as after it (an operation cut short never half happens), the next write
// works and survives a reset, and no unit of flash programmed once is programmed twice.
TEST_P(OnEveryGeometry, EveryCutOfAWriteASwapAClearAFormattingAndAPreparationIsRecovered)
{
    const Scene psScenes[] = {
        {"formatting", [](OnEveryGeometry &) { return Values(); }, [](Values &) {}},
        {"write",
         [](OnEveryGeometry &t) {
             Values m;
             EXPECT_EQ(t.OpenIt(), 0);
             WriteOk(m, 1, 0x1111);
             return m;
         },
         [](Values &m) { WriteOk(m, 1, 0x0110); }},
        {"swap",
         [](OnEveryGeometry &t) {
             Values m;
             EXPECT_EQ(t.OpenIt(), 0);
             t.FillActivePage(m);
             return m;
         },
         [](Values &m) { WriteOk(m, 17, 0x1717); }},
        {"preparation",
         [](OnEveryGeometry &t) {
             Values m;
             EXPECT_EQ(t.OpenIt(), 0);
             t.FillActivePage(m);  // round to page 1, so that the page after it held page 0
             WriteOk(m, 18, 0x1818);
             return m;
         },
         [](Values &) {
             tBoolean bReady = 0;
             while (!bReady) {
                 ASSERT_EQ(SoftEEPROMPrepare(&bReady), 0);
             }
         }},
        {"clear",
         [](OnEveryGeometry &t) {
             Values m;
             EXPECT_EQ(t.OpenIt(), 0);
             WriteOk(m, 2, 0x2222);
             WriteOk(m, 3, 0x3333);
             return m;
         },
         [](Values &m) {
             ASSERT_EQ(SoftEEPROMClear(), 0);
             m.clear();
         }},
    };

    struct Cut {
        bool bTorn;
        sim::TornMode eMode;
    };
    std::vector<Cut> vCuts{{false, sim::TornMode::RandomBits}};
    for (sim::TornMode e : TornModes(m_sGeometry)) {
        vCuts.push_back({true, e});
    }

    for (const Scene &sc : psScenes) {
        SCOPED_TRACE(sc.pcName);
        Start();
        Values mBefore = sc.fnPrepare(*this);
        std::vector<uint8_t> vImage = Flash().image();
        // The action runs from an opening of the prepared flash, as after a reset.
        auto fnRun = [&](Values &m) {
            ASSERT_EQ(OpenIt(), 0);
            sc.fnAction(m);
        };
        auto fnRestart = [&] {
            PowerOn(m_sConfig);
            Flash().load(vImage);
            ASSERT_EQ(SoftEEPROMPortSet(SoftEEPROMPortVirtual()), 0);
            Flash().clearOpLog();
        };
        fnRestart();
        Values mAfter = mBefore;
        fnRun(mAfter);
        const uint64_t ulOps = Flash().operationCount();
        ASSERT_GT(ulOps, 0u);

        for (uint64_t ulCut = 0; ulCut < ulOps; ulCut++) {
            for (const Cut &c : vCuts) {
                SCOPED_TRACE(testing::Message() << "cut before operation " << ulCut + 1 << " of "
                                                << ulOps << (c.bTorn ? ", torn, mode " : ", clean")
                                                << (c.bTorn ? (int)c.eMode : 0));
                fnRestart();
                c.bTorn ? Flash().cutAfter(ulCut, c.eMode, ulCut * 31 + 7) : Flash().cutAfter(ulCut);
                Values mDone = mBefore;
                EXPECT_THROW(fnRun(mDone), sim::PowerCut);
                Flash().disarm();
                Target().reset();

                // The recovery itself cut at each of its operations, then recovered once more.
                std::vector<uint8_t> vCutImage = Flash().image();
                Flash().clearOpLog();
                ASSERT_EQ(OpenIt(), 0);
                const uint64_t ulOpenOps = Flash().operationCount();
                for (uint64_t ulOpenCut = 0; ulOpenCut < ulOpenOps; ulOpenCut++) {
                    Flash().load(vCutImage);
                    Target().reset();
                    c.bTorn ? Flash().cutAfter(ulOpenCut, c.eMode, ulOpenCut + 99) : Flash().cutAfter(ulOpenCut);
                    EXPECT_THROW(OpenIt(), sim::PowerCut);
                    Flash().disarm();
                    Target().reset();
                    ASSERT_EQ(OpenIt(), 0) << "the recovery cut at its operation " << ulOpenCut + 1;
                }

                // Before or after, never between: the store reads one of the two.
                Read r1 = ReadID(1), r2 = ReadID(2), r17 = ReadID(17);
                bool bAfter = (sc.pcName == std::string("write")) ? (r1.usData == 0x0110)
                              : (sc.pcName == std::string("swap"))  ? r17.bFound
                              : (sc.pcName == std::string("clear")) ? !r2.bFound
                                                                    : false;
                Values mNow = bAfter ? mAfter : mBefore;
                ExpectSome(mNow);

                // The next write stores, and keeps, and so does one after a second cut that
                // tears the first program of the write following the recovery.
                WriteOk(mNow, 8, 0x0808);
                Target().reset();
                ASSERT_EQ(OpenIt(), 0);
                ExpectSome(mNow);
                if (c.bTorn) {
                    Flash().cutAfter(0, c.eMode, ulCut + 5);
                    Values mTorn = mNow;
                    bool bCut = false;
                    try {
                        WriteOk(mTorn, 8, 0x0909);
                    } catch (const sim::PowerCut &) {
                        bCut = true;
                    }
                    Flash().disarm();
                    Target().reset();
                    ASSERT_EQ(OpenIt(), 0);
                    if (!bCut) {
                        mNow = mTorn;
                    } else if (ReadID(8).usData == 0x0909) {
                        mNow[8] = 0x0909;
                    }
                    WriteOk(mNow, 16, 0x1616);
                    Target().reset();
                    ASSERT_EQ(OpenIt(), 0);
                    ExpectSome(mNow);
                }
                ExpectNoUnitProgrammedTwice();
                if (HasFailure()) {
                    return;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Geometry, OnEveryGeometry, testing::ValuesIn(Flavours()),
                         [](const testing::TestParamInfo<Flavour> &i) { return RowName(i.param.sName); });

}  // namespace
