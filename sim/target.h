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
#include "inc/hw_flash.h"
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

// The flash array's geometry. The default is this part's flash, the only one its flash controller
// drives; an array of any other geometry is reached through FlashArray's eraseBlock, programUnits
// and readUnits (as a port of the store does), and the controller refuses its commands.
struct FlashGeometry {
    uint32_t ulEraseSize = FLASH_ERASE_SIZE;     // bytes per erase block: a power of two, 256 to 256 KB
    uint32_t ulProgramSize = FLASH_PROGRAM_SIZE; // bytes per program unit: 1, 2, 4, 8, 16 or 32
    uint8_t ucErased = 0xFF;                     // what an erased byte reads
    bool bEcc = false;  // each unit has check bits: it may be programmed once between erases
};

inline bool operator==(const FlashGeometry &sA, const FlashGeometry &sB)
{
    return sA.ulEraseSize == sB.ulEraseSize && sA.ulProgramSize == sB.ulProgramSize &&
           sA.ucErased == sB.ucErased && sA.bEcc == sB.bEcc;
}
inline bool operator!=(const FlashGeometry &sA, const FlashGeometry &sB) { return !(sA == sB); }

// The part the target is: this board's (its flash controller, three UARTs, GPIO and the system
// control block), or the nRF51 class's (its NVMC and FICR and UART 0, which sends only; the
// flash 1 KB pages of 4-byte units, or 4 KB pages for the nRF52 class). The target maps the
// part's models at power-on.
enum class Part { Board, Nrf51 };

// What a fresh part looks like.
struct Config {
    Part ePart = Part::Board;
    Device eDevice = Device::Other;
    uint32_t ulFlashSize = BOARD_FLASH_SIZE;  // bytes, one of the sizes above; DC0 reports it
    bool bWriteBuffer = true;       // NVMSTAT.FWB: the 32-word flash write buffer exists
    uint32_t ulCrystalHz = 0;       // the crystal on the main oscillator; 0: the one XTAL names
    FlashGeometry sGeometry;        // the flash's; ulFlashSize is a whole number of its blocks
};

// One bus access, as the access log records it.
struct Access {
    bool bWrite;
    uint32_t ulAddr;
    uint32_t ulValue;    // the word written, or the word the read returned
    uint64_t ullCycle;   // target time when the access was made, in cycles since power-on
};

// One flash operation, as the flash keeps count of them: the erase of one erase block, or the
// programming of one program unit (single-word or inside a buffered row, or a run of units, in
// ascending address order).
struct FlashOp {
    enum Kind { Erase, Program } eKind;
    uint32_t ulAddr;   // block address for an erase, unit address for a program
    uint32_t ulValue;  // the unit's first (up to) 4 bytes programmed, little-endian; 0 for an erase
    bool bRefused;     // the array refused it (the controller raised the access error)
    uint32_t ulBytes;  // the unit's size for a program, the block's for an erase
    // When the controller started it: the cycles it counted as a microsecond (USECRL + 1), and
    // the system clock in Hz. Both 0 for an operation made without the controller.
    uint32_t ulCyclesPerUs = 0;
    uint32_t ulClockHz = 0;
};

// Whether sOp was timed for the clock it ran at: the controller's microsecond is the clock in
// whole MHz, rounded down or up (FlashUsecSet(SysCtlClockGet() / 1000000) after each clock
// change). A faster clock than the timing makes every program and erase too short for the
// flash, a slower one longer than needed. An operation without the controller is taken as timed.
inline bool TimedForClock(const FlashOp &sOp)
{
    if (sOp.ulClockHz == 0) {
        return true;
    }
    uint32_t ulDown = sOp.ulClockHz / 1000000, ulUp = (sOp.ulClockHz + 999999) / 1000000;
    return sOp.ulCyclesPerUs == ulDown || sOp.ulCyclesPerUs == ulUp;
}

// A program of a unit that had been programmed since its last erase, on flash with ECC: the array
// refused it, and the unit reads as the double-error fault until its block is erased.
struct TwiceProgrammed {
    uint32_t ulAddr;       // the unit
    uint64_t ullOperation; // the operation's number since power-on, as a PowerCut counts them
};

// How a torn cut leaves the operation in flight: a torn program moves only some of the bits it
// would move away from their erased value, a torn erase moves only some of the block's bits back
// to it. Which ones is drawn from the seed. The first four modes work on every geometry (on one
// with ECC they also leave a torn unit programmed, so that it may not be programmed again); the
// Ecc modes are the outcomes only flash with check bits has, and only such a geometry takes them.
enum class TornMode {
    RandomBits,  // each bit that would change has even odds of having changed
    NearlyDone,  // each has odds of 15 in 16: most of the work is done
    FirstHalf,   // even odds in the first half (lower addresses) of the block or unit only
    SecondHalf,  // even odds in the second half only
    EccAnyBits,      // the unit (or every unit of the block) holds any bits; most of them read
                     // as the double-error fault, the rest as what they hold
    EccReadsErased,  // the unit (or every unit of the block) reads erased but is not virgin:
                     // a program of it later is a program of a unit programmed twice
    EccUnreadable,   // the unit (or every unit of the block) holds some of the change (as
                     // RandomBits) and every read of it is the double-error fault
};

//-----------------------------------------------------------------------------
// The flash array and the faults and power cuts that can be injected into it.
//-----------------------------------------------------------------------------
class FlashArray {
public:
    uint32_t size() const;
    // What Config gave at power-on; a reset keeps it.
    const FlashGeometry &geometry() const;

    // The array's own operations, as a flash controller or a port drives them; each erase and each
    // unit programmed is one operation (counted, logged, and where an armed cut fires).
    // eraseBlock erases the erase block holding ulAddr. programUnits programs ulBytes from pucData
    // at ulAddr, both whole units, one unit after the other in ascending order: every unit is
    // attempted, and the call returns false if any was refused (beyond the array, an injected
    // fault, wear, or on ECC a unit programmed since its erase). readUnits copies what the cells
    // of ulBytes at ulAddr hold, and returns false if any unit it touches gives the double-error
    // fault. A program moves bits only away from the erased value: on 0xFF-erased flash it ANDs
    // the data in, on 0x00-erased flash it ORs it in.
    bool eraseBlock(uint32_t ulAddr);
    bool programUnits(uint32_t ulAddr, const uint8_t *pucData, uint32_t ulBytes);
    bool readUnits(uint32_t ulAddr, uint8_t *pucData, uint32_t ulBytes) const;

    // On a geometry with ECC: the programs refused because their unit had been programmed since
    // its erase (a torn program included), since power-on or clearOpLog, and each of them. A
    // store that never programs a unit twice leaves both empty. unreadable() is true for a unit
    // whose reads give the double-error fault (a bus fault through HWREG, false from readUnits).
    uint64_t twiceProgrammed() const;
    const std::vector<TwiceProgrammed> &twiceProgrammedLog() const;
    bool unreadable(uint32_t ulAddr) const;  // the unit holding ulAddr

    // Direct access for tests and tools, bypassing the controller: peek reads a word, poke sets
    // a word outright (any bits), load and image copy whole images in and out. On ECC each unit
    // that poke or load writes becomes what a programmer would leave: virgin if every byte of it
    // reads erased, programmed (and readable) if not.
    uint32_t peek(uint32_t ulAddr) const;
    void poke(uint32_t ulAddr, uint32_t ulValue);
    void load(const std::vector<uint8_t> &vImage, uint32_t ulAt = 0);
    std::vector<uint8_t> image(uint32_t ulFrom = 0, uint32_t ulBytes = 0) const;  // 0: to the end
    void erase();  // every byte erased (0xFF by default) and every unit virgin; counts no operation

    // Injected faults: the array refuses to erase or program any unit of the erase block at
    // ulAddr, or to program the unit holding ulAddr (the controller raises the access error); or
    // an erase of the block holding ulAddr leaves the word at ulAddr at ulValue (the erase itself
    // reports success; on ECC the unit holding it is then programmed, unless it reads erased).
    void refuseBlock(uint32_t ulAddr);
    void refuseWord(uint32_t ulAddr);
    void stickWord(uint32_t ulAddr, uint32_t ulValue);
    void clearFaults();

    // Wear. Every completed erase of an erase block is counted, block by block, from power-on (an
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
    // operation changes nothing. A torn operation is not counted: it never completed. An Ecc mode
    // on a geometry without ECC is std::invalid_argument.
    void cutAfter(uint64_t ulOps, TornMode eMode, uint64_t ullSeed);
    void disarm();
    bool armed() const;

    // Called after every completed operation with the bytes that changed, so that a host program
    // can keep a file in step with the array. A reset keeps it; a power-on drops it.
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

    // A new part, Config's: every register at its reset value and the flash erased, of Config's
    // geometry (std::invalid_argument for a configuration the part cannot have).
    void powerOn(const Config &sConfig = Config());
    // A reset, or power coming back after a cut: every register at its reset value; the flash
    // array and its geometry, the injected flash faults and the device identity are kept.
    void reset();

    // The part of the last power-on.
    Part part() const;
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
