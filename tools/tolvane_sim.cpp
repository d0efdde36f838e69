// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// tolvane_sim.cpp: runs the firmware's main in this process on the virtual target, with UART 0's
// terminal end on standard input and output (or a pseudo-terminal). Options and exit statuses
// are the runner's; see tolvane-sim --help.
#include "tools/runner/runner.h"

// The firmware's entry point, renamed when tolvane.cpp is compiled into this program.
int FirmwareMain(void);

int main(int argc, char **argv)
{
    runner::Main(argc, argv, "tolvane-sim", [] { FirmwareMain(); });
}
