//*****************************************************************************
// flash_array_model.cpp: the flash array model, and the FlashArray interface that tests and host
// programs use on it.
//*****************************************************************************

#include "sim/flash_array_model.h"

#include <cstring>

#include "sim/torn.h"

namespace sim {

namespace {

FlashArrayModel &Model(FlashArray *pArray) { return *static_cast<FlashArrayModel *>(pArray); }
const FlashArrayModel &Model(const FlashArray *pArray)
{
    return *static_cast<const FlashArrayModel *>(pArray);
}

uint32_t BlockOf(uint32_t ulAddr) { return ulAddr & ~(FLASH_ERASE_SIZE - 1); }

} // namespace

void FlashArrayModel::powerOn(uint32_t ulSize)
{
    m_vBytes.assign(ulSize, 0xFF);
    m_sRefusedBlocks.clear();
    m_sRefusedWords.clear();
    m_mStuckWords.clear();
    m_vEraseCounts.assign(ulSize / FLASH_ERASE_SIZE, 0);
    m_sWornBlocks.clear();
    m_ulEndurance = kNoEndurance;
    m_ulOps = 0;
    m_ulOpsRun = 0;
    m_bArmed = false;
    m_vOps.clear();
    m_ulCyclesPerUs = m_ulClockHz = 0;
}

uint32_t FlashArrayModel::read32(uint32_t ulOffset)
{
    // The bus hands over offsets below the size; a word that runs past the end does not exist.
    if (ulOffset > m_vBytes.size() - 4) {
        ThrowBusFault("flash", "read at " + Hex(ulOffset) + " runs past the end of the array");
    }
    uint32_t ulValue;
    std::memcpy(&ulValue, &m_vBytes[ulOffset], 4);
    return ulValue;
}

void FlashArrayModel::write32(uint32_t, uint32_t)
{
    // Flash is read-only memory on the bus: it changes only through the controller's commands.
}

void FlashArrayModel::startOp(const FlashOp &sOp)
{
    // A clean cut comes before the operation: it neither happens nor counts. A torn one leaves
    // part of the operation done, and does not count it either.
    if (m_bArmed && m_ulOpsRun == m_ulCutAt) {
        m_bArmed = false;
        if (m_bTorn && !sOp.bRefused) {
            tear(sOp);
        }
        // Programs that report it add their own "power cut: " in front.
        throw PowerCut(std::string(m_bTorn ? "tearing flash operation " : "before flash operation ") +
                       std::to_string(m_ulOpsRun + 1) + " (" +
                       (sOp.eKind == FlashOp::Erase ? "erase of " : "program of ") +
                       Hex(sOp.ulAddr) + ")");
    }
    m_ulOpsRun++;
    m_ulOps++;
    m_vOps.push_back(sOp);
}

void FlashArrayModel::tear(const FlashOp &sOp)
{
    if (sOp.eKind == FlashOp::Program) {
        uint32_t ulOld;
        std::memcpy(&ulOld, &m_vBytes[sOp.ulAddr], 4);
        uint32_t ulTorn = TearProgram(ulOld, sOp.ulValue, m_eTornMode, m_ullTornSeed);
        std::memcpy(&m_vBytes[sOp.ulAddr], &ulTorn, 4);
        changed(sOp.ulAddr, 4);
    } else {
        TearErase(&m_vBytes[sOp.ulAddr], FLASH_ERASE_SIZE, m_eTornMode, m_ullTornSeed);
        // A word stuck through erases stays stuck through a torn one.
        for (auto it = m_mStuckWords.lower_bound(sOp.ulAddr);
             it != m_mStuckWords.end() && it->first < sOp.ulAddr + FLASH_ERASE_SIZE; ++it) {
            std::memcpy(&m_vBytes[it->first], &it->second, 4);
        }
        changed(sOp.ulAddr, FLASH_ERASE_SIZE);
    }
}

void FlashArrayModel::changed(uint32_t ulAddr, uint32_t ulBytes)
{
    if (m_pfnChanged) {
        m_pfnChanged(ulAddr, ulBytes);
    }
}

bool FlashArrayModel::refused(uint32_t ulWordAddr) const
{
    return ulWordAddr > m_vBytes.size() - 4 || m_sRefusedBlocks.count(BlockOf(ulWordAddr)) ||
           m_sWornBlocks.count(BlockOf(ulWordAddr)) || m_sRefusedWords.count(ulWordAddr);
}

bool FlashArrayModel::programWord(uint32_t ulAddr, uint32_t ulValue)
{
    bool bRefused = refused(ulAddr);
    startOp({FlashOp::Program, ulAddr, ulValue, bRefused, m_ulCyclesPerUs, m_ulClockHz});
    if (bRefused) {
        return false;
    }
    // Programming can only clear bits: the new word is ANDed into the old one.
    uint32_t ulOld;
    std::memcpy(&ulOld, &m_vBytes[ulAddr], 4);
    ulOld &= ulValue;
    std::memcpy(&m_vBytes[ulAddr], &ulOld, 4);
    changed(ulAddr, 4);
    return true;
}

bool FlashArrayModel::eraseBlock(uint32_t ulAddr)
{
    uint32_t ulBlock = BlockOf(ulAddr);
    bool bBeyond = ulBlock >= m_vBytes.size();
    bool bWornOut = !bBeyond && m_vEraseCounts[ulBlock / FLASH_ERASE_SIZE] >= m_ulEndurance;
    bool bRefused = bBeyond || bWornOut || m_sRefusedBlocks.count(ulBlock);
    startOp({FlashOp::Erase, ulBlock, 0, bRefused, m_ulCyclesPerUs, m_ulClockHz});
    if (bWornOut) {
        m_sWornBlocks.insert(ulBlock);
    }
    if (bRefused) {
        return false;
    }
    m_vEraseCounts[ulBlock / FLASH_ERASE_SIZE]++;
    std::memset(&m_vBytes[ulBlock], 0xFF, FLASH_ERASE_SIZE);
    for (auto it = m_mStuckWords.lower_bound(ulBlock);
         it != m_mStuckWords.end() && it->first < ulBlock + FLASH_ERASE_SIZE; ++it) {
        std::memcpy(&m_vBytes[it->first], &it->second, 4);
    }
    changed(ulBlock, FLASH_ERASE_SIZE);
    return true;
}

void FlashArrayModel::check(uint32_t ulAddr, uint32_t ulBytes, const char *pcWhat) const
{
    if (ulAddr > m_vBytes.size() || ulBytes > m_vBytes.size() - ulAddr) {
        throw std::out_of_range(std::string("flash ") + pcWhat + ": " + Hex(ulAddr) + " + " +
                                std::to_string(ulBytes) + " bytes is beyond the " +
                                std::to_string(m_vBytes.size()) + "-byte array");
    }
}

//-----------------------------------------------------------------------------
// FlashArray
//-----------------------------------------------------------------------------

uint32_t FlashArray::size() const { return static_cast<uint32_t>(Model(this).m_vBytes.size()); }

uint32_t FlashArray::peek(uint32_t ulAddr) const
{
    const FlashArrayModel &m = Model(this);
    m.check(ulAddr, 4, "peek");
    uint32_t ulValue;
    std::memcpy(&ulValue, &m.m_vBytes[ulAddr], 4);
    return ulValue;
}

void FlashArray::poke(uint32_t ulAddr, uint32_t ulValue)
{
    FlashArrayModel &m = Model(this);
    m.check(ulAddr, 4, "poke");
    std::memcpy(&m.m_vBytes[ulAddr], &ulValue, 4);
}

void FlashArray::load(const std::vector<uint8_t> &vImage, uint32_t ulAt)
{
    FlashArrayModel &m = Model(this);
    m.check(ulAt, static_cast<uint32_t>(vImage.size()), "load");
    std::memcpy(m.m_vBytes.data() + ulAt, vImage.data(), vImage.size());
}

std::vector<uint8_t> FlashArray::image(uint32_t ulFrom, uint32_t ulBytes) const
{
    const FlashArrayModel &m = Model(this);
    if (ulBytes == 0 && ulFrom <= m.m_vBytes.size()) {
        ulBytes = static_cast<uint32_t>(m.m_vBytes.size()) - ulFrom;
    }
    m.check(ulFrom, ulBytes, "image");
    return std::vector<uint8_t>(m.m_vBytes.begin() + ulFrom, m.m_vBytes.begin() + ulFrom + ulBytes);
}

void FlashArray::erase()
{
    FlashArrayModel &m = Model(this);
    std::fill(m.m_vBytes.begin(), m.m_vBytes.end(), 0xFF);
}

void FlashArray::refuseBlock(uint32_t ulAddr) { Model(this).m_sRefusedBlocks.insert(BlockOf(ulAddr)); }

void FlashArray::refuseWord(uint32_t ulAddr) { Model(this).m_sRefusedWords.insert(ulAddr & ~3u); }

void FlashArray::stickWord(uint32_t ulAddr, uint32_t ulValue)
{
    Model(this).m_mStuckWords[ulAddr & ~3u] = ulValue;
}

void FlashArray::clearFaults()
{
    FlashArrayModel &m = Model(this);
    m.m_sRefusedBlocks.clear();
    m.m_sRefusedWords.clear();
    m.m_mStuckWords.clear();
}

void FlashArray::setEndurance(uint64_t ulErases) { Model(this).m_ulEndurance = ulErases; }

uint64_t FlashArray::eraseCount(uint32_t ulAddr) const
{
    const FlashArrayModel &m = Model(this);
    m.check(ulAddr, 1, "erase count");
    return m.m_vEraseCounts[ulAddr / FLASH_ERASE_SIZE];
}

bool FlashArray::wornOut(uint32_t ulAddr) const
{
    const FlashArrayModel &m = Model(this);
    m.check(ulAddr, 1, "wear");
    return m.m_sWornBlocks.count(BlockOf(ulAddr)) != 0;
}

uint64_t FlashArray::operationCount() const { return Model(this).m_ulOps; }

const std::vector<FlashOp> &FlashArray::opLog() const { return Model(this).m_vOps; }

void FlashArray::clearOpLog()
{
    FlashArrayModel &m = Model(this);
    m.m_ulOps = 0;
    m.m_vOps.clear();
}

void FlashArray::cutAfter(uint64_t ulOps)
{
    FlashArrayModel &m = Model(this);
    m.m_bArmed = true;
    m.m_bTorn = false;
    m.m_ulCutAt = m.m_ulOpsRun + ulOps;
}

void FlashArray::cutAfter(uint64_t ulOps, TornMode eMode, uint64_t ullSeed)
{
    FlashArrayModel &m = Model(this);
    cutAfter(ulOps);
    m.m_bTorn = true;
    m.m_eTornMode = eMode;
    m.m_ullTornSeed = ullSeed;
}

void FlashArray::disarm() { Model(this).m_bArmed = false; }

bool FlashArray::armed() const { return Model(this).m_bArmed; }

void FlashArray::onChange(std::function<void(uint32_t ulAddr, uint32_t ulBytes)> pfnChanged)
{
    Model(this).m_pfnChanged = std::move(pfnChanged);
}

const uint8_t *FlashArray::data() const { return Model(this).m_vBytes.data(); }

} // namespace sim
