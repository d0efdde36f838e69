// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
//*****************************************************************************
// torn.h: what a flash operation cut in flight leaves behind.
//
// Programming moves bits only away from their erased value and erasing moves them back, so an
// operation that the power cuts short has done part of that work: some of the bits it would
// change have changed, the others have not. Which ones is drawn from a small seeded generator of
// this file's own, so that a seed and a mode always give the same result on every host. The work
// is done on logical bits (a flash byte XOR the complement of the erased byte: 1 is erased), so a
// mode means the same on flash erased to 0xFF and to 0x00. On flash with ECC a torn unit may also
// hold any bits at all, and its check bits may not match them: whether a unit of random bits
// reads is drawn too. Left out: the analogue detail of a cell half charged (a bit here has either
// changed or not, and reads the same every time).
//*****************************************************************************

#ifndef TOLVANE_SIM_TORN_H
#define TOLVANE_SIM_TORN_H

#include <stdint.h>

#include "sim/target.h"

namespace sim {

// A 64-bit generator (splitmix): every seed, 0 included, starts a full-period sequence.
class TornRandom {
public:
    explicit TornRandom(uint64_t ullSeed) : m_ullState(ullSeed) {}
    uint64_t next();

private:
    uint64_t m_ullState;
};

// The word that a program of ulNew over ulOld leaves when it is torn, on flash erased to 0xFF: a
// subset of the bits that ulOld has and ulNew lacks is cleared, the rest of ulOld is kept.
uint32_t TearProgram(uint32_t ulOld, uint32_t ulNew, TornMode eMode, uint64_t ullSeed);

// The same for a unit of ulBytes (1 to 32) at pucCells programmed with pucData, on flash erased to
// ucErased, in one of the bit-subset modes. A 4-byte unit erased to 0xFF tears as TearProgram.
void TearProgramUnit(uint8_t *pucCells, const uint8_t *pucData, uint32_t ulBytes, uint8_t ucErased,
                     TornMode eMode, uint64_t ullSeed);

// Moves a subset of the bits of the ulBytes bytes at pucBlock (a multiple of 8) to ucErased, as an
// erase of them leaves them when it is torn, in one of the bit-subset modes.
void TearErase(uint8_t *pucBlock, uint32_t ulBytes, TornMode eMode, uint64_t ullSeed,
               uint8_t ucErased = 0xFF);

// Fills the ulBytes of a unit with random bits from sRandom, as a torn program or erase of flash
// with ECC may leave them; returns true if its check bits happen to match closely enough for it to
// read (clean or corrected), false if it gives the double-error fault. A random pattern decodes
// under a single-error-correcting, double-error-detecting code about 2 times in 7.
bool TearEccUnit(uint8_t *pucCells, uint32_t ulBytes, TornRandom &sRandom);

// True for the modes only flash with ECC takes.
constexpr bool IsEccMode(TornMode eMode)
{
    return eMode == TornMode::EccAnyBits || eMode == TornMode::EccReadsErased ||
           eMode == TornMode::EccUnreadable;
}

} // namespace sim

#endif // TOLVANE_SIM_TORN_H
