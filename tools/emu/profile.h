// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// profile.h: the flat profile behind tolvane-emu --profile. Every instruction the core executes
// is counted for the function of the image's symbol table that holds it (self), and for that
// function and every function on the call stack above it (with callees); so are the flash
// operations and the bus accesses each instruction makes, and the target cycles it takes (one of
// its own, and those of its bus access, a wait for the flash included). The same counts are kept
// for each console line.
//
// The call stack is followed from the program counter alone: arriving at a function's first
// instruction is a call, arriving inside a function further up the stack is a return to it
// (out of every function above it), and arriving anywhere else in a function enters it as a
// call would. A recursive call within one function counts once, as it never leaves the function.
//
// Memory is bounded whatever the firmware does: the call stack is followed kMaxDepth frames deep
// (a call beyond takes the place of the innermost frame, so that functions calling each other
// for ever fold), and the first kLinesShown console lines after the start-up get a table each;
// the lines after them share one table, their sum.
#ifndef TOLVANE_TOOLS_EMU_PROFILE_H
#define TOLVANE_TOOLS_EMU_PROFILE_H

#include <stdint.h>

#include <string>
#include <vector>

#include "tools/emu/elf_file.h"

namespace emu {

class Profile {
public:
    static constexpr size_t kMaxDepth = 1024;
    static constexpr size_t kLinesShown = 2000;

    // Takes the functions of sElf's symbol table, named in the report as sImage.
    void open(const ElfFile &sElf, const std::string &sImage);

    // The core is about to execute the instruction at ulPc.
    void instruction(uint32_t ulPc)
    {
        if (ulPc - m_ulInStart < m_ulInSize) {
            Counts &sSelf = m_vFunctions[m_uCurrent].sSelf;
            sSelf.ullInstructions++;
            sSelf.ullCycles++;
            m_sTotal.ullInstructions++;
            m_sTotal.ullCycles++;
            return;
        }
        enter(ulPc);
    }
    // The current instruction made a bus access, or completed ullOps flash operations.
    void busAccess()
    {
        m_vFunctions[m_uCurrent].sSelf.ullBus++;
        m_sTotal.ullBus++;
    }
    void flashOps(uint64_t ullOps)
    {
        m_vFunctions[m_uCurrent].sSelf.ullFlashOps += ullOps;
        m_sTotal.ullFlashOps += ullOps;
    }
    // The current instruction's bus access took ullCycles target cycles.
    void busCycles(uint64_t ullCycles)
    {
        m_vFunctions[m_uCurrent].sSelf.ullCycles += ullCycles;
        m_sTotal.ullCycles += ullCycles;
    }

    // A console line (or the start-up) named sLabel ends here: it owns the counts since the last.
    // Beyond the start-up and kLinesShown lines, the line's counts go to the lines' sum.
    void endLine(const std::string &sLabel);
    // The core was reset: every function on the call stack is left.
    void restart();

    // The report: the totals, the functions sorted by their own instructions, then each console
    // line with the functions it ran; what follows the last line is labelled sRest (if it counted
    // anything).
    std::string report(const std::string &sRest) const;

private:
    struct Counts {
        uint64_t ullInstructions = 0;
        uint64_t ullFlashOps = 0;
        uint64_t ullBus = 0;
        uint64_t ullCycles = 0;
        Counts &operator+=(const Counts &s);
        Counts operator-(const Counts &s) const;
        bool any() const { return ullInstructions || ullFlashOps || ullBus || ullCycles; }
    };
    struct Function {
        std::string sName;
        uint32_t ulAddr;
        uint32_t ulSize;
        uint64_t ullCalls = 0;
        Counts sSelf;
        Counts sWithCallees;  // from the frames already left
        int iActive = 0;      // frames of it on the call stack
        Counts sOuterEntry;   // the totals when its outermost frame was entered
    };
    struct Frame {
        size_t uFunction;
        Counts sEntry;
    };
    // A function's figures at one moment: its own, and with callees counting the open frames.
    struct Figures {
        uint64_t ullCalls;
        Counts sSelf;
        Counts sWithCallees;
    };
    struct Line {
        std::string sLabel;
        Counts sTotal;
        std::vector<std::pair<size_t, Figures>> vFunctions;  // those that counted anything
    };

    void enter(uint32_t ulPc);
    void leave(size_t uFrames);  // pops the top uFrames frames
    Figures figures(size_t uFunction) const;
    Line lineSince(const std::string &sLabel, const std::vector<Figures> &vBefore,
                   const Counts &sBefore) const;
    static std::string Table(const std::vector<std::pair<size_t, Figures>> &vRows,
                             const Counts &sTotal, const std::vector<Function> &vFunctions);

    std::string m_sImage;
    std::vector<Function> m_vFunctions;  // sorted by address; 0 is "outside any function"
    std::vector<Frame> m_vStack;
    size_t m_uCurrent = 0;
    uint32_t m_ulInStart = 0;  // the address range the last instruction's function covers
    uint32_t m_ulInSize = 0;
    Counts m_sTotal;

    std::vector<Line> m_vLines;
    std::vector<Figures> m_vAtLastLine;
    Counts m_sTotalAtLastLine;
    // The lines beyond those shown: how many, and the sum of their figures.
    uint64_t m_ullSummedLines = 0;
    std::vector<Figures> m_vSummed;
    Counts m_sSummedTotal;
};

} // namespace emu

#endif // TOLVANE_TOOLS_EMU_PROFILE_H
