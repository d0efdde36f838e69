// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// number.h: the numbers the host programs take on their command lines and in their files, and
// how they write them and the text they were given.
#ifndef TOLVANE_TOOLS_COMMON_NUMBER_H
#define TOLVANE_TOOLS_COMMON_NUMBER_H

#include <stdint.h>

#include <string>

namespace tool {

// A number in decimal, or in hexadecimal after 0x or 0X, that fits in 64 bits. Nothing may come
// before or after it: no sign, no space, no suffix. A leading 0 does not mean octal. Returns false
// when sText is not such a number.
bool ParseNumber(const std::string &sText, uint64_t &ullValue);

// ullValue as the programs write addresses and words: 0x, then at least iDigits hexadecimal
// digits (zeros in front), in lower case unless bUpper.
std::string Hex(uint64_t ullValue, int iDigits = 8, bool bUpper = false);

// sText as a message may show it: printable ASCII as it is, a backslash and a double quote with a
// backslash before them, CR and LF as \r and \n, any other byte as \xHH. No control sequence or
// NUL from a file reaches a terminal this way.
std::string Printable(const std::string &sText);

} // namespace tool

#endif // TOLVANE_TOOLS_COMMON_NUMBER_H
