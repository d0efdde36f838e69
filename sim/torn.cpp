// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
//*****************************************************************************
// torn.cpp: torn programs and erases.
//*****************************************************************************

#include "sim/torn.h"

#include <cstring>

namespace sim {

uint64_t TornRandom::next()
{
    uint64_t ullZ = (m_ullState += 0x9E3779B97F4A7C15ull);
    ullZ = (ullZ ^ (ullZ >> 30)) * 0xBF58476D1CE4E5B9ull;
    ullZ = (ullZ ^ (ullZ >> 27)) * 0x94D049BB133111EBull;
    return ullZ ^ (ullZ >> 31);
}

namespace {

// A mask of the bits whose change has happened, for 64 bits of the operation. Even odds per bit,
// or 15 in 16 (a bit is left undone only when four draws all have it set).
uint64_t DoneMask(TornRandom &sRandom, TornMode eMode)
{
    if (eMode == TornMode::NearlyDone) {
        return ~(sRandom.next() & sRandom.next() & sRandom.next() & sRandom.next());
    }
    return sRandom.next();
}

// The bits of byte ulAt of a unit of ulBytes that a half mode lets change: the first half is the
// lower addresses (the low nibble of a one-byte unit).
uint8_t HalfMask(uint32_t ulAt, uint32_t ulBytes, TornMode eMode)
{
    if (eMode != TornMode::FirstHalf && eMode != TornMode::SecondHalf) {
        return 0xFF;
    }
    bool bFirst = eMode == TornMode::FirstHalf;
    if (ulBytes == 1) {
        return bFirst ? 0x0F : 0xF0;
    }
    return ((ulAt < ulBytes / 2) == bFirst) ? 0xFF : 0x00;
}

} // namespace

uint32_t TearProgram(uint32_t ulOld, uint32_t ulNew, TornMode eMode, uint64_t ullSeed)
{
    uint8_t pucCells[4], pucData[4];
    std::memcpy(pucCells, &ulOld, 4);
    std::memcpy(pucData, &ulNew, 4);
    TearProgramUnit(pucCells, pucData, 4, 0xFF, eMode, ullSeed);
    uint32_t ulTorn;
    std::memcpy(&ulTorn, pucCells, 4);
    return ulTorn;
}

void TearProgramUnit(uint8_t *pucCells, const uint8_t *pucData, uint32_t ulBytes, uint8_t ucErased,
                     TornMode eMode, uint64_t ullSeed)
{
    TornRandom sRandom(ullSeed);
    uint8_t ucFlip = static_cast<uint8_t>(~ucErased);
    uint64_t ullDone = 0;
    for (uint32_t ulAt = 0; ulAt < ulBytes; ulAt++) {
        // One draw covers 8 bytes, byte n of them from bits 8n to 8n + 7.
        if (ulAt % 8 == 0) {
            ullDone = DoneMask(sRandom, eMode);
        }
        uint8_t ucDone = static_cast<uint8_t>(ullDone >> (8 * (ulAt % 8))) & HalfMask(ulAt, ulBytes, eMode);
        uint8_t ucOld = pucCells[ulAt] ^ ucFlip, ucNew = pucData[ulAt] ^ ucFlip;
        pucCells[ulAt] = static_cast<uint8_t>((ucOld & ~(ucOld & ~ucNew & ucDone)) ^ ucFlip);
    }
}

void TearErase(uint8_t *pucBlock, uint32_t ulBytes, TornMode eMode, uint64_t ullSeed, uint8_t ucErased)
{
    TornRandom sRandom(ullSeed);
    uint64_t ullFlip = 0x0101010101010101ull * static_cast<uint8_t>(~ucErased);
    for (uint32_t ulAt = 0; ulAt < ulBytes; ulAt += 8) {
        uint64_t ullDone = DoneMask(sRandom, eMode);
        bool bFirstHalf = ulAt < ulBytes / 2;
        if ((eMode == TornMode::FirstHalf && !bFirstHalf) ||
            (eMode == TornMode::SecondHalf && bFirstHalf)) {
            ullDone = 0;
        }
        uint64_t ullBits;
        std::memcpy(&ullBits, pucBlock + ulAt, 8);
        ullBits = ((ullBits ^ ullFlip) | ullDone) ^ ullFlip;
        std::memcpy(pucBlock + ulAt, &ullBits, 8);
    }
}

bool TearEccUnit(uint8_t *pucCells, uint32_t ulBytes, TornRandom &sRandom)
{
    for (uint32_t ulAt = 0; ulAt < ulBytes; ulAt += 8) {
        uint64_t ullBits = sRandom.next();
        std::memcpy(pucCells + ulAt, &ullBits, ulBytes - ulAt < 8 ? ulBytes - ulAt : 8);
    }
    // Of the 256 syndromes of a byte of check bits, the zero one and those of the 72 single bits
    // of a 64-bit code word decode; the rest are the double-error fault.
    return (sRandom.next() & 0xFF) < 73;
}

} // namespace sim
