//*****************************************************************************
// sysctl.h: the system control block: identity, capabilities, clocks, gating, flash timing.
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
//*****************************************************************************

#ifndef TOLVANE_SIM_SYSCTL_H
#define TOLVANE_SIM_SYSCTL_H

#include <stdint.h>

#include "sim/bus.h"
#include "sim/target.h"

namespace vt {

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

    // A UART or GPIO port register access: a bus fault, naming the register, unless the part has
    // the peripheral and its clock is on.
    void requireClock(uint32_t ulPeripheral, const char *pcBlock, const char *pcRegister,
                      uint32_t ulAddr, bool bWrite) const
    {
        uint32_t ulIndex = ulPeripheral >> 28;
        uint32_t ulMask = PeriphMask(ulPeripheral);
        if (!(dc(ulIndex) & ulMask) || !(m_pulRCGC[ulIndex] & ulMask)) {
            gated(ulPeripheral, pcBlock, pcRegister, ulAddr, bWrite);
        }
    }

private:
    friend class SysCtl;

    static uint32_t PeriphMask(uint32_t ulPeripheral)
    {
        return (ulPeripheral & 0xFFFF) << ((ulPeripheral >> 16) & 0x1F);
    }
    [[noreturn]] void gated(uint32_t ulPeripheral, const char *pcBlock, const char *pcRegister,
                            uint32_t ulAddr, bool bWrite) const;

    // The capability register of a peripheral index: DC1, DC2, DC4, and DC1 again for index 3.
    uint32_t &dc(uint32_t ulIndex) { return m_pulDC[ulIndex == 3 ? 0 : ulIndex]; }
    uint32_t dc(uint32_t ulIndex) const { return m_pulDC[ulIndex == 3 ? 0 : ulIndex]; }
    bool rcc2Governs() const;
    uint32_t source() const;
    bool pllPowered() const;
    // The frequency the selected source really runs at, and the one the part takes it to be (the
    // crystal that XTAL names), from which PLLCFG is set.
    uint32_t sourceHz(uint32_t ulSource, bool bBoard) const;
    uint32_t pllcfg() const;
    uint32_t pllOutputDivider() const;  // the OD bits of PLLCFG
    void clockWritten(uint32_t ulOldRcc, uint32_t ulOldRcc2);
    uint32_t did0() const;

    Bus &m_rBus;
    Device m_eDevice = Device::Other;
    uint32_t m_ulFlashSize = 262144;
    bool m_bWriteBuffer = true;
    uint32_t m_ulCrystalHz = 0;
    bool m_bPllLocks = true;
    uint32_t m_ulPllDivide = 1;  // the PLL's output divider: 1, 2, 4 or 8
    uint32_t m_pulDC[3] = {};  // DC1, DC2, DC4
    uint32_t m_ulDC6 = 0;

    uint32_t m_ulRcc = 0;
    uint32_t m_ulRcc2 = 0;
    uint32_t m_pulRCGC[4] = {};  // RCGC0 to RCGC2; index 3 has no gating and stays 0
    uint32_t m_ulRis = 0;
    uint32_t m_ulLockPollsLeft = 0;  // 0: not counting
    uint32_t m_ulUsecrl = 0;
};

} // namespace vt

#endif // TOLVANE_SIM_SYSCTL_H
