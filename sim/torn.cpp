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

} // namespace

uint32_t TearProgram(uint32_t ulOld, uint32_t ulNew, TornMode eMode, uint64_t ullSeed)
{
    TornRandom sRandom(ullSeed);
    uint32_t ulDone = static_cast<uint32_t>(DoneMask(sRandom, eMode));
    // The first half of a word is its low halfword: the two bytes at the lower addresses.
    if (eMode == TornMode::FirstHalf) {
        ulDone &= 0x0000FFFF;
    } else if (eMode == TornMode::SecondHalf) {
        ulDone &= 0xFFFF0000;
    }
    return ulOld & ~(ulOld & ~ulNew & ulDone);
}

void TearErase(uint8_t *pucBlock, uint32_t ulBytes, TornMode eMode, uint64_t ullSeed)
{
    TornRandom sRandom(ullSeed);
    for (uint32_t ulAt = 0; ulAt < ulBytes; ulAt += 8) {
        uint64_t ullDone = DoneMask(sRandom, eMode);
        bool bFirstHalf = ulAt < ulBytes / 2;
        if ((eMode == TornMode::FirstHalf && !bFirstHalf) ||
            (eMode == TornMode::SecondHalf && bFirstHalf)) {
            ullDone = 0;
        }
        uint64_t ullBits;
        std::memcpy(&ullBits, pucBlock + ulAt, 8);
        ullBits |= ullDone;
        std::memcpy(pucBlock + ulAt, &ullBits, 8);
    }
}

} // namespace sim
