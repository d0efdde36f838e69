// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
//*****************************************************************************
// bus.cpp: the bus of the virtual target, and the functions of inc/hw_host.h that HWREG and
// SysCtlDelay reach on the host.
//*****************************************************************************

#include "sim/bus.h"
#include "sim/flash_controller.h"

#include <cstdio>

#include "inc/hw_host.h"

namespace sim {

void ThrowBusFault(const std::string &sBlock, const std::string &sWhat)
{
    throw BusFault("bus fault: " + sBlock + " " + sWhat);
}

void ThrowNoRegister(const std::string &sBlock, uint32_t ulOffset, bool bWrite)
{
    // Three digits cover any offset inside a 4 KB page, so 0x1C prints as 0x01C.
    ThrowBusFault(sBlock, std::string("has no register at offset ") + Hex(ulOffset, 3) +
                              (bWrite ? " (write)" : " (read)"));
}

std::string Hex(uint32_t ulValue, int iDigits)
{
    // Room for "0x", eight digits and the terminator, 11 bytes; a larger iDigits is cut short by
    // snprintf rather than written past the end.
    char pcBuf[16];
    std::snprintf(pcBuf, sizeof(pcBuf), "0x%0*X", iDigits, static_cast<unsigned>(ulValue));
    return pcBuf;
}

void Bus::mapFlash(BusDevice *pFlash, uint32_t ulSize, FlashController *pController)
{
    m_pFlash = pFlash;
    m_ulFlashSize = ulSize;
    m_pController = pController;
}

// The array sees the write first, then the controller if one is mapped. With a null controller the
// write ends at the array's own write32.
void Bus::writeFlash(uint32_t ulAddr, uint32_t ulValue)
{
    m_pFlash->write32(ulAddr, ulValue);
    if (m_pController) {
        m_pController->flashWrite(ulAddr, ulValue);
    }
}

void Bus::mapRange(uint32_t ulBase, uint32_t ulSize, BusDevice *pDevice)
{
    // The window ends at 0x40100000. The sum is taken in 64 bits because 0x10000000 + 0xF0000000
    // would wrap to 0 and hide the overlap. A range inside the window would be shadowed by any
    // page mapped there, since page() looks at pages first.
    if (ulBase < kPeriphBase + (kPages << kPageShift) && uint64_t(ulBase) + ulSize > kPeriphBase) {
        throw std::logic_error("bus: a range at " + Hex(ulBase) + " overlaps the peripheral window");
    }
    m_vRanges.push_back({{pDevice, ulBase}, ulSize});
}

// The flash mapping stays; only pages and ranges go.
void Bus::unmapAll()
{
    for (Page &sPage : m_psPages) {
        sPage = Page();
    }
    m_vRanges.clear();
}

const Bus::Page &Bus::range(uint32_t ulAddr, bool bWrite) const
{
    for (const Range &sRange : m_vRanges) {
        // One unsigned comparison tests both ends: for a base of 0x10000000, address 0x0FFFFFFC
        // gives 0xFFFFFFFC, which is not below the size. Where ranges overlap, the one mapped
        // first answers.
        if (ulAddr - sRange.sPage.ulBase < sRange.ulSize) {
            return sRange.sPage;
        }
    }
    unmapped(ulAddr, bWrite);
}

void Bus::mapPage(uint32_t ulBase, BusDevice *pDevice)
{
    uint32_t ulIndex = (ulBase - kPeriphBase) >> kPageShift;
    // A base below the window wraps in the subtraction above, so it is tested on its own.
    // 0x40020000 gives index 32.
    if (ulBase < kPeriphBase || ulIndex >= kPages || (ulBase & ((1u << kPageShift) - 1))) {
        throw std::logic_error("bus: cannot map a block at " + Hex(ulBase));
    }
    m_psPages[ulIndex] = {pDevice, ulBase};
}

void Bus::unmapped(uint32_t ulAddr, bool bWrite) const
{
    ThrowBusFault("address " + Hex(ulAddr), std::string("is claimed by no device") +
                                           (bWrite ? " (write)" : " (read)"));
}

// Maps are kept, so devices stay where they were.
void Bus::powerOn()
{
    m_ulAccesses.store(0, std::memory_order_relaxed);
    m_ulCycles = 0;
    m_bLog = false;
    m_vLog.clear();
}

} // namespace sim

uint32_t HostRegRead(uint32_t ulAddr) { return sim::TheBus().read(ulAddr); }

void HostRegWrite(uint32_t ulAddr, uint32_t ulValue) { sim::TheBus().write(ulAddr, ulValue); }

void HostTimeAdvance(uint64_t ullCycles) { sim::TheBus().addCycles(ullCycles); }
