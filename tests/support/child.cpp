// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// child.cpp: fork and exec with the streams set up in the child before it runs the program.
#include "tests/support/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

// Indexed by descriptor number. The parent reaches these files through sDir, while the child opens
// the bare names after its chdir there.
const char *const g_ppcCaptured[] = {".stdin", ".stdout", ".stderr"};

// A file that cannot be opened reads as an empty string.
std::string ReadAll(const std::string &sPath)
{
    std::ifstream sFile(sPath, std::ios::binary);
    std::ostringstream s;
    s << sFile.rdbuf();
    return s.str();
}

} // namespace

// Files, pipes and arguments are prepared before the fork, so the child only has to place
// descriptors and exec. A setup step or exec that fails in the child does not throw here: it shows
// up as exit status 127 from wait().
Child::Child(const std::vector<std::string> &vArgv, const std::string &sDir,
             const std::array<Stream, 3> &psStreams, const std::string &sInput)
    : m_sDir(sDir), m_psStreams(psStreams)
{
    if (psStreams[0].eKind == Stream::kCapture) {
        std::ofstream sIn(sDir + "/" + g_ppcCaptured[0], std::ios::binary | std::ios::trunc);
        sIn << sInput;
        if (!sIn) {
            throw std::runtime_error("cannot write the child's standard input");
        }
    }
    std::array<int, 3> piChildEnd = {-1, -1, -1};
    for (int i = 0; i < 3; i++) {
        if (psStreams[i].eKind == Stream::kPipe) {
            int piPipe[2];
            if (pipe2(piPipe, O_CLOEXEC) != 0 ||
                (psStreams[i].iPipeSize && fcntl(piPipe[0], F_SETPIPE_SZ, psStreams[i].iPipeSize) < 0)) {
                throw std::runtime_error("cannot make a pipe");
            }
            // The parent writes to the child's input but reads its outputs, so it keeps end 1 for
            // stream 0 and end 0 for streams 1 and 2.
            m_piPipe[i] = i == 0 ? piPipe[1] : piPipe[0];
            piChildEnd[i] = i == 0 ? piPipe[0] : piPipe[1];
        }
    }
    std::vector<std::string> vArgs = vArgv;
    std::vector<char *> vpcArgv;
    for (std::string &s : vArgs) {
        vpcArgv.push_back(s.data());
    }
    vpcArgv.push_back(nullptr);

    m_iPid = fork();
    if (m_iPid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (m_iPid == 0) {
        // Every stream is first opened above 2, so that opening one never takes the place of
        // another, then moved into place.
        if (chdir(sDir.c_str()) != 0) {
            _exit(127);
        }
        int piFd[3];
        for (int i = 0; i < 3; i++) {
            const Stream &s = psStreams[i];
            int iFd = -1;
            if (s.eKind == Stream::kCapture) {
                iFd = i == 0 ? open(g_ppcCaptured[0], O_RDONLY | O_CLOEXEC)
                             : open(g_ppcCaptured[i], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            } else if (s.eKind == Stream::kPath) {
                iFd = open(s.sPath.c_str(), s.iFlags | O_CLOEXEC, 0644);
            } else if (s.eKind == Stream::kPipe) {
                iFd = piChildEnd[i];
            }
            // The copy gets the lowest free number from 10 up; a kClosed stream stays at -1 and is
            // closed below.
            piFd[i] = iFd < 0 ? -1 : fcntl(iFd, F_DUPFD_CLOEXEC, 10);
            if (s.eKind != Stream::kClosed && piFd[i] < 0) {
                _exit(127);
            }
        }
        for (int i = 0; i < 3; i++) {
            if (piFd[i] >= 0) {
                // dup2 leaves close-on-exec off on the new descriptor, so 0 to 2 survive the exec
                // while the copies from 10 up vanish.
                dup2(piFd[i], i);
            } else {
                close(i);
            }
        }
        // An ignored signal stays ignored across exec, so the default is restored for the program.
        signal(SIGPIPE, SIG_DFL);
        execv(vpcArgv[0], vpcArgv.data());
        _exit(127);
    }
    // While the parent still held a write end, reading the child's output would never reach end of
    // file.
    for (int iFd : piChildEnd) {
        if (iFd >= 0) {
            close(iFd);
        }
    }
}

Child::~Child()
{
    // A child that wait() has reaped must not be signalled, as its process ID may be in use again.
    if (!m_bEnded && m_iPid > 0) {
        kill(m_iPid, SIGKILL);
        waitpid(m_iPid, nullptr, 0);
    }
    for (int iFd : m_piPipe) {
        if (iFd >= 0) {
            close(iFd);
        }
    }
}

void Child::closePipe(int iFd)
{
    if (m_piPipe[iFd] >= 0) {
        close(m_piPipe[iFd]);
        // The -1 keeps a second call or the destructor from closing a reused number, and stops
        // send() and waitFor() from using it.
        m_piPipe[iFd] = -1;
    }
}

bool Child::send(const std::string &sBytes)
{
    size_t uDone = 0;
    while (m_piPipe[0] >= 0 && uDone < sBytes.size()) {
        // A write may take only part of the bytes, so the loop resumes at uDone; it can block
        // while the pipe is full.
        ssize_t lDone = write(m_piPipe[0], sBytes.data() + uDone, sBytes.size() - uDone);
        if (lDone <= 0) {
            return false;
        }
        uDone += static_cast<size_t>(lDone);
    }
    return uDone == sBytes.size();
}

std::optional<int> Child::wait(std::chrono::milliseconds tLimit)
{
    auto tEnd = std::chrono::steady_clock::now() + tLimit;
    for (;;) {
        int iWait = 0;
        // WNOHANG yields 0 while the child runs. A child ended by a signal gives -1, a timeout
        // nullopt.
        if (waitpid(m_iPid, &iWait, WNOHANG) == m_iPid) {
            m_bEnded = true;
            return WIFEXITED(iWait) ? WEXITSTATUS(iWait) : -1;
        }
        if (std::chrono::steady_clock::now() > tEnd) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

bool Child::waitFor(int iFd, const std::string &sText, std::chrono::milliseconds tLimit)
{
    auto tEnd = std::chrono::steady_clock::now() + tLimit;
    // The search covers everything received so far, so text split across two reads is found, and
    // text already here matches without waiting.
    while (m_psPiped[iFd].find(sText) == std::string::npos) {
        auto tLeft = std::chrono::duration_cast<std::chrono::milliseconds>(
            tEnd - std::chrono::steady_clock::now());
        if (tLeft.count() <= 0 || m_piPipe[iFd] < 0) {
            return false;
        }
        struct pollfd sPoll = {m_piPipe[iFd], POLLIN, 0};
        if (poll(&sPoll, 1, static_cast<int>(tLeft.count())) <= 0) {
            // After a timeout or an interrupted poll, the deadline check above decides whether to
            // go on.
            continue;
        }
        char pcBuf[4096];
        ssize_t lGot = read(m_piPipe[iFd], pcBuf, sizeof pcBuf);
        if (lGot <= 0) {
            return false;
        }
        m_psPiped[iFd].append(pcBuf, static_cast<size_t>(lGot));
    }
    return true;
}

std::string Child::text(int iFd)
{
    // A captured stream is read afresh from its file; a piped one holds only what waitFor() has
    // drained.
    if (m_psStreams[iFd].eKind == Stream::kCapture) {
        return ReadAll(m_sDir + "/" + g_ppcCaptured[iFd]);
    }
    return m_psPiped[iFd];
}
