// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// image_sweep.cpp: the sweep as a library (image_sweep.h): loading, preparing, running the cases
// over the workers, the table.
#include "tools/sweep/image_sweep_internal.h"

namespace imagesweep {

//-----------------------------------------------------------------------------
// The sweep.
//-----------------------------------------------------------------------------
Sweep::Sweep() : m_pState(std::make_unique<State>()) {}
// Defaulted here rather than in the class, because destroying the pointer to State needs State to
// be a complete type, as it is in this file.
Sweep::~Sweep() = default;
namespace detail {


// Why the sweep cannot follow the store's calls in the loaded sImage, or "".
std::string UnsweepableImage(const Image &sImage)
{
    // This test must come first: an image without symbols has no entry for SoftEEPROMInit either,
    // and would otherwise be refused with the second message, which gives the wrong reason.
    if (sImage.elf().symbols().empty()) {
        return sImage.path() + " has no symbols (a stripped image): the sweep finds the store's calls "
               "by their names; sweep the ELF file the build made, before any strip";
    }
    if (!sImage.storeEntry(StoreFn::Init)) {
        return sImage.path() + " has no function SoftEEPROMInit among its symbols: it never opens the "
               "store, or opens it under another name, and the sweep cannot follow the store's calls";
    }
    return "";
}
} // namespace detail


// Returns an empty string or what is wrong. The symbols are looked at only once the image itself
// has loaded, so a load error is reported in preference to a missing store function.
std::string Sweep::load(const std::string &sImagePath, uint32_t ulFlashSize, uint32_t ulCodeSize)
{
    // The cached answer of hasConsole() belongs to the image loaded before, so it is dropped even
    // when the new load fails.
    m_pState->oConsole.reset();
    std::string sError = m_pState->sImage.load(sImagePath, ulFlashSize, ulCodeSize);
    return sError.empty() ? UnsweepableImage(m_pState->sImage) : sError;
}

uint32_t Sweep::flashSize() const { return m_pState->sImage.flashSize(); }

std::string Sweep::otherFlash() const { return m_pState->sImage.elf().otherFlash(); }

// Finds the answer by running the firmware, not by inspecting the image, and keeps it until load()
// or limit() drops it. Only the first call after either of them costs a power-on.
bool Sweep::hasConsole()
{
    State &s = *m_pState;
    if (!s.oConsole) {
        // An uncut start from a blank flash with no line to type, so it ends at the first wait for
        // a key at the latest. The options are set by position: no recorded calls, no snapshot at
        // the prompt or after the opening, no overlay. Reordering the fields of PowerOnOptions
        // would silently change what this asks for.
        Run sRun = PowerOn(s.sImage, s.sImage.blankFlash(), {}, std::nullopt, UncutLimit(s.oLimit, 0),
                           PowerOnOptions{false, false, false, nullptr});
        s.oConsole = sRun.sOutput.rfind(kBanner, 0) == 0;
    }
    return *s.oConsole;
}

// Needs an image loaded by load(). Returns an empty string or the reason for refusing, and the
// refusals below leave the checks and cases of an earlier preparation as they were.
std::string Sweep::prepare(const Workload &sWork, std::optional<Checks> oChecks)
{
    State &s = *m_pState;
    // A firmware links the store's calls it makes, and the link leaves out the others: only the
    // opening, which says where the store is, must be there.
    if (!s.sImage.storeEntry(StoreFn::Init)) {
        return s.sImage.path() + " has no function SoftEEPROMInit: it never opens the store";
    }
    bool bSession = sWork.eKind == Workload::Session;
    // The order of the two operands matters: with --boots or --input the banner is never looked
    // for, which spares those workloads the extra power-on.
    if (bSession && !hasConsole()) {
        return s.sImage.path() + " prints no console banner when it starts: the sweep's own session types "
               "the application's console lines; sweep this firmware with --boots N or --input FILE";
    }
    if (!bSession && oChecks && oChecks != Checks::Store) {
        return "the console checks run on the sweep's own session only; with --boots or --input, the "
               "checks are --checks store";
    }
    // Without a choice by the caller, the sweep's own session gets the store and console checks,
    // and other workloads the store checks alone.
    s.eChecks = oChecks.value_or(bSession ? Checks::All : Checks::Store);
    // Cleared before preparing, so that limitStopped() cannot report a stop left over from an
    // earlier workload.
    s.bLimited = false;
    return Prepare(s, sWork);
}

Checks Sweep::checks() const { return m_pState->eChecks; }

void Sweep::limit(uint64_t ullInstructions)
{
    m_pState->oLimit = ullInstructions;
    // The banner was looked for under the old limit, which may have stopped the firmware before it
    // printed anything, so the next hasConsole() must run it again.
    m_pState->oConsole.reset();
}

bool Sweep::limitStopped() const { return m_pState->bLimited; }

size_t Sweep::cases() const { return m_pState->vCases.size(); }

unsigned Sweep::Processors() { return jobs::Cores(); }

// The flash size plus 32 MiB: for a flash of 131072 bytes, 33685504. The flash size is widened
// first, so the sum cannot wrap at 32 bits.
uint64_t Sweep::WorkerBytes(uint32_t ulFlashSize) { return uint64_t(ulFlashSize) + (32u << 20); }

std::string Sweep::describe() const
{
    const State &s = *m_pState;
    std::ostringstream o;
    o << "image " << s.sImage.path() << ", ";
    if (s.session()) {
        size_t uWrites = 0, uClears = 0, uReads = 0, uDumps = 0;
        for (const Line &sLine : s.sSession.vLines) {
            // Each comparison adds 0 or 1, so a line raises just the counter of its own kind.
            uWrites += sLine.eKind == Line::Write;
            uClears += sLine.eKind == Line::Clear;
            uReads += sLine.eKind == Line::Read;
            uDumps += sLine.eKind == Line::Dump;
        }
        // std::hex stays in force on the stream until std::dec, without which the counts that
        // follow the seed would come out in hexadecimal.
        o << s.sSession.sName << " session (seed 0x" << std::hex << s.sSession.ullSeed << std::dec
          << "): " << s.sSession.vLines.size() << " lines (" << uWrites << " writes, " << uClears
          << " clears, " << uReads << " reads, " << uDumps << " dumps)";
        if (!s.sSession.vPrepare.empty()) {
            o << " after " << s.sSession.vPrepare.size() << " writes that prepare the flash";
        } else {
            o << " from a blank flash";
        }
    } else {
        size_t uLines = 0;
        for (const auto &vLines : s.vBoots) {
            uLines += vLines.size();
        }
        o << s.vBoots.size() << (s.vBoots.size() == 1 ? " boot" : " boots");
        if (uLines) {
            o << " typing " << uLines << (uLines == 1 ? " line" : " lines");
        } else {
            o << " without input";
        }
        o << (s.sWork.vFlash.empty() ? " from a blank flash" : " from the flash given");
    }
    // Counted from the recorded store calls, not from the typed lines: the firmware's own calls,
    // such as the opening at each start, are among them.
    size_t uWrites = 0, uClears = 0;
    for (const StoreCall &sCall : s.vCalls) {
        uWrites += sCall.eFn == StoreFn::Write;
        uClears += sCall.eFn == StoreFn::Clear;
    }
    auto fnCount = [](size_t u, const char *pcWhat) { return std::to_string(u) + " " + pcWhat + (u == 1 ? "" : "s"); };
    o << "; " << fnCount(s.vCalls.size(), "store call") << " (" << fnCount(uWrites, "write") << ", "
      << fnCount(uClears, "clear") << ") over "
      << tool::Hex(s.sRegion.ulStart) << " to " << tool::Hex(s.sRegion.ulEnd) << " in pages of "
      << s.sRegion.ulPageSize << " bytes; " << s.vOpAt.size() << " flash operations uncut, " << s.vCases.size()
      << " cases; "
      << (s.eChecks == Checks::All ? "store and console checks" : s.consoleChecks() ? "console checks" : "store checks")
      << "\n";
    return o.str();
}
Totals Sweep::run(unsigned uJobs, size_t uFirst, size_t uCount, const std::string &sOutDir,
                  jobs::Progress *pProgress) const
{
    const State &s = *m_pState;
    Totals sTotals;
    // Cuts the range to the cases that exist. The inner minimum keeps the unsigned subtraction
    // from wrapping: with 100 cases, a start at 90 and a count of 20 leave 10, and a start at 120
    // leaves 0.
    uCount = std::min(uCount, s.vCases.size() - std::min(uFirst, s.vCases.size()));
    if (pProgress) {
        pProgress->start(uCount);
    }
    // Each worker resumes its cases from a paused run of its own (forked from it when it first
    // needs one), or replays them from reset. A paused run costs a replay up to its first cut and
    // a fork for each: it pays only in a boot long enough, with cases enough that each worker
    // takes several of them (the workers take the cases in turn).
    std::vector<size_t> vBootCases(s.vUncut.size());
    // Counts the chosen cases only, by the boot their cut operation falls in, so a short range may
    // replay a boot that the full sweep would resume.
    for (size_t i = uFirst; i < uFirst + uCount; i++) {
        vBootCases[s.vOpAt[s.vCases[i].ulOp].uBoot]++;
    }
    std::vector<bool> vResumeBoot(s.vUncut.size());
    for (size_t b = 0; b < vResumeBoot.size(); b++) {
        // With 4 workers, a boot needs at least 8 of the chosen cases, besides its length, before
        // its cases are resumed.
        vResumeBoot[b] = s.bResume && s.vUncut[b].ullInstructions >= kResumeFrom && vBootCases[b] >= 2 * uJobs;
    }
    Resumer sResumer;
    // The first callback runs a case and returns its outcomes packed into a string; the second
    // unpacks them and is the only one to change sTotals. Both number items from 0, so uFirst must
    // be added in each.
    sTotals.bComplete = jobs::Run(
        uJobs, uCount,
        [&](size_t uItem) {
            const Case &c = s.vCases[uFirst + uItem];
            return Encode(RunCase(s, c, vResumeBoot[s.vOpAt[c.ulOp].uBoot] ? &sResumer : nullptr));
        },
        [&](size_t uItem, const std::string &sResult) {
            const Case &c = s.vCases[uFirst + uItem];
            sTotals.uCases++;
            // One case may give several outcomes, one for each cut tried, so the cuts and the
            // table are counted here and the case once, above.
            for (const Outcome &o : Decode(sResult)) {
                Cell &sCell = sTotals.sTable[o.iPhase][o.iKind][c.iMode];
                sCell.ulTried++;
                sTotals.ulCuts++;
                if (o.sError.empty()) {
                    continue;
                }
                sCell.ulBad++;
                sTotals.ulBad++;
                std::string sReplay;
                if (!sOutDir.empty()) {
                    bool bSaved;
                    // sFile has two meanings: the file to replay when bSaved is set, otherwise the
                    // text shown after "not saved". Only the first such failure goes into
                    // sNotSaved.
                    std::string sFile = SaveCase(sOutDir, s, c, o, bSaved);
                    if (!bSaved && sTotals.sNotSaved.empty()) {
                        sTotals.sNotSaved = sFile;
                    }
                    sReplay = (bSaved ? "\n    replay: tolvane-cut-sweep --replay " : "\n    not saved: ") + sFile;
                }
                sTotals.vBad.push_back(DescribeCase(s, c, o) + ": " + o.sError + sReplay);
            }
            if (pProgress) {
                pProgress->update(sTotals.uCases, sTotals.ulCuts, sTotals.ulBad);
            }
        });
    return sTotals;
}

// Only permits resuming; run() still replays the boots that are too short or have too few cases.
void Sweep::resume(bool bResume) { m_pState->bResume = bResume; }

std::vector<Sweep::FirstCut> Sweep::firstCuts(const std::vector<size_t> &vCases, bool bResume) const
{
    const State &s = *m_pState;
    Resumer sResumer;
    std::vector<FirstCut> v;
    for (size_t uCase : vCases) {
        // Unlike run(), which trims its range, this throws std::out_of_range for a case number
        // that does not exist.
        const Case &c = s.vCases.at(uCase);
        Blocks vCut;
        FirstCut sFirst;
        Run sCut = CutWorkload(s, c, vCut, bResume ? &sResumer : nullptr, &sFirst.bResumed);
        sFirst.vFlash = WholeFlash(s, vCut);
        // The start after the cut is checked only if the cut really fired; a run that ended in
        // another way gets a verdict saying so.
        sFirst.sVerdict = sCut.eEnd == End::PowerCut ? CheckStart(s, c, vCut, nullptr) : NotCut(sCut);
        v.push_back(std::move(sFirst));
    }
    return v;
}

std::string Sweep::FormatTable(const Table &sTable, const std::string &sImageName)
{
    std::string sOut;
    char pcCell[64];
    // At least 5, the width of the heading "image"; a name of 8 characters widens the column to 8.
    size_t uImage = std::max<size_t>(5, sImageName.size());
    for (int iPhase = 0; iPhase < kPhases; iPhase++) {
        sOut += iPhase == 0 ? "\nCut in the workload (cuts tried / bad cases):\n"
                            : "\nCut again in the start after that cut:\n";
        snprintf(pcCell, sizeof pcCell, "| %-15s | %-*s |", "operation cut", int(uImage), "image");
        sOut += pcCell;
        for (int iMode = 0; iMode < kModes; iMode++) {
            snprintf(pcCell, sizeof pcCell, " %-15s |", g_ppcModes[iMode]);
            sOut += pcCell;
        }
        // The 2 extra dashes stand for the spaces on either side of the name.
        sOut += "\n|-----------------|" + std::string(uImage + 2, '-') + "|";
        for (int iMode = 0; iMode < kModes; iMode++) {
            sOut += "-----------------|";
        }
        sOut += "\n";
        for (int iKind = 0; iKind < kKinds; iKind++) {
            snprintf(pcCell, sizeof pcCell, "| %-15s | %-*s |", g_ppcKinds[iKind], int(uImage),
                     sImageName.c_str());
            sOut += pcCell;
            for (int iMode = 0; iMode < kModes; iMode++) {
                const Cell &sCell = sTable[iPhase][iKind][iMode];
                char pcCount[40];
                snprintf(pcCount, sizeof pcCount, "%llu / %llu", (unsigned long long)sCell.ulTried,
                         (unsigned long long)sCell.ulBad);
                // A dash marks a combination that was never tried, to tell it from one tried
                // without a bad case, such as "12 / 0".
                snprintf(pcCell, sizeof pcCell, " %-15s |", sCell.ulTried ? pcCount : "-");
                sOut += pcCell;
            }
            sOut += "\n";
        }
    }
    return sOut;
}

} // namespace imagesweep
