// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
//*****************************************************************************
// flash_ctrl_model.cpp: the flash controller model.
//*****************************************************************************

#include "sim/flash_ctrl_model.h"

#include <cstring>

#include "inc/hw_flash.h"
#include "sim/flash_array_model.h"
#include "sim/sysctl_model.h"

namespace sim {

void FlashCtrlModel::reset()
{
    m_ulFma = m_ulFmd = 0;
    m_ulFmcBit = 0;
    m_ullFmcEnd = 0;
    m_bFmc2Running = false;
    m_ullFmc2End = 0;
    m_ulRis = 0;
    m_ulFwbVal = 0;
    for (uint32_t &ulWord : m_pulFwb) {
        ulWord = 0;
    }
}

void FlashCtrlModel::requireBuffer(uint32_t ulOffset, bool bWrite) const
{
    if (!m_rSysCtl.writeBuffer()) {
        ThrowBusFault("flash controller",
                      std::string("register at offset ") + Hex(ulOffset, 3) +
                          (bWrite ? " written" : " read") +
                          ", but this part has no write buffer (NVMSTAT.FWB clear)");
    }
}

uint64_t FlashCtrlModel::endAfter(uint64_t ulMicroseconds) const
{
    return m_rBus.cycles() + ulMicroseconds * (uint64_t(m_rSysCtl.usecrl()) + 1);
}

void FlashCtrlModel::settle()
{
    if (m_bFmc2Running && m_rBus.cycles() >= m_ullFmc2End) {
        m_bFmc2Running = false;
        m_ulFwbVal = 0;
    }
}

uint32_t FlashCtrlModel::busy(uint32_t ulBit, uint64_t ullEnd)
{
    m_rBus.addCycles(ullEnd - m_rBus.cycles());
    return ulBit;
}

uint32_t FlashCtrlModel::read32(uint32_t ulOffset)
{
    settle();
    if (ulOffset >= FLASH_O_FWBN && ulOffset < FLASH_O_FWBN + FLASH_FWB_ROW_SIZE &&
        !(ulOffset & 3)) {
        // FWBN: the buffer words read back as written
        requireBuffer(ulOffset, false);
        return m_pulFwb[(ulOffset - FLASH_O_FWBN) / 4];
    }
    switch (ulOffset) {
    case FLASH_O_FMA:       // address of the next command, as written
        return m_ulFma;
    case FLASH_O_FMD:       // word for the next single-word program, as written
        return m_ulFmd;
    case FLASH_O_FMC:       // the command bit reads 1 while its command runs; the key reads 0
        if (m_ulFmcBit && m_rBus.cycles() < m_ullFmcEnd) {
            return busy(m_ulFmcBit, m_ullFmcEnd);
        }
        m_ulFmcBit = 0;
        return 0;
    case FLASH_O_FCRIS:     // ARIS: an access was refused; stays set until FCMISC clears it
        return m_ulRis;
    case FLASH_O_FCMISC:    // masked status: no interrupt is unmasked, so nothing shows
        return 0;
    case FLASH_O_FMC2:      // WRBUF reads 1 while the buffered write runs; at its end the
                            // valid bits clear
        requireBuffer(ulOffset, false);
        return m_bFmc2Running ? busy(FLASH_FMC2_WRBUF, m_ullFmc2End) : 0;
    case FLASH_O_FWBVAL:    // one bit per buffer word written since the last buffered write
        requireBuffer(ulOffset, false);
        return m_ulFwbVal;
    default:
        ThrowNoRegister("flash controller", ulOffset, false);
    }
}

void FlashCtrlModel::write32(uint32_t ulOffset, uint32_t ulValue)
{
    settle();
    if (ulOffset >= FLASH_O_FWBN && ulOffset < FLASH_O_FWBN + FLASH_FWB_ROW_SIZE &&
        !(ulOffset & 3)) {
        // FWBN: writing a buffer word sets its valid bit
        requireBuffer(ulOffset, true);
        uint32_t ulIndex = (ulOffset - FLASH_O_FWBN) / 4;
        m_pulFwb[ulIndex] = ulValue;
        m_ulFwbVal |= 1u << ulIndex;
        return;
    }
    switch (ulOffset) {
    case FLASH_O_FMA:       // the word, the row base or the block of the next command
        m_ulFma = ulValue;
        break;
    case FLASH_O_FMD:
        m_ulFmd = ulValue;
        break;
    case FLASH_O_FMC:       // key in 31:16 and one command bit start a command
        command(ulValue);
        break;
    case FLASH_O_FCRIS:     // read only
        break;
    case FLASH_O_FCMISC:    // write 1 to clear the access-error status
        if (ulValue & FLASH_FCMISC_AMISC) {
            m_ulRis &= ~FLASH_FCRIS_ARIS;
        }
        break;
    case FLASH_O_FMC2:      // key in 31:16 and WRBUF program the valid buffer words
        requireBuffer(ulOffset, true);
        bufferedWrite(ulValue);
        break;
    case FLASH_O_FWBVAL:    // read only: the controller keeps it
        requireBuffer(ulOffset, true);
        break;
    default:
        ThrowNoRegister("flash controller", ulOffset, true);
    }
}

FlashCommand FlashCtrlModel::commandOf(uint32_t ulAddr, uint32_t ulValue) const
{
    FlashCommand sCommand;
    if (ulAddr == FLASH_FMC && ulValue == (FLASH_FMC_WRKEY | FLASH_FMC_ERASE)) {
        uint32_t ulBlock = m_ulFma & ~(FLASH_ERASE_SIZE - 1);
        for (uint32_t ulOffset = 0; ulOffset < FLASH_ERASE_SIZE; ulOffset += 4) {
            sCommand.vWords.push_back(ulBlock + ulOffset);
        }
        sCommand.sWhat = "flash erase of the block";
        sCommand.ulAddr = ulBlock;
    } else if (ulAddr == FLASH_FMC && ulValue == (FLASH_FMC_WRKEY | FLASH_FMC_WRITE)) {
        sCommand.vWords.push_back(m_ulFma & ~3u);
        sCommand.sWhat = "flash program of the word";
        sCommand.ulAddr = m_ulFma & ~3u;
    } else if (ulAddr == FLASH_FMC2 && ulValue == (FLASH_FMC2_WRKEY | FLASH_FMC2_WRBUF)) {
        // The valid bits as the write will find them: a buffered write that has ended clears them.
        bool bEnded = m_bFmc2Running && m_rBus.cycles() >= m_ullFmc2End;
        uint32_t ulValid = bEnded ? 0 : m_ulFwbVal;
        for (uint32_t ulIndex = 0; ulIndex < FLASH_FWB_WORDS; ulIndex++) {
            if (ulValid & (1u << ulIndex)) {
                sCommand.vWords.push_back((m_ulFma & FLASH_FWB_ROW_M) + 4 * ulIndex);
            }
        }
        sCommand.sWhat = "buffered flash program of the row";
        sCommand.ulAddr = m_ulFma & FLASH_FWB_ROW_M;
    }
    return sCommand;
}

bool FlashCtrlModel::setsUpOperation(uint32_t ulAddr) const
{
    return ulAddr == FLASH_FMA || ulAddr == FLASH_FMD || ulAddr == FLASH_FMC ||
           ulAddr == FLASH_FMC2 || ulAddr == FLASH_FWBVAL ||
           (ulAddr >= FLASH_FWBN && ulAddr < FLASH_FWBN + FLASH_FWB_WORDS * 4);
}

bool FlashCtrlModel::drivesArray() const { return m_rArray.geometry() == kGeometry; }

bool FlashCtrlModel::programWord(uint32_t ulAddr, uint32_t ulValue)
{
    uint8_t pucWord[FLASH_PROGRAM_SIZE];
    std::memcpy(pucWord, &ulValue, sizeof(pucWord));
    return drivesArray() && m_rArray.programUnits(ulAddr, pucWord, sizeof(pucWord));
}

void FlashCtrlModel::command(uint32_t ulValue)
{
    if ((ulValue & FLASH_FMC_WRKEY_M) != FLASH_FMC_WRKEY) {
        return;
    }
    uint32_t ulCommand = ulValue & ~FLASH_FMC_WRKEY_M;
    m_rArray.timing(m_rSysCtl.usecrl() + 1, m_rSysCtl.systemClockHz());
    bool bDone;
    if (ulCommand == FLASH_FMC_WRITE) {
        bDone = programWord(m_ulFma & ~(FLASH_PROGRAM_SIZE - 1), m_ulFmd);
    } else if (ulCommand == FLASH_FMC_ERASE) {
        bDone = drivesArray() && m_rArray.eraseBlock(m_ulFma);
    } else {
        return;
    }
    if (!bDone) {
        m_ulRis |= FLASH_FCRIS_ARIS;
    }
    m_ulFmcBit = ulCommand;
    m_ullFmcEnd = !bDone ? m_rBus.cycles()
                  : endAfter(ulCommand == FLASH_FMC_ERASE ? kEraseMicroseconds : kProgramMicroseconds);
}

void FlashCtrlModel::bufferedWrite(uint32_t ulValue)
{
    if (ulValue != (FLASH_FMC2_WRKEY | FLASH_FMC2_WRBUF)) {
        return;
    }
    // The valid words go into the row at FMA in ascending order, each one operation.
    uint32_t ulRow = m_ulFma & FLASH_FWB_ROW_M;
    uint64_t ullProgrammed = 0;
    m_rArray.timing(m_rSysCtl.usecrl() + 1, m_rSysCtl.systemClockHz());
    for (uint32_t ulIndex = 0; ulIndex < FLASH_FWB_WORDS; ulIndex++) {
        if (!(m_ulFwbVal & (1u << ulIndex))) {
            continue;
        }
        if (programWord(ulRow + 4 * ulIndex, m_pulFwb[ulIndex])) {
            ullProgrammed++;
        } else {
            m_ulRis |= FLASH_FCRIS_ARIS;
        }
    }
    m_bFmc2Running = true;
    m_ullFmc2End = endAfter(ullProgrammed * kProgramMicroseconds);
}

} // namespace sim
