// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// The fuzz targets keep to the documented arguments, so in the debug build any failed argument
// check is a finding: report it and abort, which the fuzzer records as a crash.
#include <stdint.h>

#include <cstdio>
#include <cstdlib>

#include "drivers/debug.h"

#ifdef DEBUG
void __error__(const char *pcFilename, uint32_t ulLine)
{
    fprintf(stderr, "argument check failed: %s:%u\n", pcFilename, static_cast<unsigned>(ulLine));
    abort();
}
#endif
