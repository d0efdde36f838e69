// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// options.cpp: the command line shared by the programs that run the firmware.
#include <string>

#include "inc/hw_flash.h"
#include "inc/hw_sysctl.h"
#include "tools/common/number.h"
#include "tools/runner/runner.h"

namespace runner {

namespace {

// Numbers as every host program takes them: decimal, or hexadecimal after 0x.
using tool::ParseNumber;

// The match is exact, case included. eDevice is left alone when no name matches.
bool ParseDevice(const std::string &sText, sim::Device &eDevice)
{
    struct Name {
        const char *pcName;
        sim::Device eDevice;
    };
    // The names are also spelled out in TakeValue's error message and in Usage, so a new device
    // has to be added in all three places.
    static const Name psNames[] = {
        {"orvel", sim::Device::Orvel},
        {"kessin-a2", sim::Device::KessinA2},
        {"brammet-a0", sim::Device::BrammetA0},
        {"other", sim::Device::Other},
    };
    for (const Name &s : psNames) {
        if (sText == s.pcName) {
            eDevice = s.eDevice;
            return true;
        }
    }
    return false;
}

// The runners' own options that take a value.
bool TakesValue(const std::string &sName)
{
    // A name added here needs its own branch in TakeValue, whose last branch takes whatever is
    // left as --cut-after.
    return sName == "--flash" || sName == "--flash-size" || sName == "--device" || sName == "--bad-block" ||
           sName == "--cut-after" || sName == "--torn" || sName == "--endurance";
}

// Sets the runners' option sName (one that TakesValue) from sValue; a bad block is kept in
// vBadBlocks until the flash size is known. Returns "" or what is wrong with the value.
std::string TakeValue(const std::string &sName, const std::string &sValue, Options &sOptions,
                      std::vector<uint32_t> &vBadBlocks)
{
    uint64_t ullValue = 0;
    if (sName == "--flash") {
        // An empty value can come from "--flash=" or from an empty argument after --flash.
        if (sValue.empty()) {
            return "--flash needs a file name";
        }
        sOptions.sFlashPath = sValue;
    } else if (sName == "--device") {
        if (!ParseDevice(sValue, sOptions.eDevice)) {
            return "--device " + sValue + ": not one of orvel, kessin-a2, brammet-a0, other";
        }
    } else if (sName == "--flash-size") {
        // The size is checked by itself here; whether the bad blocks fit in it waits for
        // CheckTogether, as --flash-size may follow --bad-block on the command line.
        std::string sError = ParseFlashSize(sValue, sOptions.ulFlashSize);
        if (!sError.empty()) {
            return "--flash-size " + sError;
        }
        sOptions.bFlashSizeGiven = true;
    } else if (sName == "--bad-block") {
        // The address must be the start of a block: 5120 is 5 * 1024 and passes, 5000 leaves a
        // remainder of 904 and is refused. The UINT32_MAX test keeps the cast below from losing
        // high bits.
        if (!ParseNumber(sValue, ullValue) || ullValue % FLASH_ERASE_SIZE != 0 || ullValue > UINT32_MAX) {
            return "--bad-block " + sValue + ": not the address of a 1 KB block";
        }
        // Repeated --bad-block options add up, where a repeated --flash or --device replaces the
        // earlier value.
        vBadBlocks.push_back(static_cast<uint32_t>(ullValue));
    } else if (sName == "--endurance") {
        if (!ParseNumber(sValue, ullValue)) {
            return "--endurance " + sValue + ": not a number of erases";
        }
        sOptions.oEndurance = ullValue;
    } else if (sName == "--torn") {
        if (!ParseNumber(sValue, ullValue)) {
            return "--torn " + sValue + ": not a seed (a number)";
        }
        sOptions.oTornSeed = ullValue;
    } else {
        if (!ParseNumber(sValue, ullValue)) {
            return "--cut-after " + sValue + ": not a number of flash operations";
        }
        sOptions.oCutAfter = ullValue;
    }
    return "";
}

// The runners' own options without a value.
bool IsFlag(const std::string &sName)
{
    return sName == "--help" || sName == "--version" || sName == "--pty" || sName == "--no-write-buffer" || sName == "--raw-keys";
}

// Sets the runners' flag sName (one that IsFlag).
void TakeFlag(const std::string &sName, Options &sOptions)
{
    // The last branch stands for --no-write-buffer, the one flag that clears a setting instead of
    // setting it. A flag added to IsFlag needs a branch before it.
    if (sName == "--help") {
        sOptions.bHelp = true;
    } else if (sName == "--version") {
        sOptions.bVersion = true;
    } else if (sName == "--pty") {
        sOptions.bPty = true;
    } else if (sName == "--raw-keys") {
        sOptions.bRawKeys = true;
    } else {
        sOptions.bWriteBuffer = false;
    }
}

// What the options given together break, once all are known: "" or the first fault.
std::string CheckTogether(Options &sOptions, const std::vector<uint32_t> &vBadBlocks, const Extras &sExtras)
{
    // Tested after the whole command line has been read, so the two options may come in either
    // order.
    if (sOptions.oTornSeed && !sOptions.oCutAfter) {
        return "--torn needs --cut-after";
    }
    // --help and --version work without the program's arguments. The count of arguments given is
    // also the index of the first missing one: with two names and one argument, vArgNames[1] is
    // reported.
    if (!sOptions.bHelp && !sOptions.bVersion && sOptions.vArgs.size() < sExtras.vArgNames.size()) {
        return "missing " + sExtras.vArgNames[sOptions.vArgs.size()];
    }
    // A block must lie in the flash.
    for (uint32_t ulBlock : vBadBlocks) {
        // The flash size itself is already outside: with 65536 bytes, block 64512 is the last one
        // accepted and 65536 is refused.
        if (ulBlock >= sOptions.ulFlashSize) {
            return "--bad-block " + std::to_string(ulBlock) + ": beyond the flash of " +
                   std::to_string(sOptions.ulFlashSize) + " bytes";
        }
    }
    // Reached once all blocks have passed, so a refused command line adds none of them to the
    // options.
    sOptions.vBadBlocks.insert(sOptions.vBadBlocks.end(), vBadBlocks.begin(), vBadBlocks.end());
    return "";
}

} // namespace

std::string ParseFlashSize(const std::string &sValue, uint32_t &ulFlashSize)
{
    uint64_t ullValue = 0;
    // A size is accepted when FlashSizeFor gives it back unchanged and it is neither zero nor
    // above kMaxFlashSize. ulFlashSize is written only after these tests, so a refused value
    // leaves it as it was.
    if (!ParseNumber(sValue, ullValue) || ullValue == 0 || sim::FlashSizeFor(ullValue) != ullValue ||
        ullValue > sim::kMaxFlashSize) {
        return sValue + ": not a multiple of " + std::to_string(SYSCTL_DC0_FLASHSZ_UNIT) + " from " +
               std::to_string(SYSCTL_DC0_FLASHSZ_UNIT) + " to " + std::to_string(sim::kMaxFlashSize);
    }
    ulFlashSize = static_cast<uint32_t>(ullValue);
    return "";
}

// Goes through the arguments once and stops at the first fault, returning its text; sOptions may
// then be partly filled in. Names are looked up in the program's own flags, then its own options,
// then the runners' flags and options, so an entry in sExtras takes precedence over a runner's
// option of the same name. What is left is a positional argument or an error.
std::string ParseOptions(int argc, const char *const *argv, Options &sOptions,
                         const Extras &sExtras)
{
    std::vector<uint32_t> vBadBlocks;

    for (int i = 1; i < argc; i++) {
        std::string sArg = argv[i];
        std::string sName = sArg;
        std::optional<std::string> oValue;

        size_t uEq = sArg.find('=');
        // Only an argument that begins with "--" is split, at its first "=": "--flash=a=b" gives
        // the name --flash and the value "a=b", while a positional "a=b" stays whole. "--pty="
        // gives an empty value that still counts as given, so the flag is refused.
        if (sArg.rfind("--", 0) == 0 && uEq != std::string::npos) {
            sName = sArg.substr(0, uEq);
            oValue = sArg.substr(uEq + 1);
        }

        // The program's own flags.
        bool bExtraFlag = false;
        for (const auto &sFlag : sExtras.vFlags) {
            bExtraFlag = bExtraFlag || sName == sFlag.first;
        }
        if (bExtraFlag) {
            if (oValue) {
                return sName + " takes no value";
            }
            sOptions.vFlags.push_back(sName);
            continue;
        }

        // The program's own options with a value, which it checks itself.
        bool bExtraOption = false;
        for (const ExtraOption &sOption : sExtras.vOptions) {
            bExtraOption = bExtraOption || sName == sOption.sName;
        }
        if (bExtraOption) {
            if (!oValue) {
                if (i + 1 >= argc) {
                    return sName + " needs a value";
                }
                // Stepping i past the value keeps the loop from reading it again as an argument.
                // The value is taken whatever it looks like, even when it begins with a dash.
                oValue = argv[++i];
            }
            // Kept in command-line order, repeats included.
            sOptions.vValues.emplace_back(sName, *oValue);
            continue;
        }

        // Options without a value.
        if (IsFlag(sName)) {
            if (oValue) {
                return sName + " takes no value";
            }
            TakeFlag(sName, sOptions);
            continue;
        }

        if (!TakesValue(sName)) {
            // A lone "-" or a negative number also begins with a dash and is refused here, so
            // neither can be a positional argument.
            if (sArg.rfind("-", 0) == 0) {
                return "unknown option " + sArg;
            }
            // The program takes as many positional arguments as it names; with no names the first
            // bare word is an error. Too few are reported by CheckTogether.
            if (sOptions.vArgs.size() < sExtras.vArgNames.size()) {
                sOptions.vArgs.push_back(sArg);
                continue;
            }
            return "unexpected argument " + sArg;
        }
        if (!oValue) {
            if (i + 1 >= argc) {
                return sName + " needs a value";
            }
            // As with the program's own options, the next argument is the value even if it is an
            // option's name: "--flash --pty" names a file "--pty".
            oValue = argv[++i];
        }
        std::string sError = TakeValue(sName, *oValue, sOptions, vBadBlocks);
        if (!sError.empty()) {
            return sError;
        }
    }
    return CheckTogether(sOptions, vBadBlocks, sExtras);
}

// Builds the whole help text as one string and prints nothing itself. The program's own options
// and flags go between the runners' options and --help.
std::string Usage(const char *pcProgram, const Extras &sExtras)
{
    std::string sProgram = pcProgram;
    std::string sArgs;
    for (const std::string &sName : sExtras.vArgNames) {
        sArgs += " " + sName;
    }
    std::string sFlags;
    for (const ExtraOption &sOption : sExtras.vOptions) {
        std::string sLine = "  " + sOption.sName + " " + sOption.sValueName;
        // Pads the left column to 22 characters, the width the fixed text below uses: "  --flash
        // FILE" has 14 and would get 8 spaces. resize also shortens, so the name and value name
        // have to fit within the column.
        sLine.resize(22, ' ');
        sFlags += sLine + sOption.sHelp + "\n";
    }
    for (const auto &sFlag : sExtras.vFlags) {
        std::string sLine = "  " + sFlag.first;
        sLine.resize(22, ' ');
        sFlags += sLine + sFlag.second + "\n";
    }
    std::string sSummary = sExtras.sSummary.empty()
        ? "Runs the firmware on the virtual target, with UART 0 on standard input and output."
        : sExtras.sSummary;
    // This text repeats by hand what the parser accepts, so a change to TakesValue, IsFlag or the
    // device names has to be made here too. The flash size default comes from sExtras when the
    // program gives one, otherwise from BOARD_FLASH_SIZE.
    return "Usage: " + sProgram + " [OPTION]..." + sArgs + "\n" + sSummary + "\n"
           "\n"
           "  --flash FILE        the whole flash as a raw image, byte i at address i\n"
           "                      (default tolvane-flash.bin); created erased when missing\n"
           "  --flash-size BYTES  the size of the flash, a multiple of " + std::to_string(SYSCTL_DC0_FLASHSZ_UNIT) +
           " (default " +
           (sExtras.sFlashSizeDefault.empty() ? std::to_string(BOARD_FLASH_SIZE) : sExtras.sFlashSizeDefault) + ")\n"
           "  --no-write-buffer   a part without the 32-word flash write buffer\n"
           "  --device NAME       orvel, kessin-a2, brammet-a0 or other (default other)\n"
           "  --bad-block ADDR    the 1 KB block at ADDR refuses to erase or program\n"
           "                      (repeatable)\n"
           "  --endurance N       each 1 KB block of the flash takes N erases in this run;\n"
           "                      then it refuses erases and programs, worn out\n"
           "  --cut-after N       flash operations 1 to N complete, then the power fails\n"
           "  --torn SEED         with --cut-after: operation N+1 is torn, not skipped: some\n"
           "                      of its bits change, drawn from SEED\n"
           "  --pty               UART 0 on a new pseudo-terminal, its path on standard error\n"
           "  --raw-keys          send a terminal's DEL key (Backspace on most terminals) to\n"
           "                      UART 0 as it is, not as Ctrl-H\n"
           + sFlags +
           "  --help              this text\n"
           "  --version           the version of tolvane this program belongs to\n"
           "\n"
           "On a terminal, Ctrl-] quits, and the DEL key that most terminals send for Backspace\n"
           "reaches UART 0 as Ctrl-H (0x08), the firmware's backspace. Piped input and --pty\n"
           "are never translated.\n"
           "\n"
           "Numbers are decimal, or hexadecimal after 0x.\n"
           "\n"
           "Exit status: 0 input ended while the firmware waited for a key; 1 an output (the\n"
           "console, the flash file) could not be written, or the firmware returned; 2 usage\n"
           "error, or a refused file (not what it should be, in use by another program, or an\n"
           "output that is one of the run's inputs); 3 the firmware halted; 4 the power was\n"
           "cut; 5 a fault; 6 ended by SIGINT, SIGTERM, SIGHUP or SIGQUIT (within a second,\n"
           "whatever the firmware does; every completed flash operation is in the flash file).\n";
}

} // namespace runner
