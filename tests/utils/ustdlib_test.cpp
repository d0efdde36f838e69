// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// ustrtoul: facts, the debug-build checks, and a differential run against the C library's strtoul.

#include <stdint.h>
#include <stdlib.h>

#include <random>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/error_hook.h"
#include "utils/ustdlib.h"

namespace {

struct Parse {
    const char *pcText;
    int iBase;
    uint32_t ulValue;
    size_t uEnd;  // where the scan stopped, as an offset into pcText
};

const Parse g_psParses[] = {
    {"10", 0, 10, 2},
    {"0x1F", 0, 31, 4},
    {"0X1f", 0, 31, 4},
    {"0x1f", 16, 31, 4},
    {"1f", 16, 31, 2},             // base 16 without the prefix
    {"017", 0, 15, 3},             // octal
    {"08", 0, 0, 1},               // 8 is not an octal digit
    {"0", 0, 0, 1},
    {" \t42", 0, 42, 4},
    {"\n42", 0, 0, 0},             // only spaces and tabs are skipped
    {"- 5", 0, 0, 0},              // nothing may follow the sign
    {"+-5", 0, 0, 0},              // one sign at most
    {"-1", 0, 0xFFFFFFFF, 2},
    {"+5", 0, 5, 2},
    {"4294967295", 0, 4294967295u, 10},
    {"4294967296", 0, 0, 10},      // wraps without notice
    {"65537", 0, 65537, 5},
    {"12abc", 0, 12, 2},
    {"1F", 0, 1, 1},
    {"0x", 0, 0, 0},               // no digit: the end is the very start
    {" 0xg", 16, 0, 0},
    {"", 0, 0, 0},
    {"0x10", 10, 0, 1},            // bases other than 0 and 16 take no prefix
    {"0x10", 8, 0, 1},
    {"1012", 2, 5, 3},
    {"zZ", 16, 0, 0},              // letters beyond the base
    {"fF", 16, 255, 2},
    {"777", 7, 0, 0},
};

TEST(Ustrtoul, ParsesTheNumberAndReportsWhereItStopped)
{
    for (const auto &c : g_psParses) {
        SCOPED_TRACE(testing::Message() << '"' << c.pcText << "\" base " << c.iBase);
        const char *pcEnd = nullptr;
        EXPECT_EQ(c.ulValue, ustrtoul(c.pcText, &pcEnd, c.iBase));
        EXPECT_EQ(c.pcText + c.uEnd, pcEnd);
        EXPECT_EQ(c.ulValue, ustrtoul(c.pcText, nullptr, c.iBase));  // the end pointer is optional
    }
}

#ifdef DEBUG
TEST(Ustrtoul, ReportsABaseOutsideTheRange)
{
    for (int iBase : {0, 2, 10, 16, 1, -1, 17, 36}) {
        SCOPED_TRACE(testing::Message() << "base " << iBase);
        ClearErrorReports();
        ustrtoul("11", nullptr, iBase);
        bool bValid = (iBase == 0) || ((iBase >= 2) && (iBase <= 16));
        ASSERT_EQ(bValid ? 0u : 1u, ErrorReports().size());
        if (!bValid) {
            EXPECT_EQ("../ustdlib", ErrorReports()[0].sFile);
        }
    }
    ClearErrorReports();
}
#endif

// pcPrefix, then ulValue in iBase with lower- or upper-case letters.
std::string Number(const char *pcPrefix, uint32_t ulValue, int iBase, bool bUpper)
{
    const char *pcDigits = bUpper ? "0123456789ABCDEF" : "0123456789abcdef";
    char pcDigitsOut[33];
    size_t uPos = sizeof(pcDigitsOut) - 1;
    pcDigitsOut[uPos] = '\0';
    do {
        pcDigitsOut[--uPos] = pcDigits[ulValue % static_cast<uint32_t>(iBase)];
        ulValue /= static_cast<uint32_t>(iBase);
    } while (ulValue != 0);
    return std::string(pcPrefix).append(&pcDigitsOut[uPos]);
}

// In-range numbers, as the console would see them and more: white space, signs, every base with
// and without detection, leading zeros, prefixes and trailing text. strtoul must agree on the
// value (in 32 bits) and on the end of the scan.
TEST(Ustrtoul, AgreesWithStrtoulOnInRangeNumbers)
{
    std::mt19937 sRng(20240611);
    const char *const ppcTails[] = {"", " ", "g", "z", "G", ":", "/", "@", "[", "`", "{", "-"};
    auto pick = [&](uint32_t ulN) { return static_cast<uint32_t>(sRng() % ulN); };

    for (int i = 0; i < 20000; i++) {
        uint32_t ulValue;
        switch (pick(4)) {
        case 0: ulValue = pick(16); break;
        case 1: ulValue = pick(100000); break;
        case 2: ulValue = 0xFFFFFFFFu - pick(16); break;
        default: ulValue = static_cast<uint32_t>(sRng()); break;
        }
        int iBase = 0;
        std::string sNumber;
        switch (pick(5)) {
        case 0: sNumber = Number("", ulValue, 10, false); break;  // detected 10
        case 1: sNumber = Number("0", ulValue, 8, false); break;  // detected 8
        case 2: sNumber = Number(pick(2) ? "0x" : "0X", ulValue, 16, pick(2)); break;
        case 3:
            iBase = 16;
            sNumber = Number(pick(2) ? "0x" : "", ulValue, 16, pick(2));
            break;
        default:
            iBase = static_cast<int>(2 + pick(15));
            sNumber = Number("", ulValue, iBase, pick(2));
            break;
        }
        if (iBase != 0 && pick(4) == 0) {
            sNumber.insert(0, pick(3), '0');
        }
        std::string sText = std::string(pick(3), ' ') + std::string(pick(2), '\t');
        switch (pick(3)) {
        case 0: sText += '-'; break;
        case 1: sText += '+'; break;
        default: break;
        }
        sText += sNumber + ppcTails[pick(sizeof(ppcTails) / sizeof(ppcTails[0]))];

        SCOPED_TRACE(testing::Message() << '"' << sText << "\" base " << iBase);
        const char *pcEnd = nullptr;
        char *pcCEnd = nullptr;
        uint32_t ulExpected = static_cast<uint32_t>(strtoul(sText.c_str(), &pcCEnd, iBase));
        ASSERT_EQ(ulExpected, ustrtoul(sText.c_str(), &pcEnd, iBase));
        ASSERT_EQ(pcCEnd, pcEnd);
    }
}

} // namespace
