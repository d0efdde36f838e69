// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
#include "tests/support/error_hook.h"

#include "drivers/debug.h"

namespace {
// Reports outlive the test that caused them, until ClearErrorReports() runs.
std::vector<ErrorReport> g_vReports;
}

const std::vector<ErrorReport> &ErrorReports() { return g_vReports; }

void ClearErrorReports() { g_vReports.clear(); }

#ifdef DEBUG
// Returns to its caller, so code after a failed ASSERT runs on and may report again.
void __error__(const char *pcFilename, uint32_t ulLine) { g_vReports.push_back({pcFilename, ulLine}); }
#endif
