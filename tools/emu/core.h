// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// core.h: the part's Cortex-M3 core on the Unicorn engine, running an ARM image against the
// virtual target's device models; or, on a target powered on as the nRF51 class, that part's
// Cortex-M0 with its 16 KB of SRAM and its FICR.
//
// Memory as the core sees it: the flash array itself (read and execute; it changes only through
// the flash controller's commands, and the core reads every change at once), the SRAM the image
// says it has (_vSramSize, else the board's 64 KB) painted with kPaint at power-on so that a variable start-up fails to clear shows, and the peripheral
// window, where each word access is one access of the virtual target's bus. Nothing else is
// mapped: an access there is a bus fault. A flash command that would erase or program bytes of the
// loaded image is not passed on: it is a fault that names the address. The flash controller says
// what a write would start (sim/flash_controller.h); on the nRF51 class a word the core stores to
// flash goes to the NVMC, which programs it while its CONFIG allows.
//
// The engine does not take exceptions; this code does, as the core does: eight words pushed on
// the main stack (8-byte aligned, bit 9 of the stacked xPSR telling), LR set to return to thread
// mode, IPSR set, the handler's address read from the image's own vector table. Every fault goes
// to the hard fault handler, as on a part whose configurable fault handlers are not enabled; a
// fault inside a handler locks the core up. An instruction that runs again at once, with no bus
// access between, is a loop nothing can leave: in thread mode the firmware has halted, in a
// handler it has faulted. A stop asked for from another thread (interrupt()) takes effect between
// two instructions. Left out: interrupts, the system control space (NVIC, SysTick, SCB),
// the MPU, priorities, exception return, byte and halfword accesses to peripherals, bit-banding.
//
// With a debugger attached (attach), the core waits for it at the reset vector and at every stop:
// a breakpoint, a watchpoint, a step, an interrupt, a fault taken, a halt, the end of the run. The
// debugger reaches registers and memory through the debug access below while the core waits. The
// checks cost one test per instruction while no breakpoint is set and nothing is asked of it, and
// a bit test more while breakpoints are set: only an instruction whose address shares its bit
// with a breakpoint's is looked up among them.
#ifndef TOLVANE_TOOLS_EMU_CORE_H
#define TOLVANE_TOOLS_EMU_CORE_H

#include <stdint.h>

#include <array>
#include <atomic>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <unicorn/unicorn.h>

#include "inc/board.h"
#include "sim/target.h"
#include "tools/emu/debug.h"
#include "tools/emu/elf_file.h"
#include "tools/emu/profile.h"

namespace emu {

constexpr uint32_t kSramBase = BOARD_SRAM_START;
constexpr uint32_t kSramSize = kDefaultSramSize;  // an image that does not say its SRAM
constexpr uint32_t kNrf51SramSize = 0x4000;
constexpr uint32_t kPeriphBase = 0x40000000;
constexpr uint32_t kPeriphSize = 0x100000;
constexpr uint32_t kPaint = 0xDEADBEEF;

class Core {
public:
    Core() = default;
    Core(const Core &) = delete;
    Core &operator=(const Core &) = delete;
    ~Core();

    // Maps the memory of the target's part with the flash array sFlash and sets the hooks. sElf
    // names addresses in reports and tells where the stack lies. Throws std::runtime_error when
    // the engine refuses.
    void open(const ElfFile &sElf, sim::FlashArray &sFlash);

    // Starts the core from reset and runs it for ever. Ends only by an exception: sim::PowerCut
    // from the flash, sim::BusFault when a handler spins or the core locks up, runner::Halted
    // when the firmware spins in thread mode, runner::LimitReached (a Halted) when it reaches the
    // instruction limit.
    [[noreturn]] void run();

    // The flash array changed at ulAddr: any code translated from there is dropped.
    void flashChanged(uint32_t ulAddr, uint32_t ulBytes);
    // The firmware waited for a key and got iByte (-1: the input ended).
    void keyTaken(int iByte);
    // Asks run() to stop before the next instruction and throw runner::Interrupted; safe from any
    // thread.
    void interrupt() { m_bInterrupt.store(true); }

    // Ends the run with runner::LimitReached once ullLimit instructions have run since reset (0, the
    // default: never), for a caller that runs firmware which may loop for ever through memory.
    void limitInstructions(uint64_t ullLimit) { m_ullLimit = ullLimit; }

    // Instructions executed since reset; safe from any thread.
    uint64_t instructions() const { return m_ullInstructions.load(std::memory_order_relaxed); }

    // Before run: the debugger to wait for; counts for a profile.
    void attach(Debugger *pDebugger) { m_pDebugger = pDebugger; }
    void profile(Profile *pProfile);

    // Asks the running core to stop for the debugger, and a wait for a key to end (see
    // runner::BreakInputWaits). Safe from any thread; the request lapses when the core runs on.
    void requestStop();

    // Debug access, only while the core waits in Debugger::stopped (on another thread the engine
    // may not be touched while it runs). Registers are numbered as in the
    // debugger's target description: r0 to r12, sp, lr, pc, xpsr, msp, psp, primask, basepri,
    // faultmask, control.
    static constexpr unsigned kDebugRegisters = 23;
    static constexpr size_t kKeysShown = 200;
    uint32_t debugRegister(unsigned uNumber) const;
    void setDebugRegister(unsigned uNumber, uint32_t ulValue);
    // Reads memory as the core sees it: SRAM and flash as they are, the peripheral window in whole
    // aligned words through the bus, with the side effects of a read. Stops at the first address
    // it cannot read, giving what it read and, in sError, why.
    std::vector<uint8_t> debugRead(uint32_t ulAddr, uint32_t ulBytes, std::string &sError);
    // Writes SRAM, or whole aligned words of the peripheral window through the bus; the flash
    // refuses, as it does the core's writes, and so do the flash controller's registers that
    // set up or start a flash operation (its address, data, command and write buffer): the
    // flash changes only through the firmware's own operations. Returns "" or why nothing (or
    // not all) was written.
    std::string debugWrite(uint32_t ulAddr, const std::vector<uint8_t> &vBytes);
    // Breakpoints: the core stops before running an instruction at ulAddr (but not the first one
    // after it goes on). Watchpoints: the core stops before an instruction that accesses any of
    // ulBytes bytes from ulAddr. Each returns false when there is nothing to remove or no way to
    // watch there.
    bool breakpoint(uint32_t ulAddr, bool bSet);
    bool watchpoint(WatchKind eKind, uint32_t ulAddr, uint32_t ulBytes, bool bSet);
    void clearBreakAndWatchpoints();

    // The --stats report: instructions and target time from reset to the first wait for a key,
    // for each console line (from the wait before its first key to the wait after its end) and in
    // total, the system clock at the end, and the deepest the stack has been. Safe from any thread
    // once the run has stopped. The first Profile::kLinesShown lines are shown one by one, the rest
    // summed; a line shows its first kKeysShown keys.
    std::string stats() const;
    // The --profile report (see Profile::report), or nothing without a profile.
    std::string profileReport() const;

private:
    enum class Stop { None, Fault, Loop, Exception, Debug, Interrupt, Limit };

    struct Watch {
        WatchKind eKind;
        uint32_t ulAddr;
        uint32_t ulBytes;
        bool bPeriph;  // checked at each bus access; the others through m_hWatch
    };

    static uint64_t OnRead(uc_engine *pUc, uint64_t ullOffset, unsigned uSize, void *pUser);
    static void OnWrite(uc_engine *pUc, uint64_t ullOffset, unsigned uSize, uint64_t ullValue,
                        void *pUser);
    static void OnCode(uc_engine *pUc, uint64_t ullAddr, uint32_t ulSize, void *pUser);
    static void OnInterrupt(uc_engine *pUc, uint32_t ulNumber, void *pUser);
    static uint64_t OnFicrRead(uc_engine *pUc, uint64_t ullOffset, unsigned uSize, void *pUser);
    static void OnFicrWrite(uc_engine *pUc, uint64_t ullOffset, unsigned uSize, uint64_t ullValue,
                            void *pUser);
    static bool OnInvalid(uc_engine *pUc, uc_mem_type eType, uint64_t ullAddr, int iSize,
                          int64_t llValue, void *pUser);
    static void OnWatch(uc_engine *pUc, uc_mem_type eType, uint64_t ullAddr, int iSize,
                        int64_t llValue, void *pUser);
    static void OnFlashRead(uc_engine *pUc, uc_mem_type eType, uint64_t ullAddr, int iSize,
                            int64_t llValue, void *pUser);

    // Sets SP and PC from the vector table, as a reset does.
    void enterReset();
    // Takes the hard fault for sCause, and tells the debugger.
    void fault(const std::string &sCause);
    // A reset asked for by the debugger: the target's registers, the core's and SRAM as at
    // power-on; the flash kept.
    void restart();
    // Starting a run of the engine after a stop: what the debugger asked lapses.
    void beginRun();
    // Tells the debugger, waits for it and does what it says. pEnd, for a stop that ends the
    // run, is rethrown when the core is to go on.
    void park(StopEvent sEvent, std::exception_ptr pEnd = nullptr);
    bool debugging() const { return m_pDebugger && m_pDebugger->attached(); }
    // Ends the run with pEnd, or stops for the debugger first when one is attached; returns when
    // the stop is one the core can go on from (bResumable, or a broken-off wait for a key) and the
    // debugger lets it.
    void endRun(std::exception_ptr pEnd, bool bResumable = false);
    // The debugger's checks before the instruction at ulAddr; true when the core stops there.
    bool debugStop(uint32_t ulAddr);
    bool firstOfRun() const { return instructions() == m_ullRunStart; }
    bool watchedBusAccess(uint32_t ulAddr, bool bWrite);
    void watchHit(const Watch &sWatch, uint32_t ulAddr, bool bWrite);
    // Sets the one memory hook of the watchpoints in SRAM and flash over the span they cover.
    bool hookWatches();

    // Asks the engine to abandon the current instruction and stop.
    void stop(Stop eStop, const std::string &sCause = "");
    // For a write of ulValue at ulAddr (a register of the flash controller, or the flash): why it
    // must not reach the bus (the operation it starts would change bytes of the image), or "".
    std::string imageWrite(uint32_t ulAddr, uint32_t ulValue);
    // One bus access at ulAddr from the core; false if the core is to stop.
    bool busRead(uint32_t ulAddr, unsigned uSize, uint32_t &ulValue);
    bool busWrite(uint32_t ulAddr, unsigned uSize, uint32_t ulValue);
    // The store the engine refused because the flash is mapped read only, on a part whose
    // controller takes the core's writes to flash: passed to the bus, and the instruction skipped.
    bool flashStore();
    bool beforeBusAccess(uint32_t ulAddr, unsigned uSize, bool bWrite);
    void takeException(uint32_t ulNumber, const std::string &sCause);
    [[noreturn]] void lockUp(const std::string &sWhy);

    uint32_t reg(int iReg) const;
    void setReg(int iReg, uint32_t ulValue);
    uint32_t flashWord(uint32_t ulAddr) const;
    std::string where(uint32_t ulAddr) const;  // "0x000012a4 (UARTgets+0x1c)"
    void closeLine();
    std::string keysTaken() const;  // the current line's keys, quoted

    uc_engine *m_pUc = nullptr;
    const ElfFile *m_pElf = nullptr;
    sim::FlashArray *m_pFlash = nullptr;
    sim::SysCtl *m_pSysCtl = nullptr;
    std::vector<uint8_t> m_vSram;

    // Stopping.
    Stop m_eStop = Stop::None;
    std::string m_sCause;
    std::exception_ptr m_pPending;  // thrown by a device model, rethrown once the engine stopped
    uint32_t m_ulLastPc = 0xFFFFFFFF;
    uint64_t m_ullBusAccesses = 0;
    uint64_t m_ullAccessesAtLastPc = 0;
    std::atomic<bool> m_bInterrupt{false};

    // The debugger.
    Debugger *m_pDebugger = nullptr;
    std::atomic<bool> m_bStopAsked{false};
    bool m_bDebugChecks = false;  // breakpoints set, or a step under way
    // One bit for each halfword of an 8 KB window, set where a breakpoint's address falls in it.
    std::array<uint64_t, 64> m_pullBreakFilter{};
    bool maybeBreakpoint(uint32_t ulAddr) const
    {
        uint32_t ulBit = (ulAddr >> 1) & 4095;
        return (m_pullBreakFilter[ulBit >> 6] >> (ulBit & 63)) & 1;
    }
    bool m_bStepping = false;
    uint64_t m_ullRunStart = 0;  // instructions() when the engine started
    StopEvent m_sDebugStop;      // why Stop::Debug stopped it
    std::vector<uint32_t> m_vBreakpoints;
    std::vector<Watch> m_vWatches;
    bool m_bPeriphWatches = false;
    uc_hook m_hWatch = 0;  // every SRAM and flash access from the lowest watched address to the
                           // highest, checked against m_vWatches

    // The profile, and the end of the image: flash read beyond it is read as the store does.
    Profile *m_pProfile = nullptr;
    uint32_t m_ulImageEnd = 0;

    // The SRAM's size, the image's (its link script's _vSramSize), else the part's; whether the core's stores to flash go to the controller; and
    // the store the engine refused (its address, size, value), flash_store.bPending while one
    // waits.
    uint32_t m_ulSramSize = kSramSize;
    bool m_bFlashStores = false;
    struct {
        bool bPending = false;
        uint32_t ulAddr = 0;
        unsigned uSize = 0;
        uint32_t ulValue = 0;
    } m_sFlashStore;

    // The exception being handled, 0 in thread mode, and what caused it.
    uint32_t m_ulActive = 0;
    std::string m_sActiveCause;

    // Time and counts.
    std::atomic<uint64_t> m_ullInstructions{0};
    uint64_t m_ullTimed = 0;  // instructions already added to the target's time
    uint64_t m_ullLimit = 0;

    // Target time: the target's own, with the instructions not yet added to it, at one cycle each.
    struct Time {
        uint64_t ullCycles = 0;
        uint64_t ullNanoseconds = 0;
    };
    Time now() const;

    // Statistics.
    struct Line {
        std::string sKeys;  // quoted, as reports show them
        uint64_t ullInstructions;
        Time sTime;
    };
    std::vector<Line> m_vLines;  // the first is the start-up, with no keys
    uint64_t m_ullSummedLines = 0;  // lines beyond those in m_vLines, their instructions and time
    uint64_t m_ullSummedInstructions = 0;
    Time m_sSummedTime;
    bool m_bStarted = false;
    std::string m_sKeys;        // taken since the current line began (its first kKeysShown)
    uint64_t m_ullKeysNotShown = 0;
    bool m_bLineEnded = false;  // a key that ends a line is among them
    uint64_t m_ullLineStart = 0;
    Time m_sLineStart;
    uint32_t m_ulStackTop = 0;
    uint32_t m_ulStackBottom = 0;
};

} // namespace emu

#endif // TOLVANE_TOOLS_EMU_CORE_H
