// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
//*****************************************************************************
// uart_model.h: UART 0, 1 or 2, wired to its terminal.
//
// DR, FR, IBRD, FBRD, LCRH and CTL. Transmit and receive FIFOs 16 deep with FEN set, one deep
// (the holding register) without. A character takes its frame's bits times 16 (8 with HSE) times
// the divisor, in system clock cycles, to go out; BUSY shows while one is going out or more wait
// with the transmitter on. Characters pass only while the UART and its transmitter or receiver
// are on and, for UART 0, port A pin 1 (transmit) or pin 0 (receive) is handed to it (AFSEL and
// DEN). The divisor written is taken into use when LCRH is written. When the rate (beyond 2 %)
// or the format differs from the terminal's 115200 8N1, each character arrives garbled (with a
// framing error, at the UART) and the terminal records why. Two FR reads in a row with nothing
// to send, nothing received and nothing on its way are a wait for a character: only then is the
// terminal asked for input. Left out: interrupts, DMA, IrDA,
// loopback, modem lines, the receive status register, break and parity generation, overruns
// other than injected ones (the terminal never overruns), and pin routing for UARTs 1 and 2.
//*****************************************************************************

#ifndef TOLVANE_SIM_UART_MODEL_H
#define TOLVANE_SIM_UART_MODEL_H

#include <stdint.h>

#include "sim/bus.h"
#include "sim/target.h"
#include "sim/terminal.h"

namespace sim {

class GpioModel;
class SysCtlModel;

class UartModel final : public Uart, public BusDevice, public TerminalLine {
public:
    static constexpr uint32_t kFifoDepth = 16;
    static constexpr uint32_t kTerminalBaud = 115200;

    // pPins: the GPIO port whose pins 0 and 1 carry this UART (port A for UART 0), or null for
    // a UART whose pins are not modelled.
    UartModel(Bus &rBus, const SysCtlModel &rSysCtl, const GpioModel *pPins,
              TerminalModel &rTerminal, unsigned uNum);

    uint32_t read32(uint32_t ulOffset) override;
    void write32(uint32_t ulOffset, uint32_t ulValue) override;
    void reset() override;

    // Brings transmission and reception up to the bus's present time.
    void sync() override;
    uint32_t base() const;

    // A character made unreadable by a line mismatch.
    static uint8_t Garble(uint8_t ucByte) { return 0x80 | (ucByte ^ 0x5A); }

private:
    friend class Uart;

    uint32_t depth() const;
    bool txOn() const;
    bool rxOn() const;
    bool pinHanded(uint8_t ucPin) const;
    uint64_t charCycles() const;
    uint64_t terminalCharCycles() const;
    // True when the line settings match the terminal's; records a diagnostic otherwise.
    bool lineMatches();
    void advanceTx(uint64_t ulNow);
    void advanceRx(uint64_t ulNow);
    void requireClock(uint32_t ulOffset, bool bWrite) const;
    void drainTx();

    Bus &m_rBus;
    const SysCtlModel &m_rSysCtl;
    const GpioModel *m_pPins;
    TerminalModel &m_rTerminal;
    unsigned m_uNum;
    char m_pcName[8];

    uint32_t m_ulCtl = 0, m_ulLcrh = 0, m_ulIbrd = 0, m_ulFbrd = 0;
    uint32_t m_ulDivisor64 = 0;  // IBRD * 64 + FBRD, as taken into use by the last LCRH write

    uint8_t m_pucTx[kFifoDepth] = {};
    uint32_t m_ulTxHead = 0, m_ulTxCount = 0;
    bool m_bShifting = false;
    uint8_t m_ucShift = 0;
    bool m_bShiftGarbled = false;
    bool m_bShiftWired = false;
    uint64_t m_ulShiftEnd = 0;

    uint16_t m_pusRx[kFifoDepth] = {};
    uint32_t m_ulRxHead = 0, m_ulRxCount = 0;
    bool m_bRxFlight = false;  // the terminal is sending the byte at the head of its queue
    bool m_bRxHeld = false;    // it has arrived at a full FIFO and waits for room
    uint64_t m_ulRxLandAt = 0;
    uint32_t m_ulInjected = 0;

    uint32_t m_ulIdlePolls = 0;  // FR reads in a row with nothing to send or received
    bool m_bSyncing = false;

    // The line settings last checked, and the verdict.
    bool m_bLineKnown = false;
    bool m_bLineOk = false;
    uint32_t m_ulLineClock = 0, m_ulLineDivisor = 0, m_ulLineCtl = 0, m_ulLineLcrh = 0;
};

} // namespace sim

#endif // TOLVANE_SIM_UART_MODEL_H
