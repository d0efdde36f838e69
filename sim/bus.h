// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
//*****************************************************************************
// bus.h: the virtual target's bus: address ranges mapped to device models.
//
// Flash is mapped from address 0 up to its size; a write there goes to the flash controller,
// which programs it or (this part's) leaves it alone. Peripheral blocks are mapped in 4 KB pages
// of the window 0x40000000 to 0x400FFFFF, a model once per aperture it answers at, and a few
// blocks outside the window (the nRF51 class's FICR) in ranges of their own. Every access
// costs the same few target cycles and is counted; the access log records it only while it is
// switched on. Nothing else (SRAM, the private peripheral bus, byte or halfword accesses) is
// modelled: an address that no model claims is a bus fault.
//*****************************************************************************

#ifndef TOLVANE_SIM_BUS_H
#define TOLVANE_SIM_BUS_H

#include <stdint.h>

#include <atomic>
#include <string>
#include <vector>

#include "sim/target.h"

namespace sim {

// One memory-mapped block: a register file, or the flash array seen as memory. Offsets are from
// the start of the range the block is mapped at.
class BusDevice {
public:
    virtual ~BusDevice() = default;
    virtual uint32_t read32(uint32_t ulOffset) = 0;
    virtual void write32(uint32_t ulOffset, uint32_t ulValue) = 0;
    virtual void reset() = 0;
};

// Throws the BusFault that the part answers an access with: "<block> <what>".
[[noreturn]] void ThrowBusFault(const std::string &sBlock, const std::string &sWhat);
// The usual one for a register offset the block does not have.
[[noreturn]] void ThrowNoRegister(const std::string &sBlock, uint32_t ulOffset, bool bWrite);
// "0x" and ulValue in hex, at least iDigits digits.
std::string Hex(uint32_t ulValue, int iDigits = 8);

class FlashController;

class Bus {
public:
    static constexpr uint32_t kCyclesPerAccess = 2;
    static constexpr uint32_t kPeriphBase = 0x40000000;
    static constexpr uint32_t kPageShift = 12;
    static constexpr uint32_t kPages = 256;

    // The flash, read through pFlash, written through pController.
    void mapFlash(BusDevice *pFlash, uint32_t ulSize, FlashController *pController);
    // Maps pDevice at the 4 KB page at ulBase, in the peripheral window.
    void mapPage(uint32_t ulBase, BusDevice *pDevice);
    // Maps pDevice at ulSize bytes from ulBase, outside the peripheral window.
    void mapRange(uint32_t ulBase, uint32_t ulSize, BusDevice *pDevice);
    // Every page and range unmapped, for a part that maps its own.
    void unmapAll();

    uint32_t read(uint32_t ulAddr)
    {
        tick();
        // Stamped with the time it was made: a model may add time after it (a wait it causes).
        uint64_t ullCycle = m_ulCycles;
        uint32_t ulValue;
        if (ulAddr < m_ulFlashSize) {
            ulValue = m_pFlash->read32(ulAddr);
        } else {
            const Page &sPage = page(ulAddr, false);
            ulValue = sPage.pDevice->read32(ulAddr - sPage.ulBase);
        }
        if (m_bLog) {
            m_vLog.push_back({false, ulAddr, ulValue, ullCycle});
        }
        return ulValue;
    }

    void write(uint32_t ulAddr, uint32_t ulValue)
    {
        tick();
        // Logged before the model acts, so that a write that cuts the power is in the log.
        if (m_bLog) {
            m_vLog.push_back({true, ulAddr, ulValue, m_ulCycles});
        }
        if (ulAddr < m_ulFlashSize) {
            writeFlash(ulAddr, ulValue);
        } else {
            const Page &sPage = page(ulAddr, true);
            sPage.pDevice->write32(ulAddr - sPage.ulBase, ulValue);
        }
    }

    // Target time, in cycles since power-on.
    uint64_t cycles() const { return m_ulCycles; }
    void addCycles(uint64_t ulCycles) { m_ulCycles += ulCycles; }
    uint64_t accessCount() const { return m_ulAccesses.load(std::memory_order_relaxed); }

    void logAccesses(bool bOn) { m_bLog = bOn; }
    const std::vector<Access> &accessLog() const { return m_vLog; }
    void clearAccessLog() { m_vLog.clear(); }

    // Power-on: time and counts from zero, the log off and empty.
    void powerOn();

private:
    struct Page {
        BusDevice *pDevice = nullptr;
        uint32_t ulBase = 0;
    };

    void tick()
    {
        // One thread writes the count; others may read it, so a plain load and store suffice.
        m_ulAccesses.store(m_ulAccesses.load(std::memory_order_relaxed) + 1,
                           std::memory_order_relaxed);
        m_ulCycles += kCyclesPerAccess;
    }

    const Page &page(uint32_t ulAddr, bool bWrite) const
    {
        uint32_t ulIndex = (ulAddr - kPeriphBase) >> kPageShift;
        if (ulAddr < kPeriphBase || ulIndex >= kPages || !m_psPages[ulIndex].pDevice) {
            return range(ulAddr, bWrite);
        }
        return m_psPages[ulIndex];
    }
    // The range holding ulAddr, or the bus fault of an unmapped address.
    const Page &range(uint32_t ulAddr, bool bWrite) const;
    [[noreturn]] void unmapped(uint32_t ulAddr, bool bWrite) const;
    void writeFlash(uint32_t ulAddr, uint32_t ulValue);

    struct Range {
        Page sPage;
        uint32_t ulSize;
    };

    BusDevice *m_pFlash = nullptr;
    FlashController *m_pController = nullptr;
    std::vector<Range> m_vRanges;
    uint32_t m_ulFlashSize = 0;
    Page m_psPages[kPages];
    std::atomic<uint64_t> m_ulAccesses{0};
    uint64_t m_ulCycles = 0;
    bool m_bLog = false;
    std::vector<Access> m_vLog;
};

// The bus of the one target of this process, powered on with the default Config at first use.
Bus &TheBus();

} // namespace sim

#endif // TOLVANE_SIM_BUS_H
