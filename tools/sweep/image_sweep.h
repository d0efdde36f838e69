// image_sweep.h: the cut sweep of a console session on a firmware image built for the part.
//
// A seeded session of console lines runs once uncut on the image, to learn every flash operation
// and the line it belongs to. Then each operation is cut in a case of its own, cleanly and torn in
// each mode, and the start after it is cut again at each of its own operations; after every cut
// the firmware must start, print its banner, dump every ID with the value of its last completed
// write (the line in flight: the old value or the new, a clear: all or nothing) and take a write,
// and the store's host code, run on the flash as the cut left it and as the start left it, must
// read the same values and nothing else. See tolvane-cut-sweep --image ELF --help.
#ifndef TOLVANE_TOOLS_SWEEP_IMAGE_SWEEP_H
#define TOLVANE_TOOLS_SWEEP_IMAGE_SWEEP_H

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace jobs {
class Progress;
}

namespace imagesweep {

// True when the command line asks for the image sweep: it names --image, or --replays a case
// that the image sweep saved.
bool Wanted(int argc, char **argv);

// The image sweep's command line; returns the exit status (0 no bad case, 1 some, 2 usage).
int Main(int argc, char **argv);

// The sweep as a library, for the benchmark: a session prepared on an image, its cases run over
// a number of worker processes.
constexpr int kModes = 5;  // clean, then the four tear modes
constexpr int kKinds = 4;  // entry, header and marker program, block erase
constexpr int kPhases = 2;  // cut in a console line, cut again in the start after it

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

    // Reads the image. Returns an empty string, or what is wrong with it.
    std::string load(const std::string &sImagePath);
    // Types the lines that prepare the session's flash, then the session uncut, on the image.
    // Returns an empty string, or what went wrong: then the firmware itself is at fault.
    std::string prepare(bool bLong);
    std::string describe() const;  // the session in a few lines
    size_t cases() const;          // each cut of a session's operation, with its cuts again

    // Runs cases uFirst to uFirst + uCount - 1 over uJobs worker processes and adds them up in
    // case order. Bad cases are saved in sOutDir unless it is empty. A stop asked for ends the
    // run early with the cases done by then; pProgress, if given, is kept up to date.
    Totals run(unsigned uJobs, size_t uFirst, size_t uCount, const std::string &sOutDir,
               jobs::Progress *pProgress = nullptr) const;

    static std::string FormatTable(const Table &sTable, const std::string &sImageName);
    // The processors this process may run on, at least 1: the default number of workers.
    static unsigned Processors();

    struct State;  // the image, the session, its uncut run and the cases (image_sweep.cpp)

private:
    std::unique_ptr<State> m_pState;
};

} // namespace imagesweep

#endif // TOLVANE_TOOLS_SWEEP_IMAGE_SWEEP_H
