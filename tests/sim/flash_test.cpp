// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// The flash controller and array at register level: commands and their key, busy polls, the
// access error, the write buffer, injected faults, operation counting and the power cut.
#include "inc/hw_flash.h"
#include "sim/flash_ctrl_model.h"
#include "tests/sim/target_fixture.h"

namespace {

class FlashTest : public TargetTest {
protected:
    // Starts a command and polls FMC until its bit clears; returns the reads that showed it set.
    static uint32_t runCommand(uint32_t ulAddr, uint32_t ulCommand)
    {
        HWREG(FLASH_FMA) = ulAddr;
        HWREG(FLASH_FMC) = FLASH_FMC_WRKEY | ulCommand;
        return pollWhile([&] { return (HWREG(FLASH_FMC) & ulCommand) != 0; }, "the command to end");
    }
    static void program(uint32_t ulAddr, uint32_t ulValue)
    {
        HWREG(FLASH_FMD) = ulValue;
        runCommand(ulAddr, FLASH_FMC_WRITE);
    }
    static void erase(uint32_t ulAddr) { runCommand(ulAddr, FLASH_FMC_ERASE); }
    static bool accessError() { return HWREG(FLASH_FCRIS) & FLASH_FCRIS_ARIS; }
    static void clearAccessError() { HWREG(FLASH_FCMISC) = FLASH_FCMISC_AMISC; }

    // Fills the buffer words at the given row positions and starts the buffered write to the row
    // holding ulAddr; returns the reads of FMC2 that showed WRBUF set.
    static uint32_t programRow(uint32_t ulAddr, std::initializer_list<std::pair<uint32_t, uint32_t>> lWords)
    {
        HWREG(FLASH_FMA) = ulAddr;
        for (const auto &[ulIndex, ulValue] : lWords) {
            HWREG(FLASH_FWBN + 4 * ulIndex) = ulValue;
        }
        HWREG(FLASH_FMC2) = FLASH_FMC2_WRKEY | FLASH_FMC2_WRBUF;
        return pollWhile([] { return (HWREG(FLASH_FMC2) & FLASH_FMC2_WRBUF) != 0; },
                         "the buffered write to end");
    }

    sim::FlashArray &flash() { return target().flash(); }
};

TEST_F(FlashTest, ProgrammingAndsTheWordIn)
{
    struct Case {
        uint32_t ulOld, ulNew, ulResult;
    };
    const Case psCases[] = {
        {0xFFFFFFFF, 0x050004D2, 0x050004D2},
        {0xF0F0F0F0, 0xFF00FF00, 0xF000F000},  // bits can only be cleared
        {0x00000000, 0xFFFFFFFF, 0x00000000},
    };
    for (const Case &c : psCases) {
        flash().poke(0x4000, c.ulOld);
        program(0x4000, c.ulNew);
        EXPECT_EQ(flash().peek(0x4000), c.ulResult);
        EXPECT_EQ(HWREG(0x4000), c.ulResult);
        EXPECT_FALSE(accessError());
    }
    EXPECT_EQ(flash().peek(0x3FFC), 0xFFFFFFFFu);
    EXPECT_EQ(flash().peek(0x4004), 0xFFFFFFFFu);
}

TEST_F(FlashTest, EraseSetsExactlyTheBlockHoldingFmaToOnes)
{
    for (uint32_t ulAddr = 0x4000; ulAddr < 0x5000; ulAddr += 4) {
        flash().poke(ulAddr, 0);
    }
    erase(0x4400 + 0x123);  // low bits do not matter
    for (uint32_t ulAddr = 0x4000; ulAddr < 0x5000; ulAddr += 4) {
        bool bInBlock = ulAddr >= 0x4400 && ulAddr < 0x4800;
        ASSERT_EQ(flash().peek(ulAddr), bInBlock ? 0xFFFFFFFFu : 0u) << sim::Hex(ulAddr);
    }
    EXPECT_FALSE(accessError());
}

TEST_F(FlashTest, ACommandWithoutTheKeyOrWithNoSingleCommandBitDoesNothing)
{
    const uint32_t pulWords[] = {
        0x00000001,                                         // no key
        (FLASH_FMC_WRKEY ^ 0x00010000) | FLASH_FMC_WRITE,   // a key one bit off
        FLASH_FMC_WRKEY,                                    // no command bit
        FLASH_FMC_WRKEY | FLASH_FMC_WRITE | FLASH_FMC_ERASE // two at once
    };
    flash().poke(0x4000, 0x0000FFFF);
    for (uint32_t ulWord : pulWords) {
        SCOPED_TRACE(sim::Hex(ulWord));
        HWREG(FLASH_FMA) = 0x4000;
        HWREG(FLASH_FMD) = 0;
        HWREG(FLASH_FMC) = ulWord;
        EXPECT_EQ(HWREG(FLASH_FMC), 0u);
        EXPECT_EQ(flash().peek(0x4000), 0x0000FFFFu);
        EXPECT_EQ(flash().operationCount(), 0u);
        EXPECT_FALSE(accessError());
    }
    HWREG(FLASH_FMC2) = FLASH_FMC_WRITE;  // a buffered write without the key
    EXPECT_EQ(HWREG(FLASH_FMC2), 0u);
}

// A command lasts its time in USECRL + 1 cycles per microsecond. The processor runs from flash,
// whose fetches wait while it is busy: the first poll sees the bit set, the next one clear, and
// the wait lies between the two.
TEST_F(FlashTest, ACommandRunsForItsTimeAndThePollAfterTheFirstWaitsForItsEnd)
{
    using sim::FlashCtrlModel;
    struct Case {
        const char *pcName;
        uint32_t ulUsecrl;
        uint32_t ulCommand;  // FLASH_FMC_WRITE, FLASH_FMC_ERASE, or 0 for a buffered row of 3 words
        uint64_t ullMicroseconds;
    };
    const Case psCases[] = {
        {"program at 8 MHz", 7, FLASH_FMC_WRITE, FlashCtrlModel::kProgramMicroseconds},
        {"erase at 8 MHz", 7, FLASH_FMC_ERASE, FlashCtrlModel::kEraseMicroseconds},
        {"row of 3 words at 8 MHz", 7, 0, 3 * FlashCtrlModel::kProgramMicroseconds},
        {"program at the reset timing (50 cycles)", 49, FLASH_FMC_WRITE,
         FlashCtrlModel::kProgramMicroseconds},
        {"erase at 50 MHz", 49, FLASH_FMC_ERASE, FlashCtrlModel::kEraseMicroseconds},
    };
    for (const Case &c : psCases) {
        SCOPED_TRACE(c.pcName);
        HWREG(FLASH_USECRL) = c.ulUsecrl;
        HWREG(FLASH_FMD) = 0;
        target().logAccesses(true);
        target().clearAccessLog();
        uint32_t ulBusy = c.ulCommand ? runCommand(0x4000, c.ulCommand)
                                      : programRow(0x4000, {{0, 1}, {1, 2}, {5, 3}});
        target().logAccesses(false);
        EXPECT_EQ(ulBusy, 1u);

        // The write that started it, the poll that saw it run, the poll after its end.
        const std::vector<sim::Access> &vLog = target().accessLog();
        ASSERT_GE(vLog.size(), 3u);
        const sim::Access &sStart = vLog[vLog.size() - 3], &sDone = vLog.back();
        EXPECT_TRUE(sStart.bWrite);
        uint64_t ullCycles = c.ullMicroseconds * (c.ulUsecrl + 1);
        EXPECT_EQ(sDone.ullCycle - sStart.ullCycle, ullCycles + sim::Bus::kCyclesPerAccess) << sim::Hex(sStart.ulAddr);
    }
}

TEST_F(FlashTest, TheWriteBufferStaysValidUntilItsWriteEndsUnpolled)
{
    HWREG(FLASH_USECRL) = 7;
    HWREG(FLASH_FMA) = 0x4000;
    HWREG(FLASH_FWBN) = 0x1234;
    HWREG(FLASH_FMC2) = FLASH_FMC2_WRKEY | FLASH_FMC2_WRBUF;
    EXPECT_EQ(HWREG(FLASH_FWBVAL), 1u);  // reading FWBVAL does not wait
    SysCtlDelay(sim::FlashCtrlModel::kProgramMicroseconds * 8 / 3 + 1);
    EXPECT_EQ(HWREG(FLASH_FWBVAL), 0u);
    EXPECT_EQ(HWREG(FLASH_FMC2), 0u);
    EXPECT_EQ(flash().peek(0x4000), 0x1234u);
}

TEST_F(FlashTest, ARefusedCommandTakesNoTime)
{
    flash().refuseBlock(0x4000);
    HWREG(FLASH_USECRL) = 7;
    uint64_t ullBefore = target().sysctl().cycles();
    EXPECT_EQ(runCommand(0x4000, FLASH_FMC_ERASE), 0u);
    EXPECT_TRUE(accessError());
    EXPECT_LT(target().sysctl().cycles() - ullBefore, 100u);
}

TEST_F(FlashTest, ARefusedAccessRaisesArisUntilFcmiscClearsIt)
{
    flash().refuseWord(0x4008);
    struct Case {
        const char *pcName;
        uint32_t ulAddr, ulCommand;
    };
    const Case psCases[] = {
        {"program beyond the flash", 0x40000, FLASH_FMC_WRITE},
        {"erase beyond the flash", 0x40000, FLASH_FMC_ERASE},
        {"program far beyond", 0xFFFFFFFC, FLASH_FMC_WRITE},
        {"program a refused word", 0x4008, FLASH_FMC_WRITE},
    };
    for (const Case &c : psCases) {
        SCOPED_TRACE(c.pcName);
        HWREG(FLASH_FMD) = 0;
        runCommand(c.ulAddr, c.ulCommand);
        EXPECT_TRUE(accessError());
        program(0x4000, 0x1234);  // a good command does not clear it
        EXPECT_TRUE(accessError());
        HWREG(FLASH_FCMISC) = 0;  // writing 0 clears nothing
        EXPECT_TRUE(accessError());
        clearAccessError();
        EXPECT_FALSE(accessError());
        EXPECT_TRUE(flash().opLog().back().bRefused == false);
        EXPECT_TRUE(flash().opLog()[flash().opLog().size() - 2].bRefused);
    }
    EXPECT_EQ(flash().peek(0x4008), 0xFFFFFFFFu);
}

TEST_F(FlashTest, InjectedFaultsRefuseOrSurviveAsInjected)
{
    flash().refuseBlock(0x4800 + 0x10);
    flash().stickWord(0x4404, 0x0000ABCD);
    for (uint32_t ulAddr : {0x4400u, 0x4404u, 0x4800u, 0x4BFCu, 0x4C00u}) {
        flash().poke(ulAddr, 0);
    }

    erase(0x4800);
    EXPECT_TRUE(accessError()) << "erase of a refused block";
    clearAccessError();
    program(0x4BFC, 0);
    EXPECT_TRUE(accessError()) << "program inside a refused block";
    clearAccessError();
    EXPECT_EQ(flash().peek(0x4800), 0u);

    erase(0x4C00);
    EXPECT_FALSE(accessError()) << "the next block is fine";
    EXPECT_EQ(flash().peek(0x4C00), 0xFFFFFFFFu);

    erase(0x4400);
    EXPECT_FALSE(accessError()) << "a stuck word does not make the erase fail";
    EXPECT_EQ(flash().peek(0x4400), 0xFFFFFFFFu);
    EXPECT_EQ(flash().peek(0x4404), 0x0000ABCDu);

    flash().clearFaults();
    erase(0x4800);
    erase(0x4400);
    EXPECT_FALSE(accessError());
    EXPECT_EQ(flash().peek(0x4404), 0xFFFFFFFFu);
}

// Wear: erases are counted per block; past its endurance a block refuses the erase, and from then
// on every program too, in either method. Its neighbour is untouched.
TEST_F(FlashTest, ABlockPastItsEnduranceRefusesErasesAndThenPrograms)
{
    flash().setEndurance(2);
    for (uint32_t ulErase = 1; ulErase <= 2; ulErase++) {
        erase(0x4000);
        EXPECT_FALSE(accessError());
        EXPECT_EQ(flash().eraseCount(0x43FC), ulErase);
    }
    program(0x4008, 0x12345678);  // worn down to its limit, but it has refused nothing yet
    EXPECT_FALSE(accessError());
    EXPECT_FALSE(flash().wornOut(0x4000));

    erase(0x4000);
    EXPECT_TRUE(accessError()) << "the erase after the second";
    clearAccessError();
    EXPECT_TRUE(flash().wornOut(0x4008));
    EXPECT_EQ(flash().eraseCount(0x4000), 2u) << "a refused erase does not count";
    EXPECT_EQ(flash().peek(0x4008), 0x12345678u) << "and changes nothing";
    program(0x400C, 0);
    EXPECT_TRUE(accessError()) << "a program into the worn block";
    clearAccessError();
    programRow(0x4080, {{0, 0}});
    EXPECT_TRUE(accessError()) << "a buffered program into the worn block";
    clearAccessError();
    EXPECT_EQ(flash().peek(0x400C), 0xFFFFFFFFu);
    EXPECT_EQ(flash().peek(0x4080), 0xFFFFFFFFu);

    EXPECT_EQ(flash().eraseCount(0x4400), 0u);
    erase(0x4400);
    program(0x4400, 0);
    EXPECT_FALSE(accessError()) << "the next block is fine";
    EXPECT_EQ(flash().eraseCount(0x4400), 1u);

    // Wear outlasts a reset and clearFaults; only a new part is fresh.
    target().reset();
    flash().clearFaults();
    EXPECT_TRUE(flash().wornOut(0x4000));
    EXPECT_EQ(flash().eraseCount(0x4400), 1u);
    erase(0x4000);
    EXPECT_TRUE(accessError());
    powerOn(sim::Config());
    EXPECT_FALSE(flash().wornOut(0x4000));
    EXPECT_EQ(flash().eraseCount(0x4000), 0u);
    erase(0x4000);
    erase(0x4000);
    erase(0x4000);
    EXPECT_FALSE(accessError()) << "no endurance by default";
    EXPECT_THROW(flash().eraseCount(0x40000), std::out_of_range);
}

TEST_F(FlashTest, WearCountsCompletedErasesOnly)
{
    flash().setEndurance(0);  // every erase refused
    erase(0x4000);
    EXPECT_TRUE(accessError());
    EXPECT_TRUE(flash().wornOut(0x4000));

    powerOn(sim::Config());
    flash().setEndurance(1);
    for (sim::TornMode eMode : {sim::TornMode::RandomBits, sim::TornMode::NearlyDone}) {
        flash().cutAfter(0, eMode, 3);
        EXPECT_THROW(erase(0x4800), sim::PowerCut);
    }
    flash().cutAfter(0);
    EXPECT_THROW(erase(0x4800), sim::PowerCut);
    target().reset();
    EXPECT_EQ(flash().eraseCount(0x4800), 0u) << "cut erases are not counted";
    erase(0x4800);
    EXPECT_FALSE(accessError()) << "so the first whole one is still allowed";
    EXPECT_EQ(flash().eraseCount(0x4800), 1u);
}

TEST_F(FlashTest, ABufferedWriteProgramsTheValidWordsOfTheRowInAscendingOrder)
{
    flash().poke(0x4088, 0x12345678);
    HWREG(FLASH_FMA) = 0x4080 + 0x44;  // FMA's low bits do not pick the row position
    HWREG(FLASH_FWBN + 4 * 31) = 0x31;
    HWREG(FLASH_FWBN + 4 * 2) = 0x0000FFFF;
    HWREG(FLASH_FWBN + 4 * 0) = 0x00;
    EXPECT_EQ(HWREG(FLASH_FWBVAL), 0x80000005u);
    EXPECT_EQ(HWREG(FLASH_FWBN + 4 * 2), 0x0000FFFFu);

    HWREG(FLASH_FMC2) = FLASH_FMC2_WRKEY | FLASH_FMC2_WRBUF;
    EXPECT_EQ(HWREG(FLASH_FWBVAL), 0x80000005u) << "still running";
    pollWhile([] { return (HWREG(FLASH_FMC2) & FLASH_FMC2_WRBUF) != 0; }, "the write to end");
    EXPECT_EQ(HWREG(FLASH_FWBVAL), 0u) << "cleared when the write completes";

    EXPECT_EQ(flash().peek(0x4080), 0u);
    EXPECT_EQ(flash().peek(0x4088), 0x00005678u);
    EXPECT_EQ(flash().peek(0x40FC), 0x31u);
    EXPECT_EQ(flash().peek(0x4084), 0xFFFFFFFFu) << "a word without its valid bit is left alone";
    ASSERT_EQ(flash().opLog().size(), 3u);
    EXPECT_EQ(flash().opLog()[0].ulAddr, 0x4080u);
    EXPECT_EQ(flash().opLog()[1].ulAddr, 0x4088u);
    EXPECT_EQ(flash().opLog()[2].ulAddr, 0x40FCu);
    EXPECT_EQ(flash().opLog()[2].eKind, sim::FlashOp::Program);
    EXPECT_FALSE(accessError());

    // The next row starts with an empty buffer: nothing of the last one is programmed again.
    programRow(0x4100, {{1, 0xAA}});
    EXPECT_EQ(flash().opLog().size(), 4u);
    EXPECT_EQ(flash().peek(0x4104), 0xAAu);
}

TEST_F(FlashTest, ARefusedWordInARowRaisesArisAndTheOthersAreProgrammed)
{
    flash().refuseWord(0x4004);
    programRow(0x4000, {{0, 1}, {1, 2}, {2, 3}});
    EXPECT_TRUE(accessError());
    EXPECT_EQ(flash().peek(0x4000), 1u);
    EXPECT_EQ(flash().peek(0x4004), 0xFFFFFFFFu);
    EXPECT_EQ(flash().peek(0x4008), 3u);
    EXPECT_EQ(flash().operationCount(), 3u);
    clearAccessError();

    programRow(0x3FF80 + 0x80, {{0, 0}});  // the row past the end
    EXPECT_TRUE(accessError());
}

TEST_F(FlashTest, APartWithoutTheWriteBufferHasNoneOfItsRegisters)
{
    sim::Config sConfig;
    sConfig.bWriteBuffer = false;
    powerOn(sConfig);
    for (uint32_t ulAddr : {FLASH_FMC2, FLASH_FWBVAL, FLASH_FWBN, FLASH_FWBN + 0x7C}) {
        SCOPED_TRACE(sim::Hex(ulAddr));
        EXPECT_THAT(busFaultOf([&] { (void)static_cast<uint32_t>(HWREG(ulAddr)); }),
                    testing::HasSubstr("no write buffer"));
        EXPECT_THAT(busFaultOf([&] { HWREG(ulAddr) = 0; }), testing::HasSubstr("no write buffer"));
    }
    program(0x4000, 0);  // single-word programming is there
    EXPECT_EQ(flash().peek(0x4000), 0u);
}

TEST_F(FlashTest, EveryOperationCountsRefusedOnesToo)
{
    flash().refuseWord(0x4004);
    erase(0x4000);
    program(0x4000, 0);
    program(0x4004, 0);              // refused
    programRow(0x4080, {{0, 0}, {5, 0}});
    runCommand(0x40000, FLASH_FMC_ERASE);  // beyond: refused
    HWREG(FLASH_FMC) = FLASH_FMC_WRITE;     // no key: not an operation

    const std::vector<sim::FlashOp> &vOps = flash().opLog();
    ASSERT_EQ(flash().operationCount(), 6u);
    ASSERT_EQ(vOps.size(), 6u);
    struct Expected {
        sim::FlashOp::Kind eKind;
        uint32_t ulAddr;
        bool bRefused;
    };
    const Expected psExpected[] = {
        {sim::FlashOp::Erase, 0x4000, false},   {sim::FlashOp::Program, 0x4000, false},
        {sim::FlashOp::Program, 0x4004, true},  {sim::FlashOp::Program, 0x4080, false},
        {sim::FlashOp::Program, 0x4094, false}, {sim::FlashOp::Erase, 0x40000, true},
    };
    for (size_t i = 0; i < vOps.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(vOps[i].eKind, psExpected[i].eKind);
        EXPECT_EQ(vOps[i].ulAddr, psExpected[i].ulAddr);
        EXPECT_EQ(vOps[i].bRefused, psExpected[i].bRefused);
    }
    flash().clearOpLog();
    EXPECT_EQ(flash().operationCount(), 0u);
    EXPECT_TRUE(flash().opLog().empty());
}

TEST_F(FlashTest, TheCutStopsOperationNPlusOneBeforeItHappens)
{
    // Cut after each possible count in a sequence of a single-word program, a refused program
    // and a three-word row: operations 1 to N are done, N + 1 and later are not.
    for (uint64_t ulN = 0; ulN <= 5; ulN++) {
        SCOPED_TRACE(ulN);
        powerOn(sim::Config());
        flash().refuseWord(0x4004);
        flash().cutAfter(ulN);
        ASSERT_TRUE(flash().armed());
        bool bCut = false;
        try {
            program(0x4000, 0xA0);
            program(0x4004, 0xA1);
            programRow(0x4080, {{0, 0xB0}, {1, 0xB1}, {2, 0xB2}});
        } catch (const sim::PowerCut &) {
            bCut = true;
        }
        EXPECT_EQ(bCut, ulN < 5);
        EXPECT_EQ(flash().armed(), !bCut);  // a cut fires once
        flash().disarm();
        EXPECT_EQ(flash().operationCount(), ulN);
        EXPECT_EQ(flash().peek(0x4000), ulN >= 1 ? 0xA0u : 0xFFFFFFFFu);
        EXPECT_EQ(flash().peek(0x4004), 0xFFFFFFFFu);
        EXPECT_EQ(flash().peek(0x4080), ulN >= 3 ? 0xB0u : 0xFFFFFFFFu);
        EXPECT_EQ(flash().peek(0x4084), ulN >= 4 ? 0xB1u : 0xFFFFFFFFu);
        EXPECT_EQ(flash().peek(0x4088), ulN >= 5 ? 0xB2u : 0xFFFFFFFFu);

        // Power comes back: the array and its faults are kept, the controller starts afresh.
        target().reset();
        EXPECT_EQ(HWREG(FLASH_FWBVAL), 0u);
        EXPECT_EQ(HWREG(FLASH_FMC2), 0u);
        program(0x4004, 0);
        EXPECT_TRUE(accessError());
        EXPECT_EQ(flash().peek(0x4000), ulN >= 1 ? 0xA0u : 0xFFFFFFFFu);
    }
}

TEST_F(FlashTest, TheCutCountsFromWhenItIsArmedAndCanBeDisarmed)
{
    program(0x4000, 0);
    program(0x4004, 0);
    flash().cutAfter(1);
    program(0x4008, 0);
    EXPECT_THROW(program(0x400C, 0), sim::PowerCut);
    EXPECT_EQ(flash().peek(0x400C), 0xFFFFFFFFu);

    flash().cutAfter(0);
    flash().disarm();
    program(0x400C, 0);
    EXPECT_EQ(flash().peek(0x400C), 0u);
}

TEST_F(FlashTest, OnChangeReportsEveryCompletedOperation)
{
    std::vector<std::pair<uint32_t, uint32_t>> vChanges;
    flash().onChange([&](uint32_t ulAddr, uint32_t ulBytes) { vChanges.push_back({ulAddr, ulBytes}); });
    flash().refuseWord(0x4010);
    erase(0x4400);
    program(0x4004, 0);
    program(0x4010, 0);  // refused: nothing changed
    programRow(0x4080, {{3, 0}});
    std::vector<std::pair<uint32_t, uint32_t>> vExpected = {
        {0x4400, 1024}, {0x4004, 4}, {0x408C, 4}};
    EXPECT_EQ(vChanges, vExpected);
}

TEST_F(FlashTest, DirectAccessChecksItsRange)
{
    EXPECT_THROW(flash().peek(0x40000), std::out_of_range);
    EXPECT_THROW(flash().poke(0x3FFFE, 0), std::out_of_range);
    EXPECT_THROW(flash().load(std::vector<uint8_t>(8), 0x3FFFC), std::out_of_range);
    flash().load({1, 2, 3, 4, 5}, 0x3FFFB);
    EXPECT_EQ(flash().image(0x3FFFC), (std::vector<uint8_t>{2, 3, 4, 5}));
    EXPECT_EQ(flash().image().size(), 0x40000u);
    EXPECT_EQ(flash().data()[0x3FFFB], 1);
    flash().erase();
    EXPECT_EQ(flash().peek(0x3FFFC), 0xFFFFFFFFu);
    EXPECT_EQ(flash().operationCount(), 0u);
}

} // namespace
