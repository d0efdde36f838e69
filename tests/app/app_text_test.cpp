// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// The application's store-error texts and the lead-ins of the read and dump commands, which no
// console session reaches with the shipped region: each function called directly through
// app-probe, its bytes compared as they go out on the wire (every LF as CR LF, so the texts that
// begin "\r\n" go out as CR CR LF), and the halt after them.
#include <stdint.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/app/sim_process.h"
#include "tests/support/temp_dir.h"

namespace {

const std::string kSwapLine = "\r\r\nOccurred during the swap operation.";
const std::string kUnidentified = "\r\r\nERROR: Unidentified Error";
const std::string kNotInit = "\r\r\nERROR: Soft EEPROM not initialized!";

class AppTextTest : public TempDirTest {
protected:
    // What the call writes before it halts; fails the test unless it halts.
    std::string halted(const std::string &sCall)
    {
        ProcessResult r = RunProcess(TOLVANE_APP_PROBE_PATH, {"--flash", "flash.bin", sCall}, "", m_sDir);
        EXPECT_EQ(r.iStatus, 3) << sCall << ": " << r.sErr;
        return r.sOut;
    }

    static std::string errorCall(uint32_t ulError)
    {
        char pcCall[32];
        snprintf(pcCall, sizeof pcCall, "error:0x%X", ulError);
        return pcCall;
    }
};

// Codes 1 to 8 by their low 15 bits; bit 15 adds the swap line; higher bits change nothing.
TEST_F(AppTextTest, EachStoreErrorCodeHasItsText)
{
    const char *const ppcTexts[] = {
        "Soft EEPROM not initialized!",
        "Illegal ID used!",
        "Soft EEPROM page erase error!",
        "Soft EEPROM page write error!",
        "Active soft EEPROM page count error!",
        "Soft EEPROM specified out of range!",
        "Next available entry error!",
        "Two active pages found but not full!",
    };
    for (uint32_t ulCode = 1; ulCode <= 8; ulCode++) {
        SCOPED_TRACE(ulCode);
        const std::string sText = std::string("\r\r\nERROR: ") + ppcTexts[ulCode - 1];
        EXPECT_EQ(halted(errorCall(ulCode)), sText);
        EXPECT_EQ(halted(errorCall(ulCode | 0x8000)), sText + kSwapLine);
    }
    EXPECT_EQ(halted(errorCall(0x10004)), "\r\r\nERROR: Soft EEPROM page write error!");
}

// Every other value of the low 15 bits, bit 15 alone among them, has the one fallback text.
TEST_F(AppTextTest, AnyOtherCodeIsUnidentified)
{
    struct Case {
        uint32_t ulError;
        bool bSwap;
    };
    const Case psCases[] = {{0, false}, {9, false}, {0x7FFF, false}, {0x8000, true}, {0x8009, true}};
    for (const Case &c : psCases) {
        SCOPED_TRACE(errorCall(c.ulError));
        EXPECT_EQ(halted(errorCall(c.ulError)), kUnidentified + (c.bSwap ? kSwapLine : ""));
    }
}

// A read and a dump that find the store closed: each its own lead-in (the dump's has no space
// before "operation"), then the error's text. The dump stops at its first ID.
TEST_F(AppTextTest, ReadAndDumpWriteTheirLeadInsBeforeTheError)
{
    EXPECT_EQ(halted("read"), "\rAn error occurred during a soft EEPROM read operation" + kNotInit);
    EXPECT_EQ(halted("dump"), "\rAn error occurred during a soft EEPROM readoperation" + kNotInit);
}

} // namespace
