// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
//*****************************************************************************
// flash_array_model.cpp: the flash array model, and the FlashArray interface that tests, host
// programs and the virtual port use on it.
//*****************************************************************************

#include "sim/flash_array_model.h"

#include <cstring>

#include "sim/torn.h"

namespace sim {

namespace {

// The downcast holds only while every FlashArray is the base of a FlashArrayModel. The FlashArray
// methods below reach the private state through it, as a friend of the model.
FlashArrayModel &Model(FlashArray *pArray) { return *static_cast<FlashArrayModel *>(pArray); }
const FlashArrayModel &Model(const FlashArray *pArray)
{
    return *static_cast<const FlashArrayModel *>(pArray);
}

// Zero is turned away first, as it would pass the bit test. 8 & 7 is 0, but 12 & 11 is 8. blockOf
// and unitOf mask with size - 1, which rounds down correctly only for powers of two.
constexpr bool IsPowerOfTwo(uint32_t ulValue) { return ulValue && !(ulValue & (ulValue - 1)); }

// The limits of the geometries the model has.
constexpr uint32_t kMinEraseSize = 256;
constexpr uint32_t kMaxEraseSize = 256 * 1024;
constexpr uint32_t kMaxProgramSize = 32;

} // namespace

// Both sizes are powers of two and the smallest block (256) exceeds the largest unit (32), so a
// block that passes here holds a whole number of units.
void FlashArrayModel::checkGeometry(const FlashGeometry &sGeometry, uint32_t ulSize)
{
    if (!IsPowerOfTwo(sGeometry.ulEraseSize) || sGeometry.ulEraseSize < kMinEraseSize ||
        sGeometry.ulEraseSize > kMaxEraseSize) {
        throw std::invalid_argument("flash erase block of " + std::to_string(sGeometry.ulEraseSize) +
                                    " bytes: it must be a power of two from 256 bytes to 256 KB");
    }
    if (!IsPowerOfTwo(sGeometry.ulProgramSize) || sGeometry.ulProgramSize > kMaxProgramSize) {
        throw std::invalid_argument("flash program unit of " + std::to_string(sGeometry.ulProgramSize) +
                                    " bytes: it must be 1, 2, 4, 8, 16 or 32 bytes");
    }
    if (ulSize % sGeometry.ulEraseSize != 0) {
        throw std::invalid_argument("flash size " + std::to_string(ulSize) + " is not a whole number of " +
                                    std::to_string(sGeometry.ulEraseSize) + "-byte erase blocks");
    }
}

void FlashArrayModel::powerOn(uint32_t ulSize, const FlashGeometry &sGeometry)
{
    // Checked before any member changes: a bad geometry throws and leaves the current part as it
    // was.
    checkGeometry(sGeometry, ulSize);
    m_sGeometry = sGeometry;
    m_vBytes.assign(ulSize, sGeometry.ucErased);
    // Without ECC this is empty, so unit() may be called only when bEcc is set.
    m_vUnits.assign(sGeometry.bEcc ? ulSize / sGeometry.ulProgramSize : 0, Unit::Virgin);
    m_sRefusedBlocks.clear();
    m_sRefusedUnits.clear();
    m_mStuckWords.clear();
    m_vEraseCounts.assign(ulSize / sGeometry.ulEraseSize, 0);
    m_sWornBlocks.clear();
    m_ulEndurance = kNoEndurance;
    m_ulOps = 0;
    m_ulOpsRun = 0;
    // The cut's position, mode and seed may keep old values, because cutAfter sets what it needs
    // each time it arms.
    m_bArmed = false;
    m_vOps.clear();
    m_vTwice.clear();
    // A callback set for the last part may outlive what it captured: a new part starts without.
    m_pfnChanged = nullptr;
    m_ulCyclesPerUs = m_ulClockHz = 0;
}

// The caller must have checked that the bytes lie in the array. UINT32_MAX cannot be a real unit
// address: the size is a multiple of at least 256, so the highest byte is below it.
uint32_t FlashArrayModel::firstUnreadable(uint32_t ulAddr, uint32_t ulBytes) const
{
    if (!m_sGeometry.bEcc) {
        return UINT32_MAX;
    }
    // Starts at the unit holding the first byte: with 8-byte units, 4 bytes at 6 look at units 0
    // and 8. The 64-bit counter cannot wrap near the top of the address space.
    for (uint64_t ullUnit = unitOf(ulAddr); ullUnit < uint64_t(ulAddr) + ulBytes;
         ullUnit += m_sGeometry.ulProgramSize) {
        if (unit(static_cast<uint32_t>(ullUnit)) == Unit::Unreadable) {
            return static_cast<uint32_t>(ullUnit);
        }
    }
    return UINT32_MAX;
}

uint32_t FlashArrayModel::read32(uint32_t ulOffset)
{
    // The bus hands over offsets below the size; a word that runs past the end does not exist.
    if (ulOffset > m_vBytes.size() - 4) {
        ThrowBusFault("flash", "read at " + Hex(ulOffset) + " runs past the end of the array");
    }
    uint32_t ulBad = firstUnreadable(ulOffset, 4);
    if (ulBad != UINT32_MAX) {
        ThrowBusFault("flash", "read at " + Hex(ulOffset) + ": uncorrectable ECC error in the " +
                                   std::to_string(m_sGeometry.ulProgramSize) + "-byte unit at " +
                                   Hex(ulBad));
    }
    uint32_t ulValue;
    // memcpy, since ulOffset need not be word-aligned.
    std::memcpy(&ulValue, &m_vBytes[ulOffset], 4);
    return ulValue;
}

void FlashArrayModel::write32(uint32_t, uint32_t)
{
    // Flash is read-only memory on the bus: it changes only through the array's operations.
}

// Callers work out whether the operation is refused, then call this before they touch a cell, a
// unit state or an erase count. The PowerCut thrown here therefore skips all of those, and only
// tear() can have changed the array.
void FlashArrayModel::startOp(const FlashOp &sOp, const uint8_t *pucData)
{
    // A clean cut comes before the operation: it neither happens nor counts. A torn one leaves
    // part of the operation done, and does not count it either.
    if (m_bArmed && m_ulOpsRun == m_ulCutAt) {
        // Disarmed before the throw, so a cut fires once and operations after it run normally.
        m_bArmed = false;
        // A refused operation is not torn: its address may lie beyond the array, and tear()
        // indexes the cells directly.
        if (m_bTorn && !sOp.bRefused) {
            tear(sOp, pucData);
        }
        // Programs that report it add their own "power cut: " in front.
        throw PowerCut(std::string(m_bTorn ? "tearing flash operation " : "before flash operation ") +
                       std::to_string(m_ulOpsRun + 1) + " (" +
                       (sOp.eKind == FlashOp::Erase ? "erase of " : "program of ") +
                       Hex(sOp.ulAddr) + ")");
    }
    // Refused operations count and are logged too. m_ulOpsRun places the cut and is left alone by
    // clearOpLog, which resets m_ulOps.
    m_ulOpsRun++;
    m_ulOps++;
    m_vOps.push_back(sOp);
}

// Reached only from startOp, for an operation that would have been accepted, so the address is in
// the array and, on ECC, a unit being programmed is virgin. For an erase sOp.ulAddr is the start
// of the block.
void FlashArrayModel::tear(const FlashOp &sOp, const uint8_t *pucData)
{
    const bool bEcc = m_sGeometry.bEcc;
    const uint8_t ucErased = m_sGeometry.ucErased;
    const uint32_t ulUnit = m_sGeometry.ulProgramSize;
    uint8_t *pucCells = &m_vBytes[sOp.ulAddr];
    TornRandom sRandom(m_ullTornSeed);
    if (sOp.eKind == FlashOp::Program) {
        // A torn unit never stays virgin, even when it reads erased. On ECC the next program of it
        // is then refused as a second one, until the block is erased.
        Unit eLeft = Unit::Programmed;
        if (m_eTornMode == TornMode::EccAnyBits) {
            eLeft = TearEccUnit(pucCells, ulUnit, sRandom) ? Unit::Programmed : Unit::Unreadable;
        } else if (m_eTornMode == TornMode::EccReadsErased) {
            std::memset(pucCells, ucErased, ulUnit);  // as the virgin unit was: no cell moved
        } else if (m_eTornMode == TornMode::EccUnreadable) {
            // The cells get a random tear, which peek still shows, while the unit state makes bus
            // reads fault.
            TearProgramUnit(pucCells, pucData, ulUnit, ucErased, TornMode::RandomBits, m_ullTornSeed);
            eLeft = Unit::Unreadable;
        } else {
            TearProgramUnit(pucCells, pucData, ulUnit, ucErased, m_eTornMode, m_ullTornSeed);
        }
        if (bEcc) {
            unit(sOp.ulAddr) = eLeft;
        }
        // Reported before startOp throws, so a callback sees the torn bytes too.
        changed(sOp.ulAddr, ulUnit);
        return;
    }
    const uint32_t ulBlock = m_sGeometry.ulEraseSize;
    if (m_eTornMode == TornMode::EccAnyBits) {
        for (uint32_t ulAt = 0; ulAt < ulBlock; ulAt += ulUnit) {
            bool bReads = TearEccUnit(pucCells + ulAt, ulUnit, sRandom);
            if (bEcc) {
                unit(sOp.ulAddr + ulAt) = bReads ? Unit::Programmed : Unit::Unreadable;
            }
        }
    } else {
        if (m_eTornMode == TornMode::EccReadsErased) {
            std::memset(pucCells, ucErased, ulBlock);
        } else {
            // EccUnreadable describes the unit state, not a bit pattern, so the cells are torn as
            // RandomBits and the state is set below.
            TornMode eBits = m_eTornMode == TornMode::EccUnreadable ? TornMode::RandomBits : m_eTornMode;
            TearErase(pucCells, ulBlock, eBits, m_ullTornSeed, ucErased);
        }
        // No unit of a torn erase is virgin: its cells were not all brought back.
        if (bEcc) {
            Unit eLeft = m_eTornMode == TornMode::EccUnreadable ? Unit::Unreadable : Unit::Programmed;
            for (uint32_t ulAt = 0; ulAt < ulBlock; ulAt += ulUnit) {
                unit(sOp.ulAddr + ulAt) = eLeft;
            }
        }
    }
    // A word stuck through erases stays stuck through a torn one.
    applyStuckWords(sOp.ulAddr, false);
    changed(sOp.ulAddr, ulBlock);
}

// Runs after the block's cells are set, or the fill would overwrite the stuck words. A torn erase
// passes bSettle false, because settling would turn units that happen to read erased back to
// virgin.
void FlashArrayModel::applyStuckWords(uint32_t ulBlock, bool bSettle)
{
    // The map is ordered by address, so the walk covers just this block: for a 2048-byte block at
    // 0x800, keys 0x800 to 0xFFF.
    for (auto it = m_mStuckWords.lower_bound(ulBlock);
         it != m_mStuckWords.end() && it->first < ulBlock + m_sGeometry.ulEraseSize; ++it) {
        std::memcpy(&m_vBytes[it->first], &it->second, 4);
        if (bSettle) {
            // A stuck value that is not erased leaves its unit programmed right after the erase,
            // so on ECC the next program there is refused.
            settleUnits(it->first, 4);
        }
    }
}

// Judges whole units, including bytes outside the given range, and overwrites any earlier state:
// an unreadable unit becomes readable again.
void FlashArrayModel::settleUnits(uint32_t ulAddr, uint32_t ulBytes)
{
    if (!m_sGeometry.bEcc || ulBytes == 0) {
        return;
    }
    const uint32_t ulUnit = m_sGeometry.ulProgramSize;
    for (uint64_t ullAt = unitOf(ulAddr); ullAt < uint64_t(ulAddr) + ulBytes; ullAt += ulUnit) {
        const uint8_t *pucCells = &m_vBytes[ullAt];
        bool bErased = true;
        for (uint32_t ulAt = 0; ulAt < ulUnit; ulAt++) {
            bErased = bErased && pucCells[ulAt] == m_sGeometry.ucErased;
        }
        unit(static_cast<uint32_t>(ullAt)) = bErased ? Unit::Virgin : Unit::Programmed;
    }
}

// Called for erases, programs and torn operations; poke, load and the whole-array erase do not
// report.
void FlashArrayModel::changed(uint32_t ulAddr, uint32_t ulBytes)
{
    if (m_pfnChanged) {
        m_pfnChanged(ulAddr, ulBytes);
    }
}

bool FlashArrayModel::refused(uint32_t ulUnitAddr) const
{
    // The range test comes first. Wear counts here only once an erase has been refused for it, so
    // a block that has just reached its endurance still takes programs.
    return ulUnitAddr > m_vBytes.size() - m_sGeometry.ulProgramSize ||
           m_sRefusedBlocks.count(blockOf(ulUnitAddr)) || m_sWornBlocks.count(blockOf(ulUnitAddr)) ||
           m_sRefusedUnits.count(ulUnitAddr);
}

bool FlashArrayModel::program(uint32_t ulAddr, const uint8_t *pucData)
{
    const uint32_t ulUnit = m_sGeometry.ulProgramSize;
    bool bRefused = refused(ulAddr);
    // Evaluated only if not refused already, since an address beyond the array has no unit state
    // to look up.
    bool bTwice = !bRefused && m_sGeometry.bEcc && unit(ulAddr) != Unit::Virgin;
    uint32_t ulValue = 0;
    // The log keeps the first four bytes of the unit; a shorter unit leaves the upper bytes zero.
    std::memcpy(&ulValue, pucData, ulUnit < 4 ? ulUnit : 4);
    startOp({FlashOp::Program, ulAddr, ulValue, bRefused || bTwice, ulUnit, m_ulCyclesPerUs, m_ulClockHz}, pucData);
    if (bRefused) {
        return false;
    }
    // Each bit moves only away from its erased value: with F the complement of the erased byte,
    // the new byte is ((old ^ F) & (data ^ F)) ^ F, an AND on 0xFF-erased flash, an OR on 0x00.
    uint8_t ucFlip = static_cast<uint8_t>(~m_sGeometry.ucErased);
    for (uint32_t ulAt = 0; ulAt < ulUnit; ulAt++) {
        uint8_t &ucCell = m_vBytes[ulAddr + ulAt];
        // With old 0xF0 and data 0x3C, this gives 0x30 on flash erased to 0xFF and 0xFC on flash
        // erased to 0x00.
        ucCell = static_cast<uint8_t>(((ucCell ^ ucFlip) & (pucData[ulAt] ^ ucFlip)) ^ ucFlip);
    }
    changed(ulAddr, ulUnit);
    if (bTwice) {
        // The cells took the second program, and its check bits no longer match what they hold.
        m_vTwice.push_back({ulAddr, m_ulOpsRun});
        unit(ulAddr) = Unit::Unreadable;
        return false;
    }
    if (m_sGeometry.bEcc) {
        // Set even when the data is all erased bytes, so a later program of the same unit is still
        // refused.
        unit(ulAddr) = Unit::Programmed;
    }
    // True means the program was accepted, not that the cells hold the data: without ECC, 0xFF
    // programmed over 0x0F leaves 0x0F.
    return true;
}

bool FlashArrayModel::erase(uint32_t ulAddr)
{
    const uint32_t ulBytes = m_sGeometry.ulEraseSize;
    uint32_t ulBlock = blockOf(ulAddr);
    bool bBeyond = ulBlock >= m_vBytes.size();
    // An endurance of 2 allows two erases; the third finds a count of 2 and is refused. The
    // bBeyond test guards the index.
    bool bWornOut = !bBeyond && m_vEraseCounts[ulBlock / ulBytes] >= m_ulEndurance;
    bool bRefused = bBeyond || bWornOut || m_sRefusedBlocks.count(ulBlock);
    startOp({FlashOp::Erase, ulBlock, 0, bRefused, ulBytes, m_ulCyclesPerUs, m_ulClockHz}, nullptr);
    // Marked after startOp, so an erase that the power cut stops does not wear the block out.
    if (bWornOut) {
        m_sWornBlocks.insert(ulBlock);
    }
    if (bRefused) {
        return false;
    }
    // Only a completed erase adds wear; refused, cut and torn ones do not.
    m_vEraseCounts[ulBlock / ulBytes]++;
    std::memset(&m_vBytes[ulBlock], m_sGeometry.ucErased, ulBytes);
    if (m_sGeometry.bEcc) {
        std::fill_n(&unit(ulBlock), ulBytes / m_sGeometry.ulProgramSize, Unit::Virgin);
    }
    applyStuckWords(ulBlock, true);
    changed(ulBlock, ulBytes);
    return true;
}

void FlashArrayModel::check(uint32_t ulAddr, uint32_t ulBytes, const char *pcWhat) const
{
    // Written as a subtraction so that a large ulAddr + ulBytes cannot wrap. Zero bytes at the
    // very end pass.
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

const FlashGeometry &FlashArray::geometry() const { return Model(this).m_sGeometry; }

bool FlashArray::eraseBlock(uint32_t ulAddr) { return Model(this).erase(ulAddr); }

bool FlashArray::programUnits(uint32_t ulAddr, const uint8_t *pucData, uint32_t ulBytes)
{
    FlashArrayModel &m = Model(this);
    const uint32_t ulUnit = m.m_sGeometry.ulProgramSize;
    // Checked before the first unit, so a misaligned request changes nothing.
    if (ulAddr % ulUnit || ulBytes % ulUnit) {
        throw std::invalid_argument("flash program of " + std::to_string(ulBytes) + " bytes at " +
                                    Hex(ulAddr) + ": not whole " + std::to_string(ulUnit) +
                                    "-byte units");
    }
    bool bAll = true;
    for (uint64_t ullAt = 0; ullAt < ulBytes; ullAt += ulUnit) {
        // program() stands first in the &&, so a refused unit does not stop the ones after it.
        // Each unit is its own operation: 32 bytes in 8-byte units are four, and a cut can fall
        // between them.
        bAll = m.program(static_cast<uint32_t>(ulAddr + ullAt), pucData + ullAt) && bAll;
    }
    return bAll;
}

bool FlashArray::readUnits(uint32_t ulAddr, uint8_t *pucData, uint32_t ulBytes) const
{
    const FlashArrayModel &m = Model(this);
    if (ulAddr > m.m_vBytes.size() || ulBytes > m.m_vBytes.size() - ulAddr) {
        ThrowBusFault("flash", "read of " + std::to_string(ulBytes) + " bytes at " + Hex(ulAddr) +
                                   " runs past the end of the array");
    }
    // The bytes are copied even when a unit is unreadable; only the result tells. A read past the
    // end throws instead of returning false.
    std::memcpy(pucData, &m.m_vBytes[ulAddr], ulBytes);
    return m.firstUnreadable(ulAddr, ulBytes) == UINT32_MAX;
}

uint64_t FlashArray::twiceProgrammed() const { return Model(this).m_vTwice.size(); }

const std::vector<TwiceProgrammed> &FlashArray::twiceProgrammedLog() const
{
    return Model(this).m_vTwice;
}

bool FlashArray::unreadable(uint32_t ulAddr) const
{
    const FlashArrayModel &m = Model(this);
    m.check(ulAddr, 1, "unit state");
    return m.firstUnreadable(ulAddr, 1) != UINT32_MAX;
}

// Reads the raw cells without looking at unit states, so it works on an unreadable unit where a
// bus read would fault.
uint32_t FlashArray::peek(uint32_t ulAddr) const
{
    const FlashArrayModel &m = Model(this);
    m.check(ulAddr, 4, "peek");
    uint32_t ulValue;
    std::memcpy(&ulValue, &m.m_vBytes[ulAddr], 4);
    return ulValue;
}

// Sets bits in either direction, outside the operations: nothing is counted or logged, and an
// armed cut does not fire.
void FlashArray::poke(uint32_t ulAddr, uint32_t ulValue)
{
    FlashArrayModel &m = Model(this);
    m.check(ulAddr, 4, "poke");
    std::memcpy(&m.m_vBytes[ulAddr], &ulValue, 4);
    m.settleUnits(ulAddr, 4);
}

void FlashArray::load(const std::vector<uint8_t> &vImage, uint32_t ulAt)
{
    FlashArrayModel &m = Model(this);
    m.check(ulAt, static_cast<uint32_t>(vImage.size()), "load");
    std::memcpy(m.m_vBytes.data() + ulAt, vImage.data(), vImage.size());
    m.settleUnits(ulAt, static_cast<uint32_t>(vImage.size()));
}

std::vector<uint8_t> FlashArray::image(uint32_t ulFrom, uint32_t ulBytes) const
{
    const FlashArrayModel &m = Model(this);
    // Zero bytes means up to the end: from 0x100 in a 0x1000-byte array, 0xF00 bytes. A start
    // beyond the end skips this, so the subtraction cannot wrap, and check() throws.
    if (ulBytes == 0 && ulFrom <= m.m_vBytes.size()) {
        ulBytes = static_cast<uint32_t>(m.m_vBytes.size()) - ulFrom;
    }
    m.check(ulFrom, ulBytes, "image");
    return std::vector<uint8_t>(m.m_vBytes.begin() + ulFrom, m.m_vBytes.begin() + ulFrom + ulBytes);
}

// Resets the whole array at once without operations, wear or regard for faults. Stuck words come
// back only at the next erase of their block.
void FlashArray::erase()
{
    FlashArrayModel &m = Model(this);
    std::fill(m.m_vBytes.begin(), m.m_vBytes.end(), m.m_sGeometry.ucErased);
    std::fill(m.m_vUnits.begin(), m.m_vUnits.end(), FlashArrayModel::Unit::Virgin);
}

// Stops both erases and programs of the block that holds ulAddr.
void FlashArray::refuseBlock(uint32_t ulAddr)
{
    FlashArrayModel &m = Model(this);
    m.m_sRefusedBlocks.insert(m.blockOf(ulAddr));
}

// Refuses the whole program unit: with 8-byte units, 0x104 blocks 0x100 to 0x107. Erases still go
// through.
void FlashArray::refuseWord(uint32_t ulAddr)
{
    FlashArrayModel &m = Model(this);
    m.m_sRefusedUnits.insert(m.unitOf(ulAddr));
}

// The cells change only when the block is next erased; a second call for the same word replaces
// the value.
void FlashArray::stickWord(uint32_t ulAddr, uint32_t ulValue)
{
    Model(this).m_mStuckWords[ulAddr & ~3u] = ulValue;
}

// Erase counts, endurance and worn blocks stay, and stuck values already in the cells remain until
// the next erase.
void FlashArray::clearFaults()
{
    FlashArrayModel &m = Model(this);
    m.m_sRefusedBlocks.clear();
    m.m_sRefusedUnits.clear();
    m.m_mStuckWords.clear();
}

// Counts so far stand: with an endurance of 5, a block already erased five times refuses its next
// erase.
void FlashArray::setEndurance(uint64_t ulErases) { Model(this).m_ulEndurance = ulErases; }

uint64_t FlashArray::eraseCount(uint32_t ulAddr) const
{
    const FlashArrayModel &m = Model(this);
    m.check(ulAddr, 1, "erase count");
    return m.m_vEraseCounts[ulAddr / m.m_sGeometry.ulEraseSize];
}

bool FlashArray::wornOut(uint32_t ulAddr) const
{
    const FlashArrayModel &m = Model(this);
    m.check(ulAddr, 1, "wear");
    return m.m_sWornBlocks.count(m.blockOf(ulAddr)) != 0;
}

uint64_t FlashArray::operationCount() const { return Model(this).m_ulOps; }

const std::vector<FlashOp> &FlashArray::opLog() const { return Model(this).m_vOps; }

// m_ulOpsRun is left running, so an armed cut keeps its place.
void FlashArray::clearOpLog()
{
    FlashArrayModel &m = Model(this);
    m.m_ulOps = 0;
    m.m_vOps.clear();
    m.m_vTwice.clear();
}

void FlashArray::cutAfter(uint64_t ulOps)
{
    FlashArrayModel &m = Model(this);
    m.m_bArmed = true;
    m.m_bTorn = false;
    // Counted from now: with 5 operations run, cutAfter(2) lets the 6th and 7th through and cuts
    // the 8th. Zero cuts the very next one.
    m.m_ulCutAt = m.m_ulOpsRun + ulOps;
}

void FlashArray::cutAfter(uint64_t ulOps, TornMode eMode, uint64_t ullSeed)
{
    FlashArrayModel &m = Model(this);
    if (IsEccMode(eMode) && !m.m_sGeometry.bEcc) {
        throw std::invalid_argument("an ECC torn mode on a flash geometry without ECC");
    }
    // Must come before the torn settings, because it clears m_bTorn.
    cutAfter(ulOps);
    m.m_bTorn = true;
    m.m_eTornMode = eMode;
    m.m_ullTornSeed = ullSeed;
}

void FlashArray::disarm() { Model(this).m_bArmed = false; }

// Also false once the cut has fired, since startOp disarms it.
bool FlashArray::armed() const { return Model(this).m_bArmed; }

// Replaces the previous callback; an empty function turns reporting off.
void FlashArray::onChange(std::function<void(uint32_t ulAddr, uint32_t ulBytes)> pfnChanged)
{
    Model(this).m_pfnChanged = std::move(pfnChanged);
}

// Points into the live cells, so it follows later operations, but powerOn may reallocate them and
// leave it dangling.
const uint8_t *FlashArray::data() const { return Model(this).m_vBytes.data(); }

} // namespace sim
