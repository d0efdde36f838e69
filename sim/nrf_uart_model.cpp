// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
//*****************************************************************************
// nrf_uart_model.cpp: the nRF51 class's UART 0, sending only.
//*****************************************************************************

#include "sim/nrf_uart_model.h"

#include "sim/terminal.h"

namespace sim {

namespace {
// Models a UART that only sends, with each register access handled at once and no passing of time.
// A byte written to TXD goes to the terminal when ENABLE holds its enabled value and STARTTX has
// been triggered, in either order. Offsets outside the two switches end in a bus fault.
constexpr uint32_t kBaudrateReset = 0x04000000;  // 250000 baud, the register's reset value
}

void NrfUartModel::reset()
{
    m_bStarted = false;
    m_ulTxdRdy = 0;
    m_ulEnable = 0;
    m_ulPselTxd = 0xFFFFFFFF;
    m_ulBaudrate = kBaudrateReset;
}

uint32_t NrfUartModel::read32(uint32_t ulOffset)
{
    switch (ulOffset) {
    case NRF_UART_O_TXDRDY: return m_ulTxdRdy;
    case NRF_UART_O_ENABLE: return m_ulEnable;
    case NRF_UART_O_PSELTXD: return m_ulPselTxd;
    case NRF_UART_O_BAUDRATE: return m_ulBaudrate;
    }
    ThrowNoRegister("UART 0", ulOffset, false);
}

void NrfUartModel::write32(uint32_t ulOffset, uint32_t ulValue)
{
    switch (ulOffset) {
    case NRF_UART_O_STARTTX:
        // The start latches: a later write of another value leaves it set, and only reset() clears
        // it.
        m_bStarted = m_bStarted || ulValue == NRF_UART_TASK_TRIGGER;
        return;
    // The driver clears the event by writing 0; a TXD write sets it but never clears it.
    case NRF_UART_O_TXDRDY: m_ulTxdRdy = ulValue & 1; return;
    case NRF_UART_O_ENABLE: m_ulEnable = ulValue; return;
    case NRF_UART_O_PSELTXD: m_ulPselTxd = ulValue; return;
    case NRF_UART_O_BAUDRATE: m_ulBaudrate = ulValue; return;
    case NRF_UART_O_TXD:
        // Otherwise the byte is dropped and TXDRDY stays as it was, so a driver polling for it
        // sees no new event.
        if (m_ulEnable == NRF_UART_ENABLE_ENABLED && m_bStarted) {
            if (m_ulBaudrate != NRF_UART_BAUD_115200) {
                // Diagnosed again for each byte sent at the wrong rate; the byte still lands.
                m_rTerminal.diagnose("UART 0 sends at BAUDRATE " + Hex(m_ulBaudrate) +
                                     ", not 115200 (" + Hex(NRF_UART_BAUD_115200) + ")");
            }
            m_rTerminal.land(static_cast<uint8_t>(ulValue));
            m_ulTxdRdy = 1;
        }
        return;
    }
    ThrowNoRegister("UART 0", ulOffset, true);
}

} // namespace sim
