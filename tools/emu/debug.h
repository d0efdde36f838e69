// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// debug.h: what the emulated core tells a debugger when it stops, and how the debugger lets it go
// on. The core calls Debugger::stopped on its own thread and waits there; while it waits, the
// debugger reads and writes the core's registers and memory (Core's debug access) from its thread.
#ifndef TOLVANE_TOOLS_EMU_DEBUG_H
#define TOLVANE_TOOLS_EMU_DEBUG_H

#include <stdint.h>

#include <string>

namespace emu {

// Why the core stopped.
enum class StopKind {
    Reset,        // at the reset vector: at start, or after a reset asked for by the debugger
    Breakpoint,   // at an address the debugger set a breakpoint on, before running it
    Watchpoint,   // at an instruction about to access a watched address (ulDataAddr)
    Step,         // one instruction was run
    Interrupt,    // the debugger asked it to stop (while running, or waiting for a key)
    Fault,        // a fault: the core has entered the hard fault handler, or its handler spins
    Halt,         // the firmware spins in thread mode: its halt loop
    PowerCut,     // the armed power cut fired; the run cannot go on
    InputEnded,   // the input ended while the firmware waited for a key; the run cannot go on
    LockUp,       // a fault the core cannot take; the run cannot go on
};

enum class WatchKind { Write, Read, Access };

struct StopEvent {
    StopKind eKind = StopKind::Reset;
    std::string sText;        // what happened, in a line of its own; empty for a breakpoint or step
    uint32_t ulDataAddr = 0;  // a watchpoint's: the address accessed
    WatchKind eWatch = WatchKind::Write;
    // A run that stopped for a power cut, the end of input or a lock-up ends once resumed, with
    // the status it would have had without the debugger.
    bool ends() const
    {
        return eKind == StopKind::PowerCut || eKind == StopKind::InputEnded ||
               eKind == StopKind::LockUp;
    }
};

// How the debugger lets a stopped core go on.
enum class Resume {
    Continue,  // run until the next stop
    Step,      // run one instruction
    Reset,     // restart the image from reset on the same flash, and stop at the reset vector
    Kill,      // end the run
};

class Debugger {
public:
    virtual ~Debugger() = default;

    // Called on the core's thread when it stops; returns once the debugger lets it go on.
    virtual Resume stopped(const StopEvent &sEvent) = 0;

    // A debugger is connected: a fault, a halt or the end of the run stops the core for it
    // instead of ending the run. Safe from any thread.
    virtual bool attached() const = 0;
};

} // namespace emu

#endif // TOLVANE_TOOLS_EMU_DEBUG_H
