// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
//*****************************************************************************
// gpio_model.cpp: the GPIO port model.
//*****************************************************************************

#include "sim/gpio_model.h"

#include <cstdio>

#include "inc/hw_gpio.h"
#include "inc/hw_memmap.h"
#include "inc/hw_sysctl.h"
#include "sim/sysctl_model.h"

namespace sim {

namespace {

constexpr uint32_t g_pulLegacyBases[] = {
    GPIO_PORTA_BASE, GPIO_PORTB_BASE, GPIO_PORTC_BASE, GPIO_PORTD_BASE, GPIO_PORTE_BASE,
    GPIO_PORTF_BASE, GPIO_PORTG_BASE, GPIO_PORTH_BASE, GPIO_PORTJ_BASE,
};
constexpr uint32_t g_pulAhbBases[] = {
    GPIO_PORTA_AHB_BASE, GPIO_PORTB_AHB_BASE, GPIO_PORTC_AHB_BASE,
    GPIO_PORTD_AHB_BASE, GPIO_PORTE_AHB_BASE, GPIO_PORTF_AHB_BASE,
    GPIO_PORTG_AHB_BASE, GPIO_PORTH_AHB_BASE, GPIO_PORTJ_AHB_BASE,
};
constexpr char g_pcLetters[] = "ABCDEFGHJ";

const char *RegisterName(uint32_t ulOffset)
{
    switch (ulOffset) {
    case GPIO_O_DIR: return "DIR";
    case GPIO_O_AFSEL: return "AFSEL";
    case GPIO_O_DR2R: return "DR2R";
    case GPIO_O_DR4R: return "DR4R";
    case GPIO_O_DR8R: return "DR8R";
    case GPIO_O_ODR: return "ODR";
    case GPIO_O_PUR: return "PUR";
    case GPIO_O_PDR: return "PDR";
    case GPIO_O_SLR: return "SLR";
    case GPIO_O_DEN: return "DEN";
    case GPIO_O_AMSEL: return "AMSEL";
    default: return "?";
    }
}

} // namespace

GpioModel::GpioModel(const SysCtlModel &rSysCtl, unsigned uPort) : m_rSysCtl(rSysCtl), m_uPort(uPort)
{
    std::snprintf(m_pcName, sizeof(m_pcName), "GPIO port %c", g_pcLetters[uPort]);
    reset();
}

uint32_t GpioModel::legacyBase() const { return g_pulLegacyBases[m_uPort]; }

uint32_t GpioModel::ahbBase() const { return g_pulAhbBases[m_uPort]; }

void GpioModel::reset()
{
    m_ulDir = m_ulAfsel = m_ulDr4r = m_ulDr8r = m_ulOdr = m_ulPur = m_ulPdr = m_ulSlr = 0;
    m_ulDen = m_ulAmsel = 0;
    m_ulDr2r = GPIO_PINS_M;  // every pin starts with 2 mA drive
}

void GpioModel::requireClock(uint32_t ulOffset, bool bWrite) const
{
    // Port n (J is 8) is clocked by bit n of RCGC2 and present by bit n of DC4.
    const SysCtlModel::Gate sGate = {SYSCTL_RCGC2, uint32_t{SYSCTL_RCGC2_GPIOA} << m_uPort,
                                     SYSCTL_DC4, uint32_t{SYSCTL_DC4_GPIOA} << m_uPort};
    m_rSysCtl.requireClock(sGate, m_pcName, RegisterName(ulOffset), legacyBase() + ulOffset,
                           bWrite);
}

uint32_t *GpioModel::reg(uint32_t ulOffset)
{
    switch (ulOffset) {
    case GPIO_O_DIR:        // a set bit makes the pin an output
        return &m_ulDir;
    case GPIO_O_AFSEL:      // a set bit hands the pin to its peripheral (UART 0 needs A0, A1)
        return &m_ulAfsel;
    case GPIO_O_DR2R:       // drive strength: 2, 4, 8 mA; reset with every pin at 2 mA
        return &m_ulDr2r;
    case GPIO_O_DR4R:
        return &m_ulDr4r;
    case GPIO_O_DR8R:
        return &m_ulDr8r;
    case GPIO_O_ODR:        // open drain
        return &m_ulOdr;
    case GPIO_O_PUR:        // weak pull-up
        return &m_ulPur;
    case GPIO_O_PDR:        // weak pull-down
        return &m_ulPdr;
    case GPIO_O_SLR:        // slew-rate control
        return &m_ulSlr;
    case GPIO_O_DEN:        // digital function on: without it a handed-over pin carries nothing
        return &m_ulDen;
    case GPIO_O_AMSEL:      // analog function selected
        return &m_ulAmsel;
    default:
        return nullptr;
    }
}

uint32_t GpioModel::read32(uint32_t ulOffset)
{
    uint32_t *pulReg = reg(ulOffset);
    if (!pulReg) {
        ThrowNoRegister(m_pcName, ulOffset, false);
    }
    requireClock(ulOffset, false);
    return *pulReg;
}

void GpioModel::write32(uint32_t ulOffset, uint32_t ulValue)
{
    uint32_t *pulReg = reg(ulOffset);
    if (!pulReg) {
        ThrowNoRegister(m_pcName, ulOffset, true);
    }
    requireClock(ulOffset, true);
    // Only the eight pin bits exist.
    *pulReg = ulValue & GPIO_PINS_M;
}

} // namespace sim
