// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// profile.cpp: the function table, the call stack followed from the program counter, and the
// report.
#include "tools/emu/profile.h"

#include <algorithm>
#include <cstdio>

namespace emu {

namespace {

// Charges instructions, flash operations, bus accesses and target cycles to the function that
// holds the program counter, and renders the counts as text tables. open builds the function table
// and must run first, since enter searches from its second entry on. While the counter stays in
// one address range, the inline path in the header just adds counts; enter runs when it leaves
// that range, and updates the call stack. Counts with callees are differences of the running total
// m_sTotal between a function's outermost entry and its exit. endLine and report subtract the
// previous line's snapshot from the present figures to get one line's share.
constexpr uint32_t kNoAddress = 0xFFFFFFFF;

// A whole of 0 gives 0.0% instead of a division by zero. The number is padded to five characters
// so that columns line up: 1 of 3 gives " 33.3%".
std::string Share(uint64_t ullPart, uint64_t ullWhole)
{
    char pcText[16];
    double dShare = ullWhole ? 100.0 * double(ullPart) / double(ullWhole) : 0.0;
    snprintf(pcText, sizeof pcText, "%5.1f%%", dShare);
    return pcText;
}

} // namespace

Profile::Counts &Profile::Counts::operator+=(const Counts &s)
{
    ullInstructions += s.ullInstructions;
    ullFlashOps += s.ullFlashOps;
    ullBus += s.ullBus;
    ullCycles += s.ullCycles;
    return *this;
}

// The fields are unsigned, so s must be an earlier snapshot of the same running counts; with the
// operands swapped the differences would wrap.
Profile::Counts Profile::Counts::operator-(const Counts &s) const
{
    Counts sDiff;
    sDiff.ullInstructions = ullInstructions - s.ullInstructions;
    sDiff.ullFlashOps = ullFlashOps - s.ullFlashOps;
    sDiff.ullBus = ullBus - s.ullBus;
    sDiff.ullCycles = ullCycles - s.ullCycles;
    return sDiff;
}

void Profile::open(const ElfFile &sElf, const std::string &sImage)
{
    m_sImage = sImage;
    m_vFunctions.clear();
    std::vector<Symbol> vSymbols;
    for (const Symbol &s : sElf.symbols()) {
        if (s.bFunction) {
            vSymbols.push_back(s);
        }
    }
    // Address order is what the binary search in enter relies on, and it puts names for one
    // address side by side for the merge below. The name breaks ties, so joined names come out in
    // the same order each time.
    std::sort(vSymbols.begin(), vSymbols.end(), [](const Symbol &a, const Symbol &b) {
        return a.ulAddr != b.ulAddr ? a.ulAddr < b.ulAddr : a.sName < b.sName;
    });

    // Entry 0 collects what no symbol covers. It stands ahead of the sorted functions although its
    // address is the highest, so searches must start at entry 1.
    Function sOutside;
    sOutside.sName = "(outside any function)";
    sOutside.ulAddr = kNoAddress;
    sOutside.ulSize = 0;
    m_vFunctions.push_back(sOutside);
    for (size_t i = 0; i < vSymbols.size(); i++) {
        const Symbol &s = vSymbols[i];
        if (m_vFunctions.size() > 1 && m_vFunctions.back().ulAddr == s.ulAddr) {
            // Two names for one function.
            m_vFunctions.back().sName += "/" + ReadableName(s.sName);
            continue;
        }
        Function sFunction;
        sFunction.sName = ReadableName(s.sName);
        sFunction.ulAddr = s.ulAddr;
        // A symbol without a size runs to the next one.
        sFunction.ulSize = s.ulSize;
        if (sFunction.ulSize == 0) {
            sFunction.ulSize = i + 1 < vSymbols.size() ? vSymbols[i + 1].ulAddr - s.ulAddr : 2;
        }
        m_vFunctions.push_back(sFunction);
    }
    // One element for each function, all zero: lineSince and endLine index these by function
    // number without a bounds check.
    m_vAtLastLine.assign(m_vFunctions.size(), Figures{});
    m_vSummed.assign(m_vFunctions.size(), Figures{});
}

void Profile::enter(uint32_t ulPc)
{
    // The function holding ulPc, or 0 with the gap around ulPc.
    auto fnBefore = [](uint32_t ulAddr, const Function &f) { return ulAddr < f.ulAddr; };
    // Finds the first function that starts after ulPc, so the candidate holding ulPc is the one
    // before it. With functions at 0x100 (size 0x20) and 0x140, ulPc 0x130 finds the second; the
    // first is 0x30 bytes back, beyond its size, so ulPc lies in the gap from 0x120 to 0x140.
    auto it = std::upper_bound(m_vFunctions.begin() + 1, m_vFunctions.end(), ulPc, fnBefore);
    size_t uFunction = 0;
    uint32_t ulStart = 0;
    uint32_t ulEnd = kNoAddress;
    if (it != m_vFunctions.begin() + 1) {
        const Function &f = *(it - 1);
        if (ulPc - f.ulAddr < f.ulSize) {
            uFunction = static_cast<size_t>(it - 1 - m_vFunctions.begin());
            ulStart = f.ulAddr;
            ulEnd = f.ulAddr + f.ulSize;
        } else {
            ulStart = f.ulAddr + f.ulSize;
        }
    }
    if (uFunction == 0 && it != m_vFunctions.end()) {
        ulEnd = it->ulAddr;
    }
    // Gaps get a range too, so a run of instructions outside the functions also takes the inline
    // path instead of searching each time.
    m_ulInStart = ulStart;
    m_ulInSize = ulEnd - ulStart;

    Function &f = m_vFunctions[uFunction];
    // Arriving at the first instruction skips the search of the stack, so a function that is
    // called again through another one gets a second frame instead of looking like a return.
    bool bCall = ulPc == f.ulAddr;
    size_t uFound = m_vStack.size();
    if (!bCall) {
        // Searched from the innermost frame outwards, so a return ends at the nearest open frame
        // of the function and leaves the older ones open.
        for (size_t i = m_vStack.size(); i-- > 0;) {
            if (m_vStack[i].uFunction == uFunction) {
                uFound = i;
                break;
            }
        }
    }
    if (uFound < m_vStack.size()) {
        // The frame that is returned to stays on top: with 5 frames and a match at index 2, two
        // are popped.
        leave(m_vStack.size() - uFound - 1);
    } else {
        if (bCall) {
            f.ullCalls++;
        }
        if (m_vStack.size() >= kMaxDepth) {
            // Folded: the call takes the innermost frame's place.
            leave(1);
        }
        // Only the outermost frame notes the totals. If A enters at 100 instructions, calls B,
        // which calls A again at 150, and all are left at 200, A gets 100 with callees and the
        // inner 50 are not counted twice.
        if (f.iActive++ == 0) {
            f.sOuterEntry = m_sTotal;
        }
        m_vStack.push_back({uFunction, m_sTotal});
    }
    m_uCurrent = uFunction;
    // The instruction is counted after the stack has moved, so a call's first instruction belongs
    // to the callee and the one returned to does not. These four additions mirror those in
    // instruction() and must stay in step with them.
    f.sSelf.ullInstructions++;
    f.sSelf.ullCycles++;
    m_sTotal.ullInstructions++;
    m_sTotal.ullCycles++;
}

// uFrames must not exceed the stack's depth. A function's counts with callees are settled when its
// last open frame goes; until then figures() adds the open part.
void Profile::leave(size_t uFrames)
{
    for (; uFrames > 0; uFrames--) {
        Function &f = m_vFunctions[m_vStack.back().uFunction];
        if (--f.iActive == 0) {
            f.sWithCallees += m_sTotal - f.sOuterEntry;
        }
        m_vStack.pop_back();
    }
}

// The empty range makes the next instruction fail the inline test and go through enter, which
// starts a new stack. Counts and finished lines are kept.
void Profile::restart()
{
    leave(m_vStack.size());
    m_uCurrent = 0;
    m_ulInStart = 0;
    m_ulInSize = 0;
}

// Adds the part of a still open outermost frame without closing it, so a snapshot can be taken in
// the middle of a call. When leave later settles that part the result does not jump, which keeps
// differences between snapshots from going negative.
Profile::Figures Profile::figures(size_t uFunction) const
{
    const Function &f = m_vFunctions[uFunction];
    Figures s{f.ullCalls, f.sSelf, f.sWithCallees};
    if (f.iActive > 0) {
        s.sWithCallees += m_sTotal - f.sOuterEntry;
    }
    return s;
}

Profile::Line Profile::lineSince(const std::string &sLabel, const std::vector<Figures> &vBefore,
                                 const Counts &sBefore) const
{
    Line sLine;
    sLine.sLabel = sLabel;
    sLine.sTotal = m_sTotal - sBefore;
    for (size_t i = 0; i < m_vFunctions.size(); i++) {
        Figures sNow = figures(i);
        Figures sDiff{sNow.ullCalls - vBefore[i].ullCalls, sNow.sSelf - vBefore[i].sSelf,
                      sNow.sWithCallees - vBefore[i].sWithCallees};
        if (sDiff.ullCalls || sDiff.sSelf.any() || sDiff.sWithCallees.any()) {
            sLine.vFunctions.emplace_back(i, sDiff);
        }
    }
    return sLine;
}

void Profile::endLine(const std::string &sLabel)
{
    if (m_vFunctions.empty()) {
        return;
    }
    Line sLine = lineSince(sLabel, m_vAtLastLine, m_sTotalAtLastLine);
    // The start-up is the first element, so the list grows to kLinesShown + 1 lines before the
    // summing begins.
    if (m_vLines.size() <= kLinesShown) {
        m_vLines.push_back(std::move(sLine));
    } else {
        m_ullSummedLines++;
        m_sSummedTotal += sLine.sTotal;
        for (const auto &[uFunction, f] : sLine.vFunctions) {
            Figures &sSum = m_vSummed[uFunction];
            sSum.ullCalls += f.ullCalls;
            sSum.sSelf += f.sSelf;
            sSum.sWithCallees += f.sWithCallees;
        }
    }
    // Taken after the line's differences are formed; the next line starts from these figures.
    for (size_t i = 0; i < m_vFunctions.size(); i++) {
        m_vAtLastLine[i] = figures(i);
    }
    m_sTotalAtLastLine = m_sTotal;
}

// Shares are relative to sTotal, the total of the table's own line or run. Those with callees can
// add up to more than 100%, as an instruction counts for each function on the stack.
std::string Profile::Table(const std::vector<std::pair<size_t, Figures>> &vRowsIn,
                           const Counts &sTotal, const std::vector<Function> &vFunctions)
{
    std::vector<std::pair<size_t, Figures>> vRows = vRowsIn;
    std::sort(vRows.begin(), vRows.end(), [&](const auto &a, const auto &b) {
        if (a.second.sSelf.ullInstructions != b.second.sSelf.ullInstructions) {
            return a.second.sSelf.ullInstructions > b.second.sSelf.ullInstructions;
        }
        if (a.second.sWithCallees.ullInstructions != b.second.sWithCallees.ullInstructions) {
            return a.second.sWithCallees.ullInstructions > b.second.sWithCallees.ullInstructions;
        }
        return vFunctions[a.first].sName < vFunctions[b.first].sName;
    });
    // The heading is spaced by hand to match the field widths of the row format below, so both
    // change together.
    std::string s =
        "              instructions                        flash operations      bus accesses"
        "          target cycles\n"
        "        self  share  with callees  share     calls      self  w/callees      self"
        "  w/callees          self    w/callees  function\n";
    char pcRow[256];
    for (const auto &[uFunction, f] : vRows) {
        snprintf(pcRow, sizeof pcRow, "%12llu %s  %12llu %s  %8llu  %8llu  %9llu  %8llu  %9llu  %12llu %12llu  ",
                 static_cast<unsigned long long>(f.sSelf.ullInstructions),
                 Share(f.sSelf.ullInstructions, sTotal.ullInstructions).c_str(),
                 static_cast<unsigned long long>(f.sWithCallees.ullInstructions),
                 Share(f.sWithCallees.ullInstructions, sTotal.ullInstructions).c_str(),
                 static_cast<unsigned long long>(f.ullCalls),
                 static_cast<unsigned long long>(f.sSelf.ullFlashOps),
                 static_cast<unsigned long long>(f.sWithCallees.ullFlashOps),
                 static_cast<unsigned long long>(f.sSelf.ullBus),
                 static_cast<unsigned long long>(f.sWithCallees.ullBus),
                 static_cast<unsigned long long>(f.sSelf.ullCycles),
                 static_cast<unsigned long long>(f.sWithCallees.ullCycles));
        // The name is appended outside pcRow, so a long one, or several joined by "/", is not cut
        // off.
        s += pcRow + vFunctions[uFunction].sName + "\n";
    }
    return s;
}

std::string Profile::report(const std::string &sRest) const
{
    auto Totals = [](const Counts &s) {
        return std::to_string(s.ullInstructions) + " instructions, " +
               std::to_string(s.ullFlashOps) + " flash operations, " + std::to_string(s.ullBus) +
               " bus accesses, " + std::to_string(s.ullCycles) + " target cycles";
    };
    std::string s = "profile of " + m_sImage + "\n";
    s += "total: " + Totals(m_sTotal) + "\n";
    s += "(bus accesses: register accesses, and flash words read outside the image; target cycles:\n"
         " one for each instruction and those of its register access, waits for the flash included)\n\n";

    std::vector<std::pair<size_t, Figures>> vAll;
    for (size_t i = 0; i < m_vFunctions.size(); i++) {
        Figures f = figures(i);
        if (f.ullCalls || f.sSelf.any() || f.sWithCallees.any()) {
            vAll.emplace_back(i, f);
        }
    }
    s += "functions:\n" + Table(vAll, m_sTotal, m_vFunctions);

    std::vector<Line> vLines = m_vLines;
    if (m_ullSummedLines) {
        Line sSum;
        sSum.sLabel = "lines " + std::to_string(kLinesShown + 1) + " to " +
                      std::to_string(kLinesShown + m_ullSummedLines) + ", summed (the first " +
                      std::to_string(kLinesShown) + " are shown one by one)";
        sSum.sTotal = m_sSummedTotal;
        for (size_t i = 0; i < m_vSummed.size(); i++) {
            const Figures &f = m_vSummed[i];
            if (f.ullCalls || f.sSelf.any() || f.sWithCallees.any()) {
                sSum.vFunctions.emplace_back(i, f);
            }
        }
        vLines.push_back(sSum);
    }
    // Counts since the last endLine are worked out here without moving the snapshot, so making a
    // report does not end a line.
    Line sRestLine = lineSince(sRest, m_vAtLastLine, m_sTotalAtLastLine);
    if (sRestLine.sTotal.any()) {
        vLines.push_back(sRestLine);
    }
    for (const Line &sLine : vLines) {
        s += "\n" + sLine.sLabel + ": " + Totals(sLine.sTotal) + "\n";
        s += Table(sLine.vFunctions, sLine.sTotal, m_vFunctions);
    }
    return s;
}

} // namespace emu
