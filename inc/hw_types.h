// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
//*****************************************************************************
// hw_types.h: the register access macro and the types shared by every module.
//
// On the part, HWREG(x) is the volatile 32-bit word at address x. Built for the host (with
// TOLVANE_VIRTUAL_TARGET defined), the same expressions reach the functions of hw_host.h instead:
// every use is one whole-word read or write, in program order. That needs C++: C code built for
// the host can read a register with HWREG(x) (one HostRegRead) but not assign one; it writes
// through the drivers, or with HostRegWrite. On the part, C and C++ use HWREG alike.
//*****************************************************************************

#ifndef TOLVANE_INC_HW_TYPES_H
#define TOLVANE_INC_HW_TYPES_H

#include <stdint.h>

// An unsigned 8-bit truth value: 0 is false, anything else true.
typedef uint8_t tBoolean;

#if defined(TOLVANE_VIRTUAL_TARGET)
#include "inc/hw_host.h"
#ifdef __cplusplus
#define HWREG(x) (tHostRegister(static_cast<uint32_t>(x)))
#else
#define HWREG(x) (HostRegRead((uint32_t)(x)))
#endif
#else
#define HWREG(x) (*((volatile uint32_t *)(x)))
#endif

//*****************************************************************************
// Device predicates. Each reads SYSCTL_DID0 afresh at every use (include inc/hw_sysctl.h).
// A driver that tells devices apart tests CLASS_IS_ORVEL first, then each other class before its
// revision.
//*****************************************************************************
#define CLASS_IS_ORVEL                                                      \
    ((HWREG(SYSCTL_DID0) & SYSCTL_DID0_VER_M) == SYSCTL_DID0_VER_0 ||       \
     (HWREG(SYSCTL_DID0) & (SYSCTL_DID0_VER_M | SYSCTL_DID0_CLASS_M)) ==    \
         (SYSCTL_DID0_VER_1 | SYSCTL_DID0_CLASS_ORVEL))

#define CLASS_IS_KESSIN                                                     \
    ((HWREG(SYSCTL_DID0) & (SYSCTL_DID0_VER_M | SYSCTL_DID0_CLASS_M)) ==    \
     (SYSCTL_DID0_VER_1 | SYSCTL_DID0_CLASS_KESSIN))

#define CLASS_IS_BRAMMET                                                    \
    ((HWREG(SYSCTL_DID0) & (SYSCTL_DID0_VER_M | SYSCTL_DID0_CLASS_M)) ==    \
     (SYSCTL_DID0_VER_1 | SYSCTL_DID0_CLASS_BRAMMET))

#define REVISION_IS_A0                                                      \
    ((HWREG(SYSCTL_DID0) & (SYSCTL_DID0_MAJ_M | SYSCTL_DID0_MIN_M)) ==      \
     (SYSCTL_DID0_MAJ_REVA | SYSCTL_DID0_MIN_0))

#define REVISION_IS_A2                                                      \
    ((HWREG(SYSCTL_DID0) & (SYSCTL_DID0_MAJ_M | SYSCTL_DID0_MIN_M)) ==      \
     (SYSCTL_DID0_MAJ_REVA | SYSCTL_DID0_MIN_2))

#endif // TOLVANE_INC_HW_TYPES_H
