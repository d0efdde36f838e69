// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// tolvane-emu --gdb with the real debugger: gdb-multiarch in batch mode against the debug image
// and the probe images. Each test starts tolvane-emu on a port the system picks (--gdb 0, the
// port read back from its standard error), with its standard input on a pipe the test types
// into, and runs gdb-multiarch with a list of commands. What a careless or hostile client sends
// (packets out of turn, in bursts, too long, or none at all) goes through a client of the test's
// own on a raw socket. Every wait is bounded.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "softeeprom/softeeprom.h"
#include "tests/app/sim_process.h"
#include "tests/support/child.h"
#include "tests/support/temp_dir.h"

namespace {

const std::string kEmu = TOLVANE_EMU_PATH;
const std::string kGdb = TOLVANE_GDB_PATH;
const std::string kProbeDir = TOLVANE_PROBE_DIR;
const std::string kDebugElf = std::string(TOLVANE_ARM_DEBUG_DIR) + "/tolvane.elf";

constexpr auto kWait = std::chrono::seconds(20);

// A program running in the test's folder: standard input on a pipe held here (or /dev/null),
// standard output and error in files of their own (or both in one, in the order written).
// Killed when dropped.
class Program {
public:
    Program(const std::string &sProgram, const std::vector<std::string> &vArgs,
            const std::string &sDir, bool bInput, bool bOneOutput = false)
        : m_sDir(sDir),
          m_sOut(Name(sProgram) + std::to_string(++s_iCount) + ".out"),
          m_sErr(bOneOutput ? m_sOut : Name(sProgram) + std::to_string(s_iCount) + ".err"),
          m_sChild(Argv(sProgram, vArgs), sDir,
                   {bInput ? Stream::Pipe() : Stream::Path("/dev/null", O_RDONLY),
                    Stream::Path(m_sOut, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND),
                    Stream::Path(m_sErr, O_WRONLY | O_CREAT | O_APPEND)})
    {
    }

    void type(const std::string &sKeys) { ASSERT_TRUE(m_sChild.send(sKeys)); }
    void closeInput() { m_sChild.closePipe(0); }
    void signal(int iSignal) { kill(m_sChild.pid(), iSignal); }

    std::string out() const { return ReadFile(m_sDir + "/" + m_sOut); }
    std::string err() const { return m_sErr == m_sOut ? "" : ReadFile(m_sDir + "/" + m_sErr); }
    std::string all() const { return out() + err(); }

    // Waits until standard output or standard error matches sPattern; the first group of the
    // match, or the whole of it, or "" when it never came.
    std::string waitFor(const std::string &sPattern) const
    {
        std::regex sRegex(sPattern);
        auto sDeadline = std::chrono::steady_clock::now() + kWait;
        while (std::chrono::steady_clock::now() < sDeadline) {
            std::smatch m;
            for (const std::string &sText : {out(), err()}) {
                if (std::regex_search(sText, m, sRegex)) {
                    return m.size() > 1 ? m[1].str() : m[0].str();
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return "";
    }

    // The exit status, or -1 if it had to be killed.
    int wait()
    {
        if (!m_oStatus) {
            m_oStatus = m_sChild.wait(std::chrono::duration_cast<std::chrono::milliseconds>(kWait));
        }
        if (!m_oStatus) {
            kill(m_sChild.pid(), SIGKILL);
            m_sChild.wait(std::chrono::milliseconds(5000));
            m_oStatus = -1;
        }
        return *m_oStatus;
    }

private:
    static std::string Name(const std::string &sPath)
    {
        return "." + std::filesystem::path(sPath).filename().string();
    }
    static std::vector<std::string> Argv(const std::string &sProgram, const std::vector<std::string> &vArgs)
    {
        std::vector<std::string> v = {sProgram};
        v.insert(v.end(), vArgs.begin(), vArgs.end());
        return v;
    }
    static inline int s_iCount = 0;

    std::string m_sDir, m_sOut, m_sErr;
    Child m_sChild;
    std::optional<int> m_oStatus;
};

class GdbTest : public TempDirTest {
protected:
    void SetUp() override
    {
        if (kGdb.empty()) {
            GTEST_SKIP() << "no gdb-multiarch (make test installs it)";
        }
    }

    // tolvane-emu on sImage with --gdb 0 and a fresh flash file; m_sPort is the port it took.
    std::unique_ptr<Program> startEmu(const std::string &sImage, std::vector<std::string> vArgs = {})
    {
        vArgs.insert(vArgs.begin(), {sImage, "--gdb", "0", "--flash", "flash.bin"});
        auto pEmu = std::make_unique<Program>(kEmu, vArgs, m_sDir, true);
        m_sPort = pEmu->waitFor("for a debugger on 127\\.0\\.0\\.1:(\\d+)\n");
        EXPECT_NE(m_sPort, "") << pEmu->err();
        return pEmu;
    }

    // gdb-multiarch in batch mode on sImage, attached to the emulator, running vCommands.
    std::unique_ptr<Program> startGdb(const std::string &sImage, const std::vector<std::string> &vCommands)
    {
        std::vector<std::string> vArgs = {"-nx", "-batch", "-ex", "set pagination off",
                                          "-ex", "target remote 127.0.0.1:" + m_sPort};
        for (const std::string &sCommand : vCommands) {
            vArgs.insert(vArgs.end(), {"-ex", sCommand});
        }
        vArgs.push_back(sImage);
        return std::make_unique<Program>(kGdb, vArgs, m_sDir, false, true);
    }

    // Runs gdb to its end; its whole output.
    std::string runGdb(const std::string &sImage, const std::vector<std::string> &vCommands)
    {
        auto pGdb = startGdb(sImage, vCommands);
        EXPECT_EQ(pGdb->wait(), 0) << pGdb->all();
        return pGdb->all();
    }

    static std::string probe(const std::string &sName)
    {
        return kProbeDir + "/probe-" + sName + ".elf";
    }

    std::string m_sPort;
};

#define REQUIRE_DEBUG_IMAGE()                                                                      \
    if (!std::filesystem::exists(kDebugElf)) {                                                     \
        GTEST_SKIP() << "no debug image " << kDebugElf;                                           \
    }

#define REQUIRE_PROBES()                                                                           \
    if (kProbeDir.empty()) {                                                                       \
        GTEST_SKIP() << "no ARM toolchain to assemble the probe images";                           \
    }

// A client of the remote protocol on a raw socket: it sends what it is told, when it is told,
// and reads the replies one by one (acknowledgements and console output skipped).
class RawClient {
public:
    explicit RawClient(const std::string &sPort)
    {
        m_iFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in sAddr {};
        sAddr.sin_family = AF_INET;
        sAddr.sin_port = htons(static_cast<uint16_t>(std::stoi(sPort)));
        sAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_bConnected = m_iFd >= 0 &&
                       connect(m_iFd, reinterpret_cast<struct sockaddr *>(&sAddr), sizeof sAddr) == 0;
    }
    ~RawClient() { closeNow(); }
    RawClient(const RawClient &) = delete;
    RawClient &operator=(const RawClient &) = delete;

    bool connected() const { return m_bConnected; }
    void closeNow()
    {
        if (m_iFd >= 0) {
            close(m_iFd);
            m_iFd = -1;
        }
    }

    static std::string Framed(const std::string &sPacket)
    {
        unsigned uSum = 0;
        for (char c : sPacket) {
            uSum += static_cast<uint8_t>(c);
        }
        char pcSum[4];
        snprintf(pcSum, sizeof pcSum, "%02x", uSum & 0xFF);
        return "$" + sPacket + "#" + pcSum;
    }
    bool sendRaw(const std::string &sBytes)
    {
        for (size_t uDone = 0; uDone < sBytes.size();) {
            ssize_t lSent = ::send(m_iFd, sBytes.data() + uDone, sBytes.size() - uDone, MSG_NOSIGNAL);
            if (lSent <= 0) {
                return false;
            }
            uDone += static_cast<size_t>(lSent);
        }
        return true;
    }
    bool send(const std::string &sPacket) { return sendRaw(Framed(sPacket)); }

    // The next reply, or "<none>" if none came within kWait or the connection closed.
    std::string reply()
    {
        auto sDeadline = std::chrono::steady_clock::now() + kWait;
        for (;;) {
            size_t uStart = m_sIn.find('$');
            size_t uHash = uStart == std::string::npos ? uStart : m_sIn.find('#', uStart);
            if (uHash != std::string::npos && m_sIn.size() >= uHash + 3) {
                std::string sReply = m_sIn.substr(uStart + 1, uHash - uStart - 1);
                m_sIn.erase(0, uHash + 3);
                if (sReply.size() > 1 && sReply[0] == 'O' && sReply != "OK") {
                    continue;  // console output
                }
                return sReply;
            }
            auto tLeft = std::chrono::duration_cast<std::chrono::milliseconds>(
                sDeadline - std::chrono::steady_clock::now());
            struct pollfd sPoll = {m_iFd, POLLIN, 0};
            char pcBuf[65536];
            ssize_t lGot;
            if (tLeft.count() <= 0 || poll(&sPoll, 1, static_cast<int>(tLeft.count())) <= 0 ||
                (lGot = read(m_iFd, pcBuf, sizeof pcBuf)) <= 0) {
                return "<none>";
            }
            m_sIn.append(pcBuf, static_cast<size_t>(lGot));
        }
    }
    std::string command(const std::string &sPacket)
    {
        send(sPacket);
        return reply();
    }
    // The connection is closed from the far end within kWait.
    bool closedByServer()
    {
        auto sDeadline = std::chrono::steady_clock::now() + kWait;
        while (std::chrono::steady_clock::now() < sDeadline) {
            struct pollfd sPoll = {m_iFd, POLLIN, 0};
            char pcBuf[4096];
            if (poll(&sPoll, 1, 100) > 0 && read(m_iFd, pcBuf, sizeof pcBuf) <= 0) {
                return true;
            }
        }
        return false;
    }

private:
    int m_iFd = -1;
    bool m_bConnected = false;
    std::string m_sIn;
};

std::string Hex(const std::string &sText)
{
    std::string s;
    char pcByte[3];
    for (unsigned char c : sText) {
        snprintf(pcByte, sizeof pcByte, "%02x", c);
        s += pcByte;
    }
    return s;
}

uint32_t Number(const std::string &sText) { return static_cast<uint32_t>(std::stoul(sText, nullptr, 0)); }

std::string Search(const std::string &sText, const std::string &sPattern, size_t uGroup = 1)
{
    std::smatch m;
    return std::regex_search(sText, m, std::regex(sPattern)) ? m[uGroup].str() : "";
}

//-----------------------------------------------------------------------------
// A write on the debug image: its arguments, the way there, the pointer it advances, the entry
// it programs and its result; then memory as the core sees it, and the kill.
//-----------------------------------------------------------------------------
TEST_F(GdbTest, BreaksInTheStoreWriteWatchesItsPointerAndFinishes)
{
    REQUIRE_DEBUG_IMAGE();
    auto pEmu = startEmu(kDebugElf);
    pEmu->type("w 5 1234\r");
    std::string s = runGdb(kDebugElf, {
        "break SoftEEPROMWrite", "continue", "p $r0", "p $r1", "bt",
        "watch g_pucNextAvailEntry", "continue", "x/wx g_pucNextAvailEntry - 4",
        "delete", "finish",
        "x/wx 0x400fe000",                 // a register, through the bus
        "x/hx 0x400fe000",                 // not a whole word: refused
        "set {unsigned}0x4100 = 0",        // flash: refused
        "set {unsigned}0x2000fe00 = 0x1234abcd", "x/wx 0x2000fe00",
        "kill"});

    EXPECT_NE(s.find("Breakpoint 1, SoftEEPROMWrite"), std::string::npos) << s;
    EXPECT_NE(s.find("$1 = 5\n"), std::string::npos) << s;
    EXPECT_NE(s.find("$2 = 1234\n"), std::string::npos) << s;
    EXPECT_TRUE(std::regex_search(s, std::regex("#0 +SoftEEPROMWrite[^\n]*\n(#[^\n]*\n)*"
                                                "#\\d+ +0x[0-9a-f]+ in Cmd_write[^\n]*\n(#[^\n]*\n)*"
                                                "#\\d+ +0x[0-9a-f]+ in main \\(\\)")))
        << s;

    // The pointer moves on by one entry once the entry is in the flash.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(s, m, std::regex("Hardware watchpoint 2: g_pucNextAvailEntry\n+"
                                                   "Old value = \\(uint8_t \\*\\) (0x[0-9a-f]+)[^\n]*\n"
                                                   "New value = \\(uint8_t \\*\\) (0x[0-9a-f]+)")))
        << s;
    uint32_t ulEntry = Number(m[1]);
    EXPECT_EQ(Number(m[2]), ulEntry + 4);
    EXPECT_GE(ulEntry, 0x4008u);
    EXPECT_LT(ulEntry, 0x5000u);
    char pcEntry[32];
    snprintf(pcEntry, sizeof pcEntry, "0x%x:\t0x%08x", ulEntry,
             SoftEEPROMEntryMake(5, 1234));
    EXPECT_NE(s.find(pcEntry), std::string::npos) << pcEntry << "\n" << s;

    EXPECT_TRUE(std::regex_search(s, std::regex("Value returned is \\$\\d+ = 0\n"))) << s;
    EXPECT_TRUE(std::regex_search(s, std::regex("0x400fe000:\t0x[0-9a-f]{8}\n"))) << s;
    EXPECT_NE(s.find("Cannot access memory at address 0x400fe000"), std::string::npos) << s;
    EXPECT_NE(s.find("Cannot access memory at address 0x4100"), std::string::npos) << s;
    EXPECT_NE(s.find("0x2000fe00:\t0x1234abcd"), std::string::npos) << s;
    EXPECT_NE(s.find("[Inferior 1 (Remote target) killed]"), std::string::npos) << s;

    // The console went on while the debugger was there; the kill ends the run.
    EXPECT_EQ(pEmu->wait(), 0) << pEmu->err();
    EXPECT_NE(pEmu->out().find("> w 5 1234"), std::string::npos) << pEmu->out();
    EXPECT_NE(pEmu->err().find("the debugger ended the run"), std::string::npos) << pEmu->err();
    EXPECT_EQ(FlashImage::load(m_sDir + "/flash.bin").word(ulEntry) & 0xFF00FFFF, 0x050004D2u);
}

//-----------------------------------------------------------------------------
// Interrupting: a firmware that waits for a key stops in its wait, and takes the next key once
// it goes on; after a detach it runs on by itself.
//-----------------------------------------------------------------------------
TEST_F(GdbTest, AnInterruptStopsAFirmwareThatWaitsForAKey)
{
    REQUIRE_DEBUG_IMAGE();
    auto pEmu = startEmu(kDebugElf);
    auto pGdb = startGdb(kDebugElf, {"continue", "bt", "break Cmd_read", "continue", "p $r0",
                                     "detach"});
    // The prompt reaches standard output when the firmware has started to wait.
    ASSERT_NE(pEmu->waitFor("\r\n> $"), "") << pEmu->out() << pGdb->all();
    pGdb->signal(SIGINT);
    ASSERT_NE(pGdb->waitFor("SIGINT"), "") << pGdb->all();
    pEmu->type("r 5\r");
    EXPECT_EQ(pGdb->wait(), 0);
    std::string s = pGdb->all();
    EXPECT_NE(s.find("tolvane-emu: interrupted while the firmware waits for a key"),
              std::string::npos) << s;
    EXPECT_NE(s.find("Program received signal SIGINT, Interrupt."), std::string::npos) << s;
    EXPECT_TRUE(std::regex_search(s, std::regex("in UARTgets [^\n]*\n(#[^\n]*\n)*#\\d+ +0x[0-9a-f]+ in main")))
        << s;
    EXPECT_NE(s.find("Breakpoint 1, Cmd_read"), std::string::npos) << s;
    EXPECT_NE(s.find("$1 = 2\n"), std::string::npos) << s;  // argc: "r" and "5"
    EXPECT_NE(s.find("[Inferior 1 (Remote target) detached]"), std::string::npos) << s;

    ASSERT_NE(pEmu->waitFor("ID 5: 0xffff"), "") << pEmu->out();
    pEmu->closeInput();
    EXPECT_EQ(pEmu->wait(), 0) << pEmu->err();
}

//-----------------------------------------------------------------------------
// A fault in a probe image: the core stops as it enters the handler, which finds the frame the
// core pushed (it spins in frame_ok only then); the frame holds the faulting instruction.
//-----------------------------------------------------------------------------
TEST_F(GdbTest, AFaultStopsInTheHandlerWithTheFaultingInstructionStacked)
{
    REQUIRE_PROBES();
    auto pEmu = startEmu(probe("unmapped"));
    std::string s = runGdb(probe("unmapped"), {"break *hard_fault", "continue", "p $pc",
                                                "p/x *(unsigned *)($sp + 24)", "p/x &faulting",
                                                "p/x $lr", "continue", "kill"});
    EXPECT_TRUE(std::regex_search(s, std::regex("tolvane-emu: fault: bus fault: 4-byte read of "
                                                "unmapped address 0x30000000 at 0x[0-9a-f]{8} "
                                                "\\(reset\\+0x[0-9a-f]+\\); the core enters the "
                                                "hard fault handler")))
        << s;
    EXPECT_TRUE(std::regex_search(s, std::regex("Breakpoint 1, 0x[0-9a-f]+ in hard_fault"))) << s;
    std::string sStacked = Search(s, "\\$2 = (0x[0-9a-f]+)\n");
    EXPECT_NE(sStacked, "") << s;
    EXPECT_EQ(sStacked, Search(s, "\\$3 = (0x[0-9a-f]+)\n")) << s;
    EXPECT_NE(s.find("$4 = 0xfffffff9\n"), std::string::npos) << s;
    EXPECT_TRUE(std::regex_search(s, std::regex("the handler of exception 3 spins at 0x[0-9a-f]{8} "
                                                "\\(frame_ok\\)\n+Program received signal SIGSEGV")))
        << s;
    EXPECT_EQ(pEmu->wait(), 0) << pEmu->err();
}

//-----------------------------------------------------------------------------
// What would end the run without a debugger stops the core for it first, with its own signal
// and report; going on from a halt stops again, going on from the end of the run ends it with
// the status it would have had.
//-----------------------------------------------------------------------------
TEST_F(GdbTest, EachWayTheRunEndsStopsTheCoreFirst)
{
    REQUIRE_PROBES();
    REQUIRE_DEBUG_IMAGE();
    struct Case {
        std::string sImage;
        std::vector<std::string> vArgs;
        const char *pcSignal;
        const char *pcReport;  // a pattern
        const char *pcThen;    // after one more continue
        std::vector<std::string> vCommands;
        int iStatus;
    };
    const std::vector<std::string> vEnds = {"continue", "continue"};
    const Case psCases[] = {
        {probe("halt"), {}, "SIGABRT", "the firmware halted: it spins at 0x[0-9a-f]{8} \\(reset\\)",
         "Program received signal SIGABRT", {"continue", "continue", "kill"}, 0},
        {kDebugElf, {"--cut-after", "0"}, "SIGPWR", "power cut: [^\n]*",
         "exited with code 04", vEnds, 4},
        {kDebugElf, {}, "SIGHUP", "the input ended while the firmware waits for a key",
         "exited normally", vEnds, 0},
    };
    for (const Case &c : psCases) {
        SCOPED_TRACE(c.pcSignal);
        std::filesystem::remove(m_sDir + "/flash.bin");
        auto pEmu = startEmu(c.sImage, c.vArgs);
        pEmu->closeInput();
        std::string s = runGdb(c.sImage, c.vCommands);
        std::string sStop = std::string("tolvane-emu: ") + c.pcReport +
                            "\n+Program received signal " + c.pcSignal;
        EXPECT_TRUE(std::regex_search(s, std::regex(sStop))) << s;
        size_t uFirst = s.find(std::string("received signal ") + c.pcSignal);
        EXPECT_NE(s.find(c.pcThen, uFirst + 1), std::string::npos) << s;
        EXPECT_EQ(pEmu->wait(), c.iStatus) << pEmu->err();
    }
}

//-----------------------------------------------------------------------------
// monitor reset: the image starts again on the same flash, the core waiting at the reset vector.
//-----------------------------------------------------------------------------
TEST_F(GdbTest, MonitorResetRestartsTheImageOnTheSameFlash)
{
    REQUIRE_DEBUG_IMAGE();
    auto pEmu = startEmu(kDebugElf);
    pEmu->type("w 5 1234\r");
    auto pGdb = startGdb(kDebugElf, {"break SoftEEPROMWrite", "continue", "finish",
                                     "monitor reset", "maintenance flush register-cache",
                                     "p $pc", "delete", "continue", "continue"});
    const std::string sBanner = "Soft EEPROM Example Program";
    ASSERT_NE(pEmu->waitFor(sBanner + "[^]*" + sBanner + "[^]*> $"), "") << pEmu->out()
                                                                        << pGdb->all();
    pEmu->type("r 5\r");
    pEmu->closeInput();
    EXPECT_EQ(pGdb->wait(), 0);
    std::string s = pGdb->all();
    EXPECT_TRUE(std::regex_search(s, std::regex("tolvane-emu: the core was reset; it waits at the "
                                                "reset vector 0x[0-9a-f]{8} \\(ResetISR\\)")))
        << s;
    EXPECT_TRUE(std::regex_search(s, std::regex("\\$\\d+ = .*<ResetISR"))) << s;
    EXPECT_NE(s.find("exited normally"), std::string::npos) << s;
    EXPECT_EQ(pEmu->wait(), 0) << pEmu->err();
    // The write before the reset is in the flash the image started again on.
    EXPECT_NE(pEmu->out().find("ID 5: 0x04d2 (1234)"), std::string::npos) << pEmu->out();
}

//-----------------------------------------------------------------------------
// One debugger at a time: a second one is turned away; once the first has gone, another attaches.
//-----------------------------------------------------------------------------
TEST_F(GdbTest, ASecondDebuggerIsTurnedAwayWhileOneIsAttached)
{
    REQUIRE_DEBUG_IMAGE();
    auto pEmu = startEmu(kDebugElf);
    auto pFirst = startGdb(kDebugElf, {"continue", "detach"});
    ASSERT_NE(pEmu->waitFor("\r\n> $"), "") << pEmu->out() << pFirst->all();

    auto pSecond = startGdb(kDebugElf, {"p $pc"});
    EXPECT_NE(pSecond->wait(), 0);  // its last command failed
    std::string s = pSecond->all();
    // Whether the debugger finds out on writing or on reading depends on timing.
    EXPECT_TRUE(std::regex_search(s, std::regex("Target disconnected|Remote connection closed")))
        << s;
    EXPECT_NE(s.find("No registers."), std::string::npos) << s;
    EXPECT_NE(pEmu->err().find("turned away a second debugger"), std::string::npos) << pEmu->err();

    pFirst->signal(SIGINT);
    EXPECT_EQ(pFirst->wait(), 0);
    EXPECT_NE(pFirst->all().find("[Inferior 1 (Remote target) detached]"), std::string::npos)
        << pFirst->all();

    s = runGdb(kDebugElf, {"p $pc", "detach"});
    EXPECT_TRUE(std::regex_search(s, std::regex("\\$1 = .*<UARTCharGet"))) << s;
    pEmu->closeInput();
    EXPECT_EQ(pEmu->wait(), 0) << pEmu->err();
}

//-----------------------------------------------------------------------------
// While the core runs for the debugger, nothing races it: every packet that needs its registers,
// its memory or the engine's breakpoints and watchpoints, sent in bursts without waiting for a
// reply, is refused (E04), and the interrupt stops it with the one stop reply owed; then the same
// packets are served. On the busy probe, which writes and reads SRAM and reads a register all the
// time; the sanitizer build runs it too.
//-----------------------------------------------------------------------------
TEST_F(GdbTest, WhileTheCoreRunsOnlyTheInterruptAndWhatNeedsNoCoreAreServed)
{
    REQUIRE_PROBES();
    auto pEmu = startEmu(probe("busy"));
    RawClient sClient(m_sPort);
    ASSERT_TRUE(sClient.connected());
    ASSERT_EQ(sClient.command("QStartNoAckMode"), "OK");
    ASSERT_EQ(sClient.command("?"), "T05");

    const std::string sRegisters(8 * 23, '0');
    // Each is refused while the core runs.
    const char *const ppcNeedCore[] = {
        "g", "p0", "P0=11223344", "m20000100,40", "M20000200,4:01020304", "X20000200,0:",
        "m400fe000,4", "Z2,20000100,4", "z2,20000100,4", "Z3,20000104,4", "Z4,20000108,8",
        "Z0,1c,2", "z0,1c,2", "?", "s", "c", "vCont;c", "D",
    };
    for (int iRound = 0; iRound < 3; iRound++) {
        SCOPED_TRACE("round " + std::to_string(iRound));
        ASSERT_TRUE(sClient.send("c"));
        std::string sBurst;
        size_t uPackets = 0;
        for (int iRepeat = 0; iRepeat < 40; iRepeat++) {
            for (const char *pc : ppcNeedCore) {
                sBurst += RawClient::Framed(pc);
                uPackets++;
            }
            sBurst += RawClient::Framed("G" + sRegisters);
            sBurst += RawClient::Framed("qRcmd," + Hex("reset"));
            uPackets += 2;
        }
        ASSERT_TRUE(sClient.sendRaw(sBurst));
        size_t uRefused = 0;
        for (size_t i = 0; i < uPackets; i++) {
            std::string sReply = sClient.reply();
            uRefused += sReply == "E04";
            if (sReply != "E04") {
                ADD_FAILURE() << "reply " << i << ": " << sReply;
                break;
            }
        }
        EXPECT_EQ(uRefused, uPackets);
        // What needs no core state is served as ever.
        EXPECT_EQ(sClient.command("qAttached"), "1");
        EXPECT_EQ(sClient.command("vCont?"), "vCont;c;C;s;S");
        ASSERT_TRUE(sClient.sendRaw("\x03"));
        EXPECT_EQ(sClient.reply(), "T02");
        // Not one behind: the next reply is this packet's.
        EXPECT_EQ(sClient.command("?"), "T02");
    }

    // Stopped, the same packets are served; a register file with a digit that is not one
    // changes nothing.
    EXPECT_EQ(sClient.command("P0=44332211"), "OK");
    EXPECT_EQ(sClient.command("G" + std::string(8 * 23, 'z')), "E01");
    EXPECT_EQ(sClient.command("p0"), "44332211");
    EXPECT_EQ(sClient.command("Z2,20000100,4"), "OK");
    ASSERT_TRUE(sClient.send("c"));
    EXPECT_EQ(sClient.reply(), "T05watch:20000100;");
    EXPECT_EQ(sClient.command("z2,20000100,4"), "OK");

    // A kill while the core runs stops it and ends the run.
    ASSERT_TRUE(sClient.send("c"));
    ASSERT_TRUE(sClient.send("k"));
    EXPECT_TRUE(sClient.closedByServer());
    EXPECT_EQ(pEmu->wait(), 0) << pEmu->err();
    EXPECT_NE(pEmu->err().find("the debugger ended the run"), std::string::npos) << pEmu->err();
}

//-----------------------------------------------------------------------------
// The flash changes only through the firmware's own operations: the flash controller's registers
// that set up or start one refuse the debugger's writes (E03) and read as ever; the flash file is
// left byte for byte as it was.
//-----------------------------------------------------------------------------
TEST_F(GdbTest, TheDebuggerCannotStartAFlashOperation)
{
    REQUIRE_PROBES();
    FlashImage sFlash;
    sFlash.word(0x4000, 0x01020304).word(0x4008, SoftEEPROMEntryMake(5, 1234));
    sFlash.save(m_sDir + "/flash.bin");
    auto pEmu = startEmu(probe("busy"));
    RawClient sClient(m_sPort);
    ASSERT_TRUE(sClient.connected());
    ASSERT_EQ(sClient.command("QStartNoAckMode"), "OK");
    ASSERT_EQ(sClient.command("?"), "T05");
    auto Word = [](uint32_t ulValue) {
        char pc[16];
        snprintf(pc, sizeof pc, "%02x%02x%02x%02x", ulValue & 0xFF, (ulValue >> 8) & 0xFF,
                 (ulValue >> 16) & 0xFF, ulValue >> 24);
        return std::string(pc);
    };
    const std::vector<uint8_t> vBefore = FlashImage::load(m_sDir + "/flash.bin").bytes();
    struct Write {
        const char *pcWhat;
        std::string sPacket;
    };
    const Write psWrites[] = {
        {"FMA", "M400fd000,4:" + Word(0x4000)},
        {"FMD", "M400fd004,4:" + Word(0)},
        {"FMC: erase", "M400fd008,4:" + Word(0xA4420002)},
        {"FMC: program", "M400fd008,4:" + Word(0xA4420001)},
        {"FMC2: program the buffer", "M400fd020,4:" + Word(0xA4420001)},
        {"FWBVAL", "M400fd030,4:" + Word(1)},
        {"FWB word 0", "M400fd100,4:" + Word(0)},
        {"FWB word 31", "M400fd17c,4:" + Word(0)},
        {"FMA to FMC at once", "M400fd000,c:" + Word(0x4000) + Word(0) + Word(0xA4420002)},
        {"binary, to FMC", std::string("X400fd008,4:\x02\x00\x42\xa4", 16)},
    };
    for (const Write &w : psWrites) {
        SCOPED_TRACE(w.pcWhat);
        EXPECT_EQ(sClient.command(w.sPacket), "E03");
    }
    EXPECT_EQ(sClient.command("m400fd000,4"), "00000000");
    EXPECT_EQ(sClient.command("m4008,4"), Word(SoftEEPROMEntryMake(5, 1234)));
    EXPECT_EQ(sClient.command("M20000200,4:01020304"), "OK");
    EXPECT_EQ(sClient.command("vKill;1"), "OK");
    EXPECT_EQ(pEmu->wait(), 0) << pEmu->err();
    EXPECT_TRUE(FlashImage::load(m_sDir + "/flash.bin").bytes() == vBefore);
}

//-----------------------------------------------------------------------------
// A connection changes nothing until its first packet: a probe of the port (connect and close,
// or a few bytes that are no packet) neither stops a firmware that runs nor lets one go on that
// waits at the reset vector.
//-----------------------------------------------------------------------------
TEST_F(GdbTest, AConnectionWithoutAPacketLeavesTheCoreAsItWas)
{
    REQUIRE_DEBUG_IMAGE();
    auto pEmu = startEmu(kDebugElf);
    {
        RawClient sProbe(m_sPort);
        ASSERT_TRUE(sProbe.connected());
    }
    {
        RawClient sProbe(m_sPort);
        ASSERT_TRUE(sProbe.sendRaw("+++"));
    }
    {
        // Still at the reset vector: nothing has run.
        RawClient sClient(m_sPort);
        ASSERT_EQ(sClient.command("?"), "T05");
        EXPECT_EQ(pEmu->out(), "");
        EXPECT_EQ(sClient.command("D"), "OK");
    }
    ASSERT_NE(pEmu->waitFor("\r\n> $"), "") << pEmu->out();
    for (int i = 0; i < 3; i++) {
        RawClient sProbe(m_sPort);
        ASSERT_TRUE(sProbe.connected());
    }
    pEmu->type("r 5\r");
    ASSERT_NE(pEmu->waitFor("ID 5: 0xffff"), "") << pEmu->out() << pEmu->err();
    pEmu->closeInput();
    EXPECT_EQ(pEmu->wait(), 0) << pEmu->err();
    EXPECT_EQ(pEmu->err().find("a debugger attached"), pEmu->err().rfind("a debugger attached"))
        << pEmu->err();
}

//-----------------------------------------------------------------------------
// A packet longer than the size the server advertises is dropped as it comes, and the client is
// told at once (E02); what follows its end is served.
//-----------------------------------------------------------------------------
TEST_F(GdbTest, APacketBeyondTheAdvertisedSizeIsDropped)
{
    REQUIRE_PROBES();
    auto pEmu = startEmu(probe("busy"));
    RawClient sClient(m_sPort);
    ASSERT_TRUE(sClient.connected());
    ASSERT_EQ(sClient.command("QStartNoAckMode"), "OK");
    EXPECT_NE(sClient.command("qSupported").find("PacketSize=16384;"), std::string::npos);
    // Just within (16383 bytes), and beyond (16385).
    EXPECT_EQ(sClient.command("M20000200,1ff8:" + std::string(2 * 0x1ff8, '5')), "OK");
    EXPECT_EQ(sClient.command("M20000200,1ff9:" + std::string(2 * 0x1ff9, '6')), "E02");
    EXPECT_EQ(sClient.command("m200021f4,4"), "55555555");
    // Without its end, a megabyte at a time.
    ASSERT_TRUE(sClient.sendRaw("$"));
    EXPECT_TRUE(sClient.sendRaw(std::string(1 << 20, 'a')));
    EXPECT_EQ(sClient.reply(), "E02");
    for (int i = 0; i < 8; i++) {
        ASSERT_TRUE(sClient.sendRaw(std::string(1 << 20, 'a')));
    }
    ASSERT_TRUE(sClient.sendRaw("#00"));
    EXPECT_EQ(sClient.command("?"), "T05");
    EXPECT_EQ(sClient.command("vKill;1"), "OK");
    EXPECT_EQ(pEmu->wait(), 0) << pEmu->err();
    EXPECT_NE(pEmu->err().find("dropped a packet of more than 16384 bytes"), std::string::npos)
        << pEmu->err();
}

//-----------------------------------------------------------------------------
// A firmware whose console output nobody reads still stops for the debugger: the wait for the
// output to be taken is broken off like a wait for a key, the rest kept for later.
//-----------------------------------------------------------------------------
TEST_F(GdbTest, TheCoreStopsWhileNobodyReadsTheConsole)
{
    REQUIRE_DEBUG_IMAGE();
    Child sEmu({kEmu, kDebugElf, "--gdb", "0", "--flash", "flash.bin"}, m_sDir,
               {Stream::Pipe(), Stream::Pipe(4096), Stream::Pipe()});
    ASSERT_TRUE(sEmu.waitFor(2, "127.0.0.1:", std::chrono::milliseconds(20000)));
    ASSERT_TRUE(sEmu.waitFor(2, "\n", std::chrono::milliseconds(20000)));
    m_sPort = Search(sEmu.text(2), "127\\.0\\.0\\.1:(\\d+)\n");
    RawClient sClient(m_sPort);
    ASSERT_TRUE(sClient.connected());
    ASSERT_EQ(sClient.command("?"), "T05");
    ASSERT_TRUE(sClient.send("c"));
    std::string sDumps;
    for (int i = 0; i < 200; i++) {
        sDumps += "d\r";
    }
    ASSERT_TRUE(sEmu.send(sDumps));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(sClient.sendRaw("\x03"));
    EXPECT_EQ(sClient.reply(), "T02");
    EXPECT_EQ(sClient.command("qAttached"), "1");
    EXPECT_EQ(sClient.command("vKill;1"), "OK");
}

} // namespace
