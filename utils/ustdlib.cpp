// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
//*****************************************************************************
// ustdlib.cpp: number parsing for the console commands.
//*****************************************************************************

#include "utils/ustdlib.h"

#define ASSERT_FILE "../ustdlib"
#include "drivers/debug.h"

uint32_t ustrtoul(const char *pcStr, const char **ppcStrRet, int iBase)
{
    uint32_t ulRet, ulDigit, ulNeg, ulValid;
    const char *pcPtr;

    ASSERT(pcStr != nullptr);
    ASSERT((iBase == 0) || ((iBase >= 2) && (iBase <= 16)));

    pcPtr = pcStr;
    while ((*pcPtr == ' ') || (*pcPtr == '\t')) {
        pcPtr++;
    }

    ulNeg = 0;
    if (*pcPtr == '-') {
        ulNeg = 1;
        pcPtr++;
    } else if (*pcPtr == '+') {
        pcPtr++;
    }

    // The prefix does not count as a digit: for "0x" alone ulValid stays 0, so the result is 0 and
    // the end pointer goes back to pcStr.
    if (((iBase == 0) || (iBase == 16)) && (pcPtr[0] == '0') &&
        ((pcPtr[1] == 'x') || (pcPtr[1] == 'X'))) {
        iBase = 16;
        pcPtr += 2;
    } else if (iBase == 0) {
        // A leading 0 is not stepped over: it is the first octal digit.
        iBase = (*pcPtr == '0') ? 8 : 10;
    }

    ulRet = 0;
    // Tells a parsed "0" from text without a number, since ulRet is 0 for both.
    ulValid = 0;
    for (;;) {
        if ((*pcPtr >= '0') && (*pcPtr <= '9')) {
            ulDigit = static_cast<uint32_t>(*pcPtr - '0');
        } else if ((*pcPtr >= 'A') && (*pcPtr <= 'Z')) {
            ulDigit = static_cast<uint32_t>(*pcPtr - 'A') + 10;
        } else if ((*pcPtr >= 'a') && (*pcPtr <= 'z')) {
            ulDigit = static_cast<uint32_t>(*pcPtr - 'a') + 10;
        } else {
            break;
        }
        // Letters map to 10 through 35, so this one test ends the number for every base: "08" with
        // iBase 0 is octal, stops at the 8 and returns 0 with the end pointer on it.
        if (ulDigit >= static_cast<uint32_t>(iBase)) {
            break;
        }
        // In base 16, "2f" gives 2, then 2 * 16 + 15 = 47.
        ulRet = (ulRet * static_cast<uint32_t>(iBase)) + ulDigit;
        ulValid = 1;
        pcPtr++;
    }

    if (ppcStrRet != nullptr) {
        *ppcStrRet = ulValid ? pcPtr : pcStr;
    }

    // "-1" returns 0xFFFFFFFF, the same value as "4294967295".
    return ulNeg ? (0 - ulRet) : ulRet;
}
