// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// runner_probe.cpp: a stand-in firmware for the runner, whose way of ending is chosen by the
// environment variable PROBE: "fault", "cut", "halt", "return" or "throw".
#include <stdlib.h>

#include <stdexcept>
#include <string>

#include "tools/runner/runner.h"

int main(int argc, char **argv)
{
    const char *pcMode = getenv("PROBE");
    std::string sMode = pcMode ? pcMode : "";
    runner::Main(argc, argv, "runner-probe", [sMode] {
        if (sMode == "fault") {
            throw sim::BusFault("no model at 0x40100000");
        }
        if (sMode == "cut") {
            throw sim::PowerCut("before flash operation 1");
        }
        if (sMode == "throw") {
            throw std::logic_error("something else");
        }
        if (sMode == "halt") {
            for (;;) {
                __asm__ volatile("");
            }
        }
    });
}
