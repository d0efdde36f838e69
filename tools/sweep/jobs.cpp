// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// jobs.cpp: the worker processes of jobs::Run. Each worker has two pipes: item numbers go down
// one (8 bytes each; the end of the pipe tells the worker to exit), results come back up the
// other as a status byte (0, or 1 when the item threw), an 8-byte length and the bytes.
#include "tools/sweep/jobs.h"

#include <errno.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdint.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tools/common/host_files.h"

namespace jobs {

namespace {

using tool::ReadAll;
using tool::WriteAll;

volatile sig_atomic_t g_bStop = 0;

// The signals that end a run: a worker leaves them to the process that forked it.
const int g_piStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Runs items as they come down iIn until the pipe ends; never returns.
[[noreturn]] void Serve(int iIn, int iOut, const std::function<std::string(size_t)> &fnWork)
{
    uint64_t ullItem;
    while (ReadAll(iIn, &ullItem, sizeof ullItem)) {
        uint8_t ucStatus = 0;
        std::string sResult;
        try {
            sResult = fnWork((size_t)ullItem);
        } catch (const std::exception &e) {
            ucStatus = 1;
            sResult = e.what();
        } catch (...) {
            ucStatus = 1;
            sResult = "an exception that is no std::exception";
        }
        uint64_t ullBytes = sResult.size();
        if (!WriteAll(iOut, &ucStatus, 1) || !WriteAll(iOut, &ullBytes, sizeof ullBytes) ||
            !WriteAll(iOut, sResult.data(), sResult.size())) {
            _exit(1);
        }
    }
    _exit(0);
}

struct Worker {
    pid_t iPid = -1;
    int iToWorker = -1;
    int iFromWorker = -1;
    bool bBusy = false;
    size_t uItem = 0;
    std::chrono::steady_clock::time_point sStarted;
};

// The workers of one run; stops any still running when it goes, so that no error leaves one.
class Pool {
public:
    ~Pool()
    {
        for (Worker &w : m_vWorkers) {
            if (w.iToWorker >= 0) {
                close(w.iToWorker);
            }
            if (w.iFromWorker >= 0) {
                close(w.iFromWorker);
            }
            if (w.iPid > 0) {
                if (m_bKill) {
                    kill(w.iPid, SIGKILL);
                }
                waitpid(w.iPid, nullptr, 0);
            }
        }
        reapOrphans();
        signal(SIGPIPE, m_pfnOldPipe);
    }

    void start(unsigned uJobs, const std::function<std::string(size_t)> &fnWork)
    {
        // A worker's own children (an item may fork) come to this process when the worker ends,
        // and end with it (they ask for SIGKILL at their parent's death): this process reaps them,
        // so that none outlives the run.
        int iSubreaper = 0;
        m_bSetSubreaper = prctl(PR_GET_CHILD_SUBREAPER, &iSubreaper) == 0 && iSubreaper == 0 &&
                          prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
        m_bSubreaper = m_bSetSubreaper || iSubreaper != 0;
        // A worker that dies makes writes to it fail rather than end this process.
        m_pfnOldPipe = signal(SIGPIPE, SIG_IGN);
        // What this process has buffered must not go out once more from each worker.
        std::fflush(stdout);
        std::fflush(stderr);
        for (unsigned u = 0; u < uJobs; u++) {
            int piDown[2], piUp[2];
            if (pipe(piDown) != 0 || pipe(piUp) != 0) {
                throw std::runtime_error(std::string("cannot make a pipe: ") + strerror(errno));
            }
            pid_t iPid = fork();
            if (iPid < 0) {
                throw std::runtime_error(std::string("cannot fork: ") + strerror(errno));
            }
            if (iPid == 0) {
                // The worker keeps its own two ends only, so that each pipe ends when its one
                // writer closes it.
                for (const Worker &w : m_vWorkers) {
                    close(w.iToWorker);
                    close(w.iFromWorker);
                }
                close(piDown[1]);
                close(piUp[0]);
                for (int iSignal : g_piStopSignals) {
                    signal(iSignal, SIG_IGN);
                }
                Serve(piDown[0], piUp[1], fnWork);
            }
            close(piDown[0]);
            close(piUp[1]);
            Worker w;
            w.iPid = iPid;
            w.iToWorker = piDown[1];
            w.iFromWorker = piUp[0];
            m_vWorkers.push_back(w);
        }
    }

    std::vector<Worker> &workers() { return m_vWorkers; }

    void give(Worker &w, size_t uItem)
    {
        uint64_t ullItem = uItem;
        if (!WriteAll(w.iToWorker, &ullItem, sizeof ullItem)) {
            throw std::runtime_error("the worker for item " + std::to_string(uItem) + " has gone");
        }
        w.bBusy = true;
        w.uItem = uItem;
        w.sStarted = std::chrono::steady_clock::now();
    }

    // The result of the worker's item; throws if the item threw or the worker died.
    std::string take(Worker &w)
    {
        uint8_t ucStatus = 0;
        uint64_t ullBytes = 0;
        std::string sResult;
        bool bRead = ReadAll(w.iFromWorker, &ucStatus, 1) &&
                     ReadAll(w.iFromWorker, &ullBytes, sizeof ullBytes);
        if (bRead) {
            sResult.resize(ullBytes);
            bRead = ReadAll(w.iFromWorker, sResult.data(), sResult.size());
        }
        w.bBusy = false;
        if (!bRead) {
            int iStatus = 0;
            waitpid(w.iPid, &iStatus, 0);
            w.iPid = -1;
            std::string sHow = WIFSIGNALED(iStatus) ? "signal " + std::to_string(WTERMSIG(iStatus))
                                                    : "status " + std::to_string(WEXITSTATUS(iStatus));
            throw std::runtime_error("the worker for item " + std::to_string(w.uItem) + " ended (" +
                                     sHow + ") without a result");
        }
        if (ucStatus != 0) {
            throw std::runtime_error("item " + std::to_string(w.uItem) + ": " + sResult);
        }
        return sResult;
    }

    // Lets the workers exit on their own once everything is done.
    void finish() { m_bKill = false; }

private:
    std::vector<Worker> m_vWorkers;
    bool m_bKill = true;
    bool m_bSubreaper = false;     // the workers' orphans come here
    bool m_bSetSubreaper = false;  // because start() asked for them

    // Once every worker is reaped: the workers' children, each ending as its worker did, for a
    // second at most.
    void reapOrphans()
    {
        if (!m_bSubreaper) {
            return;
        }
        auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        for (;;) {
            pid_t iPid = waitpid(-1, nullptr, WNOHANG);
            if (iPid < 0 || std::chrono::steady_clock::now() > tEnd) {
                break;
            }
            if (iPid == 0) {
                usleep(1000);
            }
        }
        if (m_bSetSubreaper) {
            prctl(PR_SET_CHILD_SUBREAPER, 0);
        }
    }
    void (*m_pfnOldPipe)(int) = SIG_DFL;
};

} // namespace

unsigned Cores()
{
    cpu_set_t sSet;
    if (sched_getaffinity(0, sizeof sSet, &sSet) == 0 && CPU_COUNT(&sSet) > 0) {
        return (unsigned)CPU_COUNT(&sSet);
    }
    unsigned uCores = std::thread::hardware_concurrency();
    return uCores ? uCores : 1;
}

uint64_t AvailableMemory()
{
    FILE *pFile = fopen("/proc/meminfo", "re");
    if (!pFile) {
        return 0;
    }
    char pcLine[256];
    unsigned long long ullKb = 0;
    bool bFound = false;
    while (!bFound && fgets(pcLine, sizeof pcLine, pFile)) {
        bFound = sscanf(pcLine, "MemAvailable: %llu kB", &ullKb) == 1;
    }
    fclose(pFile);
    return bFound ? uint64_t(ullKb) * 1024 : 0;
}

unsigned JobsForMemory(unsigned uJobs, uint64_t ullEach, uint64_t ullAvailable)
{
    if (ullAvailable == 0 || ullEach == 0) {
        return uJobs;
    }
    uint64_t ullFit = ullAvailable / ullEach;
    return static_cast<unsigned>(std::max<uint64_t>(1, std::min<uint64_t>(uJobs, ullFit)));
}

void RequestStop() { g_bStop = 1; }
void CancelStopRequest() { g_bStop = 0; }
bool StopRequested() { return g_bStop != 0; }

bool Run(unsigned uJobs, size_t uItems, const std::function<std::string(size_t)> &fnWork,
         const std::function<void(size_t, const std::string &)> &fnMerge,
         std::chrono::seconds sItemLimit)
{
    if (uJobs <= 1 || uItems < 2) {
        for (size_t uItem = 0; uItem < uItems; uItem++) {
            if (StopRequested()) {
                return false;
            }
            std::string sResult;
            try {
                sResult = fnWork(uItem);
            } catch (const Stopped &) {
                return false;
            }
            fnMerge(uItem, sResult);
        }
        return true;
    }
    if (StopRequested()) {
        return false;
    }

    Pool sPool;
    sPool.start((unsigned)std::min<size_t>(uJobs, uItems), fnWork);
    size_t uNextItem = 0, uNextMerge = 0;
    for (Worker &w : sPool.workers()) {
        sPool.give(w, uNextItem++);
    }
    std::map<size_t, std::string> mWaiting;  // results that came before an earlier one
    while (uNextMerge < uItems) {
        if (StopRequested()) {
            return false;  // the pool kills and reaps the workers
        }
        std::vector<pollfd> vPoll;
        std::vector<Worker *> vPolled;
        for (Worker &w : sPool.workers()) {
            if (w.bBusy) {
                vPoll.push_back({w.iFromWorker, POLLIN, 0});
                vPolled.push_back(&w);
            }
        }
        // A signal ends the wait at once; one that comes just before it, within the timeout.
        int iReady = poll(vPoll.data(), vPoll.size(), 100);
        if (iReady < 0 && errno != EINTR) {
            throw std::runtime_error(std::string("poll failed: ") + strerror(errno));
        }
        if (StopRequested()) {
            return false;
        }
        const auto sNow = std::chrono::steady_clock::now();
        for (size_t i = 0; i < vPoll.size(); i++) {
            Worker &w = *vPolled[i];
            if (iReady > 0 && (vPoll[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                size_t uItem = w.uItem;
                mWaiting[uItem] = sPool.take(w);
                if (uNextItem < uItems) {
                    sPool.give(w, uNextItem++);
                }
            } else if (sNow - w.sStarted > sItemLimit) {
                throw std::runtime_error("item " + std::to_string(w.uItem) + " ran for more than " +
                                         std::to_string(sItemLimit.count()) + " s");
            }
        }
        for (auto it = mWaiting.find(uNextMerge); it != mWaiting.end();
             it = mWaiting.find(uNextMerge)) {
            if (StopRequested()) {
                return false;
            }
            fnMerge(uNextMerge++, it->second);
            mWaiting.erase(it);
        }
    }
    sPool.finish();
    return true;
}

} // namespace jobs
