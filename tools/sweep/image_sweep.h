// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// image_sweep.h: the cut sweep of a firmware image built for the part.
//
// A workload runs once uncut on the image, to learn every flash operation, the boot and the
// console line it belongs to, and the image's calls of the store (image_run.h): the region it
// opens, every write and clear with its result, and the flash operations each call made. Then
// each operation is cut in a case of its own, cleanly and torn in each mode, and the start after
// it is cut again at each flash operation of its opening.
//
// The workload is the sweep's own session of console lines (on an image with the application's
// console), a number of boots, each run until the firmware waits for input or halts, or the lines
// of a file, typed in one boot or a boot for each.
//
// The store checks need no console. After each cut, the next start must reach its first store
// call again, open the store over the same region with result 0, and leave alone every byte of
// the flash outside it; the store's host code must read, from the flash the cut left, every ID's
// value of its last write that returned 0 (the call in flight: the old value or the new, a clear:
// all or nothing), and the same after the start's opening; and the start's own store calls must
// succeed, its reads give those values and its writes hold in the flash it leaves. The console
// checks, on top of them for the application's session: the start prints its banner, dumps each
// ID's value and takes a write, and the host code reads what the console showed.
// See tolvane-cut-sweep --image ELF --help.
#ifndef TOLVANE_TOOLS_SWEEP_IMAGE_SWEEP_H
#define TOLVANE_TOOLS_SWEEP_IMAGE_SWEEP_H

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "inc/board.h"

namespace jobs {
class Progress;
}

namespace imagesweep {

// True when the command line asks for the image sweep: it names --image, or --replays a case
// that the image sweep saved.
bool Wanted(int argc, char **argv);

// The image sweep's command line; returns the exit status (0 no bad case, 1 some, 2 usage, 4 the
// instruction limit stopped a boot of the uncut workload).
int Main(int argc, char **argv);

// The sweep as a library, for the benchmark and the tests: a workload prepared on an image, its
// cases run over a number of worker processes.
constexpr int kModes = 5;  // clean, then the four tear modes
constexpr int kKinds = 4;  // entry, header and marker program, block erase
constexpr int kPhases = 2;  // cut in the workload, cut again in the start after it

// What is checked after each cut: the store checks alone, or the console checks on top of them;
// or, for the benchmark to tell what the store checks cost, the console checks alone, on starts
// whose store calls are not recorded.
enum class Checks { Store, All, Console };

struct Workload {
    enum Kind { Session, Boots, Input } eKind = Session;
    bool bLong = false;               // Session: the long one, from a blank flash
    uint32_t ulBoots = 4;             // Boots: how many, each without input; Input: how many,
                                      // each typing every line (1 unless --boots says)
    std::vector<std::string> vInput;  // Input: the lines typed
    bool bBootPerLine = false;        // Input: each line in a boot of its own, else all in one
    std::vector<uint8_t> vFlash;      // Boots, Input: the flash to start from, the image's bytes
                                      // over it (a factory flash); empty: a blank flash
};

struct Cell {
    uint64_t ulTried = 0, ulBad = 0;
    bool operator==(const Cell &) const = default;
};
using Table = std::array<std::array<std::array<Cell, kModes>, kKinds>, kPhases>;

struct Totals {
    Table sTable{};
    uint64_t ulCuts = 0;  // cuts tried, in both phases
    uint64_t ulBad = 0;
    std::vector<std::string> vBad;  // each bad case in words, with the command that replays it
    std::string sNotSaved;  // why the first bad case that could not be saved was not
    size_t uCases = 0;              // the cases run: the first ones asked for
    bool bComplete = true;          // false: a stop was asked for (jobs::RequestStop) first
};

class Sweep {
public:
    Sweep();
    ~Sweep();

    // Reads the image, for a part with ulFlashSize bytes of flash (0: as the image says, else the
    // board's), as tolvane-emu does: its code region where its _vCodeTop says, else ulCodeSize
    // bytes (0: the board's). An image without the store's opening, SoftEEPROMInit, among its
    // symbols (a stripped one has none) is refused: the sweep finds the store's calls by them.
    // Returns an empty string, or what is wrong with it.
    std::string load(const std::string &sImagePath, uint32_t ulFlashSize = 0, uint32_t ulCodeSize = 0);
    // The flash the sweep runs the image on, once loaded, and a note when it is not the one the
    // image says (ElfFile::otherFlash).
    uint32_t flashSize() const;
    std::string otherFlash() const;
    // Whether the image prints the application's console banner when it starts on a blank
    // flash (it is run once to tell).
    bool hasConsole();
    // Runs the workload uncut on the image (the session's lines that prepare the flash first),
    // with the checks asked for, or both where the console allows them and the store checks
    // alone elsewhere. Returns an empty string, or what went wrong: then the firmware itself, or
    // the workload for it, is at fault.
    std::string prepare(const Workload &sWork, std::optional<Checks> oChecks = std::nullopt);
    Checks checks() const;
    // The instruction limit of each boot of the uncut workload, from the next prepare() on
    // (without it: 10 million and 2 million more for each line the boot types). A boot that the
    // limit stops is no halt: prepare() refuses the workload, and limitStopped() is then true.
    void limit(uint64_t ullInstructions);
    bool limitStopped() const;
    std::string describe() const;  // the workload and what it made, in a few lines
    size_t cases() const;          // each cut of a workload's operation, with its cuts again

    // Runs cases uFirst to uFirst + uCount - 1 over uJobs worker processes and adds them up in
    // case order. Bad cases are saved in sOutDir unless it is empty. A stop asked for ends the
    // run early with the cases done by then; pProgress, if given, is kept up to date.
    Totals run(unsigned uJobs, size_t uFirst, size_t uCount, const std::string &sOutDir,
               jobs::Progress *pProgress = nullptr) const;

    // Whether run() resumes each case's cut in the workload from the uncut run paused at its
    // operation (the default), or replays its boot from reset up to the cut (resume.h).
    void resume(bool bResume);

    // For the tests, in this process: the cut in the workload of each of vCases (in that order),
    // resumed or replayed, with the flash it left and the verdict of the start after it ("" when
    // good).
    struct FirstCut {
        std::string sVerdict;
        std::vector<uint8_t> vFlash;
        bool bResumed = false;  // false: replayed (asked to, or the paused run could not reach it)
    };
    std::vector<FirstCut> firstCuts(const std::vector<size_t> &vCases, bool bResume) const;

    static std::string FormatTable(const Table &sTable, const std::string &sImageName);
    // The processors this process may run on, at least 1: the default number of workers.
    static unsigned Processors();
    // About the most memory a worker takes for a part of ulFlashSize bytes of flash: the device
    // model's flash, the emulator's own, and the blocks its runs change (the flash the workload
    // starts from it shares with the process that forked it).
    static uint64_t WorkerBytes(uint32_t ulFlashSize);

    struct State;  // the image, the workload, its uncut run and the cases (image_sweep.cpp)

private:
    std::unique_ptr<State> m_pState;
};

} // namespace imagesweep

#endif // TOLVANE_TOOLS_SWEEP_IMAGE_SWEEP_H
