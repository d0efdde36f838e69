// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
//*****************************************************************************
// sysctl_delay_host.cpp: the counted busy-wait of drivers/sysctl.h as the virtual target runs it.
// Built into the drivers library in place of drivers/sysctl_delay.cpp on the host: it hands the
// time the part's loop would take to the target (inc/hw_host.h) without spinning.
//*****************************************************************************

#include "drivers/sysctl.h"

// The passes of the part's loop, 3 cycles each (2^32 for a count of 0), go by at once.
void SysCtlDelay(uint32_t ulCount)
{
    uint64_t ullPasses = ulCount ? ulCount : (uint64_t(1) << 32);
    HostTimeAdvance(3 * ullPasses);
}
