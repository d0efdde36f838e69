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
#include <thread>

#include "tools/runner/console.h"
#include "tools/runner/flash_file.h"
#include "tools/runner/runner.h"

namespace runner {

namespace {

// Processor time the firmware thread may spend without a bus access before it counts as halted.
// Real firmware code reaches the bus every few microseconds.
constexpr std::chrono::milliseconds kHaltCpuTime(100);
constexpr std::chrono::milliseconds kWatchPeriod(5);

Console g_sConsole;
FlashFile g_sFlashFile;
std::string g_sProgram;
std::atomic<bool> g_bFinishing{false};
std::atomic<int> g_iSignals{0};
bool g_bReportAfterConsole = false;
std::function<void()> g_pfnExit;

void Report(const std::string &sText)
{
    std::cerr << g_sProgram << ": " << sText << std::endl;
}

[[noreturn]] void Finish(Status eStatus, bool bDrain, const std::string &sReport = "")
{
    if (g_bFinishing.exchange(true)) {
        // Another thread is already on its way out.
        for (;;) {
            pause();
        }
    }
    if (bDrain) {
        vt::Target::get().uart(0).drain();
    }
    g_sConsole.flush();
    g_sConsole.restore();
    if (!sReport.empty()) {
        // Sharing a terminal with the console, whose last text may have no line end.
        if (g_bReportAfterConsole) {
            std::cerr << "\n";
        }
        Report(sReport);
    }
    if (g_pfnExit) {
        g_pfnExit();
    }
    std::cerr.flush();
    fflush(stderr);
    _exit(eStatus);
}

// A first signal asks for a quit at the next wait for input, as Ctrl-] would; a second one ends
// the process at once.
void OnSignal(int iSignal)
{
    if (g_iSignals.fetch_add(1) == 0) {
        g_sConsole.requestQuit();
        return;
    }
    g_sConsole.restore();
    signal(iSignal, SIG_DFL);
    raise(iSignal);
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

void RunFirmware(const std::function<void()> &pfnFirmware)
{
    try {
        pfnFirmware();
        Finish(kFailed, true, "the firmware returned");
    } catch (const vt::PowerCut &e) {
        Finish(kPowerCut, false, std::string("power cut: ") + e.what());
    } catch (const vt::BusFault &e) {
        Finish(kFault, true, std::string("fault: ") + e.what());
    } catch (const Halted &e) {
        Finish(kHalted, true, std::string("the firmware halted: ") + e.what());
    } catch (const std::exception &e) {
        Finish(kFailed, true, std::string("the firmware failed: ") + e.what());
    }
}

} // namespace

void Main(int argc, char **argv, const char *pcProgram, const std::function<void()> &pfnFirmware,
          const Hooks &sHooks)
{
    g_sProgram = pcProgram;

    Options sOptions;
    std::string sError = ParseOptions(argc, argv, sOptions, sHooks.sExtras);
    if (!sError.empty()) {
        Report(sError);
        std::cerr << "Try '" << pcProgram << " --help'." << std::endl;
        _exit(kUsage);
    }
    if (sOptions.bHelp) {
        std::cout << Usage(pcProgram, sHooks.sExtras) << std::flush;
        _exit(kInputEnded);
    }
    if (sHooks.pfnCheck) {
        sError = sHooks.pfnCheck(sOptions);
        if (!sError.empty()) {
            Report(sError);
            _exit(kUsage);
        }
    }

    sError = g_sFlashFile.open(sOptions.sFlashPath, sOptions.ulFlashSize);
    if (!sError.empty()) {
        Report(sError);
        _exit(kUsage);
    }

    vt::Target &sTarget = vt::Target::get();
    vt::Config sConfig;
    sConfig.eDevice = sOptions.eDevice;
    sConfig.ulFlashSize = sOptions.ulFlashSize;
    sConfig.bWriteBuffer = sOptions.bWriteBuffer;
    sTarget.powerOn(sConfig);

    vt::FlashArray &sFlash = sTarget.flash();
    sFlash.load(g_sFlashFile.image());
    if (sHooks.pfnLoad) {
        sError = sHooks.pfnLoad(sFlash);
        if (!sError.empty()) {
            Report(sError);
            _exit(kUsage);
        }
        // What the program put into the flash reaches the file, in runs of changed bytes.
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
                Report(std::string("cannot write the flash file: ") + strerror(errno));
                _exit(kUsage);
            }
            ulAddr = ulEnd;
        }
    }
    for (uint32_t ulBlock : sOptions.vBadBlocks) {
        sFlash.refuseBlock(ulBlock);
    }
    if (sOptions.oEndurance) {
        sFlash.setEndurance(*sOptions.oEndurance);
    }
    std::function<void(uint32_t, uint32_t)> pfnFlashChanged = sHooks.pfnFlashChanged;
    sFlash.onChange([&sFlash, pfnFlashChanged](uint32_t ulAddr, uint32_t ulBytes) {
        if (!g_sFlashFile.write(ulAddr, sFlash.data() + ulAddr, ulBytes)) {
            Finish(kUsage, false, std::string("cannot write the flash file: ") + strerror(errno));
        }
        if (pfnFlashChanged) {
            pfnFlashChanged(ulAddr, ulBytes);
        }
    });
    if (sOptions.oCutAfter && sOptions.oTornSeed) {
        sFlash.cutAfter(*sOptions.oCutAfter, vt::TornMode::RandomBits, *sOptions.oTornSeed);
    } else if (sOptions.oCutAfter) {
        sFlash.cutAfter(*sOptions.oCutAfter);
    }

    if (sOptions.bPty) {
        std::string sPath;
        sError = g_sConsole.openPty(sPath);
        if (!sError.empty()) {
            Report(sError);
            _exit(kUsage);
        }
        Report("UART 0 is on " + sPath);
    } else {
        sError = g_sConsole.openStdio();
        if (!sError.empty()) {
            Report(sError);
            _exit(kUsage);
        }
    }
    g_bReportAfterConsole = !sOptions.bPty && isatty(STDOUT_FILENO) && isatty(STDERR_FILENO);
    g_pfnExit = sHooks.pfnExit;
    InstallSignals();

    vt::Terminal &sTerminal = sTarget.terminal(0);
    sTerminal.onReceive([](uint8_t ucByte) { g_sConsole.put(ucByte); });
    // At the end of input the terminal waits until everything sent before it has gone out, then
    // reports the firmware's next wait for a character.
    std::function<void(int)> pfnInput = sHooks.pfnInput;
    sTerminal.onNeedInput([pfnInput]() -> int {
        int iByte = g_sConsole.next();
        if (pfnInput) {
            pfnInput(iByte);
        }
        return iByte;
    });
    sTerminal.onInputEnded([]() { Finish(kInputEnded, false); });

    std::function<uint64_t()> pfnProgress = sHooks.pfnProgress;
    if (!pfnProgress) {
        pfnProgress = [&sTarget]() { return sTarget.accessCount(); };
    }

    std::thread sFirmware(RunFirmware, pfnFirmware);
    clockid_t iCpuClock;
    if (pthread_getcpuclockid(sFirmware.native_handle(), &iCpuClock) != 0) {
        iCpuClock = CLOCK_MONOTONIC;
    }

    uint64_t ullLast = pfnProgress();
    std::chrono::nanoseconds sLastCpu = ThreadCpuTime(iCpuClock);
    for (;;) {
        std::this_thread::sleep_for(kWatchPeriod);
        uint64_t ullNow = pfnProgress();
        std::chrono::nanoseconds sCpu = ThreadCpuTime(iCpuClock);
        if (ullNow != ullLast || g_sConsole.waiting()) {
            ullLast = ullNow;
            sLastCpu = sCpu;
        } else if (sCpu - sLastCpu >= kHaltCpuTime) {
            Finish(kHalted, true, "the firmware halted");
        }
    }
}

} // namespace runner
