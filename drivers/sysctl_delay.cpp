// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
//*****************************************************************************
// sysctl_delay.cpp: the counted busy-wait. On the part it spins; built for the host it hands the
// time its loop would take to the target (inc/hw_host.h) without spinning.
//*****************************************************************************

#include "drivers/sysctl.h"

#if defined(TOLVANE_VIRTUAL_TARGET)

// The passes of the part's loop, 3 cycles each (2^32 for a count of 0), go by at once.
void SysCtlDelay(uint32_t ulCount)
{
    uint64_t ullPasses = ulCount ? ulCount : (uint64_t(1) << 32);
    HostTimeAdvance(3 * ullPasses);
}

#else

// Spins ulCount passes of a two-instruction loop, 3 processor cycles each: subtract one setting
// the flags, branch back while not zero. The count is decremented before it is tested, so 0 gives
// 2^32 passes. Written in assembly so that no optimisation can change the loop's shape.
void SysCtlDelay(uint32_t ulCount)
{
    __asm volatile("1:  subs    %0, %0, #1\n"
                   "    bne     1b\n"
                   : "+r"(ulCount)
                   :
                   : "cc");
}

#endif
