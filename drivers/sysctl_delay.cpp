// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
//*****************************************************************************
// sysctl_delay.cpp: the counted busy-wait, a loop of a known number of processor cycles per pass.
//*****************************************************************************

#include "drivers/sysctl.h"

// Spins ulCount passes of a two-instruction loop, 3 processor cycles each: subtract one setting
// the flags, branch back while not zero. The count is decremented before it is tested, so 0 gives
// 2^32 passes. Written in assembly so that no optimisation can change the loop's shape; in unified
// syntax, which the Cortex-M0's assembler needs for the flag-setting subtract.
void SysCtlDelay(uint32_t ulCount)
{
    __asm volatile(".syntax unified\n"
                   "1:  subs    %0, %0, #1\n"
                   "    bne     1b\n"
                   : "+r"(ulCount)
                   :
                   : "cc");
}
