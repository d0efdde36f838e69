//*****************************************************************************
// flash_ctrl_model.h: the flash controller: single-word programming, block erase, the 32-word write
// buffer and the access-error status.
//
// A command takes effect on the array when it is written; its command bit then reads as set for
// kBusyPolls reads of its register and clears, and the buffered write clears FWBVAL at that point.
// A write with the wrong key, or with no single known command bit, does nothing. On a part without
// the write buffer, FMC2, FWBVAL and FWBN do not exist (bus fault). Left out: mass erase, the
// commit of protection registers, the interrupt mask (FCIM) and the programming-done status
// (PRIS), the time an operation takes, and FMA's address-bit masking (the whole word is kept, so
// that an address beyond the flash is refused).
//*****************************************************************************

#ifndef TOLVANE_SIM_FLASH_CTRL_MODEL_H
#define TOLVANE_SIM_FLASH_CTRL_MODEL_H

#include <stdint.h>

#include "sim/bus.h"

namespace sim {

class FlashArrayModel;
class SysCtlModel;

class FlashCtrlModel final : public BusDevice {
public:
    static constexpr uint32_t kBusyPolls = 3;

    FlashCtrlModel(FlashArrayModel &rArray, const SysCtlModel &rSysCtl)
        : m_rArray(rArray), m_rSysCtl(rSysCtl)
    {
    }

    uint32_t read32(uint32_t ulOffset) override;
    void write32(uint32_t ulOffset, uint32_t ulValue) override;
    void reset() override;

private:
    void requireBuffer(uint32_t ulOffset, bool bWrite) const;
    void command(uint32_t ulValue);
    void bufferedWrite(uint32_t ulValue);

    FlashArrayModel &m_rArray;
    const SysCtlModel &m_rSysCtl;
    uint32_t m_ulFma = 0;
    uint32_t m_ulFmd = 0;
    uint32_t m_ulFmcBit = 0;   // command bit of the running FMC command
    uint32_t m_ulFmcPolls = 0; // reads of FMC that will still show it
    uint32_t m_ulFmc2Polls = 0;
    uint32_t m_ulRis = 0;
    uint32_t m_ulFwbVal = 0;
    uint32_t m_pulFwb[32] = {};
};

} // namespace sim

#endif // TOLVANE_SIM_FLASH_CTRL_MODEL_H
