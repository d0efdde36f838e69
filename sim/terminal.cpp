// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
//*****************************************************************************
// terminal.cpp: the terminal model, and the Terminal interface of tests and host programs.
//*****************************************************************************

#include "sim/terminal.h"

#include <algorithm>

namespace sim {

namespace {

// Keeps a queue of bytes waiting to go out and the text, or the callback, that takes what arrives.
// The UART side pulls bytes with pop and delivers them with land, while tests fill the queue and
// read the results. Reads that depend on target time call sync first, so that the attached line
// can catch up.
TerminalModel &Model(Terminal *p) { return *static_cast<TerminalModel *>(p); }
const TerminalModel &Model(const Terminal *p) { return *static_cast<const TerminalModel *>(p); }

} // namespace

// m_pLine stays, since the wiring is made once; callbacks must be set again after a power-on.
void TerminalModel::powerOn()
{
    m_dQueue.clear();
    m_bClosed = false;
    m_sReceived.clear();
    m_vDiagnostics.clear();
    m_pfnNeedInput = nullptr;
    m_pfnInputEnded = nullptr;
    m_pfnReceive = nullptr;
}

uint8_t TerminalModel::pop()
{
    // The queue must not be empty: check hasQueued, or that askForInput returned true.
    uint8_t ucByte = m_dQueue.front();
    m_dQueue.pop_front();
    return ucByte;
}

void TerminalModel::land(uint8_t ucByte)
{
    // A callback takes each byte; kept as well, a long run's output would fill the memory.
    if (m_pfnReceive) {
        m_pfnReceive(ucByte);
    } else {
        m_sReceived.push_back(static_cast<char>(ucByte));
    }
}

void TerminalModel::diagnose(const std::string &sLine)
{
    if (std::find(m_vDiagnostics.begin(), m_vDiagnostics.end(), sLine) == m_vDiagnostics.end()) {
        m_vDiagnostics.push_back(sLine);
    }
}

bool TerminalModel::askForInput()
{
    if (!m_dQueue.empty()) {
        return true;
    }
    if (!m_bClosed && m_pfnNeedInput) {
        int iNext = m_pfnNeedInput();
        // A result of 65 is queued and ends the call with true. A result of -1 closes the input
        // and falls through, so the end callback runs in this same call.
        if (iNext < 0) {
            m_bClosed = true;
        } else {
            m_dQueue.push_back(static_cast<uint8_t>(iNext));
            return true;
        }
    }
    if (m_bClosed && m_pfnInputEnded) {
        // Runs on every such poll, not once, and may throw; m_bClosed is already set by then.
        m_pfnInputEnded();
    }
    return false;
}

void TerminalModel::sync() const
{
    // What the terminal has seen depends on how far the target's time has run.
    if (m_pLine) {
        m_pLine->sync();
    }
}

//-----------------------------------------------------------------------------
// Terminal
//-----------------------------------------------------------------------------

void Terminal::send(const std::string &sBytes)
{
    TerminalModel &m = Model(this);
    // Settles the time already past against the old queue, before the new bytes join it; the
    // second sync lets the line act on them at once.
    m.sync();
    m.m_dQueue.insert(m.m_dQueue.end(), sBytes.begin(), sBytes.end());
    m.sync();
}

// Bytes already queued still go out.
void Terminal::closeInput() { Model(this).m_bClosed = true; }

bool Terminal::inputEnded() const
{
    const TerminalModel &m = Model(this);
    m.sync();
    return m.m_bClosed && m.m_dQueue.empty();
}

void Terminal::onNeedInput(std::function<int()> pfnNext) { Model(this).m_pfnNeedInput = std::move(pfnNext); }

void Terminal::onInputEnded(std::function<void()> pfnEnded)
{
    Model(this).m_pfnInputEnded = std::move(pfnEnded);
}

const std::string &Terminal::received() const
{
    const TerminalModel &m = Model(this);
    m.sync();
    // Refers to the live buffer, which later bytes extend and takeReceived empties.
    return m.m_sReceived;
}

std::string Terminal::takeReceived()
{
    TerminalModel &m = Model(this);
    m.sync();
    std::string sOut;
    sOut.swap(m.m_sReceived);
    return sOut;
}

void Terminal::onReceive(std::function<void(uint8_t ucByte)> pfnByte)
{
    Model(this).m_pfnReceive = std::move(pfnByte);
}

const std::vector<std::string> &Terminal::diagnostics() const
{
    const TerminalModel &m = Model(this);
    m.sync();
    return m.m_vDiagnostics;
}

} // namespace sim
