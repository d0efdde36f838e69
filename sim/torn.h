// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
//*****************************************************************************
// torn.h: what a flash operation cut in flight leaves behind.
//
// Programming can only clear bits and erasing can only set them, so an operation that the power
// cuts short has done part of that work: some of the bits it would change have changed, the
// others have not. Which ones is drawn from a small seeded generator of this file's own, so that
// a seed and a mode always give the same result on every host.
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

// The word that a program of ulNew over ulOld leaves when it is torn: a subset of the bits that
// ulOld has and ulNew lacks is cleared, the rest of ulOld is kept.
uint32_t TearProgram(uint32_t ulOld, uint32_t ulNew, TornMode eMode, uint64_t ullSeed);

// Sets a subset of the bits of the ulBytes bytes at pucBlock (a multiple of 8), as an erase of
// them leaves them when it is torn.
void TearErase(uint8_t *pucBlock, uint32_t ulBytes, TornMode eMode, uint64_t ullSeed);

} // namespace sim

#endif // TOLVANE_SIM_TORN_H
