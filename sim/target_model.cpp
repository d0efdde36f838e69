// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
//*****************************************************************************
// target_model.cpp: builds the whole virtual target of the process: every model, the part's ones
// mapped on the bus at power-on (this board's blocks, or the nRF51 class's), and the Target
// interface.
//*****************************************************************************

#include <memory>
#include <stdexcept>

#include "inc/hw_flash.h"
#include "inc/hw_memmap.h"
#include "sim/bus.h"
#include "sim/flash_array_model.h"
#include "sim/flash_ctrl_model.h"
#include "sim/gpio_model.h"
#include "sim/nrf_uart_model.h"
#include "sim/nvmc_model.h"
#include "sim/sysctl_model.h"
#include "sim/terminal.h"
#include "sim/uart_model.h"

namespace sim {

namespace {

// Builds one object that owns the device models of both parts, and forwards each call of the
// public target interface to it. The models live as long as the process and hold on to one
// another; a power-on only chooses which of them the bus can reach and which flash controller is
// current. It sets up the clock block, bus, flash and terminals in that order, then runs the same
// reset that Target::reset runs alone.
constexpr unsigned kPorts = 9;
constexpr unsigned kUarts = 3;

class TargetModel final : public Target {
public:
    TargetModel()
    {
        for (unsigned u = 0; u < kPorts; u++) {
            m_ppPorts[u] = std::make_unique<GpioModel>(m_sSysCtl, u);
        }
        // UART 0 is given port 0, so the ports must be built before this loop; the other UARTs get
        // a null port. attach gives the terminal its way back to the UART, which it needs to catch
        // up with target time before its state is read.
        for (unsigned u = 0; u < kUarts; u++) {
            m_ppUarts[u] = std::make_unique<UartModel>(m_sBus, m_sSysCtl,
                                                       u == 0 ? m_ppPorts[0].get() : nullptr,
                                                       m_psTerminals[u], u);
            m_psTerminals[u].attach(*m_ppUarts[u]);
        }
        powerOnModels(Config());
    }

    // The part's models on the bus, and its flash controller.
    void mapPart(Part ePart)
    {
        // The code below only adds mappings, so without this a change of part would leave the
        // previous part's models on the bus.
        m_sBus.unmapAll();
        m_ePart = ePart;
        if (ePart == Part::Nrf51) {
            m_pController = &m_sNvmc;
            m_sBus.mapPage(NRF_UART0_BASE, &m_sNrfUart);
            m_sBus.mapRange(FICR_BASE, FICR_SIZE, &m_sFicr);
        } else {
            m_pController = &m_sFlashCtrl;
            // Both pages of a port lead to the same model, so the two apertures share one state.
            for (const auto &pPort : m_ppPorts) {
                m_sBus.mapPage(pPort->legacyBase(), pPort.get());
                m_sBus.mapPage(pPort->ahbBase(), pPort.get());
            }
            for (const auto &pUart : m_ppUarts) {
                m_sBus.mapPage(pUart->base(), pUart.get());
            }
            m_sBus.mapPage(SYSCTL_BASE, &m_sSysCtl);
        }
        m_sBus.mapPage(m_pController->base(), m_pController);
    }

    void powerOnModels(const Config &sConfig)
    {
        // The checks of the configuration come before anything changes.
        FlashArrayModel::checkGeometry(sConfig.sGeometry, sConfig.ulFlashSize);
        // Like the geometry check above, this throws while the running target is still untouched,
        // so a refused configuration leaves the old part usable.
        if (sConfig.ePart == Part::Nrf51 && !NvmcModel::drives(sConfig.sGeometry)) {
            throw std::invalid_argument("the nRF51 class's flash has 4-byte units erased to 0xFF in "
                                        "pages of 1 KB (4 KB on the nRF52 class)");
        }
        m_sSysCtl.powerOn(sConfig);
        m_sBus.powerOn();
        m_sFlash.powerOn(sConfig.ulFlashSize, sConfig.sGeometry);
        mapPart(sConfig.ePart);
        // Has to follow mapPart, which unmaps everything first and sets the m_pController passed
        // here.
        m_sBus.mapFlash(&m_sFlash, sConfig.ulFlashSize, m_pController);
        for (TerminalModel &sTerminal : m_psTerminals) {
            sTerminal.powerOn();
        }
        resetModels();
    }

    // Resets the models of both parts, mapped or not, so it needs no test of m_ePart. It calls
    // nothing on the bus or the terminals.
    void resetModels()
    {
        m_sSysCtl.reset();
        m_sFlash.reset();
        m_sFlashCtrl.reset();
        m_sNvmc.reset();
        m_sNrfUart.reset();
        for (const auto &pPort : m_ppPorts) {
            pPort->reset();
        }
        for (const auto &pUart : m_ppUarts) {
            pUart->reset();
        }
    }

    // Members are constructed in the order declared, and later initializers take earlier members:
    // keep the bus, m_sSysCtl and the flash above the controllers, and the terminals above the
    // UARTs.
    Bus m_sBus;
    SysCtlModel m_sSysCtl{m_sBus};
    FlashArrayModel m_sFlash;
    FlashCtrlModel m_sFlashCtrl{m_sFlash, m_sSysCtl, m_sBus};
    NvmcModel m_sNvmc{m_sFlash};
    FicrModel m_sFicr{m_sFlash};
    Part m_ePart = Part::Board;
    // Not owned: points at m_sFlashCtrl or m_sNvmc, and is never null.
    FlashController *m_pController = &m_sFlashCtrl;
    std::unique_ptr<GpioModel> m_ppPorts[kPorts];
    TerminalModel m_psTerminals[kUarts];
    std::unique_ptr<UartModel> m_ppUarts[kUarts];
    NrfUartModel m_sNrfUart{m_psTerminals[0]};
};

// The cast is unchecked. It holds for the object Target::get returns; on a Target constructed by
// itself it would be undefined behaviour.
TargetModel &Model(Target *p) { return *static_cast<TargetModel *>(p); }
const TargetModel &Model(const Target *p) { return *static_cast<const TargetModel *>(p); }

void CheckUart(unsigned uNum)
{
    // Accepts 0 to 2. A negative argument wraps to a large unsigned value and is refused too.
    if (uNum >= kUarts) {
        throw std::out_of_range("there is no UART " + std::to_string(uNum));
    }
}

} // namespace

Target &Target::get()
{
    // Built on the first call. Code run by the TargetModel constructor must not come back here,
    // through TheBus for example, while this is still being initialized.
    static TargetModel s_sTarget;
    return s_sTarget;
}

Bus &TheBus() { return Model(&Target::get()).m_sBus; }

// Looked up on each call because a power-on may switch controllers; don't keep the reference
// across one.
FlashController &TheFlashController() { return *Model(&Target::get()).m_pController; }

Part Target::part() const { return Model(this).m_ePart; }

void Target::powerOn(const Config &sConfig) { Model(this).powerOnModels(sConfig); }

void Target::reset() { Model(this).resetModels(); }

SysCtl &Target::sysctl() { return Model(this).m_sSysCtl; }

FlashArray &Target::flash() { return Model(this).m_sFlash; }

Uart &Target::uart(unsigned uNum)
{
    CheckUart(uNum);
    return *Model(this).m_ppUarts[uNum];
}

Terminal &Target::terminal(unsigned uNum)
{
    CheckUart(uNum);
    return Model(this).m_psTerminals[uNum];
}

void Target::logAccesses(bool bOn) { Model(this).m_sBus.logAccesses(bOn); }

const std::vector<Access> &Target::accessLog() const { return Model(this).m_sBus.accessLog(); }

void Target::clearAccessLog() { Model(this).m_sBus.clearAccessLog(); }

uint64_t Target::accessCount() const { return Model(this).m_sBus.accessCount(); }

} // namespace sim
