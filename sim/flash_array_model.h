// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
//*****************************************************************************
// flash_array_model.h: the flash array, of any geometry, its injected faults and its operations.
//
// The array is bytes, erased to the geometry's erased value (0xFF on this part). Through the bus
// it is memory that reads return and writes leave unchanged; only its operations change it, one
// at a time (the erase of one erase block, the programming of one program unit), each passing
// through startOp, the one place where operations are counted and the armed power cut fires. On a
// geometry with ECC each unit is virgin (erased, not programmed since), programmed, or unreadable
// (its check bits do not match: every read is the double-error fault); a program of a unit that is
// not virgin is refused and leaves it unreadable. Wear is the erase count of each block against
// an endurance that a test or program sets: past it a block is worn out and refuses erases and
// programs. Left out: programming and erase times (the controller keeps those), read-while-write
// stalls, protection, the single-bit errors that ECC corrects silently, check bits as data (the
// model keeps only whether they match), and the slow decline of a real block (slower erases,
// weaker retention) before it fails. A cut operation either does not happen at all or, when the
// cut is armed torn, is left half done (sim/torn.h).
//*****************************************************************************

#ifndef TOLVANE_SIM_FLASH_ARRAY_MODEL_H
#define TOLVANE_SIM_FLASH_ARRAY_MODEL_H

#include <stdint.h>

#include <map>
#include <set>

#include "sim/bus.h"
#include "sim/target.h"

namespace sim {

class FlashArrayModel final : public FlashArray, public BusDevice {
public:
    // std::invalid_argument unless sGeometry is one the model has (target.h) and ulSize is a
    // whole number of its erase blocks.
    static void checkGeometry(const FlashGeometry &sGeometry, uint32_t ulSize);

    // A new part of ulSize bytes of sGeometry: erased, no faults, no operations, no cut armed.
    void powerOn(uint32_t ulSize, const FlashGeometry &sGeometry = FlashGeometry());

    // Through the bus: the word at ulOffset (any alignment, little-endian); writes change nothing.
    // A word that touches an unreadable unit is a bus fault.
    uint32_t read32(uint32_t ulOffset) override;
    void write32(uint32_t ulOffset, uint32_t ulValue) override;
    // A reset keeps the contents, the geometry, the faults, the count and an armed cut.
    void reset() override {}

    // The controller's timing and the system clock for the operations that follow (FlashOp).
    void timing(uint32_t ulCyclesPerUs, uint32_t ulClockHz)
    {
        m_ulCyclesPerUs = ulCyclesPerUs;
        m_ulClockHz = ulClockHz;
    }

private:
    friend class FlashArray;

    enum class Unit : uint8_t { Virgin, Programmed, Unreadable };

    bool erase(uint32_t ulAddr);
    bool program(uint32_t ulAddr, const uint8_t *pucData);
    void startOp(const FlashOp &sOp, const uint8_t *pucData);
    void tear(const FlashOp &sOp, const uint8_t *pucData);
    // Puts the stuck words of the block back; bSettle: and settles the units holding them.
    void applyStuckWords(uint32_t ulBlock, bool bSettle);
    // On ECC: each unit of the bytes is virgin if it reads erased, programmed if not.
    void settleUnits(uint32_t ulAddr, uint32_t ulBytes);
    void changed(uint32_t ulAddr, uint32_t ulBytes);
    void check(uint32_t ulAddr, uint32_t ulBytes, const char *pcWhat) const;
    bool refused(uint32_t ulUnitAddr) const;
    uint32_t blockOf(uint32_t ulAddr) const { return ulAddr & ~(m_sGeometry.ulEraseSize - 1); }
    uint32_t unitOf(uint32_t ulAddr) const { return ulAddr & ~(m_sGeometry.ulProgramSize - 1); }
    Unit &unit(uint32_t ulAddr) { return m_vUnits[ulAddr / m_sGeometry.ulProgramSize]; }
    Unit unit(uint32_t ulAddr) const { return m_vUnits[ulAddr / m_sGeometry.ulProgramSize]; }
    // The first unreadable unit that bytes ulAddr to ulAddr + ulBytes touch, or UINT32_MAX.
    uint32_t firstUnreadable(uint32_t ulAddr, uint32_t ulBytes) const;

    FlashGeometry m_sGeometry;
    std::vector<uint8_t> m_vBytes;
    std::vector<Unit> m_vUnits;            // per program unit; kept on ECC geometries only
    std::set<uint32_t> m_sRefusedBlocks;
    std::set<uint32_t> m_sRefusedUnits;
    std::map<uint32_t, uint32_t> m_mStuckWords;
    std::vector<uint32_t> m_vEraseCounts;  // per erase block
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
    std::vector<TwiceProgrammed> m_vTwice;
    uint32_t m_ulCyclesPerUs = 0, m_ulClockHz = 0;
    std::function<void(uint32_t, uint32_t)> m_pfnChanged;
};

} // namespace sim

#endif // TOLVANE_SIM_FLASH_ARRAY_MODEL_H
