// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
//*****************************************************************************
// version.h: the version of tolvane, in semantic versioning: MAJOR.MINOR.PATCH. While MAJOR is
// 0, a new MINOR may change the calls, and a new PATCH only mends.
//
// Written here once: the build (CMakeLists.txt, the package's tolvaneConfigVersion.cmake) reads
// the three numbers from this file, and every host program answers --version from it. Plain C
// preprocessor macros, for C and C++ alike. The store's format versions are numbered apart from
// this (softeeprom.h, FORMATS); CHANGELOG.md lists both.
//*****************************************************************************

#ifndef TOLVANE_INC_VERSION_H
#define TOLVANE_INC_VERSION_H

#define TOLVANE_VERSION_MAJOR   0
#define TOLVANE_VERSION_MINOR   6
#define TOLVANE_VERSION_PATCH   0

// One number that grows with every version: 0x00MMmmpp (0x000600 for 0.6.0), for #if.
#define TOLVANE_VERSION                                                                         \
    ((TOLVANE_VERSION_MAJOR << 16) | (TOLVANE_VERSION_MINOR << 8) | TOLVANE_VERSION_PATCH)

// "0.6.0".
#define TOLVANE_VERSION_TEXT_(x) #x
#define TOLVANE_VERSION_TEXT(x) TOLVANE_VERSION_TEXT_(x)
#define TOLVANE_VERSION_STRING                                                                  \
    TOLVANE_VERSION_TEXT(TOLVANE_VERSION_MAJOR) "." TOLVANE_VERSION_TEXT(TOLVANE_VERSION_MINOR) \
    "." TOLVANE_VERSION_TEXT(TOLVANE_VERSION_PATCH)

#endif // TOLVANE_INC_VERSION_H
