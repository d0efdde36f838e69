// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// The flash driver against the virtual flash controller: both programming methods, the rows of
// the buffered one, refused accesses, erase and the microsecond setting.
#include <cstdio>
#include <numeric>
#include <string>
#include <vector>

#include "drivers/flash.h"
#include "drivers/sysctl.h"
#include "inc/hw_flash.h"
#include "inc/hw_memmap.h"
#include "inc/hw_sysctl.h"
#include "inc/hw_types.h"
#include "sim/flash_ctrl_model.h"
#include "tests/drivers/driver_test.h"

namespace {

const uint32_t kRow = 0x4000;   // a row base (and a block base) well inside the flash

class FlashTest : public DriverTest {
protected:
    static void powerOnWithBuffer(bool bWriteBuffer)
    {
        sim::Config sConfig;
        sConfig.bWriteBuffer = bWriteBuffer;
        powerOn(sConfig);
    }

    static std::vector<uint32_t> words(size_t uCount, uint32_t ulFirst = 0x11110000)
    {
        std::vector<uint32_t> v(uCount);
        std::iota(v.begin(), v.end(), ulFirst);
        return v;
    }

    static uint32_t peek(uint32_t ulAddr) { return target().flash().peek(ulAddr); }
};

// Both methods, as a parameter: true for the write buffer.
class FlashProgramTest : public FlashTest, public testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        FlashTest::SetUp();
        powerOnWithBuffer(GetParam());
    }
};

TEST_P(FlashProgramTest, ProgramsExactlyTheWordsGiven)
{
    std::vector<uint32_t> vData = words(40);
    ASSERT_EQ(FlashProgram(vData.data(), kRow + 0x40, 160), 0);
    EXPECT_EQ(peek(kRow + 0x3C), 0xFFFFFFFFu);
    for (size_t i = 0; i < vData.size(); i++) {
        EXPECT_EQ(peek(kRow + 0x40 + 4 * i), vData[i]) << "word " << i;
    }
    EXPECT_EQ(peek(kRow + 0x40 + 160), 0xFFFFFFFFu);

    // One operation per word, in ascending order.
    const std::vector<sim::FlashOp> &vOps = target().flash().opLog();
    ASSERT_EQ(vOps.size(), vData.size());
    for (size_t i = 0; i < vOps.size(); i++) {
        EXPECT_EQ(vOps[i].eKind, sim::FlashOp::Program);
        EXPECT_EQ(vOps[i].ulAddr, kRow + 0x40 + 4 * i);
    }
}

TEST_P(FlashProgramTest, RefusedWordDoesNotStopTheRun)
{
    std::vector<uint32_t> vData = words(6);
    target().flash().refuseWord(kRow + 8);
    EXPECT_EQ(FlashProgram(vData.data(), kRow, 24), -1);
    for (size_t i = 0; i < vData.size(); i++) {
        EXPECT_EQ(peek(kRow + 4 * i), i == 2 ? 0xFFFFFFFFu : vData[i]) << "word " << i;
    }
    EXPECT_EQ(target().flash().opLog().size(), vData.size());

    // The status is cleared at the start of every call: a good run afterwards succeeds.
    EXPECT_EQ(FlashProgram(vData.data(), kRow + 0x400, 24), 0);
}

TEST_P(FlashProgramTest, ZeroCountIssuesNoCommand)
{
    EXPECT_EQ(FlashErase(target().flash().size()), -1);   // leaves the access error raised
    uint32_t ulWord = 0;
    startLog();
    EXPECT_EQ(FlashProgram(&ulWord, kRow, 0), 0);
    for (const sim::Access &s : writesIn(stopLog())) {
        EXPECT_EQ(s.ulAddr, FLASH_FCMISC);
    }
}

// A count that is not a multiple of 4 programs its whole words and nothing past its end.
TEST_P(FlashProgramTest, CountWithAPartWordStopsBeforeTheEnd)
{
    std::vector<uint32_t> vData = words(2);
    EXPECT_EQ(FlashProgram(vData.data(), kRow, 6), 0);
    EXPECT_EQ(peek(kRow), vData[0]);
    EXPECT_EQ(peek(kRow + 4), 0xFFFFFFFFu);
    ExpectReports("../flash", 1);
}

TEST_P(FlashProgramTest, AddressBeyondTheFlashIsAnAccessError)
{
    uint32_t ulWord = 0x12345678;
    EXPECT_EQ(FlashProgram(&ulWord, target().flash().size(), 4), -1);
}

INSTANTIATE_TEST_SUITE_P(BothMethods, FlashProgramTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &s) { return s.param ? "Buffered" : "SingleWord"; });

TEST_F(FlashTest, SingleWordProgrammingIssuesOneCommandPerWord)
{
    powerOnWithBuffer(false);
    std::vector<uint32_t> vData = words(3);
    startLog();
    ASSERT_EQ(FlashProgram(vData.data(), kRow + 0x7C, 12), 0);
    std::vector<sim::Access> vWrites = writesIn(stopLog());

    // FCMISC, then FMA, FMD and FMC for each word.
    ASSERT_EQ(vWrites.size(), 1 + 3 * vData.size());
    EXPECT_EQ(vWrites[0].ulAddr, FLASH_FCMISC);
    EXPECT_EQ(vWrites[0].ulValue, FLASH_FCMISC_AMISC);
    for (size_t i = 0; i < vData.size(); i++) {
        SCOPED_TRACE(testing::Message() << "word " << i);
        const sim::Access *ps = &vWrites[1 + 3 * i];
        EXPECT_EQ(ps[0].ulAddr, FLASH_FMA);
        EXPECT_EQ(ps[0].ulValue, kRow + 0x7C + 4 * i);
        EXPECT_EQ(ps[1].ulAddr, FLASH_FMD);
        EXPECT_EQ(ps[1].ulValue, vData[i]);
        EXPECT_EQ(ps[2].ulAddr, FLASH_FMC);
        EXPECT_EQ(ps[2].ulValue, FLASH_FMC_WRKEY | FLASH_FMC_WRITE);
    }
}

// Buffered programming: one command per row touched, FMA given the row bases, each word at its
// own position in the buffer.
TEST_F(FlashTest, BufferedProgrammingIssuesOneCommandPerRow)
{
    struct Case {
        uint32_t ulOffset, ulCount;
        std::vector<uint32_t> vRowBases;    // as written to FMA, one per command
        std::vector<uint32_t> vWordsPerRow;
    };
    const Case psCases[] = {
        {0x00, 128, {kRow}, {32}},
        {0x00, 132, {kRow, kRow + 0x80}, {32, 1}},
        {0x40, 128, {kRow, kRow + 0x80}, {16, 16}},
        {0x7C, 8, {kRow, kRow + 0x80}, {1, 1}},
        {0x10, 8, {kRow}, {2}},
        {0x00, 0, {}, {}},
    };
    for (const Case &c : psCases) {
        SCOPED_TRACE(testing::Message() << "from row + 0x" << std::hex << c.ulOffset << ", " << std::dec
                                        << c.ulCount << " bytes");
        powerOnWithBuffer(true);
        std::vector<uint32_t> vData = words(c.ulCount / 4 + 1);
        startLog();
        ASSERT_EQ(FlashProgram(vData.data(), kRow + c.ulOffset, c.ulCount), 0);
        std::vector<sim::Access> vWrites = writesIn(stopLog());

        std::vector<uint32_t> vFma, vWordsPerRow;
        uint32_t ulAddr = kRow + c.ulOffset, uWords = 0;
        for (const sim::Access &s : vWrites) {
            if (s.ulAddr == FLASH_FMA) {
                vFma.push_back(s.ulValue);
                uWords = 0;
            } else if (s.ulAddr >= FLASH_FWBN && s.ulAddr < FLASH_FWBN + 0x80) {
                EXPECT_EQ(s.ulAddr - FLASH_FWBN, ulAddr & 0x7C);
                ulAddr += 4;
                uWords++;
            } else if (s.ulAddr == FLASH_FMC2) {
                EXPECT_EQ(s.ulValue, FLASH_FMC2_WRKEY | FLASH_FMC2_WRBUF);
                vWordsPerRow.push_back(uWords);
            } else {
                EXPECT_EQ(s.ulAddr, FLASH_FCMISC);
            }
        }
        EXPECT_EQ(vFma, c.vRowBases);
        EXPECT_EQ(vWordsPerRow, c.vWordsPerRow);

        // What was covered is programmed; the words around it are not.
        for (uint32_t a = kRow; a < kRow + 0x100; a += 4) {
            const bool bCovered = a >= kRow + c.ulOffset && a < kRow + c.ulOffset + c.ulCount;
            EXPECT_EQ(peek(a), bCovered ? vData[(a - kRow - c.ulOffset) / 4] : 0xFFFFFFFFu)
                << "at 0x" << std::hex << a;
        }
    }
}

// The controller accesses of a call, in order: "FMA=4080" for a write, "FWBVAL?" for a read,
// "FWBN[78-7C]" for a run of buffer words at ascending positions, "FMC2?..." for a run of polls.
std::string ControllerAccesses(const std::vector<sim::Access> &vLog)
{
    std::string s;
    char pcBuf[32];
    for (size_t i = 0; i < vLog.size(); i++) {
        const sim::Access &a = vLog[i];
        const uint32_t ulPos = a.ulAddr - FLASH_FWBN;
        if (a.bWrite && a.ulAddr >= FLASH_FWBN && ulPos < 0x80) {
            size_t uLast = i;
            while (uLast + 1 < vLog.size() && vLog[uLast + 1].bWrite &&
                   vLog[uLast + 1].ulAddr == vLog[uLast].ulAddr + 4) {
                uLast++;
            }
            if (uLast == i) {
                snprintf(pcBuf, sizeof pcBuf, "FWBN[%02X]", ulPos);
            } else {
                snprintf(pcBuf, sizeof pcBuf, "FWBN[%02X-%02X]", ulPos, vLog[uLast].ulAddr - FLASH_FWBN);
            }
            i = uLast;
        } else if (!a.bWrite && a.ulAddr == FLASH_FMC2) {
            while (i + 1 < vLog.size() && !vLog[i + 1].bWrite && vLog[i + 1].ulAddr == FLASH_FMC2) {
                i++;
            }
            snprintf(pcBuf, sizeof pcBuf, "FMC2?...");
        } else {
            const char *pcName = a.ulAddr == FLASH_FCMISC   ? "FCMISC"
                                 : a.ulAddr == SYSCTL_NVMSTAT ? "NVMSTAT"
                                 : a.ulAddr == FLASH_FMA      ? "FMA"
                                 : a.ulAddr == FLASH_FWBVAL   ? "FWBVAL"
                                 : a.ulAddr == FLASH_FMC2     ? "FMC2"
                                 : a.ulAddr == FLASH_FCRIS    ? "FCRIS"
                                                              : "?";
            if (!a.bWrite) {
                snprintf(pcBuf, sizeof pcBuf, "%s?", pcName);
            } else if (a.ulAddr == FLASH_FMC2 && a.ulValue == (FLASH_FMC2_WRKEY | FLASH_FMC2_WRBUF)) {
                snprintf(pcBuf, sizeof pcBuf, "FMC2=WRBUF");
            } else {
                snprintf(pcBuf, sizeof pcBuf, "%s=%X", pcName, a.ulValue);
            }
        }
        s += (s.empty() ? "" : " ") + std::string(pcBuf);
    }
    return s;
}

// Buffered programming touches the controller in this order: the row base, then per word its
// buffer position, testing FWBVAL only at a row start (the position first, the count last), then
// the command and its polls; the status once at the end.
TEST_F(FlashTest, BufferedProgrammingAccessesTheControllerInOrder)
{
    struct Case {
        uint32_t ulOffset, ulCount;
        const char *pcAccesses;
    };
    const Case psCases[] = {
        {0x78, 12, "FCMISC=1 NVMSTAT? FMA=4000 FWBN[78-7C] FWBVAL? FMC2=WRBUF FMC2?... "
                   "FMA=4080 FWBVAL? FWBN[00] FMC2=WRBUF FMC2?... FCRIS?"},
        {0x00, 128, "FCMISC=1 NVMSTAT? FMA=4000 FWBVAL? FWBN[00-7C] FWBVAL? FMC2=WRBUF FMC2?... "
                    "FCRIS?"},
        {0x00, 132, "FCMISC=1 NVMSTAT? FMA=4000 FWBVAL? FWBN[00-7C] FWBVAL? FMC2=WRBUF FMC2?... "
                    "FMA=4080 FWBVAL? FWBN[00] FMC2=WRBUF FMC2?... FCRIS?"},
        {0x40, 8, "FCMISC=1 NVMSTAT? FMA=4000 FWBN[40-44] FMC2=WRBUF FMC2?... FCRIS?"},
    };
    for (const Case &c : psCases) {
        SCOPED_TRACE(testing::Message() << "from row + 0x" << std::hex << c.ulOffset << ", " << std::dec
                                        << c.ulCount << " bytes");
        powerOnWithBuffer(true);
        std::vector<uint32_t> vData = words(c.ulCount / 4);
        startLog();
        ASSERT_EQ(FlashProgram(vData.data(), kRow + c.ulOffset, c.ulCount), 0);
        EXPECT_EQ(ControllerAccesses(stopLog()), c.pcAccesses);
    }
}

TEST_F(FlashTest, EraseSetsTheBlockAndReportsRefusal)
{
    std::vector<uint32_t> vData = words(4);
    ASSERT_EQ(FlashProgram(vData.data(), kRow + 0x3F0, 16), 0);
    ASSERT_EQ(FlashProgram(vData.data(), kRow + 0x400, 16), 0);

    startLog();
    EXPECT_EQ(FlashErase(kRow), 0);
    std::vector<sim::Access> vWrites = writesIn(stopLog());
    ASSERT_EQ(vWrites.size(), 3u);
    EXPECT_EQ(vWrites[0].ulAddr, FLASH_FCMISC);
    EXPECT_EQ(vWrites[1].ulAddr, FLASH_FMA);
    EXPECT_EQ(vWrites[1].ulValue, kRow);
    EXPECT_EQ(vWrites[2].ulAddr, FLASH_FMC);
    EXPECT_EQ(vWrites[2].ulValue, FLASH_FMC_WRKEY | FLASH_FMC_ERASE);
    for (uint32_t a = kRow + 0x3F0; a < kRow + 0x400; a += 4) {
        EXPECT_EQ(peek(a), 0xFFFFFFFFu);
    }
    EXPECT_EQ(peek(kRow + 0x400), vData[0]);   // the next block is untouched

    target().flash().refuseBlock(kRow);
    EXPECT_EQ(FlashErase(kRow), -1);
    EXPECT_EQ(FlashErase(kRow + 0x400), 0);   // status cleared again before each command
    ExpectReports("../flash", 0);
}

TEST_F(FlashTest, UsecSetWritesClocksMinusOne)
{
    const std::pair<uint32_t, uint32_t> psCases[] = {{50, 49}, {8, 7}, {1, 0}, {0, 0xFFFFFFFF}};
    for (const auto &[ulClocks, ulWritten] : psCases) {
        startLog();
        FlashUsecSet(ulClocks);
        std::vector<sim::Access> vLog = stopLog();
        ASSERT_EQ(vLog.size(), 1u);
        EXPECT_TRUE(vLog[0].bWrite);
        EXPECT_EQ(vLog[0].ulAddr, FLASH_USECRL);
        EXPECT_EQ(vLog[0].ulValue, ulWritten);
    }
}

// The controller times its commands from FlashUsecSet: an erase lasts its 20 ms only when the
// setting follows the clock. A clock raised after it leaves every command short, as the store's
// header warns; setting it again brings the time back.
TEST_F(FlashTest, AnEraseLastsItsTimeOnlyWhileTheMicrosecondSettingFollowsTheClock)
{
    const uint32_t ulPll50 = SYSCTL_SYSDIV_4 | SYSCTL_USE_PLL | SYSCTL_OSC_MAIN | SYSCTL_XTAL_8MHZ;
    const uint32_t ulOsc8 = SYSCTL_SYSDIV_1 | SYSCTL_USE_OSC | SYSCTL_OSC_MAIN | SYSCTL_XTAL_8MHZ;
    // The call's time in microseconds: the command's and a few register accesses around it.
    auto fnEraseMicroseconds = [] {
        uint64_t ullBefore = target().sysctl().nanoseconds();
        EXPECT_EQ(FlashErase(kRow), 0);
        return double(target().sysctl().nanoseconds() - ullBefore) / 1000;
    };
    const double dErase = sim::FlashCtrlModel::kEraseMicroseconds;

    SysCtlClockSet(ulOsc8);
    FlashUsecSet(SysCtlClockGet() / 1000000);
    EXPECT_NEAR(fnEraseMicroseconds(), dErase, 2);
    SysCtlClockSet(ulPll50);
    EXPECT_NEAR(fnEraseMicroseconds(), dErase * 8 / 50, 2);  // too short for the flash
    FlashUsecSet(SysCtlClockGet() / 1000000);
    EXPECT_NEAR(fnEraseMicroseconds(), dErase, 2);
    SysCtlClockSet(ulOsc8);
    EXPECT_NEAR(fnEraseMicroseconds(), dErase * 50 / 8, 2);  // longer than needed
}

// Misaligned arguments are reported, each by its own check, and used as given.
TEST_F(FlashTest, DebugBuildReportsMisalignment)
{
    startLog();
    FlashErase(kRow + 0x200);
    std::vector<sim::Access> vFma = accessesTo(stopLog(), FLASH_FMA);
    ExpectReports("../flash", 1);
    ASSERT_EQ(vFma.size(), 1u);
    EXPECT_EQ(vFma[0].ulValue, kRow + 0x200);

    ClearErrorReports();
    uint32_t pulData[2] = {0, 0};
    FlashProgram(pulData, kRow + 2, 6);
    ExpectReports("../flash", 2);
    if (kDebugBuild) {
        EXPECT_LT(ErrorReports()[0].ulLine, ErrorReports()[1].ulLine);   // address, then count
    }
}

} // namespace
