// flash_file.cpp: opening, creating and writing through the flash image file.
#include "tools/runner/flash_file.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace runner {

namespace {

std::string Describe(const std::string &sPath, const char *pcWhat, int iErrno)
{
    return sPath + ": " + pcWhat + ": " + strerror(iErrno);
}

bool WriteAll(int iFd, const uint8_t *pucData, size_t uBytes, off_t lAt)
{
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

} // namespace

std::string FlashFile::open(const std::string &sPath, uint32_t ulSize)
{
    m_sPath = sPath;
    m_vImage.assign(ulSize, 0xFF);

    int iFd = ::open(sPath.c_str(), O_RDWR | O_CLOEXEC);
    if (iFd < 0 && errno == ENOENT) {
        // A new part: the whole flash erased. O_EXCL so that a file appearing meanwhile is not
        // overwritten.
        iFd = ::open(sPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (iFd < 0) {
            return Describe(sPath, "cannot create the flash file", errno);
        }
        if (!WriteAll(iFd, m_vImage.data(), m_vImage.size(), 0)) {
            std::string sError = Describe(sPath, "cannot write the new flash file", errno);
            ::close(iFd);
            ::unlink(sPath.c_str());
            return sError;
        }
        m_iFd = iFd;
        return "";
    }
    if (iFd < 0) {
        return Describe(sPath, "cannot open the flash file", errno);
    }

    struct stat sStat;
    if (fstat(iFd, &sStat) != 0) {
        std::string sError = Describe(sPath, "cannot examine the flash file", errno);
        ::close(iFd);
        return sError;
    }
    if (!S_ISREG(sStat.st_mode) || sStat.st_size != static_cast<off_t>(ulSize)) {
        ::close(iFd);
        return sPath + ": the flash file holds " + std::to_string(sStat.st_size) +
               " bytes, but the flash is " + std::to_string(ulSize) +
               " bytes; the file is left as it is";
    }

    size_t uDone = 0;
    while (uDone < ulSize) {
        ssize_t lGot = pread(iFd, m_vImage.data() + uDone, ulSize - uDone, static_cast<off_t>(uDone));
        if (lGot < 0 && errno == EINTR) {
            continue;
        }
        if (lGot <= 0) {
            std::string sError = Describe(sPath, "cannot read the flash file", lGot < 0 ? errno : EIO);
            ::close(iFd);
            return sError;
        }
        uDone += static_cast<size_t>(lGot);
    }

    m_iFd = iFd;
    return "";
}

bool FlashFile::write(uint32_t ulAddr, const uint8_t *pucData, uint32_t ulBytes)
{
    return WriteAll(m_iFd, pucData, ulBytes, static_cast<off_t>(ulAddr));
}

} // namespace runner
