// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// core.cpp: the engine set-up, the hooks between the engine and the device models, exception
// entry, and the counts behind --stats.
//
// The models throw C++ exceptions (sim::BusFault, sim::PowerCut), which must not cross the engine's
// C frames: each hook catches them, asks the engine to stop, and run() acts once uc_emu_start has
// returned. A stop asked for from a hook abandons the instruction in flight, so the program
// counter still names it and its destination register is untouched: the fault is precise.
#include "tools/common/number.h"
#include "tools/emu/core.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "inc/hw_nvmc.h"
#include "sim/bus.h"
#include "sim/flash_controller.h"
#include "tools/runner/runner.h"

namespace emu {

namespace {

// Runs a firmware image on the Unicorn engine over the simulator's flash and peripheral models.
// open() maps flash and SRAM straight onto host memory, sends peripheral accesses to callbacks and
// adds the hooks; it must come before run(). run() starts the engine again and again: a hook notes
// why it stopped in m_eStop, m_sCause, m_pPending or m_sFlashStore, and run() then enters the hard
// fault handler, hands a store to the flash controller, parks for the debugger or ends the run.
// The instruction count also drives the target's clock and divides the statistics into lines of
// keys.
constexpr uint32_t kHardFault = 3;
// The value exception entry leaves in LR: a handler that branches to it asks to return to Thread
// mode on the main stack.
constexpr uint32_t kExcReturnThreadMsp = 0xFFFFFFF9;
constexpr uint32_t kXpsrStackAligned = 1u << 9;  // the frame was pushed 4 bytes lower to align it
constexpr uint32_t kFrameBytes = 32;

// Turns an engine error into a C++ exception, so it belongs in code that runs outside the engine,
// not in a hook.
void Check(uc_err eErr, const char *pcWhat)
{
    if (eErr != UC_ERR_OK) {
        throw std::runtime_error(std::string("the engine refused to ") + pcWhat + ": " +
                                 uc_strerror(eErr));
    }
}

// The engine's exception numbers that an M-profile core raises.
std::string ExceptionName(uint32_t ulNumber)
{
    switch (ulNumber) {
    case 1: return "undefined instruction";
    case 2: return "supervisor call";
    case 7: return "breakpoint";
    case 8: return "exception return";
    case 17: return "coprocessor instruction";
    case 18: return "instruction in an invalid state";
    }
    return "exception " + std::to_string(ulNumber) + " of the engine";
}

std::string Quoted(const std::string &sKeys) { return "\"" + tool::Printable(sKeys) + "\""; }

} // namespace

Core::~Core()
{
    if (m_pUc) {
        uc_close(m_pUc);
    }
}

// Keeps pointers to sElf and sFlash, and the engine keeps one to the flash bytes, so both must
// outlive this object. A profile has to be set before this call, because the flash read hook is
// added only if there is one.
void Core::open(const ElfFile &sElf, sim::FlashArray &sFlash)
{
    m_pElf = &sElf;
    m_pFlash = &sFlash;
    m_pSysCtl = &sim::Target::get().sysctl();

    // Thumb mode with the part's core model: an M-class core with the M3's instruction set, or
    // the M0's on the nRF51 class. (The engine's M-class mode would run a later core whatever
    // model is set.)
    bool bNrf51 = sim::Target::get().part() == sim::Part::Nrf51;
    m_ulSramSize = bNrf51 ? kNrf51SramSize : kSramSize;
    m_bFlashStores = bNrf51;
    Check(uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &m_pUc), "start");
    Check(uc_ctl_set_cpu_model(m_pUc, bNrf51 ? UC_CPU_ARM_CORTEX_M0 : UC_CPU_ARM_CORTEX_M3),
          bNrf51 ? "take the Cortex-M0 model" : "take the Cortex-M3 model");

    // The flash array's own bytes: never written by the core, and always what the model holds.
    Check(uc_mem_map_ptr(m_pUc, 0, sFlash.size(), UC_PROT_READ | UC_PROT_EXEC,
                         const_cast<uint8_t *>(sFlash.data())),
          "map the flash");

    // The image's SRAM, where its link script says it; else the part's.
    m_ulSramSize = sElf.map().oSramSize.value_or(m_ulSramSize);
    // The engine is given this vector's own storage below, so the vector must not be resized once
    // it is mapped.
    m_vSram.resize(m_ulSramSize);
    // Fills SRAM with a known word, so that stats() can later find how deep the stack went by
    // looking for words that changed. The loop writes whole words and relies on a size that is a
    // multiple of 4.
    for (uint32_t i = 0; i < m_ulSramSize; i += 4) {
        std::memcpy(&m_vSram[i], &kPaint, 4);
    }
    Check(uc_mem_map_ptr(m_pUc, kSramBase, m_ulSramSize, UC_PROT_ALL, m_vSram.data()), "map SRAM");
    Check(uc_mmio_map(m_pUc, kPeriphBase, kPeriphSize, OnRead, this, OnWrite, this),
          "map the peripherals");
    // These registers have a mapping of their own, with callbacks that add FICR_BASE instead of
    // kPeriphBase to the offset the engine passes.
    if (bNrf51) {
        Check(uc_mmio_map(m_pUc, FICR_BASE, 0x1000, OnFicrRead, this, OnFicrWrite, this),
              "map the FICR");
    }

    uc_hook hCode, hInterrupt, hInvalid;
    // A begin address above the end address (1, 0) tells the engine to call the hook for the whole
    // address space.
    Check(uc_hook_add(m_pUc, &hCode, UC_HOOK_CODE, reinterpret_cast<void *>(OnCode), this, 1, 0),
          "hook the instructions");
    Check(uc_hook_add(m_pUc, &hInterrupt, UC_HOOK_INTR, reinterpret_cast<void *>(OnInterrupt),
                      this, 1, 0),
          "hook the exceptions");
    Check(uc_hook_add(m_pUc, &hInvalid, UC_HOOK_MEM_INVALID, reinterpret_cast<void *>(OnInvalid),
                      this, 1, 0),
          "hook the invalid accesses");

    // Flash read beyond the image's own bytes is the store reading its region.
    for (const Segment &s : sElf.segments()) {
        // Rounded up to a whole word: 5 bytes loaded at 0x100 end at 0x105, which gives 0x108. The
        // highest such end over the segments is where the store's reads begin.
        uint32_t ulEnd = (s.ulLoadAddr + static_cast<uint32_t>(s.vBytes.size()) + 3) & ~3u;
        m_ulImageEnd = std::max(m_ulImageEnd, ulEnd);
    }
    if (m_pProfile && m_ulImageEnd < sFlash.size()) {
        uc_hook hFlashRead;
        Check(uc_hook_add(m_pUc, &hFlashRead, UC_HOOK_MEM_READ,
                          reinterpret_cast<void *>(OnFlashRead), this, m_ulImageEnd,
                          sFlash.size() - 1),
              "hook the flash reads");
    }

    // The stack runs down from entry 0 of the vector table to whatever the image placed below
    // it in SRAM (a section holding the stack itself aside), or to the start of SRAM.
    m_ulStackTop = flashWord(0) & ~3u;
    // Raised to the end of the highest section that still ends at or below the stack top: one that
    // ends at 0x20000105 puts the bottom at 0x20000108. A section that reaches above the top is
    // passed over.
    m_ulStackBottom = kSramBase;
    for (const Section &s : sElf.sections()) {
        uint32_t ulEnd = s.ulAddr + s.ulSize;
        if (s.sName != ".stack" && s.ulAddr >= kSramBase && ulEnd <= m_ulStackTop &&
            ulEnd > m_ulStackBottom) {
            m_ulStackBottom = (ulEnd + 3) & ~3u;
        }
    }
}

// The loop has no way out but an exception, so the end of a run reaches the caller as one, which
// says how it ended.
void Core::run()
{
    enterReset();
    if (m_pDebugger) {
        park({StopKind::Reset, "the core waits at the reset vector " + where(reg(UC_ARM_REG_PC))});
    }
    for (;;) {
        // Read afresh on each round, since exception entry, a completed flash store or the
        // debugger may have moved it.
        uint32_t ulPc = reg(UC_ARM_REG_PC);
        beginRun();
        // The start address carries the Thumb bit; the end address is one no instruction has.
        uc_err eErr = uc_emu_start(m_pUc, ulPc | 1, 0xFFFFFFFF, 0, 0);
        // A store to flash shows up as an engine error, so it is dealt with before the error is
        // looked at. If the store is refused, flashStore() has left a stop reason or a pending
        // exception, and the code below acts on that as for any other access.
        if (m_sFlashStore.bPending && m_eStop == Stop::None && flashStore()) {
            continue;
        }
        // An exception caught in a hook comes before the stop reason that was set with it. It is
        // cleared before endRun(), so that a later round does not raise it again.
        if (m_pPending) {
            std::exception_ptr pPending = m_pPending;
            m_pPending = nullptr;
            endRun(pPending);
            continue;
        }
        uint32_t ulAt = reg(UC_ARM_REG_PC);
        switch (m_eStop) {
        case Stop::Interrupt:
            throw runner::Interrupted("stopped at " + where(ulAt));
        case Stop::Loop:
            // Spinning inside an exception handler is reported as the fault that led there, with
            // its first cause; spinning outside one counts as a halt.
            if (m_ulActive) {
                endRun(std::make_exception_ptr(sim::BusFault(
                           m_sActiveCause + "; the handler of exception " +
                           std::to_string(m_ulActive) + " spins at " + where(ulAt))),
                       true);
            } else {
                endRun(std::make_exception_ptr(runner::Halted("it spins at " + where(ulAt))), true);
            }
            break;
        case Stop::Limit:
            endRun(std::make_exception_ptr(runner::LimitReached(
                       "it ran " + std::to_string(instructions()) +
                       " instructions, the limit, and is at " + where(ulAt))),
                   true);
            break;
        case Stop::Fault:
        case Stop::Exception:
            fault(m_sCause + " at " + where(ulAt));
            break;
        case Stop::Debug:
            park(m_sDebugStop);
            break;
        case Stop::None:
            // No hook asked for this stop. A cause left by OnInvalid() is the most exact text;
            // failing that, the engine's own error is put into words. Without an error the loop
            // just starts the engine again.
            if (eErr != UC_ERR_OK) {
                std::string sCause = !m_sCause.empty()           ? m_sCause
                                     : eErr == UC_ERR_INSN_INVALID ? "undefined instruction"
                                                                   : uc_strerror(eErr);
                fault(sCause + " at " + where(ulAt));
            }
            break;
        }
    }
}

void Core::enterReset()
{
    // A store noted before the reset must not be carried out after it.
    m_sFlashStore.bPending = false;
    // Reset: SP from entry 0, PC from entry 1 of the vector table.
    setReg(UC_ARM_REG_SP, flashWord(0) & ~3u);
    // Bit 0 of a vector marks Thumb code and is no part of the address: 0x00000101 starts at
    // 0x100, while 0x00000100 faults. SP is set before this, because that fault pushes its frame
    // on the stack.
    uint32_t ulPc = flashWord(4);
    setReg(UC_ARM_REG_PC, ulPc & ~1u);
    if (!(ulPc & 1)) {
        // The core cannot run Arm code: the first instruction faults.
        fault("the reset vector " + tool::Hex(ulPc) + " is not a Thumb address");
    }
}

// Enters the hard fault handler for sCause. When entry itself fails, lockUp() throws from
// takeException(), and that exception ends the run instead.
void Core::fault(const std::string &sCause)
{
    try {
        takeException(kHardFault, sCause);
    } catch (const sim::BusFault &) {
        endRun(std::current_exception(), false);
    }
    if (debugging()) {
        uint32_t ulHandler = reg(UC_ARM_REG_PC);
        StopEvent sEvent;
        // A breakpoint on the handler's first instruction is reported as a breakpoint, not as a
        // fault. The binary search needs m_vBreakpoints to be kept sorted.
        sEvent.eKind = std::binary_search(m_vBreakpoints.begin(), m_vBreakpoints.end(), ulHandler)
                           ? StopKind::Breakpoint
                           : StopKind::Fault;
        sEvent.sText = "fault: " + sCause + "; the core enters the hard fault handler at " +
                       where(ulHandler);
        park(sEvent);
    }
}

// Does the core's exception entry by hand: stacks eight registers, then points SP, LR, IPSR and PC
// at the handler. The registers change only after the checks have passed, so a lock-up leaves them
// as they were at the fault.
void Core::takeException(uint32_t ulNumber, const std::string &sCause)
{
    // No nesting is modelled: a second exception while one is active locks the core up, and the
    // message carries both causes.
    if (m_ulActive) {
        lockUp(sCause + " inside the handler of exception " + std::to_string(m_ulActive) +
               " (" + m_sActiveCause + ")");
    }
    // The order is the frame's layout in memory, from R0 at the lowest address to xPSR 28 bytes
    // above it; the indexes 6 (PC) and 7 (xPSR) below depend on it.
    const int piStacked[] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3,
                             UC_ARM_REG_R12, UC_ARM_REG_LR, UC_ARM_REG_PC, UC_ARM_REG_XPSR};
    uint32_t pulFrame[8];
    for (int i = 0; i < 8; i++) {
        pulFrame[i] = reg(piStacked[i]);
    }
    pulFrame[6] &= ~1u;

    // The frame goes 8-byte aligned below SP; bit 9 of the stacked xPSR says whether a word of
    // padding was left above it.
    uint32_t ulSp = reg(UC_ARM_REG_SP);
    // With SP at 0x20000FFC bit 2 is set: the frame goes to 0x20000FD8 and ends at 0x20000FF8, 4
    // bytes below the old SP. Bit 9 lets the return from the exception restore those 4 bytes.
    if (ulSp & 4) {
        pulFrame[7] |= kXpsrStackAligned;
    }
    uint32_t ulFrame = (ulSp - kFrameBytes) & ~7u;
    // The last test catches a frame whose end wraps: SP 0 gives 0xFFFFFFE0, and adding 32 comes
    // back to 0, which the upper bound alone would let through. Past this check the copy stays
    // inside m_vSram.
    if (ulFrame < kSramBase || ulFrame + kFrameBytes > kSramBase + m_ulSramSize ||
        ulFrame + kFrameBytes < ulFrame) {
        lockUp(sCause + "; the exception frame cannot be pushed below SP " + tool::Hex(ulSp));
    }
    std::memcpy(&m_vSram[ulFrame - kSramBase], pulFrame, sizeof pulFrame);

    // Vectors are 4 bytes each, so the hard fault, number 3, is read from flash address 12.
    uint32_t ulHandler = flashWord(4 * ulNumber);
    if (!(ulHandler & 1)) {
        lockUp(sCause + "; entry " + std::to_string(ulNumber) + " of the vector table, " +
               tool::Hex(ulHandler) + ", is not a Thumb address");
    }
    setReg(UC_ARM_REG_SP, ulFrame);
    setReg(UC_ARM_REG_LR, kExcReturnThreadMsp);
    setReg(UC_ARM_REG_IPSR, ulNumber);
    setReg(UC_ARM_REG_PC, ulHandler & ~1u);
    // From here on a further fault is a lock-up, and run() can name this handler and its cause if
    // it spins.
    m_ulActive = ulNumber;
    m_sActiveCause = sCause;
}

// Never returns, so its callers carry on below the call only when their check has passed.
void Core::lockUp(const std::string &sWhy)
{
    throw sim::BusFault(sWhy + ": the core locks up");
}

//-----------------------------------------------------------------------------
// Hooks: each runs inside the engine and throws nothing.
//-----------------------------------------------------------------------------

void Core::stop(Stop eStop, const std::string &sCause)
{
    // The first reason wins. Other hooks may still fire for the instruction being abandoned, and
    // their reasons would hide the one that started it.
    if (m_eStop == Stop::None) {
        m_eStop = eStop;
        m_sCause = sCause;
    }
    uc_emu_stop(m_pUc);
}

// The gate in front of both busRead() and busWrite(). False means that the access must not reach
// the models; such an access costs no time and is not counted.
bool Core::beforeBusAccess(uint32_t ulAddr, unsigned uSize, bool bWrite)
{
    if (m_eStop != Stop::None) {
        // The instruction is being abandoned.
        return false;
    }
    if (uSize != 4 || (ulAddr & 3)) {
        stop(Stop::Fault, std::to_string(uSize) + "-byte " + (bWrite ? "write to " : "read of ") +
                              "the peripheral window at " + tool::Hex(ulAddr) +
                              " (only aligned words are modelled)");
        return false;
    }
    if (m_bPeriphWatches && watchedBusAccess(ulAddr, bWrite)) {
        return false;
    }
    // The target's time runs at one cycle per instruction, on top of what each access costs.
    uint64_t ullNow = instructions();
    // Only the instructions since the last access are added: at 120, with 100 already passed on,
    // 20 cycles. A second access by the same instruction adds none.
    m_pSysCtl->addCycles(ullNow > m_ullTimed ? ullNow - m_ullTimed : 0);
    m_ullTimed = ullNow;
    // OnCode() compares this count to tell an instruction that keeps polling a peripheral from one
    // that spins for nothing.
    m_ullBusAccesses++;
    if (m_pProfile) {
        m_pProfile->busAccess();
    }
    return true;
}

// The models' clock lags behind the core between bus accesses, so the instructions not yet passed
// on are added here without changing the models. At 16 MHz, 16 such instructions add 1000 ns.
// Before open() the result is zero.
Core::Time Core::now() const
{
    uint64_t ullInstructions = instructions();
    uint64_t ullPending = ullInstructions > m_ullTimed ? ullInstructions - m_ullTimed : 0;
    uint32_t ulHz = m_pSysCtl ? m_pSysCtl->systemClockHz() : 0;
    Time sTime;
    if (m_pSysCtl) {
        sTime.ullCycles = m_pSysCtl->cycles() + ullPending;
        sTime.ullNanoseconds = m_pSysCtl->nanoseconds() + (ulHz ? ullPending * 1000000000u / ulHz : 0);
    }
    return sTime;
}

bool Core::busRead(uint32_t ulAddr, unsigned uSize, uint32_t &ulValue)
{
    ulValue = 0;
    if (!beforeBusAccess(ulAddr, uSize, false)) {
        return false;
    }
    try {
        // Taken after beforeBusAccess() has added the instruction cycles, so the difference is
        // what the model itself charged for the access.
        uint64_t ullBefore = m_pProfile ? m_pSysCtl->cycles() : 0;
        ulValue = sim::TheBus().read(ulAddr);
        if (m_pProfile) {
            m_pProfile->busCycles(m_pSysCtl->cycles() - ullBefore);
        }
        return true;
    } catch (const sim::BusFault &e) {
        stop(Stop::Fault, e.what());
    } catch (...) {
        // A BusFault becomes a fault the firmware can handle; anything else, such as a power cut,
        // is kept whole for run() to pass to endRun().
        m_pPending = std::current_exception();
        stop(Stop::Exception);
    }
    return false;
}

bool Core::busWrite(uint32_t ulAddr, unsigned uSize, uint32_t ulValue)
{
    if (!beforeBusAccess(ulAddr, uSize, true)) {
        return false;
    }
    // Checked before the bus sees the write, so a command that would touch the image is stopped
    // with the flash unchanged.
    std::string sOverImage = imageWrite(ulAddr, ulValue);
    if (!sOverImage.empty()) {
        stop(Stop::Fault, sOverImage);
        return false;
    }
    try {
        uint64_t ullOps = m_pProfile ? m_pFlash->operationCount() : 0;
        uint64_t ullBefore = m_pProfile ? m_pSysCtl->cycles() : 0;
        sim::TheBus().write(ulAddr, ulValue);
        if (m_pProfile) {
            m_pProfile->flashOps(m_pFlash->operationCount() - ullOps);
            m_pProfile->busCycles(m_pSysCtl->cycles() - ullBefore);
        }
        return true;
    } catch (const sim::BusFault &e) {
        stop(Stop::Fault, e.what());
    } catch (...) {
        m_pPending = std::current_exception();
        stop(Stop::Exception);
    }
    return false;
}

uint64_t Core::OnRead(uc_engine *, uint64_t ullOffset, unsigned uSize, void *pUser)
{
    Core &c = *static_cast<Core *>(pUser);
    uint32_t ulValue;
    // A refused read gives 0, but the firmware does not see it: the stop abandons the instruction
    // before its register is written.
    c.busRead(kPeriphBase + static_cast<uint32_t>(ullOffset), uSize, ulValue);
    return ulValue;
}

void Core::OnWrite(uc_engine *, uint64_t ullOffset, unsigned uSize, uint64_t ullValue, void *pUser)
{
    Core &c = *static_cast<Core *>(pUser);
    c.busWrite(kPeriphBase + static_cast<uint32_t>(ullOffset), uSize, static_cast<uint32_t>(ullValue));
}

uint64_t Core::OnFicrRead(uc_engine *, uint64_t ullOffset, unsigned uSize, void *pUser)
{
    Core &c = *static_cast<Core *>(pUser);
    uint32_t ulValue;
    c.busRead(FICR_BASE + static_cast<uint32_t>(ullOffset), uSize, ulValue);
    return ulValue;
}

void Core::OnFicrWrite(uc_engine *, uint64_t ullOffset, unsigned uSize, uint64_t ullValue,
                       void *pUser)
{
    Core &c = *static_cast<Core *>(pUser);
    c.busWrite(FICR_BASE + static_cast<uint32_t>(ullOffset), uSize, static_cast<uint32_t>(ullValue));
}

// Hands the store noted by OnInvalid() to the bus and moves PC past it. It is called from run(),
// outside the engine, so it can set registers. On failure PC stays on the store, and the fault
// names it.
bool Core::flashStore()
{
    // The engine stopped before the store took effect; the program counter names it.
    m_sFlashStore.bPending = false;
    uint32_t ulPc = reg(UC_ARM_REG_PC);
    // Picks the instruction's first halfword out of its aligned word: for PC 0x102 that is the
    // upper half of the word at 0x100. Its top five bits give the length: 0xF8C0 has 0x1F there
    // and is 4 bytes long, 0x6008 has 0x0C and is 2.
    uint16_t usFirst = static_cast<uint16_t>(flashWord(ulPc & ~3u) >> ((ulPc & 2) * 8));
    if (!busWrite(m_sFlashStore.ulAddr, m_sFlashStore.uSize, m_sFlashStore.ulValue)) {
        return false;
    }
    // Past the store: 16 bits, or 32 for the encodings that begin 0b11101, 0b11110, 0b11111.
    setReg(UC_ARM_REG_PC, ulPc + ((usFirst >> 11) >= 0x1D ? 4 : 2));
    return true;
}

// Called before each instruction runs. The order matters: an interrupt, a debugger stop or a spin
// returns before the count is raised, so an instruction that did not run is not counted for it.
void Core::OnCode(uc_engine *, uint64_t ullAddr, uint32_t, void *pUser)
{
    Core &c = *static_cast<Core *>(pUser);
    uint32_t ulAddr = static_cast<uint32_t>(ullAddr);
    // Relaxed order is enough, since the flag stands alone and a stop that comes a few
    // instructions late does no harm.
    if (c.m_bInterrupt.load(std::memory_order_relaxed)) {
        c.stop(Stop::Interrupt);
        return;
    }
    bool bAsked = c.m_bStopAsked.load(std::memory_order_relaxed);
    if ((bAsked || (c.m_bDebugChecks && (c.m_bStepping || c.maybeBreakpoint(ulAddr)))) &&
        c.debugStop(ulAddr)) {
        return;
    }
    // The same address twice running with no bus access in between is a branch to itself, which
    // nothing in this model will ever end. A loop of two or more instructions is not caught here
    // and runs on to the limit.
    if (ulAddr == c.m_ulLastPc && c.m_ullBusAccesses == c.m_ullAccessesAtLastPc) {
        c.stop(Stop::Loop);
        return;
    }
    c.m_ulLastPc = ulAddr;
    c.m_ullAccessesAtLastPc = c.m_ullBusAccesses;
    uint64_t ullCount = c.m_ullInstructions.load(std::memory_order_relaxed) + 1;
    c.m_ullInstructions.store(ullCount, std::memory_order_relaxed);
    if (c.m_pProfile) {
        c.m_pProfile->instruction(ulAddr);
    }
    // The count is at least 1 here, so a limit of 0 never matches and means no limit.
    if (ullCount == c.m_ullLimit) {
        c.stop(Stop::Limit);
    }
}

void Core::OnInterrupt(uc_engine *, uint32_t ulNumber, void *pUser)
{
    Core &c = *static_cast<Core *>(pUser);
    // Whatever exception the engine raises, supervisor calls and breakpoints included, reaches the
    // firmware as a hard fault.
    c.stop(Stop::Fault, ExceptionName(ulNumber));
}

bool Core::OnInvalid(uc_engine *, uc_mem_type eType, uint64_t ullAddr, int iSize, int64_t llValue,
                     void *pUser)
{
    Core &c = *static_cast<Core *>(pUser);
    const char *pcWhat = "access to";
    switch (eType) {
    case UC_MEM_READ_UNMAPPED: pcWhat = "read of unmapped"; break;
    case UC_MEM_WRITE_UNMAPPED: pcWhat = "write to unmapped"; break;
    case UC_MEM_FETCH_UNMAPPED: pcWhat = "instruction fetch from unmapped"; break;
    case UC_MEM_WRITE_PROT: pcWhat = "write to read-only"; break;
    case UC_MEM_READ_PROT: pcWhat = "read of unreadable"; break;
    case UC_MEM_FETCH_PROT: pcWhat = "instruction fetch from non-executable"; break;
    default: break;
    }
    // Only noted here: the bus write happens in flashStore() after the engine has returned. The
    // conditions keep an instruction already being abandoned, or a second store, from replacing
    // the first.
    if (eType == UC_MEM_WRITE_PROT && c.m_bFlashStores && ullAddr < c.m_pFlash->size() &&
        c.m_eStop == Stop::None && !c.m_sFlashStore.bPending) {
        // A store to flash, which the part's controller takes: run() passes it on.
        c.m_sFlashStore = {true, static_cast<uint32_t>(ullAddr), static_cast<unsigned>(iSize),
                           static_cast<uint32_t>(llValue)};
        return false;
    }
    // Sets the cause but leaves m_eStop at None; run() picks the text up when it sees the engine's
    // error.
    if (c.m_eStop == Stop::None) {
        c.m_sCause = std::string("bus fault: ") + std::to_string(iSize) + "-byte " + pcWhat +
                     " address " + tool::Hex(static_cast<uint32_t>(ullAddr));
    }
    // The engine stops with an error; run() takes the fault.
    return false;
}

//-----------------------------------------------------------------------------
// Flash, keys and the report.
//-----------------------------------------------------------------------------

std::string Core::imageWrite(uint32_t ulAddr, uint32_t ulValue)
{
    // The flash controller says which words a register write would program or erase; a write that
    // starts no command yields no words and passes.
    sim::FlashCommand sCommand = sim::TheFlashController().commandOf(ulAddr, ulValue);
    for (uint32_t ulWord : sCommand.vWords) {
        for (const Segment &s : m_pElf->segments()) {
            // Overlap of two half-open ranges, in 64 bits so that no end wraps. A segment of 5
            // bytes at 0x100 ends at 0x105: the word at 0x104 overlaps it, the one at 0x108 does
            // not.
            if (ulWord < uint64_t(s.ulLoadAddr) + s.vBytes.size() && s.ulLoadAddr < uint64_t(ulWord) + 4) {
                return sCommand.sWhat + " at " + tool::Hex(sCommand.ulAddr) +
                       ", which holds bytes of the image (" + tool::Hex(s.ulLoadAddr) +
                       " to " + tool::Hex(s.ulLoadAddr + static_cast<uint32_t>(s.vBytes.size())) + ")";
            }
        }
    }
    return "";
}

void Core::flashChanged(uint32_t ulAddr, uint32_t ulBytes)
{
    if (m_pUc) {
        // The engine keeps translated code. Without this it could go on running the old
        // instructions after the flash beneath them has changed.
        uc_ctl_remove_cache(m_pUc, ulAddr, uint64_t(ulAddr) + ulBytes);
    }
}

void Core::keyTaken(int iByte)
{
    // Each call is a wait for a key: the firmware has finished with what it was given.
    if (!m_bStarted) {
        // Entry 0 of m_vLines is the start-up, so line n of the input is found at index n.
        m_bStarted = true;
        m_vLines.push_back({"", instructions(), now()});
        m_ullLineStart = instructions();
        m_sLineStart = now();
        if (m_pProfile) {
            m_pProfile->endLine("start-up");
        }
    } else if (m_bLineEnded) {
        // A line is closed at the wait after its last key, not when that key arrives, so the work
        // the firmware does on the line is counted in it.
        closeLine();
    }
    if (iByte >= 0 && m_sKeys.size() >= kKeysShown) {
        m_ullKeysNotShown++;
    } else if (iByte >= 0) {
        m_sKeys.push_back(static_cast<char>(iByte));
    }
    if (iByte >= 0) {
        // Stays set until closeLine(): carriage return, line feed and escape each end a line. A
        // negative iByte is a wait without a key and changes nothing here.
        m_bLineEnded = m_bLineEnded || iByte == '\r' || iByte == '\n' || iByte == 0x1b;
    }
}

std::string Core::keysTaken() const
{
    return Quoted(m_sKeys) +
           (m_ullKeysNotShown ? " and " + std::to_string(m_ullKeysNotShown) + " more keys" : "");
}

void Core::closeLine()
{
    Time sNow = now();
    uint64_t ullCount = instructions() - m_ullLineStart;
    Time sTime{sNow.ullCycles - m_sLineStart.ullCycles, sNow.ullNanoseconds - m_sLineStart.ullNanoseconds};
    uint64_t ullLine = m_vLines.size() + m_ullSummedLines;
    // The start-up takes one place, hence <=: kLinesShown lines are kept one by one, and later
    // ones go into a single sum, so the list stays bounded on a long run.
    if (m_vLines.size() <= Profile::kLinesShown) {
        m_vLines.push_back({keysTaken(), ullCount, sTime});
    } else {
        m_ullSummedLines++;
        m_ullSummedInstructions += ullCount;
        m_sSummedTime.ullCycles += sTime.ullCycles;
        m_sSummedTime.ullNanoseconds += sTime.ullNanoseconds;
    }
    if (m_pProfile) {
        m_pProfile->endLine("line " + std::to_string(ullLine) + " " + keysTaken());
    }
    // Cleared only now, since the kept line and the profile both take their text from keysTaken().
    m_sKeys.clear();
    m_ullKeysNotShown = 0;
    m_bLineEnded = false;
    m_ullLineStart = instructions();
    m_sLineStart = sNow;
}

// sRest names what has run since the last closed line, so that the report can label that part too.
std::string Core::profileReport() const
{
    std::string sRest = !m_bStarted ? "from reset, never waiting for a key"
                                    : "unfinished line " +
                                          std::to_string(m_vLines.size() + m_ullSummedLines) + " " +
                                          keysTaken();
    return m_pProfile ? m_pProfile->report(sRest) : "";
}

std::string Core::stats() const
{
    // "N instructions, C cycles, T us" with the time in microseconds to a tenth.
    auto Figures = [](uint64_t ullInstructions, const Time &sTime) {
        char pcTime[64];
        // Cut, not rounded: 1234567 ns prints as 1234.5.
        snprintf(pcTime, sizeof pcTime, "%llu.%llu",
                 static_cast<unsigned long long>(sTime.ullNanoseconds / 1000),
                 static_cast<unsigned long long>(sTime.ullNanoseconds % 1000 / 100));
        return std::to_string(ullInstructions) + " instructions, " + std::to_string(sTime.ullCycles) +
               " cycles, " + pcTime + " us\n";
    };
    std::ostringstream s;
    Time sNow = now();
    uint64_t ullOpen = instructions() - m_ullLineStart;
    Time sOpen{sNow.ullCycles - m_sLineStart.ullCycles, sNow.ullNanoseconds - m_sLineStart.ullNanoseconds};
    for (size_t i = 0; i < m_vLines.size(); i++) {
        if (i == 0) {
            s << "stats: start-up to the first wait for a key: ";
        } else {
            s << "stats: line " << i << " " << m_vLines[i].sKeys << ": ";
        }
        s << Figures(m_vLines[i].ullInstructions, m_vLines[i].sTime);
    }
    if (m_ullSummedLines) {
        s << "stats: lines " << m_vLines.size() << " to " << (m_vLines.size() + m_ullSummedLines - 1)
          << ", summed: " << Figures(m_ullSummedInstructions, m_sSummedTime);
    }
    if (!m_bStarted) {
        s << "stats: from reset, never waiting for a key: " << Figures(ullOpen, sOpen);
    } else if (ullOpen || !m_sKeys.empty()) {
        s << "stats: unfinished line " << (m_vLines.size() + m_ullSummedLines) << " "
          << keysTaken() << ": " << Figures(ullOpen, sOpen);
    }
    s << "stats: total: " << Figures(instructions(), sNow);
    s << "stats: system clock at the end: " << (m_pSysCtl ? m_pSysCtl->systemClockHz() : 0) << " Hz\n";

    // Statistics may be asked for with an unusual vector table; these bounds keep the scan inside
    // m_vSram.
    if (m_ulStackTop > m_ulStackBottom && m_ulStackTop <= kSramBase + m_ulSramSize &&
        m_ulStackBottom >= kSramBase) {
        uint32_t ulDeepest = m_ulStackTop;
        // Scans upwards for the first word that is no longer paint. With the stack from 0x20000100
        // to 0x20000500 and the first change at 0x20000400, 256 of 1024 bytes were used. Space
        // reserved but never written does not show.
        for (uint32_t ulAddr = m_ulStackBottom; ulAddr < m_ulStackTop; ulAddr += 4) {
            uint32_t ulWord;
            std::memcpy(&ulWord, &m_vSram[ulAddr - kSramBase], 4);
            if (ulWord != kPaint) {
                ulDeepest = ulAddr;
                break;
            }
        }
        s << "stats: stack: " << (m_ulStackTop - ulDeepest) << " of "
          << (m_ulStackTop - m_ulStackBottom) << " bytes used at most (" << tool::Hex(m_ulStackBottom)
          << " to " << tool::Hex(m_ulStackTop) << ")\n";
    }
    return s.str();
}

//-----------------------------------------------------------------------------

uint32_t Core::reg(int iReg) const
{
    uint32_t ulValue = 0;
    uc_reg_read(m_pUc, iReg, &ulValue);
    return ulValue;
}

void Core::setReg(int iReg, uint32_t ulValue)
{
    Check(uc_reg_write(m_pUc, iReg, &ulValue), "set a register");
}

uint32_t Core::flashWord(uint32_t ulAddr) const
{
    // Outside the flash the answer is 0, which has no Thumb bit, so a vector read from there is
    // rejected as an even one is.
    if (ulAddr + 4 > m_pFlash->size()) {
        return 0;
    }
    return m_pFlash->peek(ulAddr);
}

std::string Core::where(uint32_t ulAddr) const
{
    std::string sName = m_pElf ? m_pElf->functionAt(ulAddr) : "";
    // The offset after '+' is split off first, so that ReadableName() gets the bare name, and is
    // put back afterwards.
    size_t uPlus = sName.find('+');
    sName = ReadableName(sName.substr(0, uPlus)) +
            (uPlus == std::string::npos ? "" : sName.substr(uPlus));
    return tool::Hex(ulAddr) + (sName.empty() ? "" : " (" + sName + ")");
}

} // namespace emu
