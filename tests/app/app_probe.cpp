// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// app_probe.cpp: the application's own functions, called one at a time on the virtual target, for
// what no console session reaches with the shipped region: the text of every store error code and
// the lead-ins of the read and dump commands. It brings the console up as main does, leaves the
// store closed, and makes the call that its argument names:
//
//   error:N   OutputErrorAndQuit(N), N decimal or 0x hexadecimal
//   read      Cmd_read for "r 5", which finds the store closed
//   dump      Cmd_dump, which finds the store closed
//
// The options and exit statuses are tolvane-sim's; each call halts, so a run ends with status 3.
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "drivers/gpio.h"
#include "drivers/sysctl.h"
#include "inc/hw_memmap.h"
#include "tools/runner/runner.h"
#include "utils/uartstdio.h"

// From tolvane.cpp, compiled into this program with its main renamed.
[[noreturn]] void OutputErrorAndQuit(uint32_t ulError);
int Cmd_read(int argc, char *argv[]);
int Cmd_dump(int argc, char *argv[]);

namespace {

std::string g_sCall;
uint32_t g_ulError = 0;

std::string CheckCall(const runner::Options &sOptions)
{
    g_sCall = sOptions.vArgs[0];
    if (g_sCall.rfind("error:", 0) == 0) {
        std::string sNumber = g_sCall.substr(6);
        char *pcEnd = nullptr;
        unsigned long ulValue = strtoul(sNumber.c_str(), &pcEnd, 0);
        if (sNumber.empty() || *pcEnd != '\0' || ulValue > UINT32_MAX) {
            return "error:" + sNumber + ": not a 32-bit number";
        }
        g_ulError = static_cast<uint32_t>(ulValue);
        return "";
    }
    if (g_sCall == "read" || g_sCall == "dump") {
        return "";
    }
    return "unknown call " + g_sCall + " (error:N, read or dump)";
}

void Probe()
{
    // The console as main opens it: the 8 MHz crystal undivided, port A pins 0 and 1, UART 0.
    SysCtlClockSet(SYSCTL_SYSDIV_1 | SYSCTL_USE_OSC | SYSCTL_OSC_MAIN | SYSCTL_XTAL_8MHZ);
    SysCtlPeripheralEnable(SYSCTL_PERIPH_GPIOA);
    GPIOPinTypeUART(GPIO_PORTA_BASE, GPIO_PIN_0 | GPIO_PIN_1);
    UARTStdioInit(0);

    char pcRead[] = "r", pcId[] = "5", pcDump[] = "d";
    char *ppcRead[] = {pcRead, pcId, nullptr};
    char *ppcDump[] = {pcDump, nullptr};
    if (g_sCall == "read") {
        Cmd_read(2, ppcRead);
    } else if (g_sCall == "dump") {
        Cmd_dump(1, ppcDump);
    } else {
        OutputErrorAndQuit(g_ulError);
    }
}

} // namespace

int main(int argc, char **argv)
{
    runner::Hooks sHooks;
    sHooks.sExtras.vArgNames = {"CALL"};
    sHooks.sExtras.sSummary =
        "Calls one of the application's functions on the virtual target, the store closed:\n"
        "CALL is error:N (OutputErrorAndQuit(N)), read (r 5) or dump (d).";
    sHooks.pfnCheck = CheckCall;
    runner::Main(argc, argv, "app-probe", Probe, sHooks);
}
