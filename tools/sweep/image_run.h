// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// image_run.h: one power-on of a firmware image built for the part, on the emulated core wired to
// the virtual target's device models, as tolvane-emu runs it, but inside this process: the console
// lines are typed one key per wait for a key, a power cut may be armed, and what the run did is
// kept (what UART 0 sent, every flash operation and the console line it belongs to, the flash at
// the end and at the first wait for a key).
//
// A power-on may also record the image's calls of the store: the core stops at the entry of
// SoftEEPROMInit, SoftEEPROMWrite, SoftEEPROMRead and SoftEEPROMClear, found by name among the
// image's symbols, and at the return of each call (where LR pointed at the entry, with the stack
// pointer back where it was), and takes the arguments from r0 to r2 at the entry and the result
// from r0 at the return, with the flash operations made in between. The store is not re-entrant:
// a store call made while another is under way is no call the firmware may make, and is kept as a
// finding of the run.
//
// Each power-on is a new part: the target powered on with tolvane-emu's defaults and the flash
// size of the image, the flash as given (the image's loadable bytes among it), a new core with
// painted SRAM. Nothing of one run is left for the next.
#ifndef TOLVANE_TOOLS_SWEEP_IMAGE_RUN_H
#define TOLVANE_TOOLS_SWEEP_IMAGE_RUN_H

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "inc/board.h"
#include "sim/target.h"
#include "tools/emu/elf_file.h"

namespace imagesweep {

// The whole flash of a part, byte i at address i.
using Flash = std::vector<uint8_t>;

// The store's functions that a run records.
enum class StoreFn { Init, Write, Read, Clear };
constexpr int kStoreFns = 4;
const char *StoreFnName(StoreFn eFn);  // "SoftEEPROMInit", ...

// A firmware image read from its ELF file.
class Image {
public:
    // Reads and checks sPath as tolvane-emu does: an image for a part with ulFlashSize bytes of
    // flash (whole units of SYSCTL_DC0_FLASHSZ_UNIT; 0: as the image says, else the board's) that
    // loads into its code region and holds a vector table. The code region ends where the image's _vCodeTop says, else at ulCodeSize (0:
    // the board's). Returns an empty string, or what is wrong.
    std::string load(const std::string &sPath, uint32_t ulFlashSize = BOARD_FLASH_SIZE,
                     uint32_t ulCodeSize = 0);
    const std::string &path() const { return m_sPath; }
    const emu::ElfFile &elf() const { return m_sElf; }
    uint32_t flashSize() const { return m_ulFlashSize; }
    uint32_t codeSize() const { return m_ulCodeSize; }  // as given to load()

    // The flash of a new part with this image on it: erased, with the image's loadable bytes.
    Flash blankFlash() const;
    // Where the store's function starts, or 0 when the image has no function of that name (the
    // firmware never calls it, and the link left it out).
    uint32_t storeEntry(StoreFn eFn) const { return m_pulStore[static_cast<int>(eFn)]; }

private:
    std::string m_sPath;
    emu::ElfFile m_sElf;
    uint32_t m_ulFlashSize = BOARD_FLASH_SIZE;
    uint32_t m_ulCodeSize = 0;
    std::array<uint32_t, kStoreFns> m_pulStore{};
};

// Erase blocks of a flash (FLASH_ERASE_SIZE bytes each), in which it differs from another: the
// address of each, and their bytes one block after the other.
struct Blocks {
    std::vector<uint32_t> vAddrs;
    std::vector<uint8_t> vBytes;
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
    Halted,      // the firmware spins in a loop nothing leaves
    Limit,       // the instruction limit stopped the firmware while it ran: no halt
    Fault,       // a bus fault, a lock-up, a spinning fault handler
    Failed,      // anything else (the engine refused, the firmware returned)
    Interrupted, // InterruptRuns stopped it
};
const char *EndName(End eEnd);

// The console line a flash operation belongs to: the index of the last line whose line end had
// been typed when it started, or kStartUp before the first.
constexpr int kStartUp = -1;

// One call of the store, as the core saw it.
struct StoreCall {
    StoreFn eFn = StoreFn::Init;
    std::array<uint32_t, 3> pulArgs{};  // r0 to r2 at the entry
    bool bReturned = false;
    int32_t lResult = 0;                // r0 at the return
    uint16_t usValue = 0;               // a read that returned 0: what it stored at r1 and r2
    bool bFound = false;
    size_t uFirstOp = 0, uEndOp = 0;    // its flash operations: uFirstOp to uEndOp - 1 of the run
    int iLine = kStartUp;               // the console line under way at its entry

    // "SoftEEPROMWrite(5, 0x04d2)"
    std::string describe() const;
};

struct Run {
    End eEnd = End::Failed;
    std::string sWhy;     // what ended the run, in words
    std::string sOutput;  // every byte UART 0 sent that reached the terminal
    std::vector<sim::FlashOp> vOps;  // the operations that completed, in order
    std::vector<int> vOpLines;      // the line of each
    int iCutLine = kStartUp;        // with End::PowerCut: the line the cut fell in
    Flash vFlash;                   // the flash when the run ended
    std::optional<Flash> oAtPrompt;  // the flash at the first wait for a key
    // With PowerOnOptions::bLeftBlocks, in place of vFlash (left empty): the blocks the run
    // changed, each as it was left (ascending; every block a flash operation touched, a torn one
    // too); every other block is as the run started. So is oAtPromptBlocks for oAtPrompt.
    Blocks sLeft;
    std::optional<Blocks> oAtPromptBlocks;
    uint64_t ullInstructions = 0;

    // With the store's calls recorded: each call in order (the last one perhaps not returned,
    // when the run ended inside it), the flash when the first SoftEEPROMInit returned, and the
    // first store call made inside another, in words.
    std::vector<StoreCall> vCalls;
    std::optional<Flash> oAfterInit;
    std::string sNested;
    // The same flash as oAfterInit, as the blocks that a flash operation of the run had touched
    // by then (each as it then stood); every other block is as the run started.
    std::optional<Blocks> oAfterInitBlocks;
};


// What a power-on keeps, and where its flash comes from. A flash as large as the biggest parts'
// costs as much for each copy: a run keeps only the snapshots its caller reads.
struct PowerOnOptions {
    bool bRecord = false;               // the image's store calls, and Run::oAfterInit
    bool bAtPrompt = true;              // Run::oAtPrompt
    bool bAfterInit = true;             // Run::oAfterInit, with bRecord
    const Blocks *pOverlay = nullptr;   // laid over the flash given: the flash the run starts from
    bool bAfterInitBlocks = false;      // Run::oAfterInitBlocks, with bRecord
    bool bLeftBlocks = false;           // Run::sLeft in place of Run::vFlash
    bool bAtPromptBlocks = false;       // Run::oAtPromptBlocks
    // Called before the core starts with 0, and after each completed flash operation with the
    // number completed: a point where the run may be paused, or forked (resume.h).
    std::function<void(uint64_t ulOpsDone)> fnAtOp = nullptr;
};

// Powers the part on with vFlash in its flash and types each of vLines (a carriage return is
// added to each) as the firmware waits for keys, until the run ends. The run is ended as
// End::Limit once ullLimit instructions have run. With bRecord, the image's store calls are recorded.
Run PowerOn(const Image &sImage, const Flash &vFlash, const std::vector<std::string> &vLines,
            const std::optional<Cut> &oCut, uint64_t ullLimit, bool bRecord = false);
Run PowerOn(const Image &sImage, const Flash &vFlash, const std::vector<std::string> &vLines,
            const std::optional<Cut> &oCut, uint64_t ullLimit, const PowerOnOptions &sOptions);

// Stops the power-on under way in this process between two instructions, and makes every later
// one end at once, as End::Interrupted. Safe from a signal handler.
void InterruptRuns();

} // namespace imagesweep

#endif // TOLVANE_TOOLS_SWEEP_IMAGE_RUN_H
