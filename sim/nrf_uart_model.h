// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
//*****************************************************************************
// nrf_uart_model.h: UART 0 of the nRF51 class as far as sending goes (inc/hw_nrf_uart.h), wired
// to a terminal.
//
// Once enabled and started, each byte written to TXD lands at the terminal at once and sets
// EVENTS_TXDRDY. A rate other than 115200 is a mismatch the terminal diagnoses (what it receives
// then is garbage on a real line). Left out: receiving, flow control, PSELTXD's pin (any pin
// sends), character timing, interrupts; reading or writing any register but those the header
// names is a bus fault.
//*****************************************************************************

#ifndef TOLVANE_SIM_NRF_UART_MODEL_H
#define TOLVANE_SIM_NRF_UART_MODEL_H

#include <stdint.h>

#include "inc/hw_nrf_uart.h"
#include "sim/bus.h"

namespace sim {

class TerminalModel;

class NrfUartModel final : public BusDevice {
public:
    explicit NrfUartModel(TerminalModel &rTerminal) : m_rTerminal(rTerminal) {}

    uint32_t read32(uint32_t ulOffset) override;
    void write32(uint32_t ulOffset, uint32_t ulValue) override;
    void reset() override;

private:
    TerminalModel &m_rTerminal;
    bool m_bStarted = false;
    uint32_t m_ulTxdRdy = 0;
    uint32_t m_ulEnable = 0;
    uint32_t m_ulPselTxd = 0xFFFFFFFF;
    uint32_t m_ulBaudrate = 0;
};

} // namespace sim

#endif // TOLVANE_SIM_NRF_UART_MODEL_H
