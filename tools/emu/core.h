// core.h: the part's Cortex-M3 core on the Unicorn engine, running an ARM image against the
// virtual target's device models.
//
// Memory as the core sees it: the flash array itself (read and execute; it changes only through
// the flash controller's commands, and the core reads every change at once), 64 KB of SRAM painted
// with kPaint at power-on so that a variable start-up fails to clear shows, and the peripheral
// window, where each word access is one access of the virtual target's bus. Nothing else is
// mapped: an access there is a bus fault.
//
// The engine does not take exceptions; this code does, as the core does: eight words pushed on
// the main stack (8-byte aligned, bit 9 of the stacked xPSR telling), LR set to return to thread
// mode, IPSR set, the handler's address read from the image's own vector table. Every fault goes
// to the hard fault handler, as on a part whose configurable fault handlers are not enabled; a
// fault inside a handler locks the core up. An instruction that runs again at once, with no bus
// access between, is a loop nothing can leave: in thread mode the firmware has halted, in a
// handler it has faulted. Left out: interrupts, the system control space (NVIC, SysTick, SCB),
// the MPU, priorities, exception return, byte and halfword accesses to peripherals, bit-banding.
#ifndef TOLVANE_TOOLS_EMU_CORE_H
#define TOLVANE_TOOLS_EMU_CORE_H

#include <stdint.h>

#include <atomic>
#include <exception>
#include <string>
#include <vector>

#include <unicorn/unicorn.h>

#include "sim/target.h"
#include "tools/emu/elf_file.h"

namespace emu {

constexpr uint32_t kSramBase = 0x20000000;
constexpr uint32_t kSramSize = 0x10000;
constexpr uint32_t kPeriphBase = 0x40000000;
constexpr uint32_t kPeriphSize = 0x100000;
// The image lives below the store's region, which starts here.
constexpr uint32_t kCodeEnd = 0x4000;
constexpr uint32_t kPaint = 0xDEADBEEF;

class Core {
public:
    Core() = default;
    Core(const Core &) = delete;
    Core &operator=(const Core &) = delete;
    ~Core();

    // Maps the memory of a part with the flash array sFlash and sets the hooks. sElf names
    // addresses in reports and tells where the stack lies. Throws std::runtime_error when the
    // engine refuses.
    void open(const ElfFile &sElf, vt::FlashArray &sFlash);

    // Starts the core from reset and runs it for ever. Ends only by an exception: vt::PowerCut
    // from the flash, vt::BusFault when a handler spins or the core locks up, runner::Halted
    // when the firmware spins in thread mode.
    [[noreturn]] void run();

    // The flash array changed at ulAddr: any code translated from there is dropped.
    void flashChanged(uint32_t ulAddr, uint32_t ulBytes);
    // The firmware waited for a key and got iByte (-1: the input ended).
    void keyTaken(int iByte);

    // Ends the run with runner::Halted once ullLimit instructions have run since reset (0, the
    // default: never), for a caller that runs firmware which may loop for ever through memory.
    void limitInstructions(uint64_t ullLimit) { m_ullLimit = ullLimit; }

    // Instructions executed since reset; safe from any thread.
    uint64_t instructions() const { return m_ullInstructions.load(std::memory_order_relaxed); }

    // The --stats report: instructions from reset to the first wait for a key, for each console
    // line (from the wait before its first key to the wait after its end) and in total, and the
    // deepest the stack has been. Safe from any thread once the run has stopped.
    std::string stats() const;

private:
    enum class Stop { None, Fault, Loop, Exception, Limit };

    static uint64_t OnRead(uc_engine *pUc, uint64_t ullOffset, unsigned uSize, void *pUser);
    static void OnWrite(uc_engine *pUc, uint64_t ullOffset, unsigned uSize, uint64_t ullValue,
                        void *pUser);
    static void OnCode(uc_engine *pUc, uint64_t ullAddr, uint32_t ulSize, void *pUser);
    static void OnInterrupt(uc_engine *pUc, uint32_t ulNumber, void *pUser);
    static bool OnInvalid(uc_engine *pUc, uc_mem_type eType, uint64_t ullAddr, int iSize,
                          int64_t llValue, void *pUser);

    // Asks the engine to abandon the current instruction and stop.
    void stop(Stop eStop, const std::string &sCause = "");
    bool beforeBusAccess(uint32_t ulAddr, unsigned uSize, bool bWrite);
    void takeException(uint32_t ulNumber, const std::string &sCause);
    [[noreturn]] void lockUp(const std::string &sWhy);

    uint32_t reg(int iReg) const;
    void setReg(int iReg, uint32_t ulValue);
    uint32_t flashWord(uint32_t ulAddr) const;
    std::string where(uint32_t ulAddr) const;  // "0x000012a4 (UARTgets+0x1c)"
    void closeLine();

    uc_engine *m_pUc = nullptr;
    const ElfFile *m_pElf = nullptr;
    vt::FlashArray *m_pFlash = nullptr;
    vt::SysCtl *m_pSysCtl = nullptr;
    std::vector<uint8_t> m_vSram;

    // Stopping.
    Stop m_eStop = Stop::None;
    std::string m_sCause;
    std::exception_ptr m_pPending;  // thrown by a device model, rethrown once the engine stopped
    uint32_t m_ulLastPc = 0xFFFFFFFF;
    uint64_t m_ullBusAccesses = 0;
    uint64_t m_ullAccessesAtLastPc = 0;

    // The exception being handled, 0 in thread mode, and what caused it.
    uint32_t m_ulActive = 0;
    std::string m_sActiveCause;

    // Time and counts.
    std::atomic<uint64_t> m_ullInstructions{0};
    uint64_t m_ullTimed = 0;  // instructions already added to the target's time
    uint64_t m_ullLimit = 0;

    // Statistics.
    struct Line {
        std::string sKeys;
        uint64_t ullInstructions;
    };
    std::vector<Line> m_vLines;  // the first is the start-up, with no keys
    bool m_bStarted = false;
    std::string m_sKeys;        // taken since the current line began
    bool m_bLineEnded = false;  // a key that ends a line is among them
    uint64_t m_ullLineStart = 0;
    uint32_t m_ulStackTop = 0;
    uint32_t m_ulStackBottom = 0;
};

} // namespace emu

#endif // TOLVANE_TOOLS_EMU_CORE_H
