// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// host_files.cpp: standard streams, checked opening, locks and whole reads and writes.
#include "tools/common/host_files.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <stdlib.h>
#include <pthread.h>
#include <sys/file.h>
#include <unistd.h>

namespace tool {

namespace {

// ReplaceFiles' temporary files on the disk now, for EndOnSignals. Changed only with the stop
// signals blocked, so that the handler never sees it half changed.
std::vector<std::string> g_vTemps;
// Only the pointer is kept, so the text given to EndOnSignals has to stay valid for as long as a
// stop signal can arrive.
const char *g_pcStopProgram = "";
int g_iStopStatus = 0;

// Blocks the signals EndOnSignals handles for its lifetime.
class StopSignalsBlocked {
public:
    // Saves the caller's whole mask instead of noting which signals it added, so that these
    // objects can nest: ReplaceFiles holds one while Forget makes another, and the inner one's end
    // leaves the signals blocked. The mask is that of the calling thread.
    StopSignalsBlocked()
    {
        sigset_t sSet;
        sigemptyset(&sSet);
        for (int iSignal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
            sigaddset(&sSet, iSignal);
        }
        pthread_sigmask(SIG_BLOCK, &sSet, &m_sOld);
    }
    // A stop signal that came in meanwhile has been held pending and is delivered once the old
    // mask is back.
    ~StopSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &m_sOld, nullptr); }
    // A copy would put the old mask back a second time, possibly while another object still counts
    // on the signals being blocked.
    StopSignalsBlocked(const StopSignalsBlocked &) = delete;
    StopSignalsBlocked &operator=(const StopSignalsBlocked &) = delete;

private:
    sigset_t m_sOld;
};

// Takes a name off the handler's list without touching the file; a name not on it changes nothing.
// Erasing moves the later strings down, hence the blocked signals.
void Forget(const std::string &sTemp)
{
    StopSignalsBlocked sBlocked;
    for (size_t i = 0; i < g_vTemps.size(); i++) {
        if (g_vTemps[i] == sTemp) {
            g_vTemps.erase(g_vTemps.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    }
}

// Keeps to what may run inside a signal handler: it allocates nothing, and writes with write
// rather than stdio. The message reads like "name: stopped by SIGINT".
void OnStopSignal(int iSignal)
{
    for (const std::string &sTemp : g_vTemps) {
        unlink(sTemp.c_str());
    }
    const char *ppcParts[] = {g_pcStopProgram, ": stopped by ", SignalName(iSignal), "\n"};
    for (const char *pcPart : ppcParts) {
        // A failed write changes nothing, as the process ends anyway. The result goes through a
        // variable because GCC may warn about an ignored one even under a cast to void.
        ssize_t lIgnored = write(STDERR_FILENO, pcPart, strlen(pcPart));
        (void)lIgnored;
    }
    // _exit rather than exit, which would run exit handlers and flush stdio buffers that the
    // signal may have interrupted halfway.
    _exit(g_iStopStatus);
}

} // namespace

void EndOnSignals(const char *pcProgram, int iStatus)
{
    // Set before the handlers are installed, so that the first signal caught already finds the
    // name and the status.
    g_pcStopProgram = pcProgram;
    g_iStopStatus = iStatus;
    struct sigaction sAction {};
    sAction.sa_handler = OnStopSignal;
    // Holds off other signals while the handler runs, so a second Ctrl-C cannot interrupt the
    // removal of the temporary files.
    sigfillset(&sAction.sa_mask);
    for (int iSignal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        sigaction(iSignal, &sAction, nullptr);
    }
}

// Gives each closed standard descriptor /dev/null. Otherwise the next file opened could become
// descriptor 1 or 2 and receive the program's messages, so this has to run before other files are
// opened.
bool OpenStandardStreams()
{
    for (int iFd = 0; iFd <= 2; iFd++) {
        // Only EBADF means closed; any other outcome leaves the descriptor as it is.
        if (fcntl(iFd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        // The lowest free descriptor is this one: the ones below it are open.
        int iNull = open("/dev/null", iFd == 0 ? O_RDONLY : O_WRONLY);
        if (iNull < 0) {
            return false;
        }
        if (iNull != iFd) {
            dup2(iNull, iFd);
            close(iNull);
        }
    }
    return true;
}

// The phrases fit after "path is ". A symbolic link is reported only for a mode from lstat, since
// stat follows the link.
const char *KindOf(mode_t eMode)
{
    if (S_ISREG(eMode)) {
        return "a regular file";
    }
    if (S_ISDIR(eMode)) {
        return "a directory";
    }
    if (S_ISFIFO(eMode)) {
        return "a FIFO (named pipe)";
    }
    if (S_ISCHR(eMode) || S_ISBLK(eMode)) {
        return "a device";
    }
    if (S_ISSOCK(eMode)) {
        return "a socket";
    }
    if (S_ISLNK(eMode)) {
        return "a symbolic link";
    }
    return "a special file";
}

// Called from OnStopSignal, so it returns only string literals and builds nothing.
const char *SignalName(int iSignal)
{
    switch (iSignal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGQUIT: return "SIGQUIT";
    }
    return "a signal";
}

// On success iFd is open, the caller's to close, and sStat describes that very file. On failure
// sError holds the message and no descriptor is left open.
OpenFile OpenRegularFile(const std::string &sPath, int iFlags, const char *pcWhat)
{
    OpenFile s;
    const std::string sNotRegular = std::string(": the ") + pcWhat + " must be a regular file";

    // Looked at first, so that a FIFO or a device is never opened at all.
    struct stat sFound;
    if (stat(sPath.c_str(), &sFound) != 0) {
        // Kept aside because the lstat and readlink below may overwrite errno.
        int iErrno = errno;
        struct stat sLink;
        char pcTarget[PATH_MAX];
        ssize_t lTarget;
        // stat follows links, so ENOENT can also mean a link whose target is gone. That gets its
        // own message and does not set bMissing: the name itself exists.
        if (iErrno == ENOENT && lstat(sPath.c_str(), &sLink) == 0 && S_ISLNK(sLink.st_mode) &&
            (lTarget = readlink(sPath.c_str(), pcTarget, sizeof pcTarget - 1)) >= 0) {
            // readlink writes no terminating NUL; the size passed to it leaves room for this one.
            pcTarget[lTarget] = '\0';
            s.sError = sPath + " is a symbolic link to " + pcTarget + ", which does not exist";
            return s;
        }
        s.bMissing = iErrno == ENOENT;
        s.sError = sPath + ": cannot open the " + pcWhat + ": " + strerror(iErrno);
        return s;
    }
    if (!S_ISREG(sFound.st_mode)) {
        s.sError = sPath + " is " + KindOf(sFound.st_mode) + sNotRegular;
        return s;
    }

    // Not waiting, and checked again, in case something else took its name meanwhile.
    int iFd = open(sPath.c_str(), iFlags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (iFd < 0) {
        s.bMissing = errno == ENOENT;
        s.sError = sPath + ": cannot open the " + pcWhat + ": " + strerror(errno);
        return s;
    }
    // Asks the descriptor, not the path, so the answer holds for the file that was really opened.
    if (fstat(iFd, &s.sStat) != 0 || !S_ISREG(s.sStat.st_mode)) {
        s.sError = sPath + " is " + KindOf(s.sStat.st_mode) + sNotRegular;
        close(iFd);
        return s;
    }
    // O_NONBLOCK was wanted only for the opening itself; later reads and writes get the usual
    // blocking mode.
    int iStatus = fcntl(iFd, F_GETFL);
    if (iStatus != -1) {
        fcntl(iFd, F_SETFL, iStatus & ~O_NONBLOCK);
    }
    s.iFd = iFd;
    return s;
}

// Does not wait for a lock held elsewhere but reports it. The lock is advisory, seen only by
// programs that also use flock, and lasts until the descriptor and its duplicates are closed.
// Returns "" when it is held.
std::string LockFile(int iFd, bool bExclusive, const std::string &sPath, const char *pcWhat)
{
    while (flock(iFd, (bExclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
        if (errno == EINTR) {
            continue;
        }
        if (errno == EWOULDBLOCK) {
            return sPath + ": the " + pcWhat + " is in use: another program has it open and locked";
        }
        return sPath + ": cannot lock the " + pcWhat + ": " + strerror(errno);
    }
    return "";
}

// Device and inode identify a file however its path is spelled, hard links included. Anything but
// regular files compares as different, so /dev/null may serve as both input and output.
bool SameRegularFile(const struct stat &sA, const struct stat &sB)
{
    return S_ISREG(sA.st_mode) && S_ISREG(sB.st_mode) && sA.st_dev == sB.st_dev &&
           sA.st_ino == sB.st_ino;
}

// Bit n of uStreams selects descriptor n, so 6 asks about standard output and standard error.
// Returns the first match's name, or ""; a closed stream is passed over.
std::string StandardStreamOn(const struct stat &sFile, unsigned uStreams)
{
    static const char *const ppcNames[] = {"standard input", "standard output", "standard error"};
    for (int iFd = 0; iFd <= 2; iFd++) {
        struct stat sStream;
        if ((uStreams & (1u << iFd)) && fstat(iFd, &sStream) == 0 &&
            SameRegularFile(sStream, sFile)) {
            return ppcNames[iFd];
        }
    }
    return "";
}

// Creates and changes nothing, so a program can ask before it starts its work. Returns "" when the
// output may be written.
std::string CheckOutput(const std::string &sPath, const std::vector<InputFile> &vInputs)
{
    // The slash is kept so that "/b.bin" gives "/" rather than an empty path; "a/b.bin" gives
    // "a/", and a bare "b.bin" gives ".".
    const std::string sFolder = sPath.find('/') == std::string::npos ? "." : sPath.substr(0, sPath.rfind('/') + 1);
    struct stat sFound;
    if (stat(sFolder.c_str(), &sFound) != 0 || !S_ISDIR(sFound.st_mode)) {
        return sPath + ": cannot write the output: " + sFolder + " is not a folder";
    }
    // lstat, so that a link in the output's place is seen as a link. Finding nothing there is the
    // ordinary case of a new output.
    if (lstat(sPath.c_str(), &sFound) != 0) {
        return errno == ENOENT ? "" : sPath + ": cannot write the output: " + strerror(errno);
    }
    if (!S_ISREG(sFound.st_mode)) {
        return sPath + " is " + KindOf(sFound.st_mode) + "; an output is written only as a regular file" +
               (S_ISLNK(sFound.st_mode) ? ", never through a link" : "");
    }
    for (const InputFile &sInput : vInputs) {
        if (SameRegularFile(sFound, sInput.sStat)) {
            return sPath + " is " + sInput.sName + ": no output may be an input";
        }
    }
    // One that cannot even be read is replaced all the same; one that can is checked for a lock.
    OpenFile sOld = OpenRegularFile(sPath, O_RDONLY | O_NOFOLLOW, "output");
    if (sOld.iFd < 0) {
        return "";
    }
    // A shared lock is enough for the test: it fails only while another holder has an exclusive
    // one.
    std::string sWhy = LockFile(sOld.iFd, false, sPath, "output");
    close(sOld.iFd);  // which lets the lock go
    return sWhy;
}

std::string ReplaceFile(const std::string &sPath, const void *pData, size_t uBytes)
{
    // The length is passed along, so zero bytes in the data are kept.
    return ReplaceFiles({{sPath, std::string(static_cast<const char *>(pData), uBytes)}});
}

// Reads exactly uBytes from lAt, going on after short reads, without moving the file position. On
// failure the buffer may be partly filled.
bool ReadAt(int iFd, void *pData, size_t uBytes, off_t lAt)
{
    uint8_t *pucData = static_cast<uint8_t *>(pData);
    while (uBytes > 0) {
        ssize_t lGot = pread(iFd, pucData, uBytes, lAt);
        if (lGot < 0 && errno == EINTR) {
            continue;
        }
        if (lGot <= 0) {
            if (lGot == 0) {
                // Reaching the end of the file is no error to pread and leaves errno alone;
                // setting it gives callers a reason to print.
                errno = EIO;
            }
            return false;
        }
        pucData += lGot;
        uBytes -= static_cast<size_t>(lGot);
        lAt += lGot;
    }
    return true;
}

// Goes on after short writes and leaves the file position alone. On false, errno tells why, and
// part of the data may have been written.
bool WriteAt(int iFd, const void *pData, size_t uBytes, off_t lAt)
{
    const uint8_t *pucData = static_cast<const uint8_t *>(pData);
    while (uBytes > 0) {
        ssize_t lDone = pwrite(iFd, pucData, uBytes, lAt);
        if (lDone < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        pucData += lDone;
        uBytes -= static_cast<size_t>(lDone);
        lAt += lDone;
    }
    return true;
}

// Writes at the current position, so unlike WriteAt it also works on pipes and terminals.
bool WriteAll(int iFd, const void *pData, size_t uBytes)
{
    const uint8_t *pucData = static_cast<const uint8_t *>(pData);
    while (uBytes > 0) {
        ssize_t lDone = write(iFd, pucData, uBytes);
        if (lDone < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        pucData += lDone;
        uBytes -= static_cast<size_t>(lDone);
    }
    return true;
}

bool ReadAll(int iFd, void *pData, size_t uBytes)
{
    uint8_t *pucData = static_cast<uint8_t *>(pData);
    while (uBytes > 0) {
        ssize_t lDone = read(iFd, pucData, uBytes);
        if (lDone < 0 && errno == EINTR) {
            continue;
        }
        // An end of file before uBytes also returns false, but errno is not set for it here as it
        // is in ReadAt.
        if (lDone <= 0) {
            return false;
        }
        pucData += lDone;
        uBytes -= static_cast<size_t>(lDone);
    }
    return true;
}

// Works in two passes: every file is first written in full under a temporary name, then all are
// renamed into place. A failure in the first pass leaves the existing outputs as they were.
// vTemps[i] always belongs to vFiles[i].
std::string ReplaceFiles(const std::vector<FileToWrite> &vFiles, const std::vector<InputFile> &vInputs)
{
    std::vector<std::string> vTemps;
    size_t uRenamed = 0;
    // Removes what this call has made: the first uRenamed files under their final names, the
    // others under their temporary ones. If the second of three renames fails, vFiles[0].sPath,
    // vTemps[1] and vTemps[2] go. The caller's message is built beforehand, so these unlinks
    // cannot disturb its errno.
    auto Undo = [&](const std::string &sError) {
        for (size_t i = 0; i < vTemps.size(); i++) {
            unlink((i < uRenamed ? vFiles[i].sPath : vTemps[i]).c_str());
            Forget(vTemps[i]);
        }
        return sError;
    };
    // umask can be read only by setting it, so the old value is put straight back.
    mode_t eMask = umask(0);
    umask(eMask);
    for (const FileToWrite &f : vFiles) {
        struct stat sThere;
        // lstat, because rename replaces a link itself and not the file it points to.
        if (lstat(f.sPath.c_str(), &sThere) == 0) {
            if (S_ISDIR(sThere.st_mode)) {
                return Undo("cannot write " + f.sPath + ": it is a directory");
            }
            for (const InputFile &sInput : vInputs) {
                if (SameRegularFile(sThere, sInput.sStat)) {
                    return Undo(f.sPath + " is " + sInput.sName + ": no output may be an input");
                }
            }
        }
        size_t uSlash = f.sPath.rfind('/');
        // In the output's own folder, as rename cannot cross file systems: "out/a.bin" is written
        // as "out/.a.bin.XXXXXX", whose X's mkostemp replaces in place.
        std::string sTemp = (uSlash == std::string::npos ? "" : f.sPath.substr(0, uSlash + 1)) + "." +
                            f.sPath.substr(uSlash == std::string::npos ? 0 : uSlash + 1) + ".XXXXXX";
        int iFd;
        {
            // Made and known to the signal handler in one step.
            StopSignalsBlocked sBlocked;
            iFd = mkostemp(sTemp.data(), O_CLOEXEC);
            if (iFd >= 0) {
                g_vTemps.push_back(sTemp);
            }
        }
        if (iFd < 0) {
            return Undo("cannot write " + f.sPath + ": " + strerror(errno));
        }
        // Added only once the file exists, so Undo has no name to remove that was not created
        // here.
        vTemps.push_back(sTemp);
        // mkostemp creates the file with mode 0600; this gives it what an ordinary new file would
        // get, 0644 under a mask of 022. The fsync comes before any rename, so that after a crash
        // the final name does not stand for data that never reached the disk.
        bool bWritten = fchmod(iFd, 0666 & ~eMask) == 0 && WriteAt(iFd, f.sData.data(), f.sData.size(), 0) &&
                        fsync(iFd) == 0;
        int iErrno = errno;
        // close can report a late write error, so it counts as a failure, but it does not replace
        // an earlier error's errno.
        if (close(iFd) != 0 && bWritten) {
            bWritten = false;
            iErrno = errno;
        }
        if (!bWritten) {
            return Undo("cannot write " + f.sPath + ": " + strerror(iErrno));
        }
    }
    for (; uRenamed < vFiles.size(); uRenamed++) {
        // Rename and Forget go together, so a stop signal takes effect between two files: those
        // already renamed stay, and the handler removes the remaining temporary ones.
        StopSignalsBlocked sBlocked;
        if (rename(vTemps[uRenamed].c_str(), vFiles[uRenamed].sPath.c_str()) != 0) {
            return Undo("cannot write " + vFiles[uRenamed].sPath + ": " + strerror(errno));
        }
        Forget(vTemps[uRenamed]);
    }
    return "";
}

} // namespace tool
