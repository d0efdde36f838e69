// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// version.h: what every host program answers to --version.
#ifndef TOLVANE_TOOLS_COMMON_VERSION_H
#define TOLVANE_TOOLS_COMMON_VERSION_H

#include <string>

#include "inc/version.h"

namespace tool {

// "tolvane-emu (tolvane) 0.6.0\n" for pcProgram "tolvane-emu".
inline std::string VersionText(const char *pcProgram)
{
    return std::string(pcProgram) + " (tolvane) " TOLVANE_VERSION_STRING "\n";
}

} // namespace tool

#endif // TOLVANE_TOOLS_COMMON_VERSION_H
