// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
//*****************************************************************************
// terminal.h: the far end of a UART, a terminal at 115200 baud 8N1 with flow control.
//
// It keeps what it will send until its UART can take it (the UART's model fetches each byte),
// collects what arrives, and keeps one line per distinct mismatch between the UART's line
// settings and its own. Left out: line noise, modem lines, and sending while the UART cannot
// receive (the terminal waits instead, so no byte is ever lost).
//*****************************************************************************

#ifndef TOLVANE_SIM_TERMINAL_H
#define TOLVANE_SIM_TERMINAL_H

#include <stdint.h>

#include <deque>

#include "sim/target.h"

namespace sim {

// The near end of the line: the UART, which brings what it has in flight up to the target's
// present time before the terminal's state is read.
class TerminalLine {
public:
    virtual ~TerminalLine() = default;
    virtual void sync() = 0;
};

class TerminalModel final : public Terminal {
public:
    void attach(TerminalLine &rLine) { m_pLine = &rLine; }
    // A new session: nothing queued, received or diagnosed, no callbacks.
    void powerOn();

    // For the UART model.
    bool hasQueued() const { return !m_dQueue.empty(); }
    uint8_t pop();
    void land(uint8_t ucByte);
    void diagnose(const std::string &sLine);
    // The firmware waits for a character and none will come unless asked for: asks the input
    // callback, or reports the wait after the end of the input. Returns true if a byte was queued.
    bool askForInput();

private:
    friend class Terminal;

    void sync() const;

    TerminalLine *m_pLine = nullptr;
    std::deque<uint8_t> m_dQueue;
    bool m_bClosed = false;
    std::string m_sReceived;
    std::vector<std::string> m_vDiagnostics;
    std::function<int()> m_pfnNeedInput;
    std::function<void()> m_pfnInputEnded;
    std::function<void(uint8_t)> m_pfnReceive;
};

} // namespace sim

#endif // TOLVANE_SIM_TERMINAL_H
