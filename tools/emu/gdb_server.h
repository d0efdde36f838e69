// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// gdb_server.h: a GDB remote serial protocol server for the emulated core, on a TCP port of the
// loopback interface, for one debugger at a time (another one is turned away while it is there).
//
// It serves an all-stop session over one M-profile core without threads: the target description,
// registers and memory (through Core's debug access), software and hardware breakpoints, write,
// read and access watchpoints, step and continue, an interrupt while the core runs, stop replies
// that name their reason (with the reason's text as console output), kill, detach, and the
// monitor commands "reset" and "help". Left out: non-stop mode, threads, flash programming
// ("load"), file I/O, tracepoints, reverse execution.
//
// The server runs on a thread of its own and owns the socket; the core runs on the firmware's
// thread and waits in stopped() while stopped. A connection changes nothing until its first
// packet, which stops the core (and waits for the stop) unless it is stopped already. While the
// core runs for the debugger (after a continue or a step), only the interrupt and the packets
// that need no core state are served; a kill stops the core first; anything else gets an error
// reply. A packet longer than the advertised size is dropped with an error reply. A debugger that
// goes away without detaching leaves the core as it was, running or stopped, without its
// breakpoints and watchpoints.
#ifndef TOLVANE_TOOLS_EMU_GDB_SERVER_H
#define TOLVANE_TOOLS_EMU_GDB_SERVER_H

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "tools/emu/core.h"
#include "tools/emu/debug.h"

namespace emu {

class GdbServer final : public Debugger {
public:
    GdbServer() = default;
    GdbServer(const GdbServer &) = delete;
    GdbServer &operator=(const GdbServer &) = delete;

    // Listens on 127.0.0.1:usPort (0: a port the system picks). Returns "" or what failed.
    std::string listen(uint16_t usPort);
    uint16_t port() const { return m_usPort; }

    // Serves debuggers for sCore on a thread of its own, for the rest of the process's life.
    void start(Core &sCore);

    // The process ends with iStatus: a debugger waiting for the core to stop hears of it.
    // Safe from any thread.
    void ended(int iStatus);

    Resume stopped(const StopEvent &sEvent) override;
    bool attached() const override { return m_bAttached.load(); }

private:
    void serve();
    void accept();
    void settleClosedClient();  // serves and lets go a debugger that has closed its end
    void disconnect(const char *pcWhy);
    void onCoreStopped();  // the core has come to a stop (under the lock)
    void receive();        // reads what the debugger sent and handles each packet
    void process();        // handles the whole packets received, as far as it may now
    void claim();          // the connection's first packet: the core stops for the debugger
    bool coreFree();       // the core waits for the debugger, and nothing is asked of it
    void handle(const std::string &sPacket);
    void handleWhileRunning(const std::string &sPacket);  // a packet for the core while it runs
    std::string registers(char cCommand, const std::string &sArgs);  // g, G, p, P
    std::string query(const std::string &sPacket);                   // q
    void handleV(const std::string &sPacket);                        // v...
    void go(Resume eResume);  // the core runs on for the debugger
    std::string memoryRead(const std::string &sArgs);
    std::string memoryWrite(const std::string &sArgs, bool bBinary);
    std::string point(const std::string &sArgs, bool bSet);
    std::string monitor(const std::string &sHexCommand);
    void resume(Resume eResume);  // lets the core go on (under no lock)
    void waitStopped();           // until the core has stopped
    std::string stopReply(const StopEvent &sEvent) const;
    void send(const std::string &sPacket);
    void sendText(const std::string &sText);  // console output for the debugger
    void sendRaw(const std::string &sBytes);

    Core *m_pCore = nullptr;
    int m_iListen = -1;
    uint16_t m_usPort = 0;
    int m_iClient = -1;
    int m_piWake[2] = {-1, -1};  // the core's thread wakes the server's
    std::thread m_sThread;
    std::atomic<bool> m_bAttached{false};

    // Shared with the core's thread.
    std::mutex m_sLock;
    std::condition_variable m_sChanged;
    bool m_bStopped = false;         // the core waits in stopped()
    StopEvent m_sEvent;              // why it stopped last
    std::optional<Resume> m_oResume;  // what it is to do next
    bool m_bRunning = false;         // the debugger waits for a stop reply
    bool m_bClaimed = false;         // the connection has sent a packet: the debugger is attached
    bool m_bFirstWaits = false;      // its first packet (m_sFirst) waits for the core to stop
    bool m_bKillAsked = false;       // a kill waits for the running core to stop

    // The server's own.
    std::mutex m_sSendLock;
    bool m_bAck = true;   // acknowledgements, until the debugger turns them off
    std::string m_sIn;    // received bytes not yet handled
    size_t m_uScanned = 0;  // of a packet begun in m_sIn, the bytes known to hold no '#'
    bool m_bDropping = false;  // the rest of a packet that was too long is being dropped
    std::string m_sFirst;
    std::string m_sFrom;  // the connection's address, for messages
    std::string m_sLastSent;
};

} // namespace emu

#endif // TOLVANE_TOOLS_EMU_GDB_SERVER_H
