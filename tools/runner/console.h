// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// console.h: UART 0's terminal end in the host process: standard input and output, or the master
// side of a new pseudo-terminal. Output is gathered and written out before every wait for input
// and at exit; a terminal on standard input is put in raw mode and restored on every way out.
// Standard output is written as fast as its reader takes it; a pseudo-terminal never makes the
// firmware wait: what its terminal does not read is kept up to a bound, and beyond it dropped.
#ifndef TOLVANE_TOOLS_RUNNER_CONSOLE_H
#define TOLVANE_TOOLS_RUNNER_CONSOLE_H

#include <stdint.h>

#include <atomic>
#include <mutex>
#include <string>

namespace runner {

class Console {
public:
    // Standard input and output; a terminal on standard input goes into raw mode. With
    // bTranslateDel, a terminal's DEL key (0x7F, what most terminals send for Backspace) reaches
    // the UART as Ctrl-H (0x08), the firmware's backspace; piped input is never translated.
    std::string openStdio(bool bTranslateDel);
    // A new pseudo-terminal in raw mode; its path is returned in sPath.
    std::string openPty(std::string &sPath);

    // Gathers one byte that the UART sent.
    void put(uint8_t ucByte);
    // Writes out everything gathered (to a pseudo-terminal: as much as its terminal takes now).
    // Safe from any thread; one writer at a time. With bBreakable, a wait for standard output to
    // take it ends once waits are broken off (breakWaits), the rest kept for the next flush: the
    // firmware then stops for a debugger even while nobody reads its output.
    void flush(bool bBreakable = false);

    // Waits for the next byte to send to the UART. Returns -1 when input has ended: end of file,
    // Ctrl-] from a terminal, or a quit request; kBroken, taking nothing, while waits are broken
    // off and there is no byte at hand.
    int next();
    static constexpr int kBroken = -2;

    // While on, next() returns kBroken instead of waiting, and a wait under way ends; safe from
    // any thread.
    void breakWaits(bool bOn);

    // True while next() waits (or output is being written), so that a standing firmware is not
    // taken for a halted one.
    bool waiting() const { return m_iWaitDepth.load() > 0; }

    // Asks next() to report the end of input; safe from a signal handler.
    void requestQuit();

    // The errno of the first write that failed, 0 while none has; from then on the output is
    // dropped. Safe from any thread.
    int writeError() const { return m_iWriteError.load(); }
    // Where the output goes, for messages: "standard output" or the pseudo-terminal's path.
    const std::string &name() const { return m_sName; }

    // Puts standard input's terminal back as it was found, after the output already written has
    // gone out or (bAtOnce) at once; safe from a signal handler and more than once.
    void restore(bool bAtOnce = false);

private:
    // Writes from pcData until done, an error, or (unless bWait) until the output would block, or
    // (bBreakable) until it would block while waits are broken off. Returns the bytes written.
    size_t writeOut(const char *pcData, size_t uBytes, bool bWait, bool bBreakable = false);
    bool unread();

    int m_iIn = -1;
    int m_iOut = -1;
    bool m_bTerminal = false;  // input comes from a terminal: Ctrl-] quits
    bool m_bTranslateDel = false;
    int m_iSlave = -1;         // kept open so the pseudo-terminal outlives its users
    int m_piQuit[2] = {-1, -1};
    int m_piBreak[2] = {-1, -1};  // wakes a wait when waits are broken off
    std::atomic<bool> m_bBreak{false};

    std::mutex m_sOutLock;
    std::string m_sOut;
    std::mutex m_sWriteLock;  // held while writing out, and for m_sUnread
    bool m_bDropUnread = false;
    std::string m_sUnread;  // written to the pseudo-terminal, not yet taken by it

    std::string m_sIn;
    size_t m_uInPos = 0;
    bool m_bInEnded = false;

    std::atomic<int> m_iWaitDepth{0};
    std::atomic<int> m_iWriteError{0};
    std::string m_sName = "standard output";
};

} // namespace runner

#endif // TOLVANE_TOOLS_RUNNER_CONSOLE_H
