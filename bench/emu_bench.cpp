// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// tolvane-emu's speed with and without a debugger: the release image runs a console session
// (300 dumps of a full page) as a subprocess, alone, with a debugger attached that only lets it
// run (the debugger's stops at the end of the run answered at once), and with one breakpoint set
// where the firmware never goes. The debugger is a minimal client of the remote protocol. Rate:
// the image's instructions per second of wall time, from --stats.
//
// Its memory: the largest resident set of a run of 10 000 and of 1 000 000 empty console lines,
// alone, with --profile, with one watchpoint where the firmware never goes, and tolvane-sim's
// on the same lines (BM_Memory, in MB; run with --benchmark_filter=Memory).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const std::string kEmu = TOLVANE_EMU_PATH;
const std::string kSim = TOLVANE_SIM_PATH;
const std::string kImage = std::string(TOLVANE_ARM_RELEASE_DIR) + "/tolvane.elf";

enum class Debugger { None, Attached, OneBreakpoint, OneWatchpoint };

struct Session {
    std::string sKeys;
    bool bProfile = false;
    bool bSim = false;
};

std::string Packet(const std::string &sBody)
{
    unsigned uSum = 0;
    for (char c : sBody) {
        uSum += static_cast<uint8_t>(c);
    }
    char pcSum[4];
    snprintf(pcSum, sizeof pcSum, "%02x", uSum & 0xFF);
    return "$" + sBody + "#" + pcSum;
}

void SendAll(int iFd, const std::string &s)
{
    if (send(iFd, s.data(), s.size(), MSG_NOSIGNAL) != ssize_t(s.size())) {
        throw std::runtime_error("the debugger connection broke");
    }
}

// Reads from iFd into sBuffer until it holds sPattern; false when the other end closed.
bool ReadUntil(int iFd, std::string &sBuffer, const std::regex &sPattern, std::smatch &m)
{
    for (;;) {
        if (std::regex_search(sBuffer, m, sPattern)) {
            return true;
        }
        char pcBuf[4096];
        ssize_t lGot = read(iFd, pcBuf, sizeof pcBuf);
        if (lGot <= 0) {
            return false;
        }
        sBuffer.append(pcBuf, static_cast<size_t>(lGot));
    }
}

// The debugger's side of a run under --gdb: connects to the port tolvane-emu names on iErr (what
// it reads of iErr is kept in sErr), sets the breakpoint or watchpoint, and goes on from every
// stop until the run ends.
void DriveDebugger(Debugger eDebugger, int iErr, std::string &sErr)
{
    std::smatch m;
    if (!ReadUntil(iErr, sErr, std::regex("127\\.0\\.0\\.1:(\\d+)\n"), m)) {
        throw std::runtime_error("tolvane-emu named no port: " + sErr);
    }
    int iSocket = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in sAddr = {};
    sAddr.sin_family = AF_INET;
    sAddr.sin_port = htons(static_cast<uint16_t>(std::stoul(m[1])));
    sAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(iSocket, reinterpret_cast<sockaddr *>(&sAddr), sizeof sAddr) != 0) {
        throw std::runtime_error("cannot connect to tolvane-emu");
    }
    int iOn = 1;
    setsockopt(iSocket, IPPROTO_TCP, TCP_NODELAY, &iOn, sizeof iOn);
    std::string sIn;
    std::regex sReply("\\$([^#]*)#[0-9a-f]{2}");
    SendAll(iSocket, Packet("QStartNoAckMode"));
    ReadUntil(iSocket, sIn, sReply, m);
    sIn = m.suffix();
    if (eDebugger == Debugger::OneBreakpoint) {
        SendAll(iSocket, Packet("Z0,3fff0,2"));  // past the image's end: never reached
        ReadUntil(iSocket, sIn, sReply, m);
        sIn = m.suffix();
    }
    if (eDebugger == Debugger::OneWatchpoint) {
        SendAll(iSocket, Packet("Z2,2000f000,4"));  // SRAM the release image never uses
        ReadUntil(iSocket, sIn, sReply, m);
        sIn = m.suffix();
    }
    // Go on from every stop (the end of input is one) until the run ends.
    for (;;) {
        SendAll(iSocket, Packet("c"));
        if (!ReadUntil(iSocket, sIn, std::regex("\\$([TW][^#]*)#[0-9a-f]{2}"), m)) {
            break;
        }
        std::string sStop = m[1];
        sIn = m.suffix();
        if (sStop[0] == 'W') {
            break;
        }
    }
    close(iSocket);
}

// One run: the instructions it executed (tolvane-sim: 0), and in pulMaxRss its largest resident
// set in KB.
uint64_t Run(Debugger eDebugger, const std::string &sDir, const Session &sSession,
             long *plMaxRss = nullptr)
{
    std::string sFlash = sDir + "/flash.bin";
    unlink(sFlash.c_str());
    std::string sKeysPath = sDir + "/keys";
    FILE *pKeys = fopen(sKeysPath.c_str(), "w");
    fwrite(sSession.sKeys.data(), 1, sSession.sKeys.size(), pKeys);
    fclose(pKeys);

    int piErr[2];
    if (pipe(piErr) != 0) {
        throw std::runtime_error("pipe failed");
    }
    std::vector<std::string> vArgs = {kEmu, kImage, "--flash", sFlash, "--stats"};
    if (sSession.bSim) {
        vArgs = {kSim, "--flash", sFlash};
    }
    if (eDebugger != Debugger::None) {
        vArgs.insert(vArgs.end(), {"--gdb", "0"});
    }
    if (sSession.bProfile) {
        vArgs.insert(vArgs.end(), {"--profile", sDir + "/profile.txt"});
    }
    pid_t iPid = fork();
    if (iPid == 0) {
        std::vector<char *> vpcArgs;
        for (std::string &s : vArgs) {
            vpcArgs.push_back(s.data());
        }
        vpcArgs.push_back(nullptr);
        int iIn = open(sKeysPath.c_str(), O_RDONLY);
        int iNull = open("/dev/null", O_WRONLY);
        dup2(iIn, 0);
        dup2(iNull, 1);
        dup2(piErr[1], 2);
        close(piErr[0]);
        execv(vpcArgs[0], vpcArgs.data());
        _exit(127);
    }
    close(piErr[1]);

    std::string sErr;
    std::smatch m;
    if (eDebugger != Debugger::None) {
        DriveDebugger(eDebugger, piErr[0], sErr);
    }
    for (;;) {
        char pcBuf[4096];
        ssize_t lGot = read(piErr[0], pcBuf, sizeof pcBuf);
        if (lGot <= 0) {
            break;
        }
        sErr.append(pcBuf, static_cast<size_t>(lGot));
    }
    close(piErr[0]);
    int iStatus = 0;
    struct rusage sUsage = {};
    wait4(iPid, &iStatus, 0, &sUsage);
    if (plMaxRss) {
        *plMaxRss = sUsage.ru_maxrss;
    }
    if (!WIFEXITED(iStatus) || WEXITSTATUS(iStatus) != 0) {
        throw std::runtime_error(vArgs[0] + " failed: " + sErr);
    }
    if (sSession.bSim) {
        return 0;
    }
    if (!std::regex_search(sErr, m, std::regex("stats: total: (\\d+) instructions"))) {
        throw std::runtime_error("tolvane-emu gave no --stats: " + sErr);
    }
    return std::stoull(m[1]);
}

std::string Dumps()
{
    std::string s;
    for (int i = 0; i < 300; i++) {
        s += "d\r";
    }
    return s;
}

void BM_Emu(benchmark::State &sState)
{
    char pcDir[] = "/tmp/tolvane-emu-bench-XXXXXX";
    if (!mkdtemp(pcDir)) {
        sState.SkipWithError("no temporary folder");
        return;
    }
    auto eDebugger = static_cast<Debugger>(sState.range(0));
    uint64_t ullInstructions = 0;
    Session sSession;
    sSession.sKeys = Dumps();
    for (auto _ : sState) {
        ullInstructions += Run(eDebugger, pcDir, sSession);
    }
    sState.counters["instructions_per_s"] =
        benchmark::Counter(double(ullInstructions), benchmark::Counter::kIsRate);
    std::filesystem::remove_all(pcDir);
}
BENCHMARK(BM_Emu)
    ->ArgName("debugger")
    ->Arg(int(Debugger::None))
    ->Arg(int(Debugger::Attached))
    ->Arg(int(Debugger::OneBreakpoint))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

enum class Memory { Alone, Profile, Watchpoint, Sim };

void BM_Memory(benchmark::State &sState)
{
    char pcDir[] = "/tmp/tolvane-emu-bench-XXXXXX";
    if (!mkdtemp(pcDir)) {
        sState.SkipWithError("no temporary folder");
        return;
    }
    auto eMemory = static_cast<Memory>(sState.range(0));
    Session sSession;
    sSession.sKeys.assign(static_cast<size_t>(sState.range(1)), '\r');
    sSession.bProfile = eMemory == Memory::Profile;
    sSession.bSim = eMemory == Memory::Sim;
    long lMaxRss = 0;
    for (auto _ : sState) {
        Run(eMemory == Memory::Watchpoint ? Debugger::OneWatchpoint : Debugger::None, pcDir,
            sSession, &lMaxRss);
    }
    sState.counters["max_rss_MB"] = double(lMaxRss) / 1024;
    std::filesystem::remove_all(pcDir);
}
BENCHMARK(BM_Memory)
    ->ArgNames({"alone_profile_watch_sim", "lines"})
    ->ArgsProduct({{int(Memory::Alone), int(Memory::Profile), int(Memory::Watchpoint),
                    int(Memory::Sim)},
                   {10000, 1000000}})
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

} // namespace

BENCHMARK_MAIN();
