// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
//*****************************************************************************
// nvmc_model.cpp: the NVMC and FICR models.
//*****************************************************************************

#include "sim/nvmc_model.h"

#include "sim/flash_array_model.h"

namespace sim {

// Turns NVMC register writes and plain writes to flash into operations on the shared flash array.
// CONFIG picks the mode first: erase enable lets ERASEPAGE erase a page, write enable lets
// flashWrite() program a word. commandOf() tests the same mode and range to foretell an operation
// without touching the array. FicrModel reports page size and page count from that array's
// geometry, so firmware sees the flash it really drives.
bool NvmcModel::drives(const FlashGeometry &sGeometry)
{
    return (sGeometry.ulEraseSize == 1024 || sGeometry.ulEraseSize == 4096) &&
           sGeometry.ulProgramSize == 4 && sGeometry.ucErased == 0xFF && !sGeometry.bEcc;
}

// Called only once mode and range have passed, so a write that would be ignored anyway raises no
// fault.
void NvmcModel::requireGeometry(const char *pcWhat) const
{
    if (!drives(m_rArray.geometry())) {
        ThrowBusFault("NVMC", std::string(pcWhat) + ", but the flash's geometry is not one the NVMC "
                                                    "drives (4-byte units erased to 0xFF in 1 or 4 KB pages)");
    }
}

uint32_t NvmcModel::read32(uint32_t ulOffset)
{
    switch (ulOffset) {
    // No end time is kept for an operation, so a driver's poll succeeds at its first read.
    case NVMC_O_READY: return NVMC_READY_READY;
    case NVMC_O_CONFIG: return m_ulConfig;
    }
    ThrowNoRegister("NVMC", ulOffset, false);
}

void NvmcModel::write32(uint32_t ulOffset, uint32_t ulValue)
{
    switch (ulOffset) {
    case NVMC_O_CONFIG:
        // Both bits may be stored together, but the later tests compare for equality, so that
        // value enables neither erasing nor programming.
        m_ulConfig = ulValue & (NVMC_CONFIG_WEN | NVMC_CONFIG_EEN);
        return;
    case NVMC_O_ERASEPAGE:
        if (m_ulConfig == NVMC_CONFIG_EEN && ulValue < m_rArray.size()) {
            requireGeometry("ERASEPAGE written");
            m_rArray.eraseBlock(ulValue);
        }
        return;
    }
    ThrowNoRegister("NVMC", ulOffset, true);
}

void NvmcModel::flashWrite(uint32_t ulOffset, uint32_t ulValue)
{
    // Without write enable the core's write is dropped silently and the flash keeps its content.
    if (m_ulConfig != NVMC_CONFIG_WEN) {
        return;
    }
    requireGeometry("flash written with CONFIG.WEN");
    // Lowest byte first, whatever the host's byte order: 0x11223344 is passed as 44 33 22 11.
    const uint8_t pucWord[4] = {static_cast<uint8_t>(ulValue), static_cast<uint8_t>(ulValue >> 8),
                                static_cast<uint8_t>(ulValue >> 16), static_cast<uint8_t>(ulValue >> 24)};
    m_rArray.programUnits(ulOffset & ~3u, pucWord, sizeof(pucWord));
}

FlashCommand NvmcModel::commandOf(uint32_t ulAddr, uint32_t ulValue) const
{
    FlashCommand sCommand;
    if (ulAddr == NVMC_ERASEPAGE && m_ulConfig == NVMC_CONFIG_EEN && ulValue < m_rArray.size()) {
        uint32_t ulPage = m_rArray.geometry().ulEraseSize;
        // The mask needs a power of two: with 1024-byte pages, 0x1234 gives 0x1000, and the loop
        // lists 0x1000 to 0x13FC.
        uint32_t ulBlock = ulValue & ~(ulPage - 1);
        for (uint32_t ulOffset = 0; ulOffset < ulPage; ulOffset += 4) {
            sCommand.vWords.push_back(ulBlock + ulOffset);
        }
        sCommand.sWhat = "flash erase of the page";
        sCommand.ulAddr = ulBlock;
    } else if (ulAddr < m_rArray.size() && m_ulConfig == NVMC_CONFIG_WEN) {
        // The bus address is used directly as the array offset, rounded down to its word: 0x1006
        // gives 0x1004.
        sCommand.vWords.push_back(ulAddr & ~3u);
        sCommand.sWhat = "flash program of the word";
        sCommand.ulAddr = ulAddr & ~3u;
    }
    return sCommand;
}

bool NvmcModel::setsUpOperation(uint32_t ulAddr) const
{
    return ulAddr == NVMC_CONFIG || ulAddr == NVMC_ERASEPAGE;
}

uint32_t FicrModel::read32(uint32_t ulOffset)
{
    uint32_t ulPage = m_rArray.geometry().ulEraseSize;
    switch (ulOffset) {
    case FICR_O_CODEPAGESIZE: return ulPage;
    // Counted in pages, not bytes: 256 KB in 1024-byte pages reads as 256.
    case FICR_O_CODESIZE: return m_rArray.size() / ulPage;
    }
    ThrowNoRegister("FICR", ulOffset, false);
}

void FicrModel::write32(uint32_t ulOffset, uint32_t)
{
    ThrowBusFault("FICR", "written at offset " + Hex(ulOffset, 3) + ": the factory information is read only");
}

} // namespace sim
