// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// console.cpp: standard input and output or a pseudo-terminal as UART 0's far end.
#include "tools/runner/console.h"

#include <errno.h>
#include <limits.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>

namespace runner {

namespace {

// Ctrl-]: quits when typed on a terminal.
constexpr char kQuitKey = 0x1D;
// The DEL key, and the backspace the firmware rubs a character out on.
constexpr char kDelKey = 0x7F;
constexpr char kBackspace = 0x08;

// What a pseudo-terminal's terminal has not read yet waits here up to this many bytes (beyond what
// the system buffers); beyond it the oldest is dropped, as on a line nobody listens to.
constexpr size_t kUnreadMax = 16384;

// Standard input's terminal settings as found; file statics so that a signal handler can put them
// back.
struct termios g_sSavedTermios;
std::atomic<bool> g_bTermiosSaved{false};

std::string Failure(const char *pcWhat)
{
    return std::string(pcWhat) + ": " + strerror(errno);
}

void MakeRaw(int iFd)
{
    struct termios sRaw;
    if (tcgetattr(iFd, &sRaw) == 0) {
        cfmakeraw(&sRaw);
        cfsetispeed(&sRaw, B115200);
        cfsetospeed(&sRaw, B115200);
        tcsetattr(iFd, TCSANOW, &sRaw);
    }
}

// Counts a wait for the halt watch while it lasts.
class WaitScope {
public:
    explicit WaitScope(std::atomic<int> &iDepth) : m_iDepth(iDepth) { m_iDepth++; }
    ~WaitScope() { m_iDepth--; }

private:
    std::atomic<int> &m_iDepth;
};

} // namespace

std::string Console::openStdio(bool bTranslateDel)
{
    m_iIn = STDIN_FILENO;
    m_iOut = STDOUT_FILENO;
    if (pipe2(m_piQuit, O_CLOEXEC | O_NONBLOCK) != 0 ||
        pipe2(m_piBreak, O_CLOEXEC | O_NONBLOCK) != 0) {
        return Failure("cannot make a pipe");
    }
    if (isatty(m_iIn)) {
        m_bTerminal = true;
        m_bTranslateDel = bTranslateDel;
        if (tcgetattr(m_iIn, &g_sSavedTermios) == 0) {
            g_bTermiosSaved = true;
            struct termios sRaw = g_sSavedTermios;
            cfmakeraw(&sRaw);
            tcsetattr(m_iIn, TCSAFLUSH, &sRaw);
        }
    }
    return "";
}

std::string Console::openPty(std::string &sPath)
{
    if (pipe2(m_piQuit, O_CLOEXEC | O_NONBLOCK) != 0 ||
        pipe2(m_piBreak, O_CLOEXEC | O_NONBLOCK) != 0) {
        return Failure("cannot make a pipe");
    }
    int iMaster = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (iMaster < 0 || grantpt(iMaster) != 0 || unlockpt(iMaster) != 0) {
        return Failure("cannot make a pseudo-terminal");
    }
    const char *pcName = ptsname(iMaster);
    if (pcName == nullptr) {
        return Failure("cannot name the pseudo-terminal");
    }
    sPath = pcName;
    m_sName = "the pseudo-terminal " + sPath;

    // Holding the slave side open keeps the pseudo-terminal alive between two terminal programs;
    // raw mode keeps its line discipline from echoing or translating what the UART sends before
    // a terminal program has set it up.
    m_iSlave = ::open(pcName, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_iSlave < 0) {
        return Failure("cannot open the pseudo-terminal");
    }
    MakeRaw(m_iSlave);

    // The firmware never waits for the terminal: output it does not read is dropped (flush).
    int iStatus = fcntl(iMaster, F_GETFL);
    if (iStatus < 0 || fcntl(iMaster, F_SETFL, iStatus | O_NONBLOCK) != 0) {
        return Failure("cannot set up the pseudo-terminal");
    }

    m_iIn = iMaster;
    m_iOut = iMaster;
    m_bTerminal = true;
    m_bDropUnread = true;
    return "";
}

void Console::put(uint8_t ucByte)
{
    bool bFull;
    {
        std::lock_guard<std::mutex> sGuard(m_sOutLock);
        m_sOut.push_back(static_cast<char>(ucByte));
        bFull = m_sOut.size() >= 4096;
    }
    if (bFull) {
        flush(true);
    }
}

void Console::flush(bool bBreakable)
{
    std::lock_guard<std::mutex> sWriting(m_sWriteLock);
    std::string sOut;
    {
        std::lock_guard<std::mutex> sGuard(m_sOutLock);
        sOut.swap(m_sOut);
    }
    if (m_bDropUnread) {
        m_sUnread += sOut;
        m_sUnread.erase(0, writeOut(m_sUnread.data(), m_sUnread.size(), false));
        if (m_sUnread.size() > kUnreadMax) {
            m_sUnread.erase(0, m_sUnread.size() - kUnreadMax);
        }
    } else if (!sOut.empty()) {
        size_t uDone = writeOut(sOut.data(), sOut.size(), true, bBreakable);
        if (uDone < sOut.size() && !m_iWriteError) {
            // Broken off: the rest goes first next time.
            std::lock_guard<std::mutex> sGuard(m_sOutLock);
            m_sOut.insert(0, sOut, uDone, std::string::npos);
        }
    }
}

bool Console::unread()
{
    std::lock_guard<std::mutex> sWriting(m_sWriteLock);
    return !m_sUnread.empty();
}

size_t Console::writeOut(const char *pcData, size_t uBytes, bool bWait, bool bBreakable)
{
    WaitScope sWait(m_iWaitDepth);
    size_t uDone = 0;
    while (uDone < uBytes && !m_iWriteError) {
        size_t uChunk = uBytes - uDone;
        if (bBreakable) {
            // A write the output has room for, so that it never blocks for long: a pipe that
            // reports room takes a page at once.
            struct pollfd sPoll = {m_iOut, POLLOUT, 0};
            if (poll(&sPoll, 1, m_bBreak.load() ? 0 : 100) <= 0) {
                if (m_bBreak.load()) {
                    break;
                }
                continue;
            }
            uChunk = std::min<size_t>(uChunk, PIPE_BUF);
        }
        ssize_t lDone = ::write(m_iOut, pcData + uDone, uChunk);
        if (lDone < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN && !bWait) {
                break;
            }
            if (errno == EAGAIN) {
                struct pollfd sPoll = {m_iOut, POLLOUT, 0};
                poll(&sPoll, 1, 100);
                continue;
            }
            // A full disk, or nobody reads the output any more: it is lost from here on, and
            // the run ends with the error.
            int iExpected = 0;
            m_iWriteError.compare_exchange_strong(iExpected, errno);
            break;
        }
        uDone += static_cast<size_t>(lDone);
    }
    return uDone;
}

int Console::next()
{
    if (m_uInPos < m_sIn.size()) {
        return static_cast<uint8_t>(m_sIn[m_uInPos++]);
    }
    flush(true);
    if (m_bInEnded) {
        return -1;
    }

    WaitScope sWait(m_iWaitDepth);
    for (;;) {
        if (m_bBreak.load()) {
            return kBroken;
        }
        // Output the terminal has not read yet goes out while waiting, as it reads.
        short sOutput = m_bDropUnread && unread() ? POLLOUT : 0;
        struct pollfd psPoll[3] = {{m_iIn, static_cast<short>(POLLIN | sOutput), 0},
                                   {m_piQuit[0], POLLIN, 0},
                                   {m_piBreak[0], POLLIN, 0}};
        int iReady = poll(psPoll, 3, -1);
        if (iReady < 0) {
            if (errno == EINTR) {
                continue;
            }
            m_bInEnded = true;
            return -1;
        }
        if (psPoll[1].revents) {
            m_bInEnded = true;
            return -1;
        }
        if (psPoll[2].revents) {
            char pcDrain[16];
            while (::read(m_piBreak[0], pcDrain, sizeof pcDrain) > 0) {
            }
            continue;
        }
        if (psPoll[0].revents & POLLOUT) {
            flush();
        }
        if ((psPoll[0].revents & ~POLLOUT) == 0) {
            continue;
        }

        char pcBuf[256];
        ssize_t lGot = ::read(m_iIn, pcBuf, sizeof pcBuf);
        if (lGot < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (lGot < 0 && errno == EIO && m_iSlave >= 0) {
            // The pseudo-terminal has no user for the moment: wait for the next one.
            poll(nullptr, 0, 50);
            continue;
        }
        if (lGot <= 0) {
            m_bInEnded = true;
            return -1;
        }

        m_sIn.assign(pcBuf, static_cast<size_t>(lGot));
        m_uInPos = 0;
        if (m_bTerminal) {
            size_t uQuit = m_sIn.find(kQuitKey);
            if (uQuit != std::string::npos) {
                m_sIn.resize(uQuit);
                m_bInEnded = true;
            }
        }
        if (m_bTranslateDel) {
            for (char &c : m_sIn) {
                c = (c == kDelKey) ? kBackspace : c;
            }
        }
        if (m_sIn.empty()) {
            return -1;
        }
        return static_cast<uint8_t>(m_sIn[m_uInPos++]);
    }
}

void Console::requestQuit()
{
    if (m_piQuit[1] >= 0) {
        char c = 0;
        ssize_t lIgnored = ::write(m_piQuit[1], &c, 1);
        (void)lIgnored;
    }
}

void Console::breakWaits(bool bOn)
{
    m_bBreak = bOn;
    if (bOn && m_piBreak[1] >= 0) {
        char c = 0;
        ssize_t lIgnored = ::write(m_piBreak[1], &c, 1);
        (void)lIgnored;
    }
}

void Console::restore(bool bAtOnce)
{
    if (g_bTermiosSaved.exchange(false)) {
        tcsetattr(STDIN_FILENO, bAtOnce ? TCSANOW : TCSADRAIN, &g_sSavedTermios);
    }
}

} // namespace runner
