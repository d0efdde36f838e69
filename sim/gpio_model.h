// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
//*****************************************************************************
// gpio_model.h: one GPIO port, A to J, reached at both its apertures.
//
// The eleven pin configuration registers, eight pin bits each; bits 31:8 read as 0. A port whose
// clock is gated, or that the part lacks, answers with a bus fault. Left out: the data register
// and pin levels, interrupts, the lock and commit registers, the port control and the analog
// pad. The three drive-strength registers are independent here (the part keeps one of them set).
//*****************************************************************************

#ifndef TOLVANE_SIM_GPIO_MODEL_H
#define TOLVANE_SIM_GPIO_MODEL_H

#include <stdint.h>

#include "sim/bus.h"

namespace sim {

class SysCtlModel;

class GpioModel final : public BusDevice {
public:
    // uPort: 0 for port A to 8 for port J (there is no port I).
    GpioModel(const SysCtlModel &rSysCtl, unsigned uPort);

    uint32_t read32(uint32_t ulOffset) override;
    void write32(uint32_t ulOffset, uint32_t ulValue) override;
    void reset() override;

    // Pins in ucPins are handed to their peripheral: AFSEL and DEN set for each.
    bool handedOver(uint8_t ucPins) const { return (m_ulAfsel & m_ulDen & ucPins) == ucPins; }

    uint32_t legacyBase() const;
    uint32_t ahbBase() const;

private:
    uint32_t *reg(uint32_t ulOffset);
    void requireClock(uint32_t ulOffset, bool bWrite) const;

    const SysCtlModel &m_rSysCtl;
    unsigned m_uPort;
    char m_pcName[16];
    uint32_t m_ulDir = 0, m_ulAfsel = 0, m_ulDr2r = 0, m_ulDr4r = 0, m_ulDr8r = 0, m_ulOdr = 0,
             m_ulPur = 0, m_ulPdr = 0, m_ulSlr = 0, m_ulDen = 0, m_ulAmsel = 0;
};

} // namespace sim

#endif // TOLVANE_SIM_GPIO_MODEL_H
