// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// gdb_server.cpp: the socket, the packet framing and the commands of the remote protocol.
//
// The core and the server meet in stopped(): the core publishes its stop and waits for a Resume;
// the server, woken through a pipe, sends the stop reply the debugger waits for. While the core
// waits, the server reads and writes its registers and memory. Nothing that needs them, nor the
// engine's breakpoints and watchpoints, is touched while it runs: such a packet is refused (E04),
// a kill waits for the stop, and a connection's first packet waits for the stop it asks for.
#include "tools/emu/gdb_server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <vector>

namespace emu {

namespace {

// The registers, numbered in order from 0 as Core's debug access numbers them.
const char kTargetXml[] =
    "<?xml version=\"1.0\"?>\n"
    "<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n"
    "<target version=\"1.0\">\n"
    "  <architecture>arm</architecture>\n"
    "  <feature name=\"org.gnu.gdb.arm.m-profile\">\n"
    "    <reg name=\"r0\" bitsize=\"32\" regnum=\"0\"/>\n"
    "    <reg name=\"r1\" bitsize=\"32\"/>\n"
    "    <reg name=\"r2\" bitsize=\"32\"/>\n"
    "    <reg name=\"r3\" bitsize=\"32\"/>\n"
    "    <reg name=\"r4\" bitsize=\"32\"/>\n"
    "    <reg name=\"r5\" bitsize=\"32\"/>\n"
    "    <reg name=\"r6\" bitsize=\"32\"/>\n"
    "    <reg name=\"r7\" bitsize=\"32\"/>\n"
    "    <reg name=\"r8\" bitsize=\"32\"/>\n"
    "    <reg name=\"r9\" bitsize=\"32\"/>\n"
    "    <reg name=\"r10\" bitsize=\"32\"/>\n"
    "    <reg name=\"r11\" bitsize=\"32\"/>\n"
    "    <reg name=\"r12\" bitsize=\"32\"/>\n"
    "    <reg name=\"sp\" bitsize=\"32\" type=\"data_ptr\"/>\n"
    "    <reg name=\"lr\" bitsize=\"32\"/>\n"
    "    <reg name=\"pc\" bitsize=\"32\" type=\"code_ptr\"/>\n"
    "    <reg name=\"xpsr\" bitsize=\"32\"/>\n"
    "  </feature>\n"
    "  <feature name=\"org.gnu.gdb.arm.m-system\">\n"
    "    <reg name=\"msp\" bitsize=\"32\" type=\"data_ptr\" group=\"system\"/>\n"
    "    <reg name=\"psp\" bitsize=\"32\" type=\"data_ptr\" group=\"system\"/>\n"
    "    <reg name=\"primask\" bitsize=\"32\" type=\"uint32\" group=\"system\"/>\n"
    "    <reg name=\"basepri\" bitsize=\"32\" type=\"uint32\" group=\"system\"/>\n"
    "    <reg name=\"faultmask\" bitsize=\"32\" type=\"uint32\" group=\"system\"/>\n"
    "    <reg name=\"control\" bitsize=\"32\" type=\"uint32\" group=\"system\"/>\n"
    "  </feature>\n"
    "</target>\n";

// The debugger's own signal numbers, which name the reasons for a stop.
constexpr int kSigHup = 1, kSigInt = 2, kSigTrap = 5, kSigAbrt = 6, kSigSegv = 11, kSigPwr = 32;

// A packet of up to this many bytes; a memory read answers at most half of it. A longer one is
// dropped, with an error reply, without keeping its bytes.
constexpr size_t kPacketSize = 0x4000;
// The replies to a packet that cannot be served: too long, or needing the core while it runs.
const char kTooLong[] = "E02";
const char kCoreRuns[] = "E04";

const char kHelp[] =
    "monitor reset: restart the image from reset on the same flash; the core waits at the reset\n"
    "               vector ('maintenance flush register-cache' then shows its registers)\n"
    "monitor help:  this text\n";

void Say(const std::string &sText) { std::cerr << "tolvane-emu: " << sText << std::endl; }

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// A hexadecimal number taking all of sText; false if it is not one.
bool ParseHex(const std::string &sText, uint64_t &ullValue)
{
    if (sText.empty() || sText.size() > 16) {
        return false;
    }
    ullValue = 0;
    for (char c : sText) {
        int iDigit = HexDigit(c);
        if (iDigit < 0) {
            return false;
        }
        ullValue = (ullValue << 4) | static_cast<unsigned>(iDigit);
    }
    return true;
}

// "ADDR,LEN" (each hexadecimal), with what follows in sRest when it ends in cEnd.
bool ParseRange(const std::string &sArgs, uint32_t &ulAddr, uint32_t &ulLen, char cEnd = 0,
                std::string *psRest = nullptr)
{
    size_t uComma = sArgs.find(',');
    size_t uEnd = cEnd ? sArgs.find(cEnd, uComma == std::string::npos ? 0 : uComma) : sArgs.size();
    if (uComma == std::string::npos || uEnd == std::string::npos) {
        return false;
    }
    uint64_t ullAddr, ullLen;
    if (!ParseHex(sArgs.substr(0, uComma), ullAddr) ||
        !ParseHex(sArgs.substr(uComma + 1, uEnd - uComma - 1), ullLen) || ullAddr > UINT32_MAX ||
        ullLen > UINT32_MAX) {
        return false;
    }
    ulAddr = static_cast<uint32_t>(ullAddr);
    ulLen = static_cast<uint32_t>(ullLen);
    if (psRest) {
        *psRest = uEnd < sArgs.size() ? sArgs.substr(uEnd + 1) : "";
    }
    return true;
}

std::string HexBytes(const uint8_t *pucBytes, size_t uCount)
{
    static const char pcDigits[] = "0123456789abcdef";
    std::string s;
    s.reserve(2 * uCount);
    for (size_t i = 0; i < uCount; i++) {
        s.push_back(pcDigits[pucBytes[i] >> 4]);
        s.push_back(pcDigits[pucBytes[i] & 15]);
    }
    return s;
}

std::string HexWord(uint32_t ulValue)  // little-endian, as the target holds it
{
    uint8_t pucBytes[4];
    for (int i = 0; i < 4; i++) {
        pucBytes[i] = static_cast<uint8_t>(ulValue >> (8 * i));
    }
    return HexBytes(pucBytes, 4);
}

bool UnHex(const std::string &sHex, std::vector<uint8_t> &vBytes)
{
    if (sHex.size() % 2) {
        return false;
    }
    vBytes.clear();
    for (size_t i = 0; i < sHex.size(); i += 2) {
        int iHigh = HexDigit(sHex[i]), iLow = HexDigit(sHex[i + 1]);
        if (iHigh < 0 || iLow < 0) {
            return false;
        }
        vBytes.push_back(static_cast<uint8_t>(iHigh << 4 | iLow));
    }
    return true;
}

bool WordFromHex(const std::string &sHex, uint32_t &ulValue)
{
    std::vector<uint8_t> vBytes;
    if (sHex.size() != 8 || !UnHex(sHex, vBytes)) {
        return false;
    }
    ulValue = vBytes[0] | vBytes[1] << 8 | vBytes[2] << 16 | uint32_t(vBytes[3]) << 24;
    return true;
}

// Binary data in a reply: the bytes the framing uses are escaped.
std::string Escaped(const std::string &sData)
{
    std::string s;
    for (char c : sData) {
        if (c == '#' || c == '$' || c == '}' || c == '*') {
            s.push_back('}');
            s.push_back(static_cast<char>(c ^ 0x20));
        } else {
            s.push_back(c);
        }
    }
    return s;
}

bool StartsWith(const std::string &s, const char *pcPrefix) { return s.rfind(pcPrefix, 0) == 0; }

// A packet that reads or changes the core's state, or lets it go on: served only while the core
// waits for the debugger. (A monitor command says for itself.)
bool NeedsCore(const std::string &sPacket)
{
    if (sPacket.empty()) {
        return false;
    }
    switch (sPacket[0]) {
    case '?': case 'g': case 'G': case 'p': case 'P': case 'm': case 'M': case 'X': case 'Z':
    case 'z': case 'c': case 's': case 'C': case 'S': case 'D': case 'k':
        return true;
    case 'v':
        return StartsWith(sPacket, "vCont;") || StartsWith(sPacket, "vKill");
    }
    return false;
}

} // namespace

std::string GdbServer::listen(uint16_t usPort)
{
    m_iListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_iListen < 0) {
        return std::string("cannot make a socket: ") + strerror(errno);
    }
    int iOn = 1;
    setsockopt(m_iListen, SOL_SOCKET, SO_REUSEADDR, &iOn, sizeof iOn);
    struct sockaddr_in sAddr;
    memset(&sAddr, 0, sizeof sAddr);
    sAddr.sin_family = AF_INET;
    sAddr.sin_port = htons(usPort);
    sAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(m_iListen, reinterpret_cast<struct sockaddr *>(&sAddr), sizeof sAddr) != 0 ||
        ::listen(m_iListen, 4) != 0) {
        return "cannot listen on 127.0.0.1:" + std::to_string(usPort) + ": " + strerror(errno);
    }
    socklen_t uLen = sizeof sAddr;
    getsockname(m_iListen, reinterpret_cast<struct sockaddr *>(&sAddr), &uLen);
    m_usPort = ntohs(sAddr.sin_port);
    if (pipe2(m_piWake, O_CLOEXEC | O_NONBLOCK) != 0) {
        return std::string("cannot make a pipe: ") + strerror(errno);
    }
    return "";
}

void GdbServer::start(Core &sCore)
{
    m_pCore = &sCore;
    m_sThread = std::thread([this] { serve(); });
    m_sThread.detach();
}

//-----------------------------------------------------------------------------
// Meeting the core.
//-----------------------------------------------------------------------------

Resume GdbServer::stopped(const StopEvent &sEvent)
{
    std::unique_lock<std::mutex> sGuard(m_sLock);
    m_sEvent = sEvent;
    m_bStopped = true;
    m_oResume.reset();
    char c = 0;
    ssize_t lIgnored = ::write(m_piWake[1], &c, 1);
    (void)lIgnored;
    m_sChanged.notify_all();
    m_sChanged.wait(sGuard, [this] { return m_oResume.has_value(); });
    Resume eResume = *m_oResume;
    m_oResume.reset();
    m_bStopped = false;
    return eResume;
}

void GdbServer::resume(Resume eResume)
{
    std::lock_guard<std::mutex> sGuard(m_sLock);
    m_oResume = eResume;
    m_sChanged.notify_all();
}

void GdbServer::waitStopped()
{
    std::unique_lock<std::mutex> sGuard(m_sLock);
    if (m_bStopped && !m_oResume) {
        return;
    }
    sGuard.unlock();
    m_pCore->requestStop();
    sGuard.lock();
    m_sChanged.wait(sGuard, [this] { return m_bStopped && !m_oResume; });
}

void GdbServer::onCoreStopped()
{
    std::unique_lock<std::mutex> sGuard(m_sLock);
    if (!m_bStopped || m_oResume) {
        return;
    }
    bool bClaimed = m_iClient >= 0 && m_bClaimed;
    if (bClaimed && m_bKillAsked) {
        m_bKillAsked = false;
        m_bRunning = false;
        m_oResume = Resume::Kill;
        m_sChanged.notify_all();
    } else if (bClaimed && m_bRunning) {
        m_bRunning = false;
        StopEvent sEvent = m_sEvent;
        sGuard.unlock();
        if (!sEvent.sText.empty()) {
            sendText(sEvent.sText);
        }
        send(stopReply(sEvent));
        // What came in while it ran and was refused is behind; what came after the stop is not.
        process();
    } else if (bClaimed && m_bFirstWaits) {
        m_bFirstWaits = false;
        sGuard.unlock();
        std::string sFirst;
        sFirst.swap(m_sFirst);
        handle(sFirst);
        process();
    } else if (!bClaimed && m_sEvent.eKind != StopKind::Reset) {
        // Nobody to tell: the core goes on as it would without a debugger.
        m_pCore->clearBreakAndWatchpoints();
        m_oResume = Resume::Continue;
        m_sChanged.notify_all();
    }
}

void GdbServer::ended(int iStatus)
{
    std::lock_guard<std::mutex> sGuard(m_sLock);
    if (m_iClient >= 0 && m_bRunning) {
        m_bRunning = false;
        char pcReply[8];
        snprintf(pcReply, sizeof pcReply, "W%02x", iStatus & 0xFF);
        send(pcReply);
    }
}

std::string GdbServer::stopReply(const StopEvent &sEvent) const
{
    int iSignal = kSigTrap;
    std::string sWhy;
    switch (sEvent.eKind) {
    case StopKind::Reset: break;
    case StopKind::Step: break;
    case StopKind::Breakpoint: sWhy = "swbreak:;"; break;
    case StopKind::Watchpoint: {
        const char *pcKind = sEvent.eWatch == WatchKind::Write  ? "watch"
                             : sEvent.eWatch == WatchKind::Read ? "rwatch"
                                                                : "awatch";
        char pcWhy[32];
        snprintf(pcWhy, sizeof pcWhy, "%s:%x;", pcKind, sEvent.ulDataAddr);
        sWhy = pcWhy;
        break;
    }
    case StopKind::Interrupt: iSignal = kSigInt; break;
    case StopKind::Fault: iSignal = kSigSegv; break;
    case StopKind::LockUp: iSignal = kSigSegv; break;
    case StopKind::Halt: iSignal = kSigAbrt; break;
    case StopKind::PowerCut: iSignal = kSigPwr; break;
    case StopKind::InputEnded: iSignal = kSigHup; break;
    }
    char pcReply[8];
    snprintf(pcReply, sizeof pcReply, "T%02x", iSignal);
    return pcReply + sWhy;
}

//-----------------------------------------------------------------------------
// The socket.
//-----------------------------------------------------------------------------

void GdbServer::serve()
{
    for (;;) {
        // While a first packet waits for the stop, nothing more is read (the connection holds
        // it), but the debugger going away is still seen.
        short sClient = m_bFirstWaits ? POLLRDHUP : POLLIN;
        struct pollfd psPoll[3] = {
            {m_piWake[0], POLLIN, 0}, {m_iListen, POLLIN, 0}, {m_iClient, sClient, 0}};
        int iReady = poll(psPoll, m_iClient >= 0 ? 3 : 2, -1);
        if (iReady < 0) {
            continue;
        }
        if (psPoll[0].revents) {
            char pcDrain[64];
            while (::read(m_piWake[0], pcDrain, sizeof pcDrain) > 0) {
            }
            onCoreStopped();
        }
        if (psPoll[1].revents) {
            accept();
        }
        if (m_iClient >= 0 && (psPoll[2].revents & (POLLRDHUP | POLLHUP | POLLERR)) &&
            m_bFirstWaits) {
            disconnect("went away");
        } else if (m_iClient >= 0 && psPoll[2].revents) {
            receive();
        }
    }
}

void GdbServer::accept()
{
    struct sockaddr_in sAddr;
    socklen_t uLen = sizeof sAddr;
    int iFd = accept4(m_iListen, reinterpret_cast<struct sockaddr *>(&sAddr), &uLen, SOCK_CLOEXEC);
    if (iFd < 0) {
        return;
    }
    std::string sFrom = std::string(inet_ntoa(sAddr.sin_addr)) + ":" +
                        std::to_string(ntohs(sAddr.sin_port));
    settleClosedClient();
    if (m_iClient >= 0) {
        Say("turned away a second debugger from " + sFrom + ": one is attached");
        close(iFd);
        return;
    }
    int iOn = 1;
    setsockopt(iFd, IPPROTO_TCP, TCP_NODELAY, &iOn, sizeof iOn);
    // Nothing changes until its first packet (claim): a port probe that connects and closes
    // leaves the core as it was.
    {
        std::lock_guard<std::mutex> sGuard(m_sLock);
        m_iClient = iFd;
        m_bRunning = false;
        m_bClaimed = false;
        m_bFirstWaits = false;
        m_bKillAsked = false;
    }
    m_bAck = true;
    m_sIn.clear();
    m_uScanned = 0;
    m_bDropping = false;
    m_sLastSent.clear();
    m_sFrom = sFrom;
}

// A debugger that closed its end just before another connected may not have been seen to go yet:
// what it sent is served and it goes, so that the new one is not taken for a second debugger.
void GdbServer::settleClosedClient()
{
    while (m_iClient >= 0) {
        struct pollfd sPoll = {m_iClient, POLLRDHUP, 0};
        if (poll(&sPoll, 1, 0) <= 0 || !(sPoll.revents & (POLLRDHUP | POLLHUP | POLLERR))) {
            return;
        }
        if (m_bFirstWaits) {
            disconnect("went away");
            return;
        }
        receive();  // what it sent, and then its end of file
    }
}

void GdbServer::claim()
{
    {
        std::lock_guard<std::mutex> sGuard(m_sLock);
        m_bClaimed = true;
        m_bAttached = true;
        if (!m_bStopped || m_oResume) {
            m_bFirstWaits = true;
        }
    }
    Say("a debugger attached from " + m_sFrom);
    if (m_bFirstWaits) {
        m_pCore->requestStop();
    }
}

bool GdbServer::coreFree()
{
    std::lock_guard<std::mutex> sGuard(m_sLock);
    return m_bStopped && !m_oResume && !m_bRunning && !m_bKillAsked;
}

void GdbServer::disconnect(const char *pcWhy)
{
    bool bClaimed, bRunning;
    {
        std::lock_guard<std::mutex> sGuard(m_sLock);
        close(m_iClient);
        m_iClient = -1;
        m_bAttached = false;
        bClaimed = m_bClaimed;
        bRunning = m_bRunning || m_bFirstWaits || m_bKillAsked;
        m_bClaimed = m_bRunning = m_bFirstWaits = m_bKillAsked = false;
    }
    m_sIn.clear();
    m_sFirst.clear();
    if (!bClaimed) {
        // A connection that sent no packet changed nothing.
        return;
    }
    if (bRunning) {
        // Its breakpoints go once the core has stopped, and it goes on (onCoreStopped).
        m_pCore->requestStop();
    } else {
        // The core waits: nothing runs while they go.
        m_pCore->clearBreakAndWatchpoints();
    }
    Say(std::string("the debugger ") + pcWhy);
}

void GdbServer::sendRaw(const std::string &sBytes)
{
    const char *pc = sBytes.data();
    size_t uLeft = sBytes.size();
    while (uLeft > 0 && m_iClient >= 0) {
        ssize_t lDone = ::send(m_iClient, pc, uLeft, MSG_NOSIGNAL);
        if (lDone < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;  // the read side finds the connection gone
        }
        pc += lDone;
        uLeft -= static_cast<size_t>(lDone);
    }
}

void GdbServer::send(const std::string &sPacket)
{
    unsigned uSum = 0;
    for (char c : sPacket) {
        uSum += static_cast<uint8_t>(c);
    }
    char pcSum[4];
    snprintf(pcSum, sizeof pcSum, "%02x", uSum & 0xFF);
    std::lock_guard<std::mutex> sGuard(m_sSendLock);
    m_sLastSent = "$" + sPacket + "#" + pcSum;
    sendRaw(m_sLastSent);
}

void GdbServer::sendText(const std::string &sText)
{
    std::string sLine = "tolvane-emu: " + sText + "\n";
    for (size_t i = 0; i < sLine.size(); i += 256) {
        std::string sPart = sLine.substr(i, 256);
        send("O" + HexBytes(reinterpret_cast<const uint8_t *>(sPart.data()), sPart.size()));
    }
}

void GdbServer::receive()
{
    char pcBuf[65536];
    ssize_t lGot = ::read(m_iClient, pcBuf, sizeof pcBuf);
    if (lGot < 0 && (errno == EINTR || errno == EAGAIN)) {
        return;
    }
    if (lGot <= 0) {
        disconnect("went away");
        return;
    }
    m_sIn.append(pcBuf, static_cast<size_t>(lGot));
    process();
}

void GdbServer::process()
{
    // Bytes are taken from the front (uAt) and erased once, at the end.
    size_t uAt = 0;
    while (uAt < m_sIn.size() && m_iClient >= 0 && !m_bFirstWaits) {
        if (m_bDropping) {
            // The rest of a packet that was too long, up to its checksum.
            size_t uHash = m_sIn.find('#', uAt);
            if (uHash == std::string::npos || m_sIn.size() < uHash + 3) {
                uAt = uHash == std::string::npos ? m_sIn.size() : uHash;
                break;
            }
            uAt = uHash + 3;
            m_bDropping = false;
            continue;
        }
        char c = m_sIn[uAt];
        if (c == '$') {
            size_t uHash = m_sIn.find('#', uAt + 1 + m_uScanned);
            size_t uLength = (uHash == std::string::npos ? m_sIn.size() : uHash) - uAt - 1;
            if (uLength > kPacketSize) {
                // Told at once; what is still on its way is dropped as it comes.
                Say("dropped a packet of more than " + std::to_string(kPacketSize) +
                    " bytes from the debugger");
                send(kTooLong);
                m_uScanned = 0;
                m_bDropping = true;
                uAt++;
                continue;
            }
            if (uHash == std::string::npos || m_sIn.size() < uHash + 3) {
                // The rest is on its way; what was searched is not searched again.
                m_uScanned = uLength;
                break;
            }
            m_uScanned = 0;
            std::string sPacket = m_sIn.substr(uAt + 1, uLength);
            uint64_t ullSum = 0;
            bool bSum = ParseHex(m_sIn.substr(uHash + 1, 2), ullSum);
            uAt = uHash + 3;
            unsigned uSum = 0;
            for (char cByte : sPacket) {
                uSum += static_cast<uint8_t>(cByte);
            }
            if (m_bAck) {
                if (!bSum || (uSum & 0xFF) != ullSum) {
                    sendRaw("-");
                    continue;
                }
                sendRaw("+");
            }
            if (!m_bClaimed) {
                claim();
                if (m_bFirstWaits) {
                    m_sFirst = sPacket;
                    break;
                }
            }
            handle(sPacket);
            continue;
        }
        uAt++;
        if (c == '-') {
            std::lock_guard<std::mutex> sGuard(m_sSendLock);
            sendRaw(m_sLastSent);
        } else if (c == 0x03) {
            std::lock_guard<std::mutex> sGuard(m_sLock);
            if (m_bRunning) {
                m_pCore->requestStop();
            }
        }
        // '+' and anything else between packets need nothing.
    }
    if (m_iClient >= 0) {
        m_sIn.erase(0, std::min(uAt, m_sIn.size()));
    }
}

//-----------------------------------------------------------------------------
// The commands.
//-----------------------------------------------------------------------------

void GdbServer::handle(const std::string &sPacket)
{
    const std::string sArgs = sPacket.size() > 1 ? sPacket.substr(1) : "";
    if (NeedsCore(sPacket) && !coreFree()) {
        handleWhileRunning(sPacket);
        return;
    }
    switch (sPacket.empty() ? 0 : sPacket[0]) {
    case '?': {
        waitStopped();
        std::lock_guard<std::mutex> sGuard(m_sLock);
        StopEvent sEvent = m_sEvent;
        send(stopReply(sEvent));
        return;
    }
    case 'g':
    case 'G':
    case 'p':
    case 'P': send(registers(sPacket[0], sArgs)); return;
    case 'm': send(memoryRead(sArgs)); return;
    case 'M': send(memoryWrite(sArgs, false)); return;
    case 'X': send(memoryWrite(sArgs, true)); return;
    case 'Z': send(point(sArgs, true)); return;
    case 'z': send(point(sArgs, false)); return;
    case 'c':
    case 's': {
        // An address to go on from may follow.
        uint64_t ullAddr;
        if (!sArgs.empty() && ParseHex(sArgs, ullAddr)) {
            m_pCore->setDebugRegister(15, static_cast<uint32_t>(ullAddr));
        }
        go(sPacket[0] == 'c' ? Resume::Continue : Resume::Step);
        return;
    }
    case 'C':
    case 'S':
        // The signal is not delivered: the part has no such thing.
        go(sPacket[0] == 'C' ? Resume::Continue : Resume::Step);
        return;
    case 'D':
        // The core runs on as it would without a debugger.
        m_pCore->clearBreakAndWatchpoints();
        send("OK");
        disconnect("detached");
        resume(Resume::Continue);
        return;
    case 'k':
        resume(Resume::Kill);
        return;
    case 'H':
    case 'T':
        send("OK");
        return;
    case 'q': send(query(sPacket)); return;
    case 'Q':
        if (sPacket == "QStartNoAckMode") {
            send("OK");
            m_bAck = false;
        } else {
            send("");
        }
        return;
    case 'v': handleV(sPacket); return;
    }
    send("");
}

// A packet that needs the core while it runs for the debugger or is asked to stop: refused, but a
// kill, which is carried out once the core has stopped (onCoreStopped).
void GdbServer::handleWhileRunning(const std::string &sPacket)
{
    bool bKill = sPacket[0] == 'k' || StartsWith(sPacket, "vKill");
    if (!bKill) {
        send(kCoreRuns);
        return;
    }
    bool bRunning;
    {
        std::lock_guard<std::mutex> sGuard(m_sLock);
        bRunning = m_bRunning;
        m_bKillAsked = m_bKillAsked || bRunning;
    }
    if (bRunning) {
        m_pCore->requestStop();
    }
    if (sPacket[0] == 'v') {
        send("OK");
    }
}

// The answer to g, G, p or P: the registers read or written.
std::string GdbServer::registers(char cCommand, const std::string &sArgs)
{
    switch (cCommand) {
    case 'g': {
        std::string sRegs;
        for (unsigned i = 0; i < Core::kDebugRegisters; i++) {
            sRegs += HexWord(m_pCore->debugRegister(i));
        }
        return sRegs;
    }
    case 'G': {
        // All of them or none.
        uint32_t pulValues[Core::kDebugRegisters];
        bool bValid = sArgs.size() == 8 * Core::kDebugRegisters;
        for (unsigned i = 0; bValid && i < Core::kDebugRegisters; i++) {
            bValid = WordFromHex(sArgs.substr(8 * i, 8), pulValues[i]);
        }
        if (!bValid) {
            return "E01";
        }
        for (unsigned i = 0; i < Core::kDebugRegisters; i++) {
            m_pCore->setDebugRegister(i, pulValues[i]);
        }
        return "OK";
    }
    case 'p': {
        uint64_t ullNumber;
        if (!ParseHex(sArgs, ullNumber) || ullNumber >= Core::kDebugRegisters) {
            return "E01";
        }
        return HexWord(m_pCore->debugRegister(static_cast<unsigned>(ullNumber)));
    }
    default: {
        size_t uEq = sArgs.find('=');
        uint64_t ullNumber;
        uint32_t ulValue;
        if (uEq == std::string::npos || !ParseHex(sArgs.substr(0, uEq), ullNumber) ||
            ullNumber >= Core::kDebugRegisters || !WordFromHex(sArgs.substr(uEq + 1), ulValue)) {
            return "E01";
        }
        m_pCore->setDebugRegister(static_cast<unsigned>(ullNumber), ulValue);
        return "OK";
    }
    }
}

// The answer to a q packet: what the server offers, the target description, a monitor command.
std::string GdbServer::query(const std::string &sPacket)
{
    if (StartsWith(sPacket, "qSupported")) {
        return "PacketSize=" + std::to_string(kPacketSize) +
               ";qXfer:features:read+;swbreak+;hwbreak+;QStartNoAckMode+;vContSupported+";
    }
    if (sPacket == "qAttached" || StartsWith(sPacket, "qAttached:")) {
        return "1";  // quitting the debugger detaches: the firmware runs on
    }
    if (StartsWith(sPacket, "qXfer:features:read:target.xml:")) {
        uint32_t ulOffset, ulLength;
        std::string sXml = kTargetXml;
        if (!ParseRange(sPacket.substr(31), ulOffset, ulLength)) {
            return "E01";
        }
        if (ulOffset >= sXml.size()) {
            return "l";
        }
        std::string sPart = sXml.substr(ulOffset, ulLength);
        return (ulOffset + sPart.size() >= sXml.size() ? "l" : "m") + Escaped(sPart);
    }
    if (StartsWith(sPacket, "qXfer:features:read:")) {
        return "E00";
    }
    if (StartsWith(sPacket, "qRcmd,")) {
        return monitor(sPacket.substr(6));
    }
    if (StartsWith(sPacket, "qSymbol")) {
        return "OK";
    }
    return "";
}

// A v packet: vCont, which resumes, or vKill.
void GdbServer::handleV(const std::string &sPacket)
{
    if (sPacket == "vCont?") {
        send("vCont;c;C;s;S");
    } else if (StartsWith(sPacket, "vCont;")) {
        // One thread: the first action is the one.
        char cAction = sPacket.size() > 6 ? sPacket[6] : 0;
        if (cAction == 'c' || cAction == 'C') {
            go(Resume::Continue);
        } else if (cAction == 's' || cAction == 'S') {
            go(Resume::Step);
        } else {
            send("E01");
        }
    } else if (StartsWith(sPacket, "vKill")) {
        send("OK");
        resume(Resume::Kill);
    } else {
        send("");
    }
}

void GdbServer::go(Resume eResume)
{
    {
        std::lock_guard<std::mutex> sGuard(m_sLock);
        m_bRunning = true;
    }
    resume(eResume);
}

std::string GdbServer::memoryRead(const std::string &sArgs)
{
    uint32_t ulAddr, ulLen;
    if (!ParseRange(sArgs, ulAddr, ulLen)) {
        return "E01";
    }
    ulLen = std::min<uint32_t>(ulLen, kPacketSize / 2);
    std::string sError;
    std::vector<uint8_t> vBytes = m_pCore->debugRead(ulAddr, ulLen, sError);
    if (vBytes.empty() && ulLen > 0) {
        return "E02";
    }
    return HexBytes(vBytes.data(), vBytes.size());
}

std::string GdbServer::memoryWrite(const std::string &sArgs, bool bBinary)
{
    uint32_t ulAddr, ulLen;
    std::string sData;
    if (!ParseRange(sArgs, ulAddr, ulLen, ':', &sData)) {
        return "E01";
    }
    std::vector<uint8_t> vBytes;
    if (bBinary) {
        for (size_t i = 0; i < sData.size(); i++) {
            char c = sData[i];
            if (c == '}' && i + 1 < sData.size()) {
                c = static_cast<char>(sData[++i] ^ 0x20);
            }
            vBytes.push_back(static_cast<uint8_t>(c));
        }
    } else if (!UnHex(sData, vBytes)) {
        return "E01";
    }
    if (vBytes.size() != ulLen) {
        return "E01";
    }
    std::string sError = m_pCore->debugWrite(ulAddr, vBytes);
    return sError.empty() ? "OK" : "E03";
}

std::string GdbServer::point(const std::string &sArgs, bool bSet)
{
    // TYPE,ADDR,KIND
    uint32_t ulAddr, ulKind;
    if (sArgs.size() < 3 || sArgs[1] != ',' || !ParseRange(sArgs.substr(2), ulAddr, ulKind)) {
        return "E01";
    }
    bool bDone = false;
    switch (sArgs[0]) {
    case '0':  // software breakpoint: KIND is the instruction's size
    case '1':  // hardware breakpoint
        bDone = m_pCore->breakpoint(ulAddr, bSet);
        break;
    case '2': bDone = m_pCore->watchpoint(WatchKind::Write, ulAddr, ulKind, bSet); break;
    case '3': bDone = m_pCore->watchpoint(WatchKind::Read, ulAddr, ulKind, bSet); break;
    case '4': bDone = m_pCore->watchpoint(WatchKind::Access, ulAddr, ulKind, bSet); break;
    default: return "";
    }
    return bDone ? "OK" : "E01";
}

std::string GdbServer::monitor(const std::string &sHexCommand)
{
    std::vector<uint8_t> vBytes;
    if (!UnHex(sHexCommand, vBytes)) {
        return "E01";
    }
    std::string sCommand(vBytes.begin(), vBytes.end());
    while (!sCommand.empty() && sCommand.back() == ' ') {
        sCommand.pop_back();
    }
    while (!sCommand.empty() && sCommand.front() == ' ') {
        sCommand.erase(0, 1);
    }
    if (sCommand == "reset") {
        if (!coreFree()) {
            return kCoreRuns;
        }
        resume(Resume::Reset);
        waitStopped();
        std::string sText;
        {
            std::lock_guard<std::mutex> sGuard(m_sLock);
            sText = m_sEvent.sText;
        }
        sendText(sText);
        return "OK";
    }
    if (sCommand == "help" || sCommand.empty()) {
        std::string sText = kHelp;
        send("O" + HexBytes(reinterpret_cast<const uint8_t *>(sText.data()), sText.size()));
        return "OK";
    }
    sendText("no monitor command '" + sCommand + "'; 'monitor help' lists them");
    return "OK";
}

} // namespace emu
