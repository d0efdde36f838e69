// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
//*****************************************************************************
// target.h: the virtual target, as tests and host programs drive it.
//
// One process holds one target: a bus that maps address ranges to device models (system control,
// flash controller and array, GPIO ports A to J at both apertures, UARTs 0 to 2) and a terminal
// wired to each UART. The firmware reaches it only through HWREG; everything here is for the code
// around the firmware: tests, tolvane-sim, benchmarks. A fresh process starts with the target
// powered on with the default Config.
//
// Time is counted in target clock cycles. Every bus access costs a few cycles and SysCtlDelay adds
// three per pass, so UART bit times and PLL lock follow the firmware's own pace, not the host's;
// a flash program or erase lasts its own time, in cycles of the controller's timing (USECRL).
// SysCtl::nanoseconds gives the same time at the clock that ran each cycle.
//*****************************************************************************

#ifndef TOLVANE_SIM_TARGET_H
#define TOLVANE_SIM_TARGET_H

#include <stdint.h>

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "inc/board.h"
#include "inc/hw_sysctl.h"

namespace sim {

// The flash sizes a part can have: a whole number of the units DC0 counts the flash in
// (SYSCTL_DC0_FLASHSZ_UNIT, 2 KB), from one unit to as many as its field can count (128 MB).
inline constexpr uint64_t kMaxFlashSize =
    (uint64_t(SYSCTL_DC0_FLASHSZ_M >> SYSCTL_DC0_FLASHSZ_S) + 1) * SYSCTL_DC0_FLASHSZ_UNIT;

// The smallest of those sizes, or the next unit beyond the largest, that holds ullBytes.
constexpr uint64_t FlashSizeFor(uint64_t ullBytes)
{
    return (ullBytes + SYSCTL_DC0_FLASHSZ_UNIT - 1) / SYSCTL_DC0_FLASHSZ_UNIT * SYSCTL_DC0_FLASHSZ_UNIT;
}

// The device classes the drivers tell apart (DID0).
enum class Device { Orvel, KessinA2, BrammetA0, Other };

// Thrown out of a bus access that the part would answer with a bus fault: a register of a
// peripheral whose clock is gated, or an address that no model claims. what() names the block and
// the offset.
class BusFault : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Thrown when the armed power cut fires: operation N+1 of the flash is about to start and does
// not happen, or is torn (see FlashArray::cutAfter).
class PowerCut : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What a fresh part looks like.
struct Config {
    Device eDevice = Device::Other;
    uint32_t ulFlashSize = BOARD_FLASH_SIZE;  // bytes, one of the sizes above; DC0 reports it
    bool bWriteBuffer = true;       // NVMSTAT.FWB: the 32-word flash write buffer exists
    uint32_t ulCrystalHz = 0;       // the crystal on the main oscillator; 0: the one XTAL names
};

// One bus access, as the access log records it.
struct Access {
    bool bWrite;
    uint32_t ulAddr;
    uint32_t ulValue;    // the word written, or the word the read returned
    uint64_t ullCycle;   // target time when the access was made, in cycles since power-on
};

// One flash operation, as the flash keeps count of them: the erase of one 1 KB block, or the
// programming of one word (single-word or inside a buffered row, in ascending address order).
struct FlashOp {
    enum Kind { Erase, Program } eKind;
    uint32_t ulAddr;   // block address for an erase, word address for a program
    uint32_t ulValue;  // the word programmed; 0 for an erase
    bool bRefused;     // the controller refused it and raised the access error
};

// How a torn cut leaves the operation in flight: a torn program clears only some of the bits it
// would clear, a torn erase sets only some of the block's bits. Which ones is drawn from the seed.
enum class TornMode {
    RandomBits,  // each bit that would change has even odds of having changed
    NearlyDone,  // each has odds of 15 in 16: most of the work is done
    FirstHalf,   // even odds in the first half (lower addresses) of the block or word only
    SecondHalf,  // even odds in the second half only
};

//-----------------------------------------------------------------------------
// The flash array and the faults and power cuts that can be injected into it.
//-----------------------------------------------------------------------------
class FlashArray {
public:
    uint32_t size() const;

    // Direct access for tests and tools, bypassing the controller: peek reads a word, poke sets
    // a word outright (any bits), load and image copy whole images in and out.
    uint32_t peek(uint32_t ulAddr) const;
    void poke(uint32_t ulAddr, uint32_t ulValue);
    void load(const std::vector<uint8_t> &vImage, uint32_t ulAt = 0);
    std::vector<uint8_t> image(uint32_t ulFrom = 0, uint32_t ulBytes = 0) const;  // 0: to the end
    void erase();  // every byte 0xFF, counts no operation

    // Injected faults: the controller refuses to erase or program any word of the 1 KB block at
    // ulAddr, or to program the word at ulAddr, raising the access error; or an erase of the block
    // holding ulAddr leaves that word at ulValue (the erase itself reports success).
    void refuseBlock(uint32_t ulAddr);
    void refuseWord(uint32_t ulAddr);
    void stickWord(uint32_t ulAddr, uint32_t ulValue);
    void clearFaults();

    // Wear. Every completed erase of a 1 KB block is counted, block by block, from power-on (an
    // erase that the power cuts is not). With an endurance of ulErases, a block refuses every
    // erase after its ulErases-th, and once it has refused one it refuses every program too, as a
    // worn-out block does (both raise the access error). A new part wears out never
    // (kNoEndurance); clearFaults leaves wear alone, and a reset keeps it.
    static constexpr uint64_t kNoEndurance = UINT64_MAX;
    void setEndurance(uint64_t ulErases);
    uint64_t eraseCount(uint32_t ulAddr) const;  // of the block holding ulAddr
    bool wornOut(uint32_t ulAddr) const;         // the block holding ulAddr has refused an erase

    // Operations since power-on (or since clearOpLog) and the log of each.
    uint64_t operationCount() const;
    const std::vector<FlashOp> &opLog() const;
    void clearOpLog();

    // Arms a power cut: operations 1 to ulOps (counted from now) complete, and when operation
    // ulOps + 1 starts it does not happen and PowerCut is thrown out of the bus access that
    // started it. The cut fires once and disarms itself.
    void cutAfter(uint64_t ulOps);
    // The same, but operation ulOps + 1 is torn before PowerCut is thrown: it changes part of
    // what it would change, as eMode and ullSeed say, and onChange hears of it. A refused
    // operation changes nothing. A torn operation is not counted: it never completed.
    void cutAfter(uint64_t ulOps, TornMode eMode, uint64_t ullSeed);
    void disarm();
    bool armed() const;

    // Called after every completed operation with the bytes that changed, so that a host program
    // can keep a file in step with the array.
    void onChange(std::function<void(uint32_t ulAddr, uint32_t ulBytes)> pfnChanged);
    const uint8_t *data() const;
};

//-----------------------------------------------------------------------------
// The system control block: device identity, capabilities, clocks and gating.
//-----------------------------------------------------------------------------
class SysCtl {
public:
    void setDevice(Device eDevice);
    Device device() const;
    // Restores (bPresent) or removes the blocks whose bits ulBits are in the capability register
    // ulRegister: SYSCTL_DC1, SYSCTL_DC2, SYSCTL_DC4 or SYSCTL_DC6, with the fields of
    // inc/hw_sysctl.h (SYSCTL_DC2_UART0). A reset keeps the capabilities, a power-on restores them.
    void setPresent(uint32_t ulRegister, uint32_t ulBits, bool bPresent);
    // True when every one of ulBits is set in the clock-gating register ulRegister (SYSCTL_RCGC0
    // to SYSCTL_RCGC2, fields such as SYSCTL_RCGC1_UART0), read without a bus access.
    bool clockEnabled(uint32_t ulRegister, uint32_t ulBits) const;
    void setPllLocks(bool bLocks);                   // false: RIS never reports the PLL lock
    // The PLL's output divider that PLLCFG reports (OD_2, OD_4 or both): 1 (the default), 2, 4
    // or 8. The PLL's output is divided by it before the system divider. A new part has 1.
    void setPllOutputDivider(uint32_t ulDivide);
    void setWriteBuffer(bool bPresent);

    // The system clock that RCC, RCC2 and PLLCFG select, in Hz, worked out by the model itself.
    uint32_t systemClockHz() const;
    uint64_t cycles() const;
    void addCycles(uint64_t ulCycles);
    // Target time since power-on in nanoseconds: each cycle at the system clock the registers
    // selected while it ran (a cycle without a clock takes none).
    uint64_t nanoseconds() const;
};

//-----------------------------------------------------------------------------
// The far end of a UART: a terminal at 115200 baud, 8 data bits, no parity, one stop bit.
//-----------------------------------------------------------------------------
class Terminal {
public:
    // Bytes the terminal will send. They reach the UART's receive FIFO one character time apart,
    // and never overrun it: while the FIFO is full the terminal waits, like one with flow control.
    void send(const std::string &sBytes);
    // Marks the end of what will be sent; once the queue is empty, inputEnded() is true.
    void closeInput();
    bool inputEnded() const;
    // Called when the firmware polls an empty receive FIFO and nothing is queued; returns the next
    // byte to send, or -1 for the end of input. A host program blocks on its standard input here.
    void onNeedInput(std::function<int()> pfnNext);
    // Called when the firmware polls an empty receive FIFO after the input has ended and every
    // byte sent before has gone out; a host program stops the run from here (by throwing).
    void onInputEnded(std::function<void()> pfnEnded);

    // Bytes that have finished arriving at the terminal, and a callback for each one as it lands
    // (while one is set, the bytes go to it and are not kept).
    const std::string &received() const;
    std::string takeReceived();
    void onReceive(std::function<void(uint8_t ucByte)> pfnByte);

    // Line-setting mismatches seen (rate beyond 2 % of 115200, or a format other than 8N1): what
    // the terminal received then is garbage, and each mismatch is described here once.
    const std::vector<std::string> &diagnostics() const;
};

class Uart {
public:
    // The next character received carries these error bits (UART_DR_FE, _PE, _BE, _OE) in DR.
    void injectRxError(uint32_t ulBits);
    // Completes every transmission still queued, as if time ran on: used when the firmware has
    // stopped making bus accesses (a halt) so that its last text still reaches the terminal.
    void drain();
};

//-----------------------------------------------------------------------------
// The whole target.
//-----------------------------------------------------------------------------
class Target {
public:
    static Target &get();

    // A new part: every register at its reset value and the flash erased.
    void powerOn(const Config &sConfig = Config());
    // A reset, or power coming back after a cut: every register at its reset value; the flash
    // array, the injected flash faults and the device identity are kept.
    void reset();

    SysCtl &sysctl();
    FlashArray &flash();
    Uart &uart(unsigned uNum);          // 0 to 2
    Terminal &terminal(unsigned uNum);  // the far end of UART uNum

    // The access log: when on, every bus access is appended in order.
    void logAccesses(bool bOn);
    const std::vector<Access> &accessLog() const;
    void clearAccessLog();
    uint64_t accessCount() const;  // bus accesses since power-on; safe to read from another thread
};

} // namespace sim

#endif // TOLVANE_SIM_TARGET_H
