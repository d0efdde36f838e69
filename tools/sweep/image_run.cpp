// image_run.cpp: a power-on of the image on the emulated core, driven without a console.
//
// The core runs on this thread. The terminal's callbacks run inside the core's bus accesses: the
// key callback hands out one key per wait, and the callback for the wait after the last key throws
// InputEnded, which the core carries out of its run like any exception of a device model.
#include "tools/sweep/image_run.h"

#include <signal.h>

#include <atomic>
#include <memory>

#include "tools/emu/core.h"
#include "tools/runner/runner.h"

namespace imagesweep {

namespace {

struct InputEnded {};

// The core running in this process, for InterruptRuns.
std::atomic<emu::Core *> g_pRunning{nullptr};
volatile sig_atomic_t g_bInterrupted = 0;

} // namespace

void InterruptRuns()
{
    g_bInterrupted = 1;
    if (emu::Core *pCore = g_pRunning.load()) {
        pCore->interrupt();
    }
}

Region BlankRegion() { return Region(kRegionEnd - kRegionStart, 0xFF); }

const char *EndName(End eEnd)
{
    switch (eEnd) {
    case End::InputEnded: return "input ended";
    case End::PowerCut: return "power cut";
    case End::Halted: return "halted";
    case End::Fault: return "fault";
    case End::Interrupted: return "interrupted";
    default: return "failed";
    }
}

std::string Image::load(const std::string &sPath)
{
    m_sPath = sPath;
    return m_sElf.loadFirmware(sPath, sim::Config().ulFlashSize);
}

Run PowerOn(const Image &sImage, const Region &sRegion, const std::vector<std::string> &vLines,
            const std::optional<Cut> &oCut, uint64_t ullLimit)
{
    Run sRun;
    if (g_bInterrupted) {
        sRun.eEnd = End::Interrupted;
        return sRun;
    }
    sim::Target &sTarget = sim::Target::get();
    sTarget.powerOn(sim::Config());
    sim::FlashArray &sFlash = sTarget.flash();
    for (const emu::Segment &s : sImage.elf().segments()) {
        sFlash.load(s.vBytes, s.ulLoadAddr);
    }
    sFlash.load(sRegion, kRegionStart);
    sFlash.clearOpLog();

    auto pCore = std::make_unique<emu::Core>();
    emu::Core &sCore = *pCore;
    sFlash.onChange([&sCore](uint32_t ulAddr, uint32_t ulBytes) { sCore.flashChanged(ulAddr, ulBytes); });
    if (oCut && oCut->oMode) {
        sFlash.cutAfter(oCut->ulAfter, *oCut->oMode, oCut->ullSeed);
    } else if (oCut) {
        sFlash.cutAfter(oCut->ulAfter);
    }

    // The keys, and the line each flash operation belongs to: lines change only at a key, so
    // the operations logged since the last one belong to the line in flight before it.
    std::string sKeys;
    for (const std::string &sLine : vLines) {
        sKeys += sLine + "\r";
    }
    size_t uNextKey = 0;
    int iLine = kStartUp;
    auto fnAttribute = [&] {
        while (sRun.vOpLines.size() < sFlash.opLog().size()) {
            sRun.vOpLines.push_back(iLine);
        }
    };

    sim::Terminal &sTerminal = sTarget.terminal(0);
    sTerminal.onReceive([&sRun](uint8_t ucByte) { sRun.sOutput.push_back(static_cast<char>(ucByte)); });
    sTerminal.onNeedInput([&]() -> int {
        fnAttribute();
        if (!sRun.oAtPrompt) {
            sRun.oAtPrompt = sFlash.image(kRegionStart, kRegionEnd - kRegionStart);
        }
        if (uNextKey == sKeys.size()) {
            return -1;
        }
        char cKey = sKeys[uNextKey++];
        if (cKey == '\r') {
            iLine++;
        }
        return static_cast<unsigned char>(cKey);
    });
    sTerminal.onInputEnded([] { throw InputEnded(); });

    try {
        sCore.open(sImage.elf(), sFlash);
        sCore.limitInstructions(ullLimit);
        g_pRunning = &sCore;
        if (g_bInterrupted) {
            sCore.interrupt();
        }
        sCore.run();
    } catch (const InputEnded &) {
        sRun.eEnd = End::InputEnded;
    } catch (const sim::PowerCut &e) {
        sRun.eEnd = End::PowerCut;
        sRun.sWhy = e.what();
        sRun.iCutLine = iLine;
    } catch (const runner::Halted &e) {
        sRun.eEnd = End::Halted;
        sRun.sWhy = e.what();
    } catch (const sim::BusFault &e) {
        sRun.eEnd = End::Fault;
        sRun.sWhy = e.what();
    } catch (const runner::Interrupted &e) {
        sRun.eEnd = End::Interrupted;
        sRun.sWhy = e.what();
    } catch (const std::exception &e) {
        sRun.eEnd = End::Failed;
        sRun.sWhy = e.what();
    }
    if (sRun.eEnd == End::Halted || sRun.eEnd == End::Fault) {
        // The part would still send what its UART holds, the halt's or the fault's report among it.
        sTarget.uart(0).drain();
    }
    g_pRunning = nullptr;
    fnAttribute();
    sFlash.disarm();
    sRun.vOps = sFlash.opLog();
    sRun.sRegion = sFlash.image(kRegionStart, kRegionEnd - kRegionStart);
    sRun.ullInstructions = sCore.instructions();

    // The callbacks hold references into this frame; the next power-on sets its own.
    sFlash.onChange(nullptr);
    sTerminal.onReceive(nullptr);
    sTerminal.onNeedInput(nullptr);
    sTerminal.onInputEnded(nullptr);
    return sRun;
}

} // namespace imagesweep
