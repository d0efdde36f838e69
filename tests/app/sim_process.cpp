// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// sim_process.cpp: subprocess runs with files for standard input, output and error.
#include "tests/app/sim_process.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs a program as a child by fork and execve, with its output and error going to files that are
// read back as the result. RunProcess and TerminalRun share the same start and the same bounded
// wait; the first feeds input from a file and waits once, the second holds the master side of a
// pseudo-terminal so that keys can be typed between waits. The capture files have fixed names in
// the run's folder, so runs that overlap need folders of their own. Flash images are plain bytes
// whose words are put together lowest byte first.
extern char **environ;

#include <cstdio>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

// The budget of a whole run: a TerminalRun counts it from its constructor, so its waits share it
// instead of each getting the full time.
constexpr auto kTimeout = std::chrono::seconds(60);

void WriteFile(const std::string &sPath, const std::string &sData)
{
    std::ofstream sFile(sPath, std::ios::binary | std::ios::trunc);
    sFile.write(sData.data(), static_cast<std::streamsize>(sData.size()));
    // A failed open leaves the stream in the failed state too, so this one test covers it.
    if (!sFile) {
        throw std::runtime_error("cannot write " + sPath);
    }
}

// The argument and environment vectors of an execve.
struct Exec {
    std::vector<std::string> vArgv, vEnv;
    // These point into the strings above, so an Exec must outlive the execve that uses it, and a
    // copy would still point into the original.
    std::vector<char *> vpcArgv, vpcEnv;

    Exec(const std::string &sProgram, const std::vector<std::string> &vArgs,
         const std::vector<std::string> &vExtraEnv)
    {
        vArgv.push_back(sProgram);
        vArgv.insert(vArgv.end(), vArgs.begin(), vArgs.end());
        for (char **ppcEnv = environ; *ppcEnv; ppcEnv++) {
            vEnv.push_back(*ppcEnv);
        }
        vEnv.insert(vEnv.end(), vExtraEnv.begin(), vExtraEnv.end());
        // Pointers are taken only once the vector is complete: a later push_back could move the
        // strings and leave them dangling.
        for (std::string &s : vArgv) {
            vpcArgv.push_back(s.data());
        }
        vpcArgv.push_back(nullptr);
        for (std::string &s : vEnv) {
            vpcEnv.push_back(s.data());
        }
        vpcEnv.push_back(nullptr);
    }
};

// Starts sProgram in sDir with standard input on sIn (opened with iInFlags), output and error into
// the files sOut and sErr. With bSession the child leads a session of its own, so that a terminal
// it opens becomes its controlling terminal; iClose is a descriptor it must not keep.
pid_t Start(const std::string &sProgram, const Exec &sExec, const std::string &sDir, const std::string &sIn,
            int iInFlags, const std::string &sOut, const std::string &sErr, bool bSession, int iClose = -1)
{
    pid_t iPid = fork();
    if (iPid < 0) {
        throw std::runtime_error("fork failed");
    }
    // The child never leaves this block: it becomes the program or ends by _exit, which skips the
    // exit handlers and the buffered output that fork copied from the parent.
    if (iPid == 0) {
        // Before the open below, since only a session leader gains a controlling terminal by
        // opening one.
        if (bSession) {
            setsid();
        }
        int iIn = open(sIn.c_str(), iInFlags);
        int iOut = open(sOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int iErr = open(sErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // The files are opened before the chdir, so a relative path to them is taken from the
        // parent's folder. A failure here reaches the caller as exit status 127.
        if (iIn < 0 || iOut < 0 || iErr < 0 || chdir(sDir.c_str()) != 0) {
            _exit(127);
        }
        dup2(iIn, 0);
        dup2(iOut, 1);
        dup2(iErr, 2);
        // The child's copy of the terminal's master side; if kept, the terminal would not hang up
        // when the parent closes its own.
        if (iClose >= 0) {
            close(iClose);
        }
        execve(sProgram.c_str(), sExec.vpcArgv.data(), sExec.vpcEnv.data());
        _exit(127);
    }
    return iPid;
}

// Waits for iPid until the deadline, then kills it. Returns the wait status, or -1 if it was killed.
int WaitOrKill(pid_t iPid, std::chrono::steady_clock::time_point sDeadline)
{
    int iWait = 0;
    for (;;) {
        // Polled before the deadline is looked at, so a child that has already ended yields its
        // real status even when time is up.
        pid_t iDone = waitpid(iPid, &iWait, WNOHANG);
        if (iDone == iPid) {
            return iWait;
        }
        if (std::chrono::steady_clock::now() > sDeadline) {
            kill(iPid, SIGKILL);
            // SIGKILL cannot be caught, so this wait is short; it reaps the child.
            waitpid(iPid, &iWait, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

} // namespace

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string ReadFile(const std::string &sPath)
{
    std::ifstream sFile(sPath, std::ios::binary);
    std::ostringstream sData;
    sData << sFile.rdbuf();
    return sData.str();
}

ProcessResult RunProcess(const std::string &sProgram, const std::vector<std::string> &vArgs,
                         const std::string &sInput, const std::string &sDir,
                         const std::vector<std::string> &vEnv)
{
    const std::string sIn = sDir + "/.stdin";
    const std::string sOut = sDir + "/.stdout";
    const std::string sErr = sDir + "/.stderr";
    WriteFile(sIn, sInput);

    Exec sExec(sProgram, vArgs, vEnv);
    pid_t iPid = Start(sProgram, sExec, sDir, sIn, O_RDONLY, sOut, sErr, false);

    int iWait = WaitOrKill(iPid, std::chrono::steady_clock::now() + kTimeout);
    ProcessResult sResult;
    // An exit with 3 gives 3; death by a signal gives -1, just as the timeout does.
    sResult.iStatus = (iWait != -1 && WIFEXITED(iWait)) ? WEXITSTATUS(iWait) : -1;
    sResult.sOut = ReadFile(sOut);
    sResult.sErr = ReadFile(sErr);
    return sResult;
}

TerminalRun::TerminalRun(const std::string &sProgram, const std::vector<std::string> &vArgs,
                         const std::string &sDir)
    : m_sOut(sDir + "/.stdout"), m_sErr(sDir + "/.stderr"), m_tDeadline(std::chrono::steady_clock::now() + kTimeout)
{
    // O_NOCTTY keeps the terminal from becoming the test process's own. The other side can be
    // opened only after grantpt and unlockpt.
    m_iMaster = posix_openpt(O_RDWR | O_NOCTTY);
    if (m_iMaster < 0 || grantpt(m_iMaster) != 0 || unlockpt(m_iMaster) != 0 ||
        ptsname(m_iMaster) == nullptr) {
        throw std::runtime_error("cannot make a pseudo-terminal");
    }
    const std::string sSlave = ptsname(m_iMaster);
    WriteFile(m_sOut, "");  // so that the last run's output is not taken for this one's
    Exec sExec(sProgram, vArgs, {});
    m_iPid = Start(sProgram, sExec, sDir, sSlave, O_RDWR, m_sOut, m_sErr, true, m_iMaster);
}

TerminalRun::~TerminalRun()
{
    // After wait() the process ID has been reaped and may belong to another process, so it must
    // not be signalled again.
    if (!m_bEnded) {
        kill(m_iPid, SIGKILL);
        waitpid(m_iPid, nullptr, 0);
    }
    close(m_iMaster);
}

bool TerminalRun::waitFor(const std::string &sText) const
{
    while (std::chrono::steady_clock::now() < m_tDeadline) {
        if (ReadFile(m_sOut).find(sText) != std::string::npos) {
            return true;
        }
        siginfo_t sInfo{};
        // WNOWAIT leaves an ended child to be reaped, so wait() can still collect its status.
        // si_pid stays 0 while the child runs.
        if (m_bEnded || waitid(P_PID, static_cast<id_t>(m_iPid), &sInfo, WEXITED | WNOHANG | WNOWAIT) != 0 ||
            sInfo.si_pid != 0) {
            // Read once more, as the text may have been written between the read above and the
            // child's end.
            return ReadFile(m_sOut).find(sText) != std::string::npos;  // it has ended
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

void TerminalRun::type(const std::string &sKeys)
{
    ssize_t lDone = write(m_iMaster, sKeys.data(), sKeys.size());
    (void)lDone;
}

int TerminalRun::wait()
{
    // The child can be reaped only once, so the status is kept and later calls return it.
    if (!m_bEnded) {
        int iWait = WaitOrKill(m_iPid, m_tDeadline);
        m_bEnded = true;
        m_iStatus = (iWait != -1 && WIFEXITED(iWait)) ? WEXITSTATUS(iWait) : -1;
    }
    return m_iStatus;
}

std::string TerminalRun::out() const { return ReadFile(m_sOut); }

std::string TerminalRun::err() const { return ReadFile(m_sErr); }

ProcessResult RunOnTerminal(const std::string &sProgram, const std::vector<std::string> &vArgs,
                            const std::string &sKeys, const std::string &sReady,
                            const std::string &sDir)
{
    TerminalRun sRun(sProgram, vArgs, sDir);
    bool bReady = sRun.waitFor(sReady);
    if (bReady) {
        sRun.type(sKeys + "\x1d");
    }
    ProcessResult sResult;
    // If the ready text never came, nothing was typed, and a program still running is killed at
    // the deadline; the note added to sErr tells this case apart.
    sResult.iStatus = sRun.wait();
    sResult.sOut = sRun.out();
    sResult.sErr = sRun.err() + (bReady ? "" : "(never ready for keys)");
    return sResult;
}

FlashImage &FlashImage::word(uint32_t ulAddr, uint32_t ulValue)
{
    for (int i = 0; i < 4; i++) {
        // 0x07001234 is stored as 34 12 00 07. An address beyond the image throws
        // std::out_of_range.
        m_vBytes.at(ulAddr + i) = static_cast<uint8_t>(ulValue >> (8 * i));
    }
    return *this;
}

uint32_t FlashImage::word(uint32_t ulAddr) const
{
    uint32_t ulValue = 0;
    // From the highest byte down, each shifting the earlier ones up: 34 12 00 07 gives 0x07001234
    // again.
    for (int i = 3; i >= 0; i--) {
        ulValue = (ulValue << 8) | m_vBytes.at(ulAddr + i);
    }
    return ulValue;
}

void FlashImage::save(const std::string &sPath) const
{
    WriteFile(sPath, std::string(m_vBytes.begin(), m_vBytes.end()));
}

FlashImage FlashImage::load(const std::string &sPath)
{
    std::string sData = ReadFile(sPath);
    // The image takes the file's size, not the board's; a missing file gives an empty image.
    FlashImage sImage(0);
    sImage.m_vBytes.assign(sData.begin(), sData.end());
    return sImage;
}

std::string FlashImage::diff(const FlashImage &sExpected) const
{
    // Sizes are compared first, so that each word read below exists in both images.
    if (m_vBytes.size() != sExpected.m_vBytes.size()) {
        return "the image holds " + std::to_string(m_vBytes.size()) + " bytes, expected " +
               std::to_string(sExpected.m_vBytes.size());
    }
    std::string sDiff;
    // Even with an eight-digit address a line is 44 characters, so it is not cut short.
    char pcLine[64];
    for (uint32_t ulAddr = 0; ulAddr + 4 <= m_vBytes.size(); ulAddr += 4) {
        if (word(ulAddr) != sExpected.word(ulAddr)) {
            snprintf(pcLine, sizeof pcLine, "0x%05x: 0x%08x, expected 0x%08x\n", ulAddr,
                     word(ulAddr), sExpected.word(ulAddr));
            sDiff += pcLine;
        }
    }
    return sDiff;
}
