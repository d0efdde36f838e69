// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
//*****************************************************************************
// ustdlib.h: the small string library of the console.
//*****************************************************************************

#ifndef TOLVANE_UTILS_USTDLIB_H
#define TOLVANE_UTILS_USTDLIB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Converts the number at the start of pcStr, after any spaces and tabs and an optional '+' or '-'.
// iBase is 0 to detect the base (a 0x or 0X prefix: 16; a leading 0: 8; otherwise 10), or 2 to
// 16; base 16 also accepts the prefix. Digits beyond the base end the number. All arithmetic wraps
// modulo 2^32 and a '-' negates the result; text without a digit gives 0. When ppcStrRet is not
// null it receives the first character after the digits, or pcStr itself if no digit was taken.
uint32_t ustrtoul(const char *pcStr, const char **ppcStrRet, int iBase);

#ifdef __cplusplus
}
#endif

#endif // TOLVANE_UTILS_USTDLIB_H
