// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
//*****************************************************************************
// hw_host.h: what register access reaches in a host build (TOLVANE_VIRTUAL_TARGET defined).
//
// HWREG(x) is then a tHostRegister for address x: reading it is one HostRegRead, assigning one
// HostRegWrite, and |=, &= and ^= one of each, in program order, so a driver's register sequence
// reaches the target exactly as it would the part. A counted busy-wait does not spin on the host:
// it hands the cycles its loop would take to HostTimeAdvance. The functions are not defined here:
// the library that stands in for the part on the host (the virtual target, sim/) defines them.
//
// The three functions have C linkage, so that C code built for the host can call them; the
// register class is C++ only (see hw_types.h for what HWREG is in C on the host).
//*****************************************************************************

#ifndef TOLVANE_INC_HW_HOST_H
#define TOLVANE_INC_HW_HOST_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// One whole-word read of the register or flash word at ulAddr; returns the word.
uint32_t HostRegRead(uint32_t ulAddr);

// One whole-word write of ulValue to the register at ulAddr.
void HostRegWrite(uint32_t ulAddr, uint32_t ulValue);

// The processor spends ullCycles cycles without a bus access (a delay loop), at once.
void HostTimeAdvance(uint64_t ullCycles);

#ifdef __cplusplus
}

// The register at one address, as HWREG(x) names it on the host.
class tHostRegister {
public:
    explicit tHostRegister(uint32_t ulAddr) : m_ulAddr(ulAddr) {}
    tHostRegister(const tHostRegister &) = default;

    operator uint32_t() const { return HostRegRead(m_ulAddr); }

    tHostRegister &operator=(uint32_t ulValue)
    {
        HostRegWrite(m_ulAddr, ulValue);
        return *this;
    }
    // HWREG(a) = HWREG(b) copies the word, not the address.
    tHostRegister &operator=(const tHostRegister &sOther)
    {
        return *this = static_cast<uint32_t>(sOther);
    }
    tHostRegister &operator|=(uint32_t ulBits) { return *this = HostRegRead(m_ulAddr) | ulBits; }
    tHostRegister &operator&=(uint32_t ulBits) { return *this = HostRegRead(m_ulAddr) & ulBits; }
    tHostRegister &operator^=(uint32_t ulBits) { return *this = HostRegRead(m_ulAddr) ^ ulBits; }

private:
    uint32_t m_ulAddr;
};
#endif // __cplusplus

#endif // TOLVANE_INC_HW_HOST_H
