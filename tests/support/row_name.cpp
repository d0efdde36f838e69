// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
#include "tests/support/row_name.h"

#include <cctype>

// Copies letters and digits in one pass, holding each separator back until another follows, so "a,
// b!" gives a_b and "!" an empty name.
std::string RowName(const std::string &sWhat)
{
    std::string sName;
    bool bGap = false;
    // Unsigned because std::isalnum is undefined for negative values other than EOF.
    for (unsigned char c : sWhat) {
        if (c == '\'') {
            continue;  // "a clear's erase" is a_clears_erase
        }
        if (std::isalnum(c)) {
            if (bGap && !sName.empty()) {
                sName += '_';
            }
            sName += static_cast<char>(c);
            bGap = false;
        } else {
            bGap = true;
        }
    }
    return sName;
}
