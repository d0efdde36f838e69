// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// resume.cpp: the paused uncut run and the cut runs forked from it.
//
// The worker and the paused run talk over one stream socket: the worker sends a request (a cut)
// and reads one reply, either the cut run (from the grandchild, while the paused run waits for
// it) or a refusal (from the paused run). A process that dies closes its end, and the worker
// reads a short reply: it gives up on the paused run and replays.
#include "tools/sweep/resume.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>

namespace imagesweep {

namespace {

struct Request {
    uint64_t ulAfter;
    uint64_t ullSeed;
    int32_t iMode;  // -1: a clean cut
};

constexpr char kRun = 'R', kRefused = 'N';

bool WriteAll(int iFd, const void *pv, size_t uBytes)
{
    const char *pc = static_cast<const char *>(pv);
    while (uBytes) {
        ssize_t n = send(iFd, pc, uBytes, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        pc += n;
        uBytes -= static_cast<size_t>(n);
    }
    return true;
}

bool ReadAll(int iFd, void *pv, size_t uBytes)
{
    char *pc = static_cast<char *>(pv);
    while (uBytes) {
        ssize_t n = read(iFd, pc, uBytes);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        pc += n;
        uBytes -= static_cast<size_t>(n);
    }
    return true;
}

void PutU64(std::string &s, uint64_t ull) { s.append(reinterpret_cast<const char *>(&ull), sizeof ull); }

void PutBytes(std::string &s, const void *pv, size_t uBytes)
{
    PutU64(s, uBytes);
    if (uBytes) {
        s.append(static_cast<const char *>(pv), uBytes);
    }
}

// What a cut run's caller reads of it, as one message.
std::string Encode(const Run &sRun)
{
    std::string s(1, kRun);
    std::string sBody;
    PutU64(sBody, static_cast<uint64_t>(sRun.eEnd));
    PutBytes(sBody, sRun.sWhy.data(), sRun.sWhy.size());
    PutBytes(sBody, sRun.sLeft.vAddrs.data(), sRun.sLeft.vAddrs.size() * sizeof(uint32_t));
    PutBytes(sBody, sRun.sLeft.vBytes.data(), sRun.sLeft.vBytes.size());
    PutBytes(sBody, sRun.vFlash.data(), sRun.vFlash.size());
    PutU64(s, sBody.size());
    return s + sBody;
}

class Reader {
public:
    explicit Reader(const std::string &s) : m_s(s) {}
    bool u64(uint64_t &ull)
    {
        if (m_s.size() - m_uAt < sizeof ull) {
            return false;
        }
        std::memcpy(&ull, m_s.data() + m_uAt, sizeof ull);
        m_uAt += sizeof ull;
        return true;
    }
    template <typename T> bool bytes(std::vector<T> &v)
    {
        uint64_t ullBytes = 0;
        if (!u64(ullBytes) || ullBytes % sizeof(T) || m_s.size() - m_uAt < ullBytes) {
            return false;
        }
        v.resize(ullBytes / sizeof(T));
        if (ullBytes) {
            std::memcpy(v.data(), m_s.data() + m_uAt, ullBytes);
        }
        m_uAt += ullBytes;
        return true;
    }

private:
    const std::string &m_s;
    size_t m_uAt = 0;
};

std::optional<Run> Decode(const std::string &sBody)
{
    Reader r(sBody);
    Run sRun;
    uint64_t ullEnd = 0;
    std::vector<char> vWhy;
    if (!r.u64(ullEnd) || !r.bytes(vWhy) || !r.bytes(sRun.sLeft.vAddrs) || !r.bytes(sRun.sLeft.vBytes) ||
        !r.bytes(sRun.vFlash)) {
        return std::nullopt;
    }
    sRun.eEnd = static_cast<End>(ullEnd);
    sRun.sWhy.assign(vWhy.begin(), vWhy.end());
    return sRun;
}

// The paused run, in the child: never returns.
[[noreturn]] void Serve(int iSocket, const Image &sImage, const Flash &vFlash, const std::vector<std::string> &vLines,
                        uint64_t ullLimit, PowerOnOptions sOptions)
{
    std::optional<Request> oPending;
    bool bCutRun = false;  // in the grandchild: the run goes on to its cut
    sim::FlashArray &sFlash = sim::Target::get().flash();
    auto fnNext = [&] {
        if (!oPending) {
            Request sRequest;
            if (!ReadAll(iSocket, &sRequest, sizeof sRequest)) {
                _exit(0);  // the worker is done with this run
            }
            oPending = sRequest;
        }
    };
    sOptions.fnAtOp = [&](uint64_t ulDone) {
        if (bCutRun) {
            return;
        }
        for (;;) {
            fnNext();
            if (oPending->ulAfter > ulDone) {
                return;
            }
            if (oPending->ulAfter < ulDone) {
                // Paused past it: an operation in between was never heard of (a refused one).
                char c = kRefused;
                WriteAll(iSocket, &c, 1);
                oPending.reset();
                continue;
            }
            pid_t iCut = fork();
            if (iCut == 0) {
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                bCutRun = true;
                if (oPending->iMode < 0) {
                    sFlash.cutAfter(0);
                } else {
                    sFlash.cutAfter(0, static_cast<sim::TornMode>(oPending->iMode), oPending->ullSeed);
                }
                return;
            }
            int iStatus = 0;
            if (iCut < 0) {
                char c = kRefused;
                WriteAll(iSocket, &c, 1);
            } else if (waitpid(iCut, &iStatus, 0) != iCut || !WIFEXITED(iStatus) || WEXITSTATUS(iStatus) != 0) {
                _exit(1);  // what it sent may be cut short: the worker gives up on this run
            }
            oPending.reset();
        }
    };
    Run sRun = PowerOn(sImage, vFlash, vLines, std::nullopt, ullLimit, sOptions);
    if (bCutRun) {
        std::string sReply = Encode(sRun);
        _exit(WriteAll(iSocket, sReply.data(), sReply.size()) ? 0 : 1);
    }
    // The uncut run ended: no later cut of it can be resumed.
    for (;;) {
        fnNext();
        char c = kRefused;
        WriteAll(iSocket, &c, 1);
        oPending.reset();
    }
}

} // namespace

void Resumer::stop()
{
    if (m_iPid > 0 && m_iOwner == getpid()) {
        // The paused run ends at the socket's end, at its next pause, having reaped the cut run it
        // forked last, so that none is left behind: it is given the time a cut run or the rest of
        // a boot takes. One that runs on beyond that is killed; a cut run it waits for then dies
        // with it (it asks for SIGKILL at its parent's death).
        close(m_iSocket);
        pid_t iDone = 0;
        auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (iDone == 0 && std::chrono::steady_clock::now() < tEnd) {
            iDone = waitpid(m_iPid, nullptr, WNOHANG);
            if (iDone == 0) {
                usleep(1000);
            }
        }
        if (iDone == 0) {
            kill(m_iPid, SIGKILL);
            waitpid(m_iPid, nullptr, 0);
        }
    } else if (m_iPid > 0) {
        close(m_iSocket);  // a copy inherited from the process that owns the run
    }
    m_iPid = -1;
    m_iSocket = -1;
}

bool Resumer::start(uint64_t ullBoot, const Image &sImage, const Flash &vFlash, const std::vector<std::string> &vLines,
                    uint64_t ullLimit, const PowerOnOptions &sOptions)
{
    int piSockets[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, piSockets) != 0) {
        return false;
    }
    pid_t iParent = getpid();
    pid_t iPid = fork();
    if (iPid == 0) {
        close(piSockets[0]);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != iParent) {
            _exit(0);
        }
        Serve(piSockets[1], sImage, vFlash, vLines, ullLimit, sOptions);
    }
    close(piSockets[1]);
    if (iPid < 0) {
        close(piSockets[0]);
        return false;
    }
    m_iPid = iPid;
    m_iOwner = iParent;
    m_iSocket = piSockets[0];
    m_ullBoot = ullBoot;
    m_ulAt = 0;
    return true;
}

std::optional<Run> Resumer::cut(uint64_t ullBoot, const Image &sImage, const Flash &vFlash,
                                const std::vector<std::string> &vLines, const Cut &sCut, uint64_t ullLimit,
                                const PowerOnOptions &sOptions)
{
    if (m_iPid > 0 && (m_iOwner != getpid() || m_ullBoot != ullBoot || sCut.ulAfter < m_ulAt)) {
        stop();
    }
    if (m_iPid <= 0 && !start(ullBoot, sImage, vFlash, vLines, ullLimit, sOptions)) {
        return std::nullopt;
    }
    m_ulAt = sCut.ulAfter;
    Request sRequest{sCut.ulAfter, sCut.ullSeed, sCut.oMode ? static_cast<int32_t>(*sCut.oMode) : -1};
    char cKind = 0;
    if (!WriteAll(m_iSocket, &sRequest, sizeof sRequest) || !ReadAll(m_iSocket, &cKind, 1) || cKind != kRun) {
        stop();
        return std::nullopt;
    }
    uint64_t ullBytes = 0;
    std::string sBody;
    if (ReadAll(m_iSocket, &ullBytes, sizeof ullBytes) && ullBytes < (uint64_t(1) << 32)) {
        sBody.resize(ullBytes);
        if (!ReadAll(m_iSocket, sBody.data(), sBody.size())) {
            sBody.clear();
            ullBytes = 1;
        }
    }
    std::optional<Run> oRun = sBody.size() == ullBytes ? Decode(sBody) : std::nullopt;
    if (!oRun) {
        stop();
    }
    return oRun;
}

} // namespace imagesweep
