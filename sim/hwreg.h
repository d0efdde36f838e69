//*****************************************************************************
// hwreg.h: what HWREG(x) is on the host.
//
// A Register names one bus address. Reading it converts to the word the bus returns; assigning
// writes the word; |=, &= and ^= read once and write once. Each is one bus access, in program
// order, so a driver's register sequence reaches the device models exactly as it would the part.
//*****************************************************************************

#ifndef TOLVANE_SIM_HWREG_H
#define TOLVANE_SIM_HWREG_H

#include <stdint.h>

namespace vt {

uint32_t BusRead(uint32_t ulAddr);
void BusWrite(uint32_t ulAddr, uint32_t ulValue);

class Register {
public:
    explicit Register(uint32_t ulAddr) : m_ulAddr(ulAddr) {}
    Register(const Register &) = default;

    operator uint32_t() const { return BusRead(m_ulAddr); }

    Register &operator=(uint32_t ulValue)
    {
        BusWrite(m_ulAddr, ulValue);
        return *this;
    }
    // HWREG(a) = HWREG(b) copies the word, not the address.
    Register &operator=(const Register &sOther) { return *this = static_cast<uint32_t>(sOther); }
    Register &operator|=(uint32_t ulBits) { return *this = BusRead(m_ulAddr) | ulBits; }
    Register &operator&=(uint32_t ulBits) { return *this = BusRead(m_ulAddr) & ulBits; }
    Register &operator^=(uint32_t ulBits) { return *this = BusRead(m_ulAddr) ^ ulBits; }

private:
    uint32_t m_ulAddr;
};

} // namespace vt

#endif // TOLVANE_SIM_HWREG_H
