// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
//*****************************************************************************
// nvmc_model.h: the nRF51/nRF52-class flash controller (NVMC, inc/hw_nvmc.h) and the factory
// information words (FICR) that give its geometry.
//
// CONFIG says what a write may do. With WEN, a word the core writes to flash is programmed: one
// program unit, ANDed in by the array. With EEN, an address written to ERASEPAGE erases the page
// holding it. Any other write to flash or ERASEPAGE is ignored, as the part ignores it. READY
// always reads 1: an operation completes within the write that starts it (the part halts the core
// meanwhile, so the firmware sees the same). Left out: the operations' times, ERASEALL, UICR and
// its erase, the code-region protection, and FICR words other than CODEPAGESIZE and CODESIZE
// (reading one is a bus fault).
//
// The controller drives an array of 4-byte units erased to 0xFF without ECC, in pages of 1 KB
// (nRF51 class) or 4 KB (nRF52 class); on any other geometry a write that would start an
// operation is a bus fault.
//*****************************************************************************

#ifndef TOLVANE_SIM_NVMC_MODEL_H
#define TOLVANE_SIM_NVMC_MODEL_H

#include <stdint.h>

#include "inc/hw_nvmc.h"
#include "sim/flash_controller.h"

namespace sim {

class FlashArrayModel;

class NvmcModel final : public FlashController {
public:
    explicit NvmcModel(FlashArrayModel &rArray) : m_rArray(rArray) {}

    // True for the geometries the NVMC drives.
    static bool drives(const FlashGeometry &sGeometry);

    uint32_t read32(uint32_t ulOffset) override;
    void write32(uint32_t ulOffset, uint32_t ulValue) override;
    void reset() override { m_ulConfig = NVMC_CONFIG_REN; }

    uint32_t base() const override { return NVMC_BASE; }
    FlashCommand commandOf(uint32_t ulAddr, uint32_t ulValue) const override;
    bool setsUpOperation(uint32_t ulAddr) const override;
    void flashWrite(uint32_t ulOffset, uint32_t ulValue) override;

private:
    void requireGeometry(const char *pcWhat) const;

    FlashArrayModel &m_rArray;
    uint32_t m_ulConfig = NVMC_CONFIG_REN;
};

// FICR: the page size and the page count, from the array's geometry and size.
class FicrModel final : public BusDevice {
public:
    explicit FicrModel(const FlashArrayModel &rArray) : m_rArray(rArray) {}

    uint32_t read32(uint32_t ulOffset) override;
    void write32(uint32_t ulOffset, uint32_t ulValue) override;
    void reset() override {}

private:
    const FlashArrayModel &m_rArray;
};

} // namespace sim

#endif // TOLVANE_SIM_NVMC_MODEL_H
