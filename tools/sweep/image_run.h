// image_run.h: one power-on of a firmware image built for the part, on the emulated core wired to
// the virtual target's device models, as tolvane-emu runs it, but inside this process: the console
// lines are typed one key per wait for a key, a power cut may be armed, and what the run did is
// kept (what UART 0 sent, every flash operation and the console line it belongs to, the store's
// region at the end and at the first wait for a key).
//
// Each power-on is a new part: the target powered on with tolvane-emu's defaults, the image's
// loadable bytes in the code region, the store's region as given, a new core with painted SRAM.
// Nothing of one run is left for the next.
#ifndef TOLVANE_TOOLS_SWEEP_IMAGE_RUN_H
#define TOLVANE_TOOLS_SWEEP_IMAGE_RUN_H

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

#include "inc/board.h"
#include "sim/target.h"
#include "tools/emu/elf_file.h"

namespace imagesweep {

// The store's region as the application opens it.
constexpr uint32_t kRegionStart = BOARD_STORE_START;
constexpr uint32_t kRegionEnd = BOARD_STORE_END;
constexpr uint32_t kPageSize = BOARD_STORE_PAGE_SIZE;

using Region = std::vector<uint8_t>;  // the bytes of kRegionStart to kRegionEnd

Region BlankRegion();

// A firmware image read from its ELF file.
class Image {
public:
    // Reads and checks sPath: an image for the part that loads below the store's region and holds
    // a vector table. Returns an empty string, or what is wrong.
    std::string load(const std::string &sPath);
    const std::string &path() const { return m_sPath; }
    const emu::ElfFile &elf() const { return m_sElf; }

private:
    std::string m_sPath;
    emu::ElfFile m_sElf;
};

// A power cut: flash operations 0 to ulAfter - 1 of the run complete, and operation ulAfter does
// not happen (a clean cut) or is torn in oMode with ullSeed.
struct Cut {
    uint64_t ulAfter = 0;
    std::optional<sim::TornMode> oMode;
    uint64_t ullSeed = 0;
};

enum class End {
    InputEnded,  // every line typed, and the firmware waits for a key again
    PowerCut,    // the armed cut fired
    Halted,      // the firmware spins in a loop nothing leaves, or ran past the instruction limit
    Fault,       // a bus fault, a lock-up, a spinning fault handler
    Failed,      // anything else (the engine refused, the firmware returned)
    Interrupted, // InterruptRuns stopped it
};
const char *EndName(End eEnd);

// The console line a flash operation belongs to: the index of the last line whose line end had
// been typed when it started, or kStartUp before the first.
constexpr int kStartUp = -1;

struct Run {
    End eEnd = End::Failed;
    std::string sWhy;     // what ended the run, in words
    std::string sOutput;  // every byte UART 0 sent that reached the terminal
    std::vector<sim::FlashOp> vOps;  // the operations that completed, in order
    std::vector<int> vOpLines;      // the line of each
    int iCutLine = kStartUp;        // with End::PowerCut: the line the cut fell in
    Region sRegion;                 // the store's region when the run ended
    std::optional<Region> oAtPrompt;  // the region at the first wait for a key
    uint64_t ullInstructions = 0;
};

// Powers the part on with sRegion in the store's region and types each of vLines (a carriage
// return is added to each) as the firmware waits for keys, until the run ends. The run is ended
// as halted once ullLimit instructions have run.
Run PowerOn(const Image &sImage, const Region &sRegion, const std::vector<std::string> &vLines,
            const std::optional<Cut> &oCut, uint64_t ullLimit);

// Stops the power-on under way in this process between two instructions, and makes every later
// one end at once, as End::Interrupted. Safe from a signal handler.
void InterruptRuns();

} // namespace imagesweep

#endif // TOLVANE_TOOLS_SWEEP_IMAGE_RUN_H
