// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// flash_file.cpp: opening, creating, locking and writing through the flash image file.
#include "tools/runner/flash_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tools/common/host_files.h"

namespace runner {

namespace {

constexpr const char *kWhat = "flash file";

// The error number is a parameter so that errno is read at the call, before the string building
// here can change it.
std::string Describe(const std::string &sPath, const char *pcWhat, int iErrno)
{
    return sPath + ": " + pcWhat + ": " + strerror(iErrno);
}

} // namespace

// The members that mark the file as open are set last, so after a refusal m_iFd is still -1 and
// isOpen() is false.
std::string FlashFile::open(const std::string &sPath, uint32_t ulSize)
{
    m_sPath = sPath;
    // create() writes this erased buffer out as the new file; for an existing file ReadAt replaces
    // it with the contents.
    m_vImage.assign(ulSize, 0xFF);

    tool::OpenFile sFile = tool::OpenRegularFile(sPath, O_RDWR, kWhat);
    if (sFile.bMissing) {
        return create(sPath);
    }
    if (!sFile.sError.empty()) {
        return sFile.sError;
    }
    // From here this function must close the descriptor. The steps below run while sError is
    // empty, so a failure in one skips the rest and reaches the single close.
    int iFd = sFile.iFd;
    std::string sError = tool::LockFile(iFd, true, sPath, kWhat);
    if (sError.empty() && sFile.sStat.st_size != static_cast<off_t>(ulSize)) {
        sError = sPath + ": the flash file holds " + std::to_string(sFile.sStat.st_size) +
                 " bytes, but the flash is " + std::to_string(ulSize) +
                 " bytes; the file is left as it is: name another with --flash (a new file starts "
                 "erased), or make one of " + std::to_string(ulSize) + " bytes";
    }
    if (sError.empty() && !tool::ReadAt(iFd, m_vImage.data(), ulSize, 0)) {
        sError = Describe(sPath, "cannot read the flash file", errno);
    }
    if (!sError.empty()) {
        ::close(iFd);
        return sError;
    }
    m_iFd = iFd;
    m_sStat = sFile.sStat;
    return "";
}

std::string FlashFile::create(const std::string &sPath)
{
    // A new part: the whole flash erased. It is written under a temporary name and linked into
    // place whole, so that no other program ever sees it part written and none that created the
    // name meanwhile is overwritten; the lock is taken before the name exists.
    std::string sTemp = sPath + ".XXXXXX";
    int iFd = mkostemp(sTemp.data(), O_CLOEXEC);
    if (iFd < 0) {
        return Describe(sPath, "cannot create the flash file", errno);
    }
    // umask can be read only by setting it, so the second call puts the old value back at once.
    // mkostemp makes the file 0600; with a umask of 022 the fchmod below gives 0644, as an
    // ordinary create would.
    mode_t eMask = umask(0);
    umask(eMask);
    std::string sError;
    if (fchmod(iFd, 0666 & ~eMask) != 0 || !tool::WriteAt(iFd, m_vImage.data(), m_vImage.size(), 0)) {
        sError = Describe(sPath, "cannot write the new flash file", errno);
    } else if (std::string sLock = tool::LockFile(iFd, true, sTemp, kWhat); !sLock.empty()) {
        sError = sLock;
    } else if (link(sTemp.c_str(), sPath.c_str()) != 0) {
        // link fails with EEXIST when the name is taken, where rename would replace the file.
        sError = errno == EEXIST ? sPath + ": another program created the flash file meanwhile"
                                 : Describe(sPath, "cannot create the flash file", errno);
    } else if (fstat(iFd, &m_sStat) != 0) {
        sError = Describe(sPath, "cannot examine the new flash file", errno);
    }
    ::unlink(sTemp.c_str());
    // The temporary name is gone on success and failure alike; a linked file lives on under sPath.
    if (!sError.empty()) {
        ::close(iFd);
        return sError;
    }
    m_iFd = iFd;
    return "";
}

// Needs a successful open(). m_vImage is not updated, so image() does not show what is written
// here.
bool FlashFile::write(uint32_t ulAddr, const uint8_t *pucData, uint32_t ulBytes)
{
    return tool::WriteAt(m_iFd, pucData, ulBytes, static_cast<off_t>(ulAddr));
}

} // namespace runner

namespace runner {

std::string FlashFile::gone() const
{
    struct stat sNow, sAtPath;
    if (fstat(m_iFd, &sNow) != 0) {
        return std::string("cannot examine the flash file: ") + strerror(errno);
    }
    if (stat(m_sPath.c_str(), &sAtPath) != 0) {
        return "the flash file was deleted or moved away during the run";
    }
    // The descriptor still refers to the file opened at the start, whatever happens to its name,
    // so comparing it with what the path names now reveals a replacement.
    if (!tool::SameRegularFile(sNow, sAtPath)) {
        return "the flash file was replaced by another file during the run";
    }
    // m_vImage keeps the size given to open(), so it stands for the flash's size here.
    if (sNow.st_size != static_cast<off_t>(m_vImage.size())) {
        return "the flash file was cut to " + std::to_string(sNow.st_size) + " bytes (of " +
               std::to_string(m_vImage.size()) + ") during the run";
    }
    return "";
}

} // namespace runner
