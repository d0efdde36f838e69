//*****************************************************************************
// delay.cpp: SysCtlDelay on the host. Instead of spinning, the passes are added to the target's
// time: three cycles each, and a count of 0 is 2^32 passes, as the loop on the part runs.
//*****************************************************************************

#include "drivers/sysctl.h"
#include "sim/bus.h"

void SysCtlDelay(uint32_t ulCount)
{
    uint64_t ulPasses = ulCount ? ulCount : (uint64_t(1) << 32);
    vt::TheBus().addCycles(3 * ulPasses);
}
