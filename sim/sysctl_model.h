// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
//*****************************************************************************
// sysctl_model.h: the system control block: identity, capabilities, clocks, gating, flash timing.
//
// DID0 follows the chosen device; DC0 the flash size (and 64 KB of SRAM); DC1, DC2, DC4 and DC6
// a capability set that tests can change. RCC, RCC2 and RCGC0 to RCGC2 are plain read/write
// registers; PLLCFG reads the multiplier and divider that bring the selected source to 200 MHz,
// and the output divider a test sets (none by default);
// the PLL locks (RIS) a fixed number of RIS reads after it is powered or reconfigured. The model
// works out the system clock its registers select, from the board's crystal. Left out: DID1, DC3,
// DC5, DC7, the interrupt mask (IMC), sleep and deep-sleep gating (SCGC, DCGC), resets (SRCR),
// the oscillator verification timers, USB PLL, the main oscillator's start-up time (a switched-on
// oscillator runs at once) and an unlocked PLL's wandering output.
//
// Target time: the bus counts cycles; the model turns them into time at the clock its registers
// select, folding the cycles run so far into nanoseconds before every change that may move the
// clock, so that time stays right across the start-up's clock changes.
//*****************************************************************************

#ifndef TOLVANE_SIM_SYSCTL_MODEL_H
#define TOLVANE_SIM_SYSCTL_MODEL_H

#include <stdint.h>

#include "inc/board.h"
#include "sim/bus.h"
#include "sim/target.h"

namespace sim {

class SysCtlModel final : public SysCtl, public BusDevice {
public:
    // RIS reads after the PLL is powered (or its input changes) until it reports the lock.
    static constexpr uint32_t kPllLockPolls = 64;
    static constexpr uint32_t kSramBytes = 65536;

    explicit SysCtlModel(Bus &rBus) : m_rBus(rBus) {}

    void powerOn(const Config &sConfig);
    uint32_t read32(uint32_t ulOffset) override;
    void write32(uint32_t ulOffset, uint32_t ulValue) override;
    // Registers to their reset values; identity, capabilities and test settings are kept.
    void reset() override;

    bool writeBuffer() const { return m_bWriteBuffer; }
    uint32_t flashSize() const { return m_ulFlashSize; }
    // FLASH_USECRL as the firmware set it: the controller counts this plus one cycles as a
    // microsecond of its program and erase times.
    uint32_t usecrl() const { return m_ulUsecrl; }

    // Where a block's clock and presence are: its bit in a clock-gating register (SYSCTL_RCGC0 to
    // SYSCTL_RCGC2) and its bit in a capability register (SYSCTL_DC1, SYSCTL_DC2 or SYSCTL_DC4).
    struct Gate {
        uint32_t ulRcgc, ulRcgcBit;
        uint32_t ulDc, ulDcBit;
    };

    // A register access of the block that sGate names: a bus fault, naming the register, unless
    // the part has the block and its clock is on.
    void requireClock(const Gate &sGate, const char *pcBlock, const char *pcRegister,
                      uint32_t ulAddr, bool bWrite) const;

private:
    friend class SysCtl;

    // The capability register (SYSCTL_DC1, DC2, DC4 or DC6) and the clock-gating register
    // (SYSCTL_RCGC0 to RCGC2) at address ulReg; null for an address that is none of them.
    uint32_t *capability(uint32_t ulReg);
    uint32_t *gating(uint32_t ulReg);
    const uint32_t *capability(uint32_t ulReg) const
    {
        return const_cast<SysCtlModel *>(this)->capability(ulReg);
    }
    const uint32_t *gating(uint32_t ulReg) const
    {
        return const_cast<SysCtlModel *>(this)->gating(ulReg);
    }
    bool rcc2Governs() const;
    uint32_t source() const;
    bool pllPowered() const;
    // The frequency the selected source really runs at, and the one the part takes it to be (the
    // crystal that XTAL names), from which PLLCFG is set.
    uint32_t sourceHz(uint32_t ulSource, bool bBoard) const;
    uint32_t pllcfg() const;
    uint32_t pllOutputDivider() const;  // the OD bits of PLLCFG
    void clockWritten(uint32_t ulOldRcc, uint32_t ulOldRcc2);
    // Adds the cycles since the last fold to the time, at the clock that ran them: called before
    // anything that may change the clock.
    void foldTime();
    // Picoseconds of the cycles from 0 to ullCycles at ulHz (none without a clock).
    static uint64_t Picoseconds(uint64_t ullCycles, uint32_t ulHz);
    uint32_t did0() const;

    Bus &m_rBus;
    Device m_eDevice = Device::Other;
    uint32_t m_ulFlashSize = BOARD_FLASH_SIZE;
    bool m_bWriteBuffer = true;
    uint32_t m_ulCrystalHz = 0;
    bool m_bPllLocks = true;
    uint32_t m_ulPllDivide = 1;  // the PLL's output divider: 1, 2, 4 or 8
    uint32_t m_ulDC1 = 0, m_ulDC2 = 0, m_ulDC4 = 0, m_ulDC6 = 0;

    uint32_t m_ulRcc = 0;
    uint32_t m_ulRcc2 = 0;
    uint32_t m_pulRCGC[3] = {};  // RCGC0 to RCGC2
    uint32_t m_ulRis = 0;
    uint32_t m_ulLockPollsLeft = 0;  // 0: not counting
    uint32_t m_ulUsecrl = 0;

    uint64_t m_ullFoldedPs = 0;      // target time up to m_ullFoldedCycles
    uint64_t m_ullFoldedCycles = 0;
};

} // namespace sim

#endif // TOLVANE_SIM_SYSCTL_MODEL_H
