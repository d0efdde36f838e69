//*****************************************************************************
// flash_array_model.h: the on-chip flash array, its injected faults and its operation count.
//
// The array is bytes, erased to 0xFF. Through the bus it is memory that reads return and writes
// leave unchanged; only the flash controller changes it, one operation at a time (the erase of a
// 1 KB block or the programming of one word), and every operation passes through startOp, the one
// place where operations are counted and the armed power cut fires. Wear is the erase count of
// each block against an endurance that a test or program sets: past it a block is worn out and
// refuses erases and programs. Left out: programming and erase times, read-while-write stalls,
// protection registers, and the slow decline of a real block (slower erases, weaker retention)
// before it fails. A cut operation either does not happen at all or, when the cut is armed torn,
// is left half done (sim/torn.h).
//*****************************************************************************

#ifndef TOLVANE_SIM_FLASH_ARRAY_MODEL_H
#define TOLVANE_SIM_FLASH_ARRAY_MODEL_H

#include <stdint.h>

#include <map>
#include <set>

#include "inc/hw_flash.h"
#include "sim/bus.h"
#include "sim/target.h"

namespace sim {

class FlashArrayModel final : public FlashArray, public BusDevice {
public:
    // A new part of ulSize bytes: erased, no faults, no operations, no cut armed.
    void powerOn(uint32_t ulSize);

    // Through the bus: the word at ulOffset (any alignment, little-endian); writes change nothing.
    uint32_t read32(uint32_t ulOffset) override;
    void write32(uint32_t ulOffset, uint32_t ulValue) override;
    // A reset keeps the contents, the faults, the count and an armed cut.
    void reset() override {}

    // For the controller. Each is one operation: it may throw PowerCut before anything happens,
    // and returns false when it was refused (beyond the array, or an injected fault).
    bool programWord(uint32_t ulAddr, uint32_t ulValue);
    bool eraseBlock(uint32_t ulAddr);
    // The controller's timing and the system clock for the operations that follow (FlashOp).
    void timing(uint32_t ulCyclesPerUs, uint32_t ulClockHz)
    {
        m_ulCyclesPerUs = ulCyclesPerUs;
        m_ulClockHz = ulClockHz;
    }

private:
    friend class FlashArray;

    void startOp(const FlashOp &sOp);
    void tear(const FlashOp &sOp);
    void changed(uint32_t ulAddr, uint32_t ulBytes);
    void check(uint32_t ulAddr, uint32_t ulBytes, const char *pcWhat) const;
    bool refused(uint32_t ulWordAddr) const;

    std::vector<uint8_t> m_vBytes;
    std::set<uint32_t> m_sRefusedBlocks;
    std::set<uint32_t> m_sRefusedWords;
    std::map<uint32_t, uint32_t> m_mStuckWords;
    std::vector<uint32_t> m_vEraseCounts;  // per erase block (FLASH_ERASE_SIZE)
    std::set<uint32_t> m_sWornBlocks;      // blocks that have refused an erase for wear
    uint64_t m_ulEndurance = kNoEndurance;
    uint64_t m_ulOps = 0;     // since power-on or clearOpLog
    uint64_t m_ulOpsRun = 0;  // since power-on, for the cut
    bool m_bArmed = false;
    uint64_t m_ulCutAt = 0;   // m_ulOpsRun at which the next operation is cut
    bool m_bTorn = false;     // the cut operation is torn rather than not started
    TornMode m_eTornMode = TornMode::RandomBits;
    uint64_t m_ullTornSeed = 0;
    std::vector<FlashOp> m_vOps;
    uint32_t m_ulCyclesPerUs = 0, m_ulClockHz = 0;
    std::function<void(uint32_t, uint32_t)> m_pfnChanged;
};

} // namespace sim

#endif // TOLVANE_SIM_FLASH_ARRAY_MODEL_H
