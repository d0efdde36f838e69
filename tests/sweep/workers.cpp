// workers.cpp: the worker processes and the pipes to them.
//
// Each worker has a pipe of its own for the item numbers it is given (8 bytes each; the end of the
// pipe tells it to stop) and one for what it hands back: a status byte (0 a result, 1 what the
// item threw), an 8-byte length and the bytes.
#include "tests/sweep/workers.h"

#include <errno.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <optional>
#include <stdexcept>
#include <vector>

namespace workers {

namespace {

bool WriteAll(int iFd, const void *pvData, size_t uBytes)
{
    const char *pc = static_cast<const char *>(pvData);
    while (uBytes > 0) {
        ssize_t iDone = write(iFd, pc, uBytes);
        if (iDone < 0 && errno == EINTR) {
            continue;
        }
        if (iDone <= 0) {
            return false;
        }
        pc += iDone;
        uBytes -= static_cast<size_t>(iDone);
    }
    return true;
}

// False at the end of the pipe or on an error, also part-way.
bool ReadAll(int iFd, void *pvData, size_t uBytes)
{
    char *pc = static_cast<char *>(pvData);
    while (uBytes > 0) {
        ssize_t iDone = read(iFd, pc, uBytes);
        if (iDone < 0 && errno == EINTR) {
            continue;
        }
        if (iDone <= 0) {
            return false;
        }
        pc += iDone;
        uBytes -= static_cast<size_t>(iDone);
    }
    return true;
}

struct Worker {
    pid_t iPid = -1;
    int iTo = -1;    // item numbers to the worker
    int iFrom = -1;  // results from it
    std::optional<size_t> oItem;  // the item it runs
    std::chrono::steady_clock::time_point sSince;
};

[[noreturn]] void Serve(int iFrom, int iTo, const std::function<std::string(size_t)> &fnWork)
{
    for (;;) {
        uint64_t ullItem;
        if (!ReadAll(iFrom, &ullItem, sizeof ullItem)) {
            _exit(0);
        }
        uint8_t ucStatus = 0;
        std::string sResult;
        try {
            sResult = fnWork(static_cast<size_t>(ullItem));
        } catch (const std::exception &e) {
            ucStatus = 1;
            sResult = e.what();
        } catch (...) {
            ucStatus = 1;
            sResult = "an exception that is no std::exception";
        }
        uint64_t ullBytes = sResult.size();
        if (!WriteAll(iTo, &ucStatus, 1) || !WriteAll(iTo, &ullBytes, sizeof ullBytes) ||
            !WriteAll(iTo, sResult.data(), sResult.size())) {
            _exit(1);
        }
    }
}

// Waits for a worker to end; one that has not ended 10 s after it was told to is stopped.
void Reap(pid_t iPid)
{
    auto sGiveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        int iStatus;
        pid_t iDone = waitpid(iPid, &iStatus, WNOHANG);
        if (iDone == iPid || (iDone < 0 && errno != EINTR)) {
            return;
        }
        if (std::chrono::steady_clock::now() > sGiveUp) {
            kill(iPid, SIGKILL);
            sGiveUp = std::chrono::steady_clock::time_point::max();
        }
        usleep(1000);
    }
}

// The workers of one run; whatever way the run ends, none is left behind.
class Pool {
public:
    ~Pool()
    {
        for (Worker &w : m_vWorkers) {
            if (w.iTo >= 0) {
                close(w.iTo);
            }
            close(w.iFrom);
            if (!m_bFinished) {
                kill(w.iPid, SIGKILL);
            }
            Reap(w.iPid);
        }
        if (m_bPipeSaved) {
            sigaction(SIGPIPE, &m_sOldPipe, nullptr);
        }
    }

    void start(unsigned uJobs, const std::function<std::string(size_t)> &fnWork)
    {
        // A worker that dies must not take this process with it through a write to its pipe.
        struct sigaction sIgnore;
        memset(&sIgnore, 0, sizeof sIgnore);
        sIgnore.sa_handler = SIG_IGN;
        m_bPipeSaved = sigaction(SIGPIPE, &sIgnore, &m_sOldPipe) == 0;
        fflush(nullptr);
        for (unsigned u = 0; u < uJobs; u++) {
            int piTo[2], piFrom[2];
            if (pipe(piTo) != 0) {
                throw std::runtime_error(std::string("no pipe for a worker: ") + strerror(errno));
            }
            if (pipe(piFrom) != 0) {
                close(piTo[0]);
                close(piTo[1]);
                throw std::runtime_error(std::string("no pipe for a worker: ") + strerror(errno));
            }
            pid_t iPid = fork();
            if (iPid < 0) {
                int iError = errno;
                for (int iFd : {piTo[0], piTo[1], piFrom[0], piFrom[1]}) {
                    close(iFd);
                }
                throw std::runtime_error(std::string("cannot start a worker: ") + strerror(iError));
            }
            if (iPid == 0) {
                // The other workers' pipes stay open in this one otherwise, and they would never
                // see the end of theirs.
                for (const Worker &w : m_vWorkers) {
                    close(w.iTo);
                    close(w.iFrom);
                }
                close(piTo[1]);
                close(piFrom[0]);
                Serve(piTo[0], piFrom[1], fnWork);
            }
            close(piTo[0]);
            close(piFrom[1]);
            Worker w;
            w.iPid = iPid;
            w.iTo = piTo[1];
            w.iFrom = piFrom[0];
            m_vWorkers.push_back(w);
        }
    }

    std::vector<Worker> &workers() { return m_vWorkers; }
    // Every result is in: each worker ends by itself at the end of its pipe. Until this is called
    // the workers are stopped at once when the pool goes.
    void finish()
    {
        m_bFinished = true;
        for (Worker &w : m_vWorkers) {
            close(w.iTo);
            w.iTo = -1;
        }
    }

private:
    std::vector<Worker> m_vWorkers;
    bool m_bFinished = false;
    bool m_bPipeSaved = false;
    struct sigaction m_sOldPipe {};
};

} // namespace

unsigned Processors()
{
    cpu_set_t sSet;
    CPU_ZERO(&sSet);
    if (sched_getaffinity(0, sizeof sSet, &sSet) == 0 && CPU_COUNT(&sSet) > 0) {
        return static_cast<unsigned>(CPU_COUNT(&sSet));
    }
    long lOnline = sysconf(_SC_NPROCESSORS_ONLN);
    return lOnline > 0 ? static_cast<unsigned>(lOnline) : 1;
}

void Run(unsigned uJobs, size_t uItems, const std::function<std::string(size_t)> &fnWork,
         const std::function<void(size_t, const std::string &)> &fnMerge,
         std::chrono::seconds sItemLimit)
{
    if (uJobs <= 1 || uItems < 2) {
        for (size_t uItem = 0; uItem < uItems; uItem++) {
            fnMerge(uItem, fnWork(uItem));
        }
        return;
    }

    Pool sPool;
    sPool.start(static_cast<unsigned>(std::min<size_t>(uJobs, uItems)), fnWork);
    std::vector<Worker> &vWorkers = sPool.workers();

    size_t uNext = 0, uMerged = 0;
    std::map<size_t, std::string> mWaiting;  // results that came before an earlier one
    auto fnGive = [&](Worker &w) {
        if (uNext == uItems) {
            return;
        }
        uint64_t ullItem = uNext;
        if (!WriteAll(w.iTo, &ullItem, sizeof ullItem)) {
            throw std::runtime_error("worker " + std::to_string(w.iPid) + " died before item " +
                                     std::to_string(uNext));
        }
        w.oItem = uNext++;
        w.sSince = std::chrono::steady_clock::now();
    };
    for (Worker &w : vWorkers) {
        fnGive(w);
    }

    while (uMerged < uItems) {
        std::vector<pollfd> vPoll;
        std::vector<Worker *> vBusy;
        auto sNow = std::chrono::steady_clock::now();
        std::chrono::milliseconds sWait = std::chrono::milliseconds::max();
        for (Worker &w : vWorkers) {
            if (!w.oItem) {
                continue;
            }
            auto sLeft = std::chrono::duration_cast<std::chrono::milliseconds>(w.sSince + sItemLimit - sNow);
            if (sLeft.count() <= 0) {
                throw std::runtime_error("item " + std::to_string(*w.oItem) + " ran longer than " +
                                         std::to_string(sItemLimit.count()) + " s");
            }
            sWait = std::min(sWait, sLeft);
            vPoll.push_back({w.iFrom, POLLIN, 0});
            vBusy.push_back(&w);
        }
        int iReady = poll(vPoll.data(), vPoll.size(), static_cast<int>(sWait.count()) + 1);
        if (iReady < 0 && errno != EINTR) {
            throw std::runtime_error(std::string("cannot wait for the workers: ") + strerror(errno));
        }
        for (size_t i = 0; iReady > 0 && i < vPoll.size(); i++) {
            if (!vPoll[i].revents) {
                continue;
            }
            Worker &w = *vBusy[i];
            size_t uItem = *w.oItem;
            uint8_t ucStatus = 0;
            uint64_t ullBytes = 0;
            std::string sResult;
            bool bRead = ReadAll(w.iFrom, &ucStatus, 1) && ReadAll(w.iFrom, &ullBytes, sizeof ullBytes);
            if (bRead) {
                sResult.resize(ullBytes);
                bRead = ReadAll(w.iFrom, sResult.data(), sResult.size());
            }
            if (!bRead) {
                throw std::runtime_error("the worker running item " + std::to_string(uItem) + " died");
            }
            if (ucStatus != 0) {
                throw std::runtime_error("item " + std::to_string(uItem) + " threw: " + sResult);
            }
            w.oItem.reset();
            mWaiting[uItem] = std::move(sResult);
            fnGive(w);
        }
        for (auto it = mWaiting.find(uMerged); it != mWaiting.end(); it = mWaiting.find(uMerged)) {
            fnMerge(uMerged++, it->second);
            mWaiting.erase(it);
        }
    }
    sPool.finish();
}

} // namespace workers
