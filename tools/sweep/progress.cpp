// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// progress.cpp: the progress line on a terminal, and the signals that stop a sweep.
#include "tools/sweep/progress.h"

#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "tools/common/host_files.h"
#include "tools/sweep/jobs.h"

namespace jobs {

namespace {

volatile sig_atomic_t g_iStopSignal = 0;
void (*g_pfnAlso)() = nullptr;

void OnStopSignal(int iSignal)
{
    if (g_iStopSignal == 0) {
        g_iStopSignal = iSignal;
    }
    RequestStop();
    if (g_pfnAlso) {
        g_pfnAlso();
    }
}

// "1:05" or "2:03:04".
std::string Duration(double dSeconds)
{
    uint64_t ullSeconds = static_cast<uint64_t>(dSeconds + 0.5);
    char pcText[32];
    if (ullSeconds >= 3600) {
        snprintf(pcText, sizeof pcText, "%llu:%02llu:%02llu", (unsigned long long)(ullSeconds / 3600),
                 (unsigned long long)(ullSeconds / 60 % 60), (unsigned long long)(ullSeconds % 60));
    } else {
        snprintf(pcText, sizeof pcText, "%llu:%02llu", (unsigned long long)(ullSeconds / 60),
                 (unsigned long long)(ullSeconds % 60));
    }
    return pcText;
}

// On a terminal: back to the start of the line, and the line cleared to its end.
const char kClearLine[] = "\r\033[K";

} // namespace

Progress::Progress(bool bWanted) : m_bShown(bWanted && isatty(STDERR_FILENO)) {}

void Progress::start(uint64_t ullCases)
{
    m_ullTotal = ullCases;
    m_sStart = std::chrono::steady_clock::now();
    m_sLastDrawn = m_sStart - std::chrono::seconds(1);
}

std::string Progress::Line(uint64_t ullTotal, uint64_t ullCases, uint64_t ullCuts, uint64_t ullBad,
                           double dSeconds, const std::string &sMore)
{
    char pcText[160];
    std::string sLeft = ullCases == 0 ? "?" : Duration(dSeconds * double(ullTotal - ullCases) / double(ullCases));
    snprintf(pcText, sizeof pcText, "%llu of %llu cases, %llu cuts, %llu bad%s, %.0f cuts/s, %s left",
             (unsigned long long)ullCases, (unsigned long long)ullTotal, (unsigned long long)ullCuts,
             (unsigned long long)ullBad, sMore.c_str(), dSeconds > 0 ? double(ullCuts) / dSeconds : 0.0,
             sLeft.c_str());
    return pcText;
}

void Progress::update(uint64_t ullCases, uint64_t ullCuts, uint64_t ullBad, const std::string &sMore)
{
    if (!m_bShown) {
        return;
    }
    auto sNow = std::chrono::steady_clock::now();
    if (sNow - m_sLastDrawn < std::chrono::milliseconds(250) && ullCases < m_ullTotal) {
        return;
    }
    m_sLastDrawn = sNow;
    // Whatever the sweep printed must be out before the line goes over it.
    fflush(stdout);
    double dSeconds = std::chrono::duration<double>(sNow - m_sStart).count();
    std::string sLine = kClearLine + Line(m_ullTotal, ullCases, ullCuts, ullBad, dSeconds, sMore);
    // A terminal that cannot be written to is no reason to stop the sweep: the line is dropped.
    m_bDrawn = tool::WriteAll(STDERR_FILENO, sLine.data(), sLine.size()) || m_bDrawn;
}

void Progress::erase()
{
    if (m_bDrawn) {
        tool::WriteAll(STDERR_FILENO, kClearLine, sizeof kClearLine - 1);
        m_bDrawn = false;
    }
}

void StopOnSignals(void (*pfnAlso)())
{
    g_pfnAlso = pfnAlso;
    struct sigaction sAction;
    memset(&sAction, 0, sizeof sAction);
    sAction.sa_handler = OnStopSignal;
    // Writes and reads go on after the handler; the pool's wait for its workers ends at once
    // all the same (poll is never restarted).
    sAction.sa_flags = SA_RESTART;
    sigemptyset(&sAction.sa_mask);
    for (int iSignal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        sigaction(iSignal, &sAction, nullptr);
    }
}

int StopSignal() { return g_iStopSignal; }

} // namespace jobs
