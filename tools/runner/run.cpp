// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// run.cpp: powers the target on, runs the firmware on its own thread and ends the process.
//
// Every way out goes through Finish, once: drain the UART when the part would still be sending
// (a halt or a fault; not after a power cut, and at the end of input everything has gone out
// already), write out what the terminal received, restore the terminal and exit with the status.
//
// A halt is recognised from outside. The halt loop makes no bus access, so a firmware thread that
// keeps using processor time while the progress count stands still, and while it does not wait
// for input, is halted. Processor time rather than wall time, so that a thread that is merely not
// scheduled on a busy machine is not taken for a halted one.
//
// A run can also be asked to end from outside the firmware: by SIGINT, SIGTERM, SIGHUP or SIGQUIT,
// or by a failed write of the console's output. The watch thread then asks the firmware to stop
// (Hooks::pfnInterrupt, and the end of input for a firmware that waits for a key), so that it
// ends the run itself; one that does not within kStopWait (it runs in-process, or waits on its
// output) is ended by the watch thread. Either way the process is gone within kEndLimit of the
// request: Finish holds the flash file first, so no write of a flash operation is cut short, and
// from then on a watchdog ends the process if the output or the terminal will not take the rest.
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <mutex>
#include <thread>

#include "tools/common/host_files.h"
#include "tools/common/version.h"
#include "tools/runner/console.h"
#include "tools/runner/flash_file.h"
#include "tools/runner/runner.h"

namespace runner {

namespace {

// Processor time the firmware thread may spend without a bus access before it counts as halted.
// Real firmware code reaches the bus every few microseconds.
constexpr std::chrono::milliseconds kHaltCpuTime(100);
constexpr std::chrono::milliseconds kWatchPeriod(5);
constexpr std::chrono::milliseconds kStopWait(200);
constexpr std::chrono::milliseconds kEndLimit(500);

Console g_sConsole;
FlashFile g_sFlashFile;
std::mutex g_sFlashFileLock;  // held while a flash operation is written to the file
std::string g_sProgram;
std::atomic<bool> g_bFinishing{false};
std::atomic<int> g_iSignal{0};  // the first signal caught
bool g_bReportAfterConsole = false;
std::function<void(Status)> g_pfnExit;
std::string g_sFlashPath;
bool g_bFlashGone = false;  // already reported

// An end asked for from outside the firmware: set by the watch thread before g_bEndAsked.
std::atomic<bool> g_bEndAsked{false};
Status g_eEndStatus = kSignal;
std::string g_sEndReport;

void Report(const std::string &sText)
{
    std::cerr << g_sProgram << ": " << sText << std::endl;
}

// Ends the process. bStopped: the firmware thread is not running (this is it, or it halted), so
// the program's exit hook may look at its state.
[[noreturn]] void Finish(Status eStatus, bool bDrain, const std::string &sReport = "",
                         bool bStopped = true)
{
    if (g_bFinishing.exchange(true)) {
        // Another thread is already on its way out.
        for (;;) {
            pause();
        }
    }
    // Every flash operation the firmware has seen complete is in the file; none is written later.
    g_sFlashFileLock.lock();
    if (g_bEndAsked) {
        std::thread([eStatus] {
            std::this_thread::sleep_for(kEndLimit - kStopWait);
            g_sConsole.restore(true);
            _exit(eStatus);
        }).detach();
    }
    // Asked to end, the report comes first: the console's output may never be taken.
    bool bReportFirst = g_bEndAsked && !sReport.empty();
    if (bReportFirst && g_bReportAfterConsole) {
        // The terminal is still raw: no line end goes back to the first column by itself.
        std::cerr << "\r\n" << g_sProgram << ": " << sReport << "\r" << std::endl;
    } else if (bReportFirst) {
        Report(sReport);
    }
    if (bDrain) {
        sim::Target::get().uart(0).drain();
    }
    g_sConsole.flush();
    g_sConsole.restore();
    if (!sReport.empty() && !bReportFirst) {
        // Sharing a terminal with the console, whose last text may have no line end.
        if (g_bReportAfterConsole) {
            std::cerr << "\n";
        }
        Report(sReport);
    }
    if (int iError = g_sConsole.writeError()) {
        Report("cannot write the console's output to " + g_sConsole.name() + ": " + strerror(iError));
        eStatus = eStatus == kInputEnded ? kFailed : eStatus;
    }
    // A flash file that went away since the last flash operation (or with none) is lost too.
    if (std::string sGone = g_sFlashFile.isOpen() && !g_bFlashGone ? g_sFlashFile.gone() : "";
        !sGone.empty()) {
        Report(g_sFlashPath + ": " + sGone + "; its flash operations are lost");
        eStatus = kFailed;
    }
    if (g_pfnExit && bStopped) {
        g_pfnExit(eStatus);
    }
    std::cerr.flush();
    if (!std::cerr || fflush(stderr) != 0 || ferror(stderr)) {
        // Nowhere left to say so.
        eStatus = eStatus == kInputEnded ? kFailed : eStatus;
    }
    _exit(eStatus);
}

// Ends the run as the watch thread was asked to, from the firmware thread.
[[noreturn]] void FinishAsAsked()
{
    Finish(g_eEndStatus, false, g_sEndReport);
}

// The watch thread acts on it.
void OnSignal(int iSignal)
{
    int iNone = 0;
    g_iSignal.compare_exchange_strong(iNone, iSignal);
}

void InstallSignals()
{
    struct sigaction sAction;
    memset(&sAction, 0, sizeof sAction);
    sAction.sa_handler = OnSignal;
    sigemptyset(&sAction.sa_mask);
    for (int iSignal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        sigaction(iSignal, &sAction, nullptr);
    }
    signal(SIGPIPE, SIG_IGN);
}

std::chrono::nanoseconds ThreadCpuTime(clockid_t iClock)
{
    struct timespec sTime;
    if (clock_gettime(iClock, &sTime) != 0) {
        return std::chrono::nanoseconds(0);
    }
    return std::chrono::seconds(sTime.tv_sec) + std::chrono::nanoseconds(sTime.tv_nsec);
}

// No output of the run may be one of its inputs. The flash file is both; standard input and the
// program's own files are inputs; standard output and error are outputs (with --pty the console
// uses neither standard input nor standard output). Ends the process with kUsage if one is: with
// a report, unless standard error is the input and even the report would be written into it.
void CheckOutputs(const Options &sOptions, const Hooks &sHooks)
{
    struct File {
        std::string sName;
        struct stat sStat;
        bool bInput, bOutput, bStream;
    };
    std::vector<File> vFiles = {
        {"the flash file " + sOptions.sFlashPath, g_sFlashFile.fileStat(), true, true, false}};
    if (sHooks.pfnInputs) {
        for (const InputFile &s : sHooks.pfnInputs()) {
            vFiles.push_back({s.sName, s.sStat, true, false, false});
        }
    }
    const char *const ppcStreams[] = {"standard input", "standard output", "standard error"};
    for (int iFd = sOptions.bPty ? 2 : 0; iFd <= 2; iFd++) {
        struct stat sStat;
        if (fstat(iFd, &sStat) == 0) {
            vFiles.push_back({ppcStreams[iFd], sStat, iFd == 0, iFd != 0, true});
        }
    }
    for (const File &sOut : vFiles) {
        for (const File &sIn : vFiles) {
            if (&sOut == &sIn || !sOut.bOutput || !sIn.bInput ||
                !tool::SameRegularFile(sOut.sStat, sIn.sStat)) {
                continue;
            }
            if (sOut.sName == ppcStreams[2]) {
                _exit(kUsage);
            }
            std::string sWhat = sIn.bStream && !sOut.bStream
                                    ? sIn.sName + " is " + sOut.sName
                                : sOut.bStream && sIn.bStream ? sOut.sName + " is the same file as " + sIn.sName
                                                              : sOut.sName + " is " + sIn.sName;
            Report(sWhat + ": no output may be an input of the same run");
            _exit(kUsage);
        }
    }
}

void RunFirmware(const std::function<void()> &pfnFirmware)
{
    try {
        pfnFirmware();
        Finish(kFailed, true, "the firmware returned");
    } catch (const sim::PowerCut &e) {
        Finish(kPowerCut, false, std::string("power cut: ") + e.what());
    } catch (const sim::BusFault &e) {
        Finish(kFault, true, std::string("fault: ") + e.what());
    } catch (const Halted &e) {
        Finish(kHalted, true, std::string("the firmware halted: ") + e.what());
    } catch (const Ended &e) {
        Finish(e.status(), false, e.what());
    } catch (const Interrupted &) {
        FinishAsAsked();
    } catch (const std::exception &e) {
        Finish(kFailed, true, std::string("the firmware failed: ") + e.what());
    }
}

// The options of the run, once the standard streams are open and the signals caught. Ends the
// process on a usage error or after --help.
Options StartUp(int argc, char **argv, const char *pcProgram, const Hooks &sHooks)
{
    // A closed stream would otherwise be taken over by the flash file, and the console written
    // into the flash.
    if (!tool::OpenStandardStreams()) {
        _exit(kUsage);
    }
    // From the start, so that a signal never ends the process while it creates the flash file.
    InstallSignals();

    Options sOptions;
    std::string sError = ParseOptions(argc, argv, sOptions, sHooks.sExtras);
    if (!sError.empty()) {
        Report(sError);
        std::cerr << "Try '" << pcProgram << " --help'." << std::endl;
        _exit(kUsage);
    }
    if (sOptions.bHelp || sOptions.bVersion) {
        std::string sUsage = sOptions.bHelp ? Usage(pcProgram, sHooks.sExtras) : tool::VersionText(pcProgram);
        if (!tool::WriteAll(STDOUT_FILENO, sUsage.data(), sUsage.size())) {
            Report(std::string("cannot write standard output: ") + strerror(errno));
            _exit(kFailed);
        }
        _exit(kInputEnded);
    }
    if (sHooks.pfnCheck) {
        sError = sHooks.pfnCheck(sOptions);
        if (!sError.empty()) {
            Report(sError);
            _exit(kUsage);
        }
    }
    return sOptions;
}

// Writes what the program's load hook changed in the flash to the flash file, in runs of changed
// bytes; ends the process if it cannot.
void WriteLoaded(const sim::FlashArray &sFlash, const std::string &sFlashPath)
{
    const std::vector<uint8_t> &vFile = g_sFlashFile.image();
    const uint8_t *pucNow = sFlash.data();
    for (uint32_t ulAddr = 0; ulAddr < vFile.size();) {
        if (pucNow[ulAddr] == vFile[ulAddr]) {
            ulAddr++;
            continue;
        }
        uint32_t ulEnd = ulAddr;
        while (ulEnd < vFile.size() && pucNow[ulEnd] != vFile[ulEnd]) {
            ulEnd++;
        }
        if (!g_sFlashFile.write(ulAddr, pucNow + ulAddr, ulEnd - ulAddr)) {
            Report(sFlashPath + ": cannot write the flash file: " + strerror(errno));
            _exit(kFailed);
        }
        ulAddr = ulEnd;
    }
}

// Opens the flash file, powers the target on with its contents and the options' faults and cut,
// and sends every completed flash operation to the file. Ends the process on a refused file.
void OpenFlash(const Options &sOptions, const Hooks &sHooks)
{
    std::string sError = g_sFlashFile.open(sOptions.sFlashPath, sOptions.ulFlashSize);
    if (!sError.empty()) {
        Report(sError);
        _exit(kUsage);
    }
    CheckOutputs(sOptions, sHooks);
    g_sFlashPath = sOptions.sFlashPath;

    sim::Target &sTarget = sim::Target::get();
    sim::Config sConfig;
    sConfig.eDevice = sOptions.eDevice;
    sConfig.ulFlashSize = sOptions.ulFlashSize;
    sConfig.bWriteBuffer = sOptions.bWriteBuffer;
    if (sHooks.pfnPart) {
        sConfig.ePart = sHooks.pfnPart();
    }
    sTarget.powerOn(sConfig);

    sim::FlashArray &sFlash = sTarget.flash();
    sFlash.load(g_sFlashFile.image());
    if (sHooks.pfnLoad) {
        sError = sHooks.pfnLoad(sFlash);
        if (!sError.empty()) {
            Report(sError);
            _exit(kUsage);
        }
        WriteLoaded(sFlash, sOptions.sFlashPath);
    }
    for (uint32_t ulBlock : sOptions.vBadBlocks) {
        sFlash.refuseBlock(ulBlock);
    }
    if (sOptions.oEndurance) {
        sFlash.setEndurance(*sOptions.oEndurance);
    }
    std::function<void(uint32_t, uint32_t)> pfnFlashChanged = sHooks.pfnFlashChanged;
    std::string sFlashPath = sOptions.sFlashPath;
    sFlash.onChange([&sFlash, pfnFlashChanged, sFlashPath](uint32_t ulAddr, uint32_t ulBytes) {
        bool bWritten;
        std::string sGone;
        {
            std::lock_guard<std::mutex> sGuard(g_sFlashFileLock);
            sGone = g_sFlashFile.gone();
            bWritten = sGone.empty() && g_sFlashFile.write(ulAddr, sFlash.data() + ulAddr, ulBytes);
        }
        if (!sGone.empty()) {
            g_bFlashGone = true;
            Finish(kFailed, false, sFlashPath + ": " + sGone + "; its flash operations are lost");
        }
        if (!bWritten) {
            Finish(kFailed, false, sFlashPath + ": cannot write the flash file: " + strerror(errno));
        }
        if (pfnFlashChanged) {
            pfnFlashChanged(ulAddr, ulBytes);
        }
    });
    if (sOptions.oCutAfter && sOptions.oTornSeed) {
        sFlash.cutAfter(*sOptions.oCutAfter, sim::TornMode::RandomBits, *sOptions.oTornSeed);
    } else if (sOptions.oCutAfter) {
        sFlash.cutAfter(*sOptions.oCutAfter);
    }
}

// Opens the console, on a new pseudo-terminal or on standard input and output, and wires it to
// UART 0's terminal. Ends the process if it cannot.
void OpenConsole(const Options &sOptions, const Hooks &sHooks)
{
    if (sOptions.bPty) {
        std::string sPath;
        std::string sError = g_sConsole.openPty(sPath);
        if (!sError.empty()) {
            Report(sError);
            _exit(kUsage);
        }
        Report("UART 0 is on " + sPath);
    } else {
        std::string sError = g_sConsole.openStdio(!sOptions.bRawKeys);
        if (!sError.empty()) {
            Report(sError);
            _exit(kUsage);
        }
    }
    g_bReportAfterConsole = !sOptions.bPty && isatty(STDOUT_FILENO) && isatty(STDERR_FILENO);
    g_pfnExit = sHooks.pfnExit;

    sim::Terminal &sTerminal = sim::Target::get().terminal(0);
    sTerminal.onReceive([](uint8_t ucByte) { g_sConsole.put(ucByte); });
    // At the end of input the terminal waits until everything sent before it has gone out, then
    // reports the firmware's next wait for a character.
    std::function<void(int)> pfnInput = sHooks.pfnInput;
    sTerminal.onNeedInput([pfnInput]() -> int {
        int iByte = g_sConsole.next();
        if (iByte == Console::kBroken) {
            throw InputWaitBroken("the wait for a key was broken off");
        }
        if (pfnInput) {
            pfnInput(iByte);
        }
        return iByte;
    });
    sTerminal.onInputEnded([]() {
        if (g_bEndAsked) {
            FinishAsAsked();
        }
        throw Ended(kInputEnded, "");
    });
}

// The watch thread, the process's own: acts on a signal or a failed write of the console's
// output by asking the firmware to stop, ends the run when it does not within kStopWait, and
// ends it as halted when the firmware thread spends kHaltCpuTime without progress while it does
// not wait for input.
[[noreturn]] void Watch(std::thread &sFirmware, const Hooks &sHooks)
{
    std::function<uint64_t()> pfnProgress = sHooks.pfnProgress;
    if (!pfnProgress) {
        pfnProgress = [] { return sim::Target::get().accessCount(); };
    }
    clockid_t iCpuClock;
    if (pthread_getcpuclockid(sFirmware.native_handle(), &iCpuClock) != 0) {
        iCpuClock = CLOCK_MONOTONIC;
    }

    uint64_t ullLast = pfnProgress();
    std::chrono::nanoseconds sLastCpu = ThreadCpuTime(iCpuClock);
    std::chrono::steady_clock::time_point sAsked;
    for (;;) {
        std::this_thread::sleep_for(kWatchPeriod);
        uint64_t ullNow = pfnProgress();
        std::chrono::nanoseconds sCpu = ThreadCpuTime(iCpuClock);
        if (!g_bEndAsked && (g_iSignal || g_sConsole.writeError())) {
            if (int iSignal = g_iSignal) {
                g_eEndStatus = kSignal;
                g_sEndReport = std::string("ended by ") + tool::SignalName(iSignal);
            } else {
                g_eEndStatus = kFailed;
            }
            g_bEndAsked = true;
            sAsked = std::chrono::steady_clock::now();
            if (sHooks.pfnInterrupt) {
                sHooks.pfnInterrupt();
            }
            g_sConsole.requestQuit();
        }
        if (g_bEndAsked && std::chrono::steady_clock::now() - sAsked >= kStopWait) {
            Finish(g_eEndStatus, false, g_sEndReport, false);
        }
        if (ullNow != ullLast || g_sConsole.waiting()) {
            ullLast = ullNow;
            sLastCpu = sCpu;
        } else if (sCpu - sLastCpu >= kHaltCpuTime) {
            Finish(kHalted, true, "the firmware halted");
        }
    }
}

} // namespace

void BreakInputWaits(bool bOn) { g_sConsole.breakWaits(bOn); }

void Main(int argc, char **argv, const char *pcProgram, const std::function<void()> &pfnFirmware,
          const Hooks &sHooks)
{
    g_sProgram = pcProgram;
    Options sOptions = StartUp(argc, argv, pcProgram, sHooks);
    OpenFlash(sOptions, sHooks);
    OpenConsole(sOptions, sHooks);
    std::thread sFirmware(RunFirmware, pfnFirmware);
    Watch(sFirmware, sHooks);
}

} // namespace runner
