// host_files.cpp: standard streams, checked opening, locks and whole reads and writes.
#include "tools/common/host_files.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

namespace tool {

bool OpenStandardStreams()
{
    for (int iFd = 0; iFd <= 2; iFd++) {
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

OpenFile OpenRegularFile(const std::string &sPath, int iFlags, const char *pcWhat)
{
    OpenFile s;
    const std::string sNotRegular = std::string(": the ") + pcWhat + " must be a regular file";

    // Looked at first, so that a FIFO or a device is never opened at all.
    struct stat sFound;
    if (stat(sPath.c_str(), &sFound) != 0) {
        int iErrno = errno;
        struct stat sLink;
        char pcTarget[PATH_MAX];
        ssize_t lTarget;
        if (iErrno == ENOENT && lstat(sPath.c_str(), &sLink) == 0 && S_ISLNK(sLink.st_mode) &&
            (lTarget = readlink(sPath.c_str(), pcTarget, sizeof pcTarget - 1)) >= 0) {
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
    if (fstat(iFd, &s.sStat) != 0 || !S_ISREG(s.sStat.st_mode)) {
        s.sError = sPath + " is " + KindOf(s.sStat.st_mode) + sNotRegular;
        close(iFd);
        return s;
    }
    int iStatus = fcntl(iFd, F_GETFL);
    if (iStatus != -1) {
        fcntl(iFd, F_SETFL, iStatus & ~O_NONBLOCK);
    }
    s.iFd = iFd;
    return s;
}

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

bool SameRegularFile(const struct stat &sA, const struct stat &sB)
{
    return S_ISREG(sA.st_mode) && S_ISREG(sB.st_mode) && sA.st_dev == sB.st_dev &&
           sA.st_ino == sB.st_ino;
}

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
        if (lDone <= 0) {
            return false;
        }
        pucData += lDone;
        uBytes -= static_cast<size_t>(lDone);
    }
    return true;
}

} // namespace tool
