// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// UARTprintf on the virtual target: the facts of its conversions, most of all where it parts from
// the C library, and a differential run against snprintf over the ground they share.

#include <limits.h>
#include <stdint.h>
#include <stdio.h>

#include <functional>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "tests/utils/console_fixture.h"

namespace {

using UARTprintfTest = ConsoleTest;

// What the wire carries for a text: every LF as CR LF.
std::string OnTheWire(const std::string &sText)
{
    std::string sWire;
    for (char c : sText) {
        if (c == '\n') {
            sWire += '\r';
        }
        sWire += c;
    }
    return sWire;
}

struct Printed {
    const char *pcWhat;
    std::function<void()> pfnPrint;
    std::string sWire;
};

// A format whose last conversion is cut short by the end of the text; what lies beyond the NUL
// must never be printed.
const char g_pcEndsInPercent[] = {'a', 'b', '%', '\0', 'X', 'Y', '\0'};
const char g_pcEndsInWidth[] = {'%', '1', '2', '\0', 'X', 'Y', '\0'};

const Printed g_psPrinted[] = {
    // The console's own formats.
    {"a store read", [] { UARTprintf("ID %d: 0x%04X (%d) %s\n", 3, 0x00AB, 0x00AB, ""); },
     "ID 3: 0x00ab (171) \r\n"},
    {"literal text", [] { UARTprintf("> "); }, "> "},

    // Fill, width and sign.
    {"zero fill", [] { UARTprintf("%04X", 0x1F); }, "001f"},
    {"wider than the field", [] { UARTprintf("%04X", 0x10000); }, "10000"},
    {"sign after the spaces", [] { UARTprintf("%5d", -5); }, "   -5"},
    {"sign before the zeros", [] { UARTprintf("%05d", -5); }, "-0005"},
    {"the 0 of 10 is a digit", [] { UARTprintf("%10d", 5); }, "         5"},
    {"14 fill characters", [] { UARTprintf("%15d", 7); }, std::string(14, ' ') + "7"},
    {"15 would be needed: none", [] { UARTprintf("%16d", 7); }, "7"},
    {"15 zeros would be needed: none", [] { UARTprintf("%017x", 7); }, "7"},
    {"14 with the sign", [] { UARTprintf("%16d", -7); }, std::string(14, ' ') + "-7"},
    {"15 with the sign: none", [] { UARTprintf("%17d", -7); }, "-7"},
    {"a width that wraps the count", [] { UARTprintf("%4294967301d", 7); }, "    7"},
    {"a field beyond 16 is cut to 16", [] { UARTprintf("%20u", 4294967295u); },
     std::string(6, ' ') + "4294967295"},
    {"a signed field cut to 16", [] { UARTprintf("%020d", INT_MIN); }, "-000002147483648"},

    // Values.
    {"zero", [] { UARTprintf("%d", 0); }, "0"},
    {"all ones in hex", [] { UARTprintf("%x", 0xFFFFFFFFu); }, "ffffffff"},
    {"largest unsigned", [] { UARTprintf("%u", 4294967295u); }, "4294967295"},
    {"most negative", [] { UARTprintf("%d", INT_MIN); }, "-2147483648"},
    {"X is lower case", [] { UARTprintf("%X", 0xABCDEFu); }, "abcdef"},
    {"p is plain hex", [] { UARTprintf("%p", 0x1234u); }, "1234"},

    // Strings and characters.
    {"string filled on the right", [] { UARTprintf("%5s|", "ab"); }, "ab   |"},
    {"zero fill means spaces", [] { UARTprintf("%05s|", "ab"); }, "ab   |"},
    {"string longer than the width", [] { UARTprintf("%2s|", "abcd"); }, "abcd|"},
    {"string line feeds", [] { UARTprintf("%s", "a\nb"); }, "a\r\nb"},
    {"c takes the low byte", [] { UARTprintf("%c", 0x141); }, "A"},
    {"c ignores the width", [] { UARTprintf("%5c|", 'A'); }, "A|"},
    {"%% ignores the width", [] { UARTprintf("%5%|%%"); }, "%|%"},

    // What it does not support, and what follows still lines up with its arguments.
    {"left-justify flag", [] { UARTprintf("%-5d|%d", 42); }, "ERROR5d|42"},
    {"length modifier", [] { UARTprintf("%ld %d", 42); }, "ERRORd 42"},
    {"precision", [] { UARTprintf("%.2s%s", "ok"); }, "ERROR2sok"},
    {"upper-case letter", [] { UARTprintf("%D%u", 9u); }, "ERROR9"},
    {"a lone % at the end", [] { UARTprintf(g_pcEndsInPercent); }, "abERROR"},
    {"a width at the end", [] { UARTprintf(g_pcEndsInWidth); }, "ERROR"},
};

TEST_F(UARTprintfTest, WritesEachConversionAsDocumented)
{
    for (const auto &c : g_psPrinted) {
        SCOPED_TRACE(c.pcWhat);
        c.pfnPrint();
        EXPECT_EQ(c.sWire, sent());
    }
}

// One argument of a generated format, as the two formatters take it.
using Arg = std::variant<int, uint32_t, const char *>;

// Calls both formatters with the same arguments, whatever their number and types: each level of
// the recursion takes one more argument from vArgs into the parameter pack.
template <typename... A>
void PrintBoth(const std::string &sOurs, const std::string &sTheirs, const std::vector<Arg> &vArgs,
               std::string &sExpected, A... args)
{
    if constexpr (sizeof...(A) < 3) {
        size_t uNext = sizeof...(A);
        if (uNext < vArgs.size()) {
            std::visit([&](auto x) { PrintBoth(sOurs, sTheirs, vArgs, sExpected, args..., x); },
                       vArgs[uNext]);
            return;
        }
    }
    char pcBuf[256];
    // The format is generated on purpose; clang warns about it when there is no argument.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
    int iLen = snprintf(pcBuf, sizeof(pcBuf), sTheirs.c_str(), args...);
#pragma GCC diagnostic pop
    sExpected = OnTheWire(std::string(pcBuf, static_cast<size_t>(iLen)));
    UARTprintf(sOurs.c_str(), args...);
}

// Formats of up to three conversions among literal text, with widths up to 15 (where no field
// needs more than 14 fill characters or more than 16 in all), in the forms that mean the same to
// snprintf: x, X and p as x, a string width as left-justified, c without a width.
TEST_F(UARTprintfTest, AgreesWithSnprintfWhereBothApply)
{
    std::mt19937 sRng(977);
    auto pick = [&](uint32_t ulN) { return static_cast<uint32_t>(sRng() % ulN); };
    const char *const ppcTexts[] = {"", "", "ID ", ": 0x", " (", ") ", "\n", "-", "x=", "\r\n"};
    const char *const ppcStrings[] = {"", "a", "ok", "hello", "0123456789", "two\nlines"};
    const uint32_t pulValues[] = {0,         1,          9,          10,         15,
                                  16,        99,         100,        255,        256,
                                  0xFFFF,    0x10000,    999999999,  1000000000, 0x7FFFFFFF,
                                  0x80000000, 0xFFFFFFFE, 0xFFFFFFFF};
    auto value = [&]() -> uint32_t {
        return pick(2) ? pulValues[pick(sizeof(pulValues) / sizeof(pulValues[0]))]
                       : static_cast<uint32_t>(sRng()) >> pick(32);
    };

    for (int i = 0; i < 3000; i++) {
        std::string sOurs, sTheirs;
        std::vector<Arg> vArgs;
        uint32_t ulConversions = 1 + pick(3);
        for (uint32_t ulConv = 0; ulConv < ulConversions; ulConv++) {
            const char *pcText = ppcTexts[pick(sizeof(ppcTexts) / sizeof(ppcTexts[0]))];
            sOurs += pcText;
            sTheirs += pcText;

            bool bZero = pick(3) == 0;
            uint32_t ulWidth = pick(3) ? pick(16) : 0;
            std::string sWidth = ulWidth ? std::to_string(ulWidth) : "";
            std::string sFlags = (bZero ? "0" : "") + sWidth;
            char cConv = "duxXpsc%"[pick(8)];
            sOurs += "%" + sFlags + cConv;
            switch (cConv) {
            case 'd':
                sTheirs += "%" + sFlags + "d";
                vArgs.push_back(static_cast<int>(value()) >> pick(2));
                break;
            case 'u':
                sTheirs += "%" + sFlags + "u";
                vArgs.push_back(value());
                break;
            case 'x':
            case 'X':
            case 'p':
                sTheirs += "%" + sFlags + "x";
                vArgs.push_back(value());
                break;
            case 's':
                sTheirs += "%-" + sWidth + "s";
                vArgs.push_back(ppcStrings[pick(sizeof(ppcStrings) / sizeof(ppcStrings[0]))]);
                break;
            case 'c':
                // The width of %c is ignored here and honoured by snprintf: give none.
                sOurs.replace(sOurs.size() - sFlags.size() - 1, sFlags.size(), "");
                sTheirs += "%c";
                vArgs.push_back(static_cast<int>(value()));
                break;
            default:
                sOurs.replace(sOurs.size() - sFlags.size() - 1, sFlags.size(), "");
                sTheirs += "%%";
                break;
            }
        }
        sOurs += "!";
        sTheirs += "!";

        SCOPED_TRACE(testing::Message() << testing::PrintToString(sOurs) << " against "
                                        << testing::PrintToString(sTheirs));
        std::string sExpected;
        PrintBoth(sOurs, sTheirs, vArgs, sExpected);
        ASSERT_EQ(sExpected, sent());
    }
}

} // namespace
