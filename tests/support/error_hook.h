// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// A recording assertion hook for the debug build: every failed ASSERT lands in ErrorHookCalls().
#ifndef TOLVANE_TESTS_SUPPORT_ERROR_HOOK_H
#define TOLVANE_TESTS_SUPPORT_ERROR_HOOK_H

#include <stdint.h>

#include <string>
#include <vector>

struct ErrorReport {
    std::string sFile;
    uint32_t ulLine;
};

// The reports since the last ClearErrorReports(), oldest first. Always empty without DEBUG.
const std::vector<ErrorReport> &ErrorReports();
void ClearErrorReports();

#endif // TOLVANE_TESTS_SUPPORT_ERROR_HOOK_H
