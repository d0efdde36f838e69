// runner.h: what every host program that runs the firmware on the virtual target shares: its
// options, the flash image file kept in step with the flash array, UART 0's terminal end on standard
// input and output (or on a new pseudo-terminal), and the exit statuses.
//
// The program hands Main a function that runs the firmware; Main parses the options, powers the
// target on, wires up the console and runs the function on a thread of its own. It never returns:
// the process ends with one of the statuses below, the terminal restored, output drained.
#ifndef TOLVANE_TOOLS_RUNNER_RUNNER_H
#define TOLVANE_TOOLS_RUNNER_RUNNER_H

#include <stdint.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/target.h"

namespace runner {

// How the process ends.
enum Status : int {
    kInputEnded = 0,  // input ended (or Ctrl-] on a terminal) while the firmware waited for a key
    kFailed = 1,      // the firmware returned or threw something no part would
    kUsage = 2,       // a usage error, or a refused flash file
    kHalted = 3,      // the firmware stopped making progress: its halt loop
    kPowerCut = 4,    // the armed power cut fired
    kFault = 5,       // the firmware faulted (a bus fault on the part)
};

struct Options {
    std::string sFlashPath = "tolvane-flash.bin";
    uint32_t ulFlashSize = 262144;
    bool bWriteBuffer = true;
    vt::Device eDevice = vt::Device::Other;
    std::vector<uint32_t> vBadBlocks;  // 1 KB block addresses
    std::optional<uint64_t> oCutAfter;
    std::optional<uint64_t> oTornSeed;  // the cut tears its operation, with random bits
    bool bPty = false;
    bool bHelp = false;
};

// Parses argv[1] onwards into sOptions. Returns an empty string on success, or what is wrong.
std::string ParseOptions(int argc, const char *const *argv, Options &sOptions);

// The --help text for a program called pcProgram.
std::string Usage(const char *pcProgram);

// Hooks a program may set; the defaults suit firmware that runs in-process.
struct Hooks {
    // A count that moves whenever the firmware makes progress. While it stands still and the
    // firmware thread keeps using processor time without waiting for input, the firmware is
    // taken as halted. Default: the target's bus access count.
    std::function<uint64_t()> pfnProgress;
};

// Parses the options, runs pfnFirmware on its own thread and ends the process with a Status.
// pfnFirmware is expected never to return; a vt::PowerCut escaping it ends with kPowerCut, a
// vt::BusFault with kFault.
[[noreturn]] void Main(int argc, char **argv, const char *pcProgram,
                       const std::function<void()> &pfnFirmware, const Hooks &sHooks = Hooks());

} // namespace runner

#endif // TOLVANE_TOOLS_RUNNER_RUNNER_H
