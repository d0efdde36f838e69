// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
//*****************************************************************************
// debug.h: argument checks.
//
// With DEBUG defined, a false ASSERT(expr) calls __error__ with the checking module's name and
// the line of the check, then the function carries on with the arguments it was given. The
// program that links the debug build defines __error__, with C linkage (the application with an
// empty body; a test with a recording one): a C++ definition includes this header first. Without
// DEBUG, ASSERT expands to nothing and expr is not evaluated.
//
// A module names itself by defining ASSERT_FILE (for example "../uart") before its first check.
//*****************************************************************************

#ifndef TOLVANE_DRIVERS_DEBUG_H
#define TOLVANE_DRIVERS_DEBUG_H

#include <stdint.h>

#ifdef DEBUG
#ifdef __cplusplus
extern "C" {
#endif
void __error__(const char *pcFilename, uint32_t ulLine);
#ifdef __cplusplus
}
#endif

#ifndef ASSERT_FILE
#define ASSERT_FILE __FILE__
#endif

#define ASSERT(expr)                             \
    do {                                         \
        if (!(expr)) {                           \
            __error__(ASSERT_FILE, __LINE__);    \
        }                                        \
    } while (0)
#else
#define ASSERT(expr)
#endif

#endif // TOLVANE_DRIVERS_DEBUG_H
