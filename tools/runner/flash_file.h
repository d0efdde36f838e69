// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// flash_file.h: the flash image file, byte i at flash address i, kept in step with the array.
#ifndef TOLVANE_TOOLS_RUNNER_FLASH_FILE_H
#define TOLVANE_TOOLS_RUNNER_FLASH_FILE_H

#include <stdint.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace runner {

class FlashFile {
public:
    // Opens sPath, which must be a regular file of exactly ulSize bytes, or creates it erased
    // (0xFF) when it does not exist, and holds it under an exclusive lock until the process ends.
    // Returns an empty string, or why the file is refused: not a regular file, the wrong size, or
    // locked by another program. A refused file is left as it was.
    std::string open(const std::string &sPath, uint32_t ulSize);

    // The file's contents as opened, and what it is (device and inode).
    const std::vector<uint8_t> &image() const { return m_vImage; }
    const struct stat &fileStat() const { return m_sStat; }

    // Writes ulBytes of pucData at ulAddr straight through to the file (no buffering in this
    // process, so a killed program loses nothing). Returns false on a write error.
    bool write(uint32_t ulAddr, const uint8_t *pucData, uint32_t ulBytes);

    // "" while the file under the path is still the one opened, of the flash's size; or what
    // happened to it: deleted, replaced by another file, or truncated or grown. Writing on would
    // lose the flash operations without a word.
    std::string gone() const;
    bool isOpen() const { return m_iFd >= 0; }

private:
    std::string create(const std::string &sPath);

    int m_iFd = -1;
    struct stat m_sStat {};
    std::string m_sPath;
    std::vector<uint8_t> m_vImage;
};

} // namespace runner

#endif // TOLVANE_TOOLS_RUNNER_FLASH_FILE_H
