// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// number.cpp: the one number syntax of the host programs, and their one hexadecimal form.
#include "tools/common/number.h"

#include <cstdio>

namespace tool {

// Reads and writes numbers and text in the forms the host programs share. ParseNumber picks the
// base from the prefix, then builds the value digit by digit and sets ullValue only on success;
// Printable calls Hex for the bytes it escapes.
bool ParseNumber(const std::string &sText, uint64_t &ullValue)
{
    unsigned uBase = 10;
    size_t uStart = 0;
    // The size test leaves a bare "0x" to the decimal path, where the x is refused as a digit.
    if (sText.size() > 2 && sText[0] == '0' && (sText[1] == 'x' || sText[1] == 'X')) {
        uBase = 16;
        uStart = 2;
    }
    if (uStart >= sText.size()) {
        return false;
    }
    uint64_t ullResult = 0;
    for (size_t i = uStart; i < sText.size(); i++) {
        char c = sText[i];
        unsigned uDigit;
        if (c >= '0' && c <= '9') {
            uDigit = static_cast<unsigned>(c - '0');
        } else if (uBase == 16 && c >= 'a' && c <= 'f') {
            uDigit = static_cast<unsigned>(c - 'a' + 10);
        } else if (uBase == 16 && c >= 'A' && c <= 'F') {
            uDigit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return false;
        }
        // Tested before multiplying, so the product cannot wrap: after 1844674407370955161 a
        // decimal digit 5 gives exactly UINT64_MAX and passes, while a 6 is refused.
        if (ullResult > (UINT64_MAX - uDigit) / uBase) {
            return false;
        }
        ullResult = ullResult * uBase + uDigit;
    }
    ullValue = ullResult;
    return true;
}

std::string Hex(uint64_t ullValue, int iDigits, bool bUpper)
{
    char pcText[24];
    snprintf(pcText, sizeof pcText, bUpper ? "0x%0*llX" : "0x%0*llx", iDigits,
             static_cast<unsigned long long>(ullValue));
    return pcText;
}

std::string Printable(const std::string &sText)
{
    std::string s;
    for (unsigned char c : sText) {
        if (c == '\r') {
            s += "\\r";
        } else if (c == '\n') {
            s += "\\n";
        } else if (c == '"' || c == '\\') {
            s += std::string("\\") + static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            // Hex gives "0x1b" for byte 0x1b; substr(2) drops its "0x".
            s += "\\x" + Hex(c, 2).substr(2);
        } else {
            s += static_cast<char>(c);
        }
    }
    return s;
}

} // namespace tool
