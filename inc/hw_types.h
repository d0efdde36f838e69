//*****************************************************************************
// hw_types.h: the register access macro and the types shared by every module.
//
// On the part, HWREG(x) is the volatile 32-bit word at address x. Built for the host (with
// TOLVANE_VIRTUAL_TARGET defined), the same expressions reach the virtual target's bus instead:
// every use is one whole-word bus read or write, in program order.
//*****************************************************************************

#ifndef TOLVANE_INC_HW_TYPES_H
#define TOLVANE_INC_HW_TYPES_H

#include <stdint.h>

// An unsigned 8-bit truth value: 0 is false, anything else true.
typedef uint8_t tBoolean;

#if defined(TOLVANE_VIRTUAL_TARGET)
#include "sim/hwreg.h"
#define HWREG(x) (::vt::Register(static_cast<uint32_t>(x)))
#else
#define HWREG(x) (*((volatile uint32_t *)(x)))
#endif

#endif // TOLVANE_INC_HW_TYPES_H
