// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// image_run.cpp: a power-on of the image on the emulated core, driven without a console.
//
// The core runs on this thread. The terminal's callbacks run inside the core's bus accesses: the
// key callback hands out one key per wait, and the callback for the wait after the last key throws
// InputEnded, which the core carries out of its run like any exception of a device model.
//
// The store's calls are recorded through the core's breakpoints: a debugger of this file's own,
// never attached in the sense of Debugger::attached (so that a fault, a halt or the end of the run
// ends it as without one), is told of every breakpoint the core stops at and reads the registers
// and memory there. The core checks for breakpoints at each instruction and stops only at the
// store's entries and at the returns of the calls under way.
#include "tools/sweep/image_run.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include "inc/hw_flash.h"
#include "tools/common/number.h"
#include "tools/emu/core.h"
#include "tools/runner/runner.h"

namespace imagesweep {

namespace {

struct InputEnded {};

// The core running in this process, for InterruptRuns.
std::atomic<emu::Core *> g_pRunning{nullptr};
volatile sig_atomic_t g_bInterrupted = 0;

// The debugger's register numbers (Core::debugRegister).
constexpr unsigned kSp = 13, kLr = 14, kPc = 15;

const char *const g_ppcStoreFns[kStoreFns] = {"SoftEEPROMInit", "SoftEEPROMWrite", "SoftEEPROMRead",
                                              "SoftEEPROMClear"};

// The blocks at vAddrs (ascending) of the flash as it stands, those beyond it left out (an
// operation refused there changed nothing).
Blocks CopyBlocks(const sim::FlashArray &sFlash, const std::vector<uint32_t> &vAddrs)
{
    Blocks sBlocks;
    for (uint32_t ulBlock : vAddrs) {
        if (ulBlock + FLASH_ERASE_SIZE > sFlash.size()) {
            continue;
        }
        sBlocks.vAddrs.push_back(ulBlock);
        for (uint32_t ulAt = 0; ulAt < FLASH_ERASE_SIZE; ulAt += 4) {
            uint32_t ulWord = sFlash.peek(ulBlock + ulAt);
            for (int i = 0; i < 4; i++) {
                sBlocks.vBytes.push_back(static_cast<uint8_t>(ulWord >> (8 * i)));
            }
        }
    }
    return sBlocks;
}

// Records the store's calls of one run into sRun, as the core stops at their entries and returns.
class StoreRecorder : public emu::Debugger {
public:
    StoreRecorder(const Image &sImage, emu::Core &sCore, sim::FlashArray &sFlash, Run &sRun,
                  const int &iLine, bool bAfterInit, bool bAfterInitBlocks)
        : m_sImage(sImage), m_sCore(sCore), m_sFlash(sFlash), m_sRun(sRun), m_iLine(iLine),
          m_bAfterInit(bAfterInit), m_bAfterInitBlocks(bAfterInitBlocks)
    {
        for (int i = 0; i < kStoreFns; i++) {
            if (uint32_t ulEntry = sImage.storeEntry(static_cast<StoreFn>(i))) {
                sCore.breakpoint(ulEntry, true);
            }
        }
    }

    emu::Resume stopped(const emu::StopEvent &sEvent) override
    {
        if (sEvent.eKind == emu::StopKind::Breakpoint) {
            uint32_t ulPc = m_sCore.debugRegister(kPc);
            if (!returned(ulPc)) {
                entered(ulPc);
            }
        }
        return emu::Resume::Continue;
    }

    bool attached() const override { return false; }

private:
    struct Pending {
        size_t uCall;
        uint32_t ulReturn;
        uint32_t ulSp;
    };

    void entered(uint32_t ulPc)
    {
        for (int i = 0; i < kStoreFns; i++) {
            if (m_sImage.storeEntry(static_cast<StoreFn>(i)) != ulPc) {
                continue;
            }
            StoreCall sCall;
            sCall.eFn = static_cast<StoreFn>(i);
            for (unsigned uReg = 0; uReg < 3; uReg++) {
                sCall.pulArgs[uReg] = m_sCore.debugRegister(uReg);
            }
            sCall.uFirstOp = sCall.uEndOp = m_sFlash.opLog().size();
            sCall.iLine = m_iLine;
            if (!m_vPending.empty() && m_sRun.sNested.empty()) {
                m_sRun.sNested = sCall.describe() + " was called inside " +
                                 m_sRun.vCalls[m_vPending.back().uCall].describe() + ", from " +
                                 tool::Hex(m_sCore.debugRegister(kLr) & ~1u);
            }
            uint32_t ulReturn = m_sCore.debugRegister(kLr) & ~1u;
            m_vPending.push_back({m_sRun.vCalls.size(), ulReturn, m_sCore.debugRegister(kSp)});
            m_sCore.breakpoint(ulReturn, true);
            m_sRun.vCalls.push_back(sCall);
            return;
        }
    }

    // The return of a call under way at ulPc, with the stack pointer where it was at the entry.
    bool returned(uint32_t ulPc)
    {
        uint32_t ulSp = m_sCore.debugRegister(kSp);
        for (size_t i = m_vPending.size(); i-- > 0;) {
            const Pending sPending = m_vPending[i];
            if (sPending.ulReturn != ulPc || sPending.ulSp != ulSp) {
                continue;
            }
            StoreCall &sCall = m_sRun.vCalls[sPending.uCall];
            sCall.bReturned = true;
            sCall.lResult = static_cast<int32_t>(m_sCore.debugRegister(0));
            sCall.uEndOp = m_sFlash.opLog().size();
            if (sCall.eFn == StoreFn::Read && sCall.lResult == 0) {
                std::string sError;
                std::vector<uint8_t> vValue = m_sCore.debugRead(sCall.pulArgs[1], 2, sError);
                std::vector<uint8_t> vFound = m_sCore.debugRead(sCall.pulArgs[2], 1, sError);
                sCall.usValue = vValue.size() == 2 ? static_cast<uint16_t>(vValue[0] | vValue[1] << 8) : 0;
                sCall.bFound = vFound.size() == 1 && vFound[0] != 0;
            }
            if (sCall.eFn == StoreFn::Init && m_bAfterInit && !m_sRun.oAfterInit) {
                m_sRun.oAfterInit = m_sFlash.image();
            }
            if (sCall.eFn == StoreFn::Init && m_bAfterInitBlocks && !m_sRun.oAfterInitBlocks) {
                m_sRun.oAfterInitBlocks = TouchedBlocks();
            }
            m_vPending.erase(m_vPending.begin() + static_cast<std::ptrdiff_t>(i));
            bool bStillWanted = false;
            for (const Pending &p : m_vPending) {
                bStillWanted = bStillWanted || p.ulReturn == ulPc;
            }
            bool bEntry = false;
            for (int iFn = 0; iFn < kStoreFns; iFn++) {
                bEntry = bEntry || m_sImage.storeEntry(static_cast<StoreFn>(iFn)) == ulPc;
            }
            if (!bStillWanted && !bEntry) {
                m_sCore.breakpoint(ulPc, false);
            }
            return true;
        }
        return false;
    }

    const Image &m_sImage;
    emu::Core &m_sCore;
    sim::FlashArray &m_sFlash;
    Run &m_sRun;
    const int &m_iLine;
    bool m_bAfterInit;
    bool m_bAfterInitBlocks;
    std::vector<Pending> m_vPending;

    // The blocks the flash operations so far touched, as they stand now.
    Blocks TouchedBlocks() const
    {
        std::vector<uint32_t> vAddrs;
        for (const sim::FlashOp &sOp : m_sFlash.opLog()) {
            vAddrs.push_back(sOp.ulAddr & ~(FLASH_ERASE_SIZE - 1));
        }
        std::sort(vAddrs.begin(), vAddrs.end());
        vAddrs.erase(std::unique(vAddrs.begin(), vAddrs.end()), vAddrs.end());
        return CopyBlocks(m_sFlash, vAddrs);
    }
};

} // namespace

void InterruptRuns()
{
    g_bInterrupted = 1;
    if (emu::Core *pCore = g_pRunning.load()) {
        pCore->interrupt();
    }
}

const char *StoreFnName(StoreFn eFn) { return g_ppcStoreFns[static_cast<int>(eFn)]; }

std::string StoreCall::describe() const
{
    std::string s = StoreFnName(eFn);
    switch (eFn) {
    case StoreFn::Init:
        return s + "(" + tool::Hex(pulArgs[0]) + ", " + tool::Hex(pulArgs[1]) + ", " +
               std::to_string(pulArgs[2]) + ")";
    case StoreFn::Write:
        return s + "(" + std::to_string(pulArgs[0] & 0xFFFF) + ", " + tool::Hex(pulArgs[1] & 0xFFFF, 4) + ")";
    case StoreFn::Read:
        return s + "(" + std::to_string(pulArgs[0] & 0xFF) + ")";
    default:
        return s + "()";
    }
}

const char *EndName(End eEnd)
{
    switch (eEnd) {
    case End::InputEnded: return "input ended";
    case End::PowerCut: return "power cut";
    case End::Halted: return "halted";
    case End::Limit: return "stopped by the instruction limit";
    case End::Fault: return "fault";
    case End::Interrupted: return "interrupted";
    default: return "failed";
    }
}

std::string Image::load(const std::string &sPath, uint32_t ulFlashSize, uint32_t ulCodeSize)
{
    m_sPath = sPath;
    m_ulFlashSize = ulFlashSize;
    m_ulCodeSize = ulCodeSize;
    std::string sError = m_sElf.loadFirmware(sPath, ulFlashSize, ulCodeSize);
    if (!sError.empty()) {
        return sError;
    }
    m_ulFlashSize = m_sElf.flashSize();
    m_pulStore.fill(0);
    for (const emu::Symbol &sSymbol : m_sElf.symbols()) {
        if (!sSymbol.bFunction) {
            continue;
        }
        std::string sName = emu::ReadableName(sSymbol.sName);
        for (int i = 0; i < kStoreFns; i++) {
            if (sName == g_ppcStoreFns[i]) {
                m_pulStore[i] = sSymbol.ulAddr;
            }
        }
    }
    return "";
}

Flash Image::blankFlash() const
{
    Flash vFlash(m_ulFlashSize, 0xFF);
    for (const emu::Segment &s : m_sElf.segments()) {
        std::copy(s.vBytes.begin(), s.vBytes.end(), vFlash.begin() + s.ulLoadAddr);
    }
    return vFlash;
}

Run PowerOn(const Image &sImage, const Flash &vFlash, const std::vector<std::string> &vLines,
            const std::optional<Cut> &oCut, uint64_t ullLimit, bool bRecord)
{
    PowerOnOptions sOptions;
    sOptions.bRecord = bRecord;
    return PowerOn(sImage, vFlash, vLines, oCut, ullLimit, sOptions);
}

Run PowerOn(const Image &sImage, const Flash &vFlash, const std::vector<std::string> &vLines,
            const std::optional<Cut> &oCut, uint64_t ullLimit, const PowerOnOptions &sOptions)
{
    const bool bRecord = sOptions.bRecord;
    Run sRun;
    if (g_bInterrupted) {
        sRun.eEnd = End::Interrupted;
        return sRun;
    }
    sim::Target &sTarget = sim::Target::get();
    sim::Config sConfig;
    sConfig.ulFlashSize = sImage.flashSize();
    sConfig.ePart = emu::PartOf(sImage.elf());
    sTarget.powerOn(sConfig);
    sim::FlashArray &sFlash = sTarget.flash();
    sFlash.load(vFlash);
    if (const Blocks *pOverlay = sOptions.pOverlay) {
        for (size_t i = 0; i < pOverlay->vAddrs.size(); i++) {
            auto itBlock = pOverlay->vBytes.begin() + static_cast<std::ptrdiff_t>(i * FLASH_ERASE_SIZE);
            sFlash.load(std::vector<uint8_t>(itBlock, itBlock + FLASH_ERASE_SIZE), pOverlay->vAddrs[i]);
        }
    }
    sFlash.clearOpLog();

    auto pCore = std::make_unique<emu::Core>();
    emu::Core &sCore = *pCore;
    // The blocks the run changes, for the snapshots taken as blocks.
    std::vector<uint32_t> vTouched;
    sFlash.onChange([&sCore, &vTouched, &sOptions, &sFlash](uint32_t ulAddr, uint32_t ulBytes) {
        sCore.flashChanged(ulAddr, ulBytes);
        for (uint32_t ulBlock = ulAddr & ~(FLASH_ERASE_SIZE - 1); ulBlock < ulAddr + ulBytes;
             ulBlock += FLASH_ERASE_SIZE) {
            if (vTouched.empty() || vTouched.back() != ulBlock) {
                vTouched.push_back(ulBlock);
            }
        }
        if (sOptions.fnAtOp) {
            sOptions.fnAtOp(sFlash.opLog().size());
        }
    });
    auto fnTouched = [&sFlash, &vTouched] {
        std::vector<uint32_t> vBlocks = vTouched;
        std::sort(vBlocks.begin(), vBlocks.end());
        vBlocks.erase(std::unique(vBlocks.begin(), vBlocks.end()), vBlocks.end());
        return CopyBlocks(sFlash, vBlocks);
    };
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
        if (sOptions.bAtPrompt && !sRun.oAtPrompt) {
            sRun.oAtPrompt = sFlash.image();
        }
        if (sOptions.bAtPromptBlocks && !sRun.oAtPromptBlocks) {
            sRun.oAtPromptBlocks = fnTouched();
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

    std::unique_ptr<StoreRecorder> pRecorder;
    try {
        sCore.open(sImage.elf(), sFlash);
        sCore.limitInstructions(ullLimit);
        if (bRecord) {
            pRecorder = std::make_unique<StoreRecorder>(sImage, sCore, sFlash, sRun, iLine, sOptions.bAfterInit,
                                                        sOptions.bAfterInitBlocks);
            sCore.attach(pRecorder.get());
        }
        g_pRunning = &sCore;
        if (g_bInterrupted) {
            sCore.interrupt();
        }
        if (sOptions.fnAtOp) {
            sOptions.fnAtOp(0);
        }
        sCore.run();
    } catch (const InputEnded &) {
        sRun.eEnd = End::InputEnded;
    } catch (const sim::PowerCut &e) {
        sRun.eEnd = End::PowerCut;
        sRun.sWhy = e.what();
        sRun.iCutLine = iLine;
    } catch (const runner::LimitReached &e) {
        sRun.eEnd = End::Limit;
        sRun.sWhy = e.what();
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
    g_pRunning = nullptr;
    if (sRun.eEnd == End::Halted || sRun.eEnd == End::Fault || sRun.eEnd == End::Limit) {
        // The part would still send what its UART holds, the halt's or the fault's report among it.
        sTarget.uart(0).drain();
    }
    fnAttribute();
    sFlash.disarm();
    sRun.vOps = sFlash.opLog();
    for (StoreCall &sCall : sRun.vCalls) {
        if (!sCall.bReturned) {
            sCall.uEndOp = sRun.vOps.size();
        }
    }
    if (sOptions.bLeftBlocks) {
        sRun.sLeft = fnTouched();
    } else {
        sRun.vFlash = sFlash.image();
    }
    sRun.ullInstructions = sCore.instructions();

    // The callbacks hold references into this frame; the next power-on sets its own.
    sFlash.onChange(nullptr);
    sTerminal.onReceive(nullptr);
    sTerminal.onNeedInput(nullptr);
    sTerminal.onInputEnded(nullptr);
    return sRun;
}

} // namespace imagesweep
