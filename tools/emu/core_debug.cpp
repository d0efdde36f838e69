// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// core_debug.cpp: the core's side of a debugger: stopping and going on, breakpoints and
// watchpoints, the reset it asks for, and its access to registers and memory.
//
// Every stop is taken once the engine has returned, in run(), on the core's thread: the
// instruction in flight is abandoned, so the program counter names the instruction the core
// stopped before. A watchpoint in SRAM or flash stops from the engine's memory hook, where the
// access itself has already been made; the instruction runs again in full when the core goes on.
// A watchpoint in the peripheral window stops before the bus access is made.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "inc/hw_flash.h"
#include "sim/bus.h"
#include "sim/flash_controller.h"
#include "tools/common/number.h"
#include "tools/emu/core.h"
#include "tools/runner/runner.h"

namespace emu {

namespace {

// The registers in the debugger's numbering.
const int g_piDebugRegisters[Core::kDebugRegisters] = {
    UC_ARM_REG_R0,  UC_ARM_REG_R1,      UC_ARM_REG_R2,      UC_ARM_REG_R3,      UC_ARM_REG_R4,
    UC_ARM_REG_R5,  UC_ARM_REG_R6,      UC_ARM_REG_R7,      UC_ARM_REG_R8,      UC_ARM_REG_R9,
    UC_ARM_REG_R10, UC_ARM_REG_R11,     UC_ARM_REG_R12,     UC_ARM_REG_SP,      UC_ARM_REG_LR,
    UC_ARM_REG_PC,  UC_ARM_REG_XPSR,    UC_ARM_REG_MSP,     UC_ARM_REG_PSP,     UC_ARM_REG_PRIMASK,
    UC_ARM_REG_BASEPRI, UC_ARM_REG_FAULTMASK, UC_ARM_REG_CONTROL,
};

constexpr uint32_t kXpsrThumb = 1u << 24;
constexpr uint32_t kExcReturnNone = 0xFFFFFFFF;  // LR at reset

bool InPeriphWindow(uint32_t ulAddr) { return ulAddr - kPeriphBase < kPeriphSize; }

} // namespace

void Core::profile(Profile *pProfile) { m_pProfile = pProfile; }

void Core::requestStop()
{
    m_bStopAsked = true;
    runner::BreakInputWaits(true);
}

//-----------------------------------------------------------------------------
// Stopping and going on.
//-----------------------------------------------------------------------------

void Core::beginRun()
{
    m_eStop = Stop::None;
    m_sCause.clear();
    m_ulLastPc = 0xFFFFFFFF;
    m_bDebugChecks = m_bStepping || !m_vBreakpoints.empty();
    m_ullRunStart = instructions();
}

void Core::park(StopEvent sEvent, std::exception_ptr pEnd)
{
    if (!m_pDebugger) {
        if (pEnd) {
            std::rethrow_exception(pEnd);
        }
        return;
    }
    for (;;) {
        Resume eResume = m_pDebugger->stopped(sEvent);
        if (eResume == Resume::Kill) {
            throw runner::Ended(runner::kInputEnded, "the debugger ended the run");
        }
        if (eResume == Resume::Reset) {
            restart();
            pEnd = nullptr;
            sEvent = StopEvent{StopKind::Reset,
                               "the core was reset; it waits at the reset vector " +
                                   where(reg(UC_ARM_REG_PC))};
            continue;
        }
        if (pEnd) {
            std::rethrow_exception(pEnd);
        }
        // Whatever was asked of the core before it stopped has been answered by this stop.
        m_bStopAsked = false;
        runner::BreakInputWaits(false);
        m_bStepping = eResume == Resume::Step;
        return;
    }
}

void Core::endRun(std::exception_ptr pEnd, bool bResumable)
{
    StopEvent sEvent;
    try {
        std::rethrow_exception(pEnd);
    } catch (const runner::InputWaitBroken &) {
        if (!m_pDebugger) {
            throw;
        }
        sEvent.eKind = StopKind::Interrupt;
        sEvent.sText = "interrupted while the firmware waits for a key, at " +
                       where(reg(UC_ARM_REG_PC));
        park(sEvent);
        return;
    } catch (const sim::PowerCut &e) {
        sEvent.eKind = StopKind::PowerCut;
        sEvent.sText = std::string("power cut: ") + e.what();
    } catch (const runner::Ended &e) {
        sEvent.eKind = StopKind::InputEnded;
        sEvent.sText = "the input ended while the firmware waits for a key";
    } catch (const runner::Halted &e) {
        sEvent.eKind = StopKind::Halt;
        sEvent.sText = std::string("the firmware halted: ") + e.what();
    } catch (const sim::BusFault &e) {
        sEvent.eKind = bResumable ? StopKind::Fault : StopKind::LockUp;
        sEvent.sText = std::string("fault: ") + e.what();
    } catch (...) {
        // Something no part would do: the run ends as it would without a debugger.
        throw;
    }
    if (!debugging()) {
        std::rethrow_exception(pEnd);
    }
    park(sEvent, bResumable ? nullptr : pEnd);
}

bool Core::debugStop(uint32_t ulAddr)
{
    StopEvent sEvent;
    if (m_bStopAsked.load(std::memory_order_relaxed)) {
        sEvent.eKind = StopKind::Interrupt;
        sEvent.sText = "interrupted at " + where(ulAddr);
    } else if (firstOfRun()) {
        // The instruction the core goes on with runs, whatever stopped it there.
        return false;
    } else if (m_bStepping) {
        sEvent.eKind = StopKind::Step;
        m_bStepping = false;
    } else if (std::binary_search(m_vBreakpoints.begin(), m_vBreakpoints.end(), ulAddr)) {
        sEvent.eKind = StopKind::Breakpoint;
    } else {
        return false;
    }
    m_sDebugStop = sEvent;
    stop(Stop::Debug);
    return true;
}

void Core::restart()
{
    sim::Target::get().reset();
    for (uint32_t i = 0; i < m_ulSramSize; i += 4) {
        std::memcpy(&m_vSram[i], &kPaint, 4);
    }
    for (int iReg = UC_ARM_REG_R0; iReg <= UC_ARM_REG_R12; iReg++) {
        setReg(iReg, 0);
    }
    setReg(UC_ARM_REG_LR, kExcReturnNone);
    setReg(UC_ARM_REG_CONTROL, 0);
    setReg(UC_ARM_REG_PRIMASK, 0);
    setReg(UC_ARM_REG_BASEPRI, 0);
    setReg(UC_ARM_REG_FAULTMASK, 0);
    setReg(UC_ARM_REG_PSP, 0);
    setReg(UC_ARM_REG_IPSR, 0);
    setReg(UC_ARM_REG_XPSR, kXpsrThumb);
    m_ulActive = 0;
    m_sActiveCause.clear();
    m_pPending = nullptr;
    m_eStop = Stop::None;
    if (m_pProfile) {
        m_pProfile->restart();
    }
    enterReset();
}

//-----------------------------------------------------------------------------
// Breakpoints and watchpoints.
//-----------------------------------------------------------------------------

bool Core::breakpoint(uint32_t ulAddr, bool bSet)
{
    ulAddr &= ~1u;
    auto it = std::lower_bound(m_vBreakpoints.begin(), m_vBreakpoints.end(), ulAddr);
    bool bThere = it != m_vBreakpoints.end() && *it == ulAddr;
    if (bSet && !bThere) {
        m_vBreakpoints.insert(it, ulAddr);
    } else if (!bSet && bThere) {
        m_vBreakpoints.erase(it);
    }
    m_pullBreakFilter.fill(0);
    for (uint32_t ulAt : m_vBreakpoints) {
        uint32_t ulBit = (ulAt >> 1) & 4095;
        m_pullBreakFilter[ulBit >> 6] |= uint64_t(1) << (ulBit & 63);
    }
    return bSet || bThere;
}

bool Core::watchpoint(WatchKind eKind, uint32_t ulAddr, uint32_t ulBytes, bool bSet)
{
    if (!bSet) {
        auto it = std::find_if(m_vWatches.begin(), m_vWatches.end(), [&](const Watch &w) {
            return w.eKind == eKind && w.ulAddr == ulAddr && w.ulBytes == ulBytes;
        });
        if (it == m_vWatches.end()) {
            return false;
        }
        m_vWatches.erase(it);
        m_bPeriphWatches = std::any_of(m_vWatches.begin(), m_vWatches.end(),
                                       [](const Watch &w) { return w.bPeriph; });
        hookWatches();
        return true;
    }

    // SRAM, flash or the peripheral window, and within one of them.
    uint64_t ullEnd = uint64_t(ulAddr) + ulBytes;
    bool bSram = ulAddr >= kSramBase && ullEnd <= uint64_t(kSramBase) + m_ulSramSize;
    bool bFlash = ullEnd <= m_pFlash->size();
    bool bPeriph = InPeriphWindow(ulAddr) && ullEnd <= uint64_t(kPeriphBase) + kPeriphSize;
    if (ulBytes == 0 || !(bSram || bFlash || bPeriph)) {
        return false;
    }
    m_vWatches.push_back({eKind, ulAddr, ulBytes, bPeriph});
    if (!bPeriph && !hookWatches()) {
        m_vWatches.pop_back();
        hookWatches();
        return false;
    }
    m_bPeriphWatches = m_bPeriphWatches || bPeriph;
    return true;
}

bool Core::hookWatches()
{
    // One hook for all of them, so that a watchpoint costs an entry in the table. (Flushing the
    // engine's translation buffers for a new hook, as a hook of its own would need, costs the
    // engine's whole code buffer in memory, a gigabyte; the engine checks its memory hooks as
    // the accesses run, so none is needed.)
    if (m_hWatch) {
        uc_hook_del(m_pUc, m_hWatch);
        m_hWatch = 0;
    }
    uint64_t ullLow = UINT64_MAX, ullHigh = 0;
    for (const Watch &w : m_vWatches) {
        if (!w.bPeriph) {
            ullLow = std::min<uint64_t>(ullLow, w.ulAddr);
            ullHigh = std::max<uint64_t>(ullHigh, uint64_t(w.ulAddr) + w.ulBytes);
        }
    }
    if (ullHigh == 0) {
        return true;
    }
    // The engine matches an access by its first byte: one that starts up to 3 bytes before the
    // range may still reach into it.
    ullLow = ullLow >= 3 ? ullLow - 3 : 0;
    return uc_hook_add(m_pUc, &m_hWatch, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE,
                       reinterpret_cast<void *>(OnWatch), this, ullLow, ullHigh - 1) == UC_ERR_OK;
}

void Core::clearBreakAndWatchpoints()
{
    m_vBreakpoints.clear();
    m_pullBreakFilter.fill(0);
    m_vWatches.clear();
    m_bPeriphWatches = false;
    hookWatches();
}

void Core::OnWatch(uc_engine *, uc_mem_type eType, uint64_t ullAddr, int iSize, int64_t,
                   void *pUser)
{
    Core &c = *static_cast<Core *>(pUser);
    uint32_t ulAddr = static_cast<uint32_t>(ullAddr);
    uint64_t ullEnd = uint64_t(ulAddr) + uint32_t(iSize);
    for (const Watch &w : c.m_vWatches) {
        if (w.bPeriph || ullEnd <= w.ulAddr || ulAddr >= uint64_t(w.ulAddr) + w.ulBytes) {
            continue;
        }
        c.watchHit(w, std::max(ulAddr, w.ulAddr), eType == UC_MEM_WRITE);
    }
}

bool Core::watchedBusAccess(uint32_t ulAddr, bool bWrite)
{
    for (const Watch &w : m_vWatches) {
        bool bOverlaps = ulAddr + 4 > w.ulAddr && ulAddr < w.ulAddr + w.ulBytes;
        if (w.bPeriph && bOverlaps) {
            watchHit(w, std::max(ulAddr, w.ulAddr), bWrite);
        }
    }
    return m_eStop != Stop::None;
}

void Core::watchHit(const Watch &sWatch, uint32_t ulAddr, bool bWrite)
{
    bool bKind = sWatch.eKind == WatchKind::Access || (sWatch.eKind == WatchKind::Write) == bWrite;
    // The instruction the core went on with makes its accesses unwatched: it may be the one
    // that stopped it.
    if (!bKind || m_eStop != Stop::None || instructions() == m_ullRunStart + 1) {
        return;
    }
    m_sDebugStop = StopEvent{};
    m_sDebugStop.eKind = StopKind::Watchpoint;
    m_sDebugStop.ulDataAddr = ulAddr;
    m_sDebugStop.eWatch = sWatch.eKind;
    // The instruction runs again when the core goes on: it counts then.
    m_ullInstructions.store(instructions() - 1, std::memory_order_relaxed);
    stop(Stop::Debug);
}

void Core::OnFlashRead(uc_engine *, uc_mem_type, uint64_t, int, int64_t, void *pUser)
{
    Core &c = *static_cast<Core *>(pUser);
    c.m_pProfile->busAccess();
}

//-----------------------------------------------------------------------------
// Registers and memory.
//-----------------------------------------------------------------------------

uint32_t Core::debugRegister(unsigned uNumber) const
{
    if (uNumber >= kDebugRegisters) {
        return 0;
    }
    uint32_t ulValue = reg(g_piDebugRegisters[uNumber]);
    if (g_piDebugRegisters[uNumber] == UC_ARM_REG_PC) {
        ulValue &= ~1u;
    } else if (g_piDebugRegisters[uNumber] == UC_ARM_REG_XPSR) {
        // The core runs Thumb code only; the engine keeps the state bit apart.
        ulValue |= kXpsrThumb;
    }
    return ulValue;
}

void Core::setDebugRegister(unsigned uNumber, uint32_t ulValue)
{
    if (uNumber >= kDebugRegisters) {
        return;
    }
    int iReg = g_piDebugRegisters[uNumber];
    if (iReg == UC_ARM_REG_PC) {
        ulValue &= ~1u;
    }
    setReg(iReg, ulValue);
}

std::vector<uint8_t> Core::debugRead(uint32_t ulAddr, uint32_t ulBytes, std::string &sError)
{
    std::vector<uint8_t> vBytes;
    sError.clear();
    while (vBytes.size() < ulBytes) {
        uint32_t ulAt = ulAddr + static_cast<uint32_t>(vBytes.size());
        uint32_t ulLeft = ulBytes - static_cast<uint32_t>(vBytes.size());
        if (ulAt < m_pFlash->size()) {
            uint32_t ulRun = std::min(ulLeft, m_pFlash->size() - ulAt);
            vBytes.insert(vBytes.end(), m_pFlash->data() + ulAt, m_pFlash->data() + ulAt + ulRun);
        } else if (ulAt - kSramBase < m_ulSramSize) {
            uint32_t ulRun = std::min(ulLeft, kSramBase + m_ulSramSize - ulAt);
            const uint8_t *puc = &m_vSram[ulAt - kSramBase];
            vBytes.insert(vBytes.end(), puc, puc + ulRun);
        } else if (InPeriphWindow(ulAt)) {
            if ((ulAt & 3) || ulLeft < 4) {
                sError = "the peripheral window is read in whole aligned words";
                break;
            }
            try {
                uint32_t ulWord = sim::TheBus().read(ulAt);
                for (int i = 0; i < 4; i++) {
                    vBytes.push_back(static_cast<uint8_t>(ulWord >> (8 * i)));
                }
            } catch (const std::exception &e) {
                sError = e.what();
                break;
            }
        } else {
            sError = "nothing is mapped at " + tool::Hex(ulAt);
            break;
        }
    }
    return vBytes;
}

std::string Core::debugWrite(uint32_t ulAddr, const std::vector<uint8_t> &vBytes)
{
    uint64_t ullEnd = uint64_t(ulAddr) + vBytes.size();
    if (vBytes.empty()) {
        return "";
    }
    if (ulAddr >= kSramBase && ullEnd <= uint64_t(kSramBase) + m_ulSramSize) {
        std::memcpy(&m_vSram[ulAddr - kSramBase], vBytes.data(), vBytes.size());
        // Code run from SRAM is translated again.
        uc_ctl_remove_cache(m_pUc, ulAddr, ullEnd);
        return "";
    }
    if (ullEnd <= m_pFlash->size()) {
        return "the flash changes only through its controller";
    }
    if (InPeriphWindow(ulAddr) && ullEnd <= uint64_t(kPeriphBase) + kPeriphSize) {
        if ((ulAddr & 3) || (vBytes.size() & 3)) {
            return "the peripheral window is written in whole aligned words";
        }
        for (uint64_t ullAt = ulAddr; ullAt < ullEnd; ullAt += 4) {
            if (sim::TheFlashController().setsUpOperation(static_cast<uint32_t>(ullAt))) {
                return "the flash controller's " + tool::Hex(static_cast<uint32_t>(ullAt)) +
                       " sets up or starts a flash operation: the flash changes only through the "
                       "firmware's own";
            }
        }
        try {
            for (size_t i = 0; i < vBytes.size(); i += 4) {
                uint32_t ulWord = 0;
                std::memcpy(&ulWord, &vBytes[i], 4);
                sim::TheBus().write(ulAddr + static_cast<uint32_t>(i), ulWord);
            }
        } catch (const std::exception &e) {
            return e.what();
        }
        return "";
    }
    return "nothing writable is mapped at " + tool::Hex(ulAddr);
}

} // namespace emu
