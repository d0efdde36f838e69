// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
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
#include <sys/stat.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "inc/board.h"
#include "sim/target.h"
#include "tools/common/host_files.h"

namespace runner {

// How the process ends.
enum Status : int {
    kInputEnded = 0,  // input ended (or Ctrl-] on a terminal) while the firmware waited for a key
    kFailed = 1,      // the firmware returned or threw something no part would, or an output
                      // (the console, the flash file, standard error) could not be written
    kUsage = 2,       // a usage error, or a refused file
    kHalted = 3,      // the firmware stopped making progress: its halt loop
    kPowerCut = 4,    // the armed power cut fired
    kFault = 5,       // the firmware faulted (a bus fault on the part)
    kSignal = 6,      // ended by SIGINT, SIGTERM, SIGHUP or SIGQUIT
};

struct Options {
    std::string sFlashPath = "tolvane-flash.bin";
    uint32_t ulFlashSize = BOARD_FLASH_SIZE;
    bool bFlashSizeGiven = false;  // by --flash-size; else a program may take its image's
    bool bWriteBuffer = true;
    sim::Device eDevice = sim::Device::Other;
    std::vector<uint32_t> vBadBlocks;  // 1 KB block addresses
    std::optional<uint64_t> oEndurance;  // erases each 1 KB block takes in this run
    std::optional<uint64_t> oCutAfter;
    std::optional<uint64_t> oTornSeed;  // the cut tears its operation, with random bits
    bool bPty = false;
    bool bRawKeys = false;  // a terminal's DEL key reaches the UART as it is, not as Ctrl-H
    bool bHelp = false;
    bool bVersion = false;
    std::vector<std::string> vArgs;   // the program's own arguments (Extras::vArgNames), in order
    std::vector<std::string> vFlags;  // the program's own flags (Extras::vFlags) that were given
    // The program's own options with a value (Extras::vOptions) that were given, in order.
    std::vector<std::pair<std::string, std::string>> vValues;  // {"--gdb", "3333"}
};

// One of a program's own options that takes a value ("--gdb PORT" or "--gdb=PORT"); the program
// checks the value itself.
struct ExtraOption {
    std::string sName;       // "--gdb"
    std::string sValueName;  // "PORT", for the usage text
    std::string sHelp;
};

// What a program takes besides the shared options: arguments, each required, named for the usage
// text ("IMAGE.elf"), flags without a value and options with one, each with its line of help.
struct Extras {
    std::vector<std::string> vArgNames;
    std::vector<std::pair<std::string, std::string>> vFlags;  // {"--stats", "what it does"}
    std::vector<ExtraOption> vOptions;
    std::string sSummary;  // replaces the usage text's line that says what the program does
    std::string sFlashSizeDefault;  // replaces the default --flash-size's help names
};

// A flash size as --flash-size takes it (whole units of SYSCTL_DC0_FLASHSZ_UNIT, up to the largest
// flash the part can report): an empty string with ulFlashSize set, or "VALUE: what is wrong".
std::string ParseFlashSize(const std::string &sValue, uint32_t &ulFlashSize);

// Parses argv[1] onwards into sOptions. Returns an empty string on success, or what is wrong.
std::string ParseOptions(int argc, const char *const *argv, Options &sOptions,
                         const Extras &sExtras = Extras());

// The --help text for a program called pcProgram.
std::string Usage(const char *pcProgram, const Extras &sExtras = Extras());

// Thrown out of the firmware function when the program sees for itself that the firmware has
// halted (it spins in a loop that nothing can leave): ends the run with kHalted.
class Halted : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Thrown like Halted when the run reached an instruction limit set on it: the firmware was still
// running, so nothing is known of whether it halts. A program that ends such a run as halted
// catches it as Halted; one that must tell the two apart catches it first.
class LimitReached : public Halted {
public:
    using Halted::Halted;
};

// Thrown out of the firmware function to end the run with eStatus and, unless it is empty, the
// report what(): the end of input, or a debugger that kills the run. Nothing is drained.
class Ended : public std::runtime_error {
public:
    Ended(Status eStatus, const std::string &sReport)
        : std::runtime_error(sReport), m_eStatus(eStatus) {}
    Status status() const { return m_eStatus; }

private:
    Status m_eStatus;
};

// Thrown out of the bus access in which the firmware waits for a character, while waits are
// broken off (BreakInputWaits): no character was taken, and the same wait can start again.
class InputWaitBroken : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A file a program reads besides the flash file, as messages name it ("the image tolvane.elf").
using InputFile = tool::InputFile;

// Thrown out of the firmware function when the program has stopped the firmware because it was
// asked to (Hooks::pfnInterrupt): ends the run as the request says.
class Interrupted : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// While on, a wait for input under way ends at once, and so does every new one, by throwing
// InputWaitBroken. Safe from any thread. A debugger's interrupt turns it on, so that a firmware
// waiting for a key stops; the program turns it off before the firmware runs on.
void BreakInputWaits(bool bOn);

// Hooks a program may set; the defaults suit firmware that runs in-process.
struct Hooks {
    // A count that moves whenever the firmware makes progress. While it stands still and the
    // firmware thread keeps using processor time without waiting for input, the firmware is
    // taken as halted. Default: the target's bus access count.
    std::function<uint64_t()> pfnProgress;

    // The program's own arguments and flags.
    Extras sExtras;
    // Called once the options are parsed, before the flash file is opened or created; a non-empty
    // result is a usage error (kUsage) and is reported. It may set the flash size that
    // --flash-size did not give.
    std::function<std::string(Options &)> pfnCheck;
    // The files pfnCheck has read: no output of the run may be one of them.
    std::function<std::vector<InputFile>()> pfnInputs;
    // The part to power the target on as, asked once pfnCheck has passed. Default: this board's.
    std::function<sim::Part()> pfnPart;
    // Called once the flash holds the file's image, before the run; what it puts into the flash
    // reaches the file. A non-empty result is reported and ends the run with kUsage before the
    // file is written.
    std::function<std::string(sim::FlashArray &)> pfnLoad;
    // Called after the file has heard of each completed (or torn) flash operation.
    std::function<void(uint32_t ulAddr, uint32_t ulBytes)> pfnFlashChanged;
    // Called each time the firmware waits for a character and the console is asked for one, with
    // what it gave: a byte, or -1 at the end of input.
    std::function<void(int iByte)> pfnInput;
    // Called on every way out, after the console's last output and the closing report, when the
    // firmware thread has stopped, with the status the process ends with.
    std::function<void(Status eStatus)> pfnExit;
    // Called on another thread when the run is asked to end (a signal, or an output that failed):
    // asks the firmware to throw Interrupted soon. Without it, or if the firmware does not stop
    // within a fraction of a second, the run is ended without the firmware's thread.
    std::function<void()> pfnInterrupt;
};

// Parses the options, runs pfnFirmware on its own thread and ends the process with a Status.
// pfnFirmware is expected never to return; a sim::PowerCut escaping it ends with kPowerCut, a
// sim::BusFault with kFault, an Ended with its status. The end of input is thrown out of the bus
// access that waits for a character, as Ended with kInputEnded.
[[noreturn]] void Main(int argc, char **argv, const char *pcProgram,
                       const std::function<void()> &pfnFirmware, const Hooks &sHooks = Hooks());

} // namespace runner

#endif // TOLVANE_TOOLS_RUNNER_RUNNER_H
