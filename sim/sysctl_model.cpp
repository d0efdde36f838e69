// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
//*****************************************************************************
// sysctl_model.cpp: the system control block model, and the SysCtl interface of tests and programs.
//*****************************************************************************

#include "sim/sysctl_model.h"

#include <iterator>
#include <string>

#include "inc/hw_flash.h"
#include "inc/hw_memmap.h"
#include "inc/hw_sysctl.h"

namespace sim {

namespace {

// The crystals the XTAL field can name, in Hz; 0 past the end of the list.
constexpr uint32_t g_pulCrystals[] = {SYSCTL_RCC_XTAL_TABLE};

// Reset values: running from the internal oscillator, main oscillator off, PLL bypassed and
// powered down, no divider; RCC2 not in use.
constexpr uint32_t kRccReset = 0x078E3AD1;
constexpr uint32_t kRcc2Reset = 0x07806810;
constexpr uint32_t kUsecrlReset = 0x31;

// What this system uses, and a little more, is present by default: watchdog, PLL, temperature
// sensor and MPU (DC1); UARTs 0 to 2, SSI 0, I2C 0 and timers 0 to 3 (DC2); GPIO A to J (DC4).
// No USB (DC6).
constexpr uint32_t kDc1Default = SYSCTL_DC1_WDOG0 | SYSCTL_DC1_PLL | SYSCTL_DC1_TEMP |
                                 SYSCTL_DC1_MPU;
constexpr uint32_t kDc2Default = SYSCTL_DC2_UART0 | SYSCTL_DC2_UART1 | SYSCTL_DC2_UART2 |
                                 SYSCTL_DC2_SSI0 | SYSCTL_DC2_I2C0 | SYSCTL_DC2_TIMER0 |
                                 SYSCTL_DC2_TIMER1 | SYSCTL_DC2_TIMER2 | SYSCTL_DC2_TIMER3;
constexpr uint32_t kDc4Default = SYSCTL_DC4_GPIOA | SYSCTL_DC4_GPIOB | SYSCTL_DC4_GPIOC |
                                 SYSCTL_DC4_GPIOD | SYSCTL_DC4_GPIOE | SYSCTL_DC4_GPIOF |
                                 SYSCTL_DC4_GPIOG | SYSCTL_DC4_GPIOH | SYSCTL_DC4_GPIOJ;

constexpr uint32_t kPllTargetHz = 200000000;

SysCtlModel &Model(SysCtl *p) { return *static_cast<SysCtlModel *>(p); }
const SysCtlModel &Model(const SysCtl *p) { return *static_cast<const SysCtlModel *>(p); }

// The name of a capability or clock-gating register, for a bus fault's message.
const char *GateRegisterName(uint32_t ulReg)
{
    switch (ulReg) {
    case SYSCTL_DC1: return "DC1";
    case SYSCTL_DC2: return "DC2";
    case SYSCTL_DC4: return "DC4";
    case SYSCTL_DC6: return "DC6";
    case SYSCTL_RCGC0: return "RCGC0";
    case SYSCTL_RCGC1: return "RCGC1";
    case SYSCTL_RCGC2: return "RCGC2";
    default: return "no such register";
    }
}

// The number of the lowest set bit of ulBits (32 for none).
unsigned LowestBit(uint32_t ulBits)
{
    unsigned uBit = 0;
    while (uBit < 32 && !(ulBits & (1u << uBit))) {
        uBit++;
    }
    return uBit;
}

} // namespace

void SysCtlModel::powerOn(const Config &sConfig)
{
    if (sConfig.ulFlashSize == 0 || FlashSizeFor(sConfig.ulFlashSize) != sConfig.ulFlashSize ||
        sConfig.ulFlashSize > kMaxFlashSize) {
        throw std::invalid_argument("flash size " + std::to_string(sConfig.ulFlashSize) + " is not a multiple of " +
                                    std::to_string(SYSCTL_DC0_FLASHSZ_UNIT) + " from " +
                                    std::to_string(SYSCTL_DC0_FLASHSZ_UNIT) + " to " +
                                    std::to_string(kMaxFlashSize >> 20) + " MB");
    }
    m_eDevice = sConfig.eDevice;
    m_ulFlashSize = sConfig.ulFlashSize;
    m_bWriteBuffer = sConfig.bWriteBuffer;
    m_ulCrystalHz = sConfig.ulCrystalHz;
    m_bPllLocks = true;
    m_ulPllDivide = 1;
    m_ulDC1 = kDc1Default;
    m_ulDC2 = kDc2Default;
    m_ulDC4 = kDc4Default;
    m_ulDC6 = 0;
    reset();
    // The bus starts its count from 0 at power-on, and time with it.
    m_ullFoldedPs = 0;
    m_ullFoldedCycles = 0;
}

void SysCtlModel::reset()
{
    foldTime();
    m_ulRcc = kRccReset;
    m_ulRcc2 = kRcc2Reset;
    m_pulRCGC[0] = m_pulRCGC[1] = m_pulRCGC[2] = 0;
    m_ulRis = 0;
    m_ulLockPollsLeft = 0;
    m_ulUsecrl = kUsecrlReset;
}

uint32_t SysCtlModel::did0() const
{
    switch (m_eDevice) {
    case Device::Orvel:     // version 1, class ORVEL, revision A1
        return SYSCTL_DID0_VER_1 | SYSCTL_DID0_CLASS_ORVEL | 0x0001;
    case Device::KessinA2:  // version 1, class KESSIN, revision A2
        return SYSCTL_DID0_VER_1 | SYSCTL_DID0_CLASS_KESSIN | SYSCTL_DID0_MAJ_REVA |
               SYSCTL_DID0_MIN_2;
    case Device::BrammetA0: // version 1, class BRAMMET, revision A0
        return SYSCTL_DID0_VER_1 | SYSCTL_DID0_CLASS_BRAMMET | SYSCTL_DID0_MAJ_REVA |
               SYSCTL_DID0_MIN_0;
    case Device::Other:     // version 1, a class of its own (4), revision B1
        break;
    }
    return SYSCTL_DID0_VER_1 | 0x00040000 | 0x0101;
}

uint32_t SysCtlModel::read32(uint32_t ulOffset)
{
    switch (ulOffset) {
    case SYSCTL_O_DID0:     // read only: class and revision of the chosen device
        return did0();
    case SYSCTL_O_DC0:      // read only: SRAM size in 256-byte units and flash size in 2 KB
                            // units, each minus one
        return ((kSramBytes / SYSCTL_DC0_SRAMSZ_UNIT - 1) << SYSCTL_DC0_SRAMSZ_S) |
               ((m_ulFlashSize / SYSCTL_DC0_FLASHSZ_UNIT - 1) << SYSCTL_DC0_FLASHSZ_S);
    case SYSCTL_O_DC1:      // read only: a set bit says the part has the peripheral
        return m_ulDC1;
    case SYSCTL_O_DC2:
        return m_ulDC2;
    case SYSCTL_O_DC4:
        return m_ulDC4;
    case SYSCTL_O_DC6:      // read only: non-zero when the part has USB
        return m_ulDC6;
    case SYSCTL_O_RIS:      // read only: PLLLRIS latches when the PLL locks, some reads after it
                            // was powered; until MISC clears it
        if (m_ulLockPollsLeft && --m_ulLockPollsLeft == 0) {
            m_ulRis |= SYSCTL_RIS_PLLLRIS;
        }
        return m_ulRis;
    case SYSCTL_O_MISC:     // masked status: no interrupt is unmasked, so nothing shows
        return 0;
    case SYSCTL_O_RCC:      // read/write, every bit as written
        return m_ulRcc;
    case SYSCTL_O_PLLCFG:   // read only: F and R for the PLL's input, follows XTAL and source;
                            // OD as the part has it
        return pllcfg() | pllOutputDivider();
    case SYSCTL_O_RCC2:     // read/write, every bit as written (ignored on class ORVEL)
        return m_ulRcc2;
    case SYSCTL_O_RCGC0:    // read/write: a set bit gives that peripheral its clock
    case SYSCTL_O_RCGC1:
    case SYSCTL_O_RCGC2:
        return m_pulRCGC[(ulOffset - SYSCTL_O_RCGC0) / 4];
    case FLASH_O_USECRL:    // read/write, 8 bits: cycles per microsecond minus one
        return m_ulUsecrl;
    case SYSCTL_O_NVMSTAT:  // read only: FWB when the flash has the 32-word write buffer
        return m_bWriteBuffer ? SYSCTL_NVMSTAT_FWB : 0;
    default:
        ThrowNoRegister("system control", ulOffset, false);
    }
}

void SysCtlModel::write32(uint32_t ulOffset, uint32_t ulValue)
{
    foldTime();
    switch (ulOffset) {
    case SYSCTL_O_DID0:     // read only: writes are ignored
    case SYSCTL_O_DC0:
    case SYSCTL_O_DC1:
    case SYSCTL_O_DC2:
    case SYSCTL_O_DC4:
    case SYSCTL_O_DC6:
    case SYSCTL_O_RIS:
    case SYSCTL_O_PLLCFG:
    case SYSCTL_O_NVMSTAT:
        break;
    case SYSCTL_O_MISC:     // write 1 to clear: PLLLMIS clears the latched lock status
        m_ulRis &= ~(ulValue & SYSCTL_MISC_PLLLMIS);
        break;
    case SYSCTL_O_RCC: {    // the clock follows at once; powering the PLL starts its lock
        uint32_t ulOld = m_ulRcc;
        m_ulRcc = ulValue;
        clockWritten(ulOld, m_ulRcc2);
        break;
    }
    case SYSCTL_O_RCC2: {
        uint32_t ulOld = m_ulRcc2;
        m_ulRcc2 = ulValue;
        clockWritten(m_ulRcc, ulOld);
        break;
    }
    case SYSCTL_O_RCGC0:    // gating takes effect at once, no wait needed
    case SYSCTL_O_RCGC1:
    case SYSCTL_O_RCGC2:
        m_pulRCGC[(ulOffset - SYSCTL_O_RCGC0) / 4] = ulValue;
        break;
    case FLASH_O_USECRL:    // only the 8-bit field is kept
        m_ulUsecrl = ulValue & FLASH_USECRL_M;
        break;
    default:
        ThrowNoRegister("system control", ulOffset, true);
    }
}

bool SysCtlModel::rcc2Governs() const
{
    return m_eDevice != Device::Orvel && (m_ulRcc2 & SYSCTL_RCC2_USERCC2);
}

uint32_t SysCtlModel::source() const
{
    return rcc2Governs() ? (m_ulRcc2 & SYSCTL_RCC2_OSCSRC2_M) : (m_ulRcc & SYSCTL_RCC_OSCSRC_M);
}

bool SysCtlModel::pllPowered() const
{
    return !(rcc2Governs() ? (m_ulRcc2 & SYSCTL_RCC2_PWRDN2) : (m_ulRcc & SYSCTL_RCC_PWRDN));
}

uint32_t SysCtlModel::sourceHz(uint32_t ulSource, bool bBoard) const
{
    uint32_t ulInternal = m_eDevice == Device::Orvel                                      ? 15000000
                          : m_eDevice == Device::KessinA2 || m_eDevice == Device::BrammetA0 ? 12000000
                                                                                              : 16000000;
    switch (ulSource) {
    case SYSCTL_RCC2_OSCSRC2_MO: {
        uint32_t ulXtal = (m_ulRcc & SYSCTL_RCC_XTAL_M) >> SYSCTL_RCC_XTAL_S;
        uint32_t ulNamed = ulXtal < std::size(g_pulCrystals) ? g_pulCrystals[ulXtal] : 0;
        if (!bBoard) {
            return ulNamed;
        }
        if (m_ulRcc & SYSCTL_RCC_MOSCDIS) {
            return 0;
        }
        return m_ulCrystalHz ? m_ulCrystalHz : ulNamed;
    }
    case SYSCTL_RCC2_OSCSRC2_IO:
        return bBoard && (m_ulRcc & SYSCTL_RCC_IOSCDIS) ? 0 : ulInternal;
    case SYSCTL_RCC2_OSCSRC2_IO4:
        return bBoard && (m_ulRcc & SYSCTL_RCC_IOSCDIS) ? 0 : ulInternal / 4;
    case SYSCTL_RCC2_OSCSRC2_30:
        return 30000;
    case SYSCTL_RCC2_OSCSRC2_419:
        return 4194304;
    case SYSCTL_RCC2_OSCSRC2_32:
        return 32768;
    default:                // 0x40 and 0x50 select nothing
        return 0;
    }
}

uint32_t SysCtlModel::pllcfg() const
{
    // The F and R (input divider) that take the input the part believes it has closest to
    // 200 MHz, smallest R first. Class ORVEL multiplies by (F + 2) / (R + 2), the others by
    // F / (2 (R + 1)). The output divider is not part of it.
    uint64_t ulIn = sourceHz(source(), false);
    if (ulIn == 0) {
        return 0;
    }
    bool bOrvel = m_eDevice == Device::Orvel;
    uint64_t ulBestErr = UINT64_MAX;
    uint32_t ulBest = 0;
    for (uint32_t ulR = 0; ulR < 32; ulR++) {
        uint64_t ulNum = bOrvel ? ulR + 2 : 2 * (ulR + 1);
        uint64_t ulMul = (uint64_t(kPllTargetHz) * ulNum + ulIn / 2) / ulIn;
        uint64_t ulF = bOrvel ? ulMul - 2 : ulMul;
        if (ulMul < (bOrvel ? 2u : 1u) || ulF > 511) {
            continue;
        }
        uint64_t ulOut = ulIn * ulMul / ulNum;
        uint64_t ulErr = ulOut > kPllTargetHz ? ulOut - kPllTargetHz : kPllTargetHz - ulOut;
        if (ulErr < ulBestErr) {
            ulBestErr = ulErr;
            ulBest = static_cast<uint32_t>(ulF << SYSCTL_PLLCFG_F_S) | ulR;
        }
    }
    return ulBest;
}

uint32_t SysCtlModel::pllOutputDivider() const
{
    // OD_2 halves the PLL's output, OD_4 quarters it, both together divide it by 8.
    switch (m_ulPllDivide) {
    case 2:
        return SYSCTL_PLLCFG_OD_2;
    case 4:
        return SYSCTL_PLLCFG_OD_4;
    case 8:
        return SYSCTL_PLLCFG_OD_2 | SYSCTL_PLLCFG_OD_4;
    default:
        return 0;
    }
}

void SysCtlModel::clockWritten(uint32_t ulOldRcc, uint32_t ulOldRcc2)
{
    // The PLL starts its lock anew when it is powered up, or while powered its input changes.
    uint32_t ulNewRcc = m_ulRcc, ulNewRcc2 = m_ulRcc2;
    m_ulRcc = ulOldRcc;
    m_ulRcc2 = ulOldRcc2;
    bool bWasPowered = pllPowered();
    uint32_t ulOldInput = source() | (m_ulRcc & SYSCTL_RCC_XTAL_M);
    m_ulRcc = ulNewRcc;
    m_ulRcc2 = ulNewRcc2;
    uint32_t ulNewInput = source() | (m_ulRcc & SYSCTL_RCC_XTAL_M);
    if (!pllPowered()) {
        m_ulLockPollsLeft = 0;
    } else if (!bWasPowered || ulOldInput != ulNewInput) {
        m_ulLockPollsLeft = m_bPllLocks ? kPllLockPolls : 0;
    }
}

void SysCtlModel::foldTime()
{
    uint64_t ullNow = m_rBus.cycles();
    if (ullNow > m_ullFoldedCycles) {
        m_ullFoldedPs += Picoseconds(ullNow - m_ullFoldedCycles, systemClockHz());
    }
    m_ullFoldedCycles = ullNow;
}

uint64_t SysCtlModel::Picoseconds(uint64_t ullCycles, uint32_t ulHz)
{
    return ulHz ? static_cast<uint64_t>(static_cast<unsigned __int128>(ullCycles) * 1000000000000u / ulHz)
                : 0;
}

uint32_t *SysCtlModel::capability(uint32_t ulReg)
{
    switch (ulReg) {
    case SYSCTL_DC1:
        return &m_ulDC1;
    case SYSCTL_DC2:
        return &m_ulDC2;
    case SYSCTL_DC4:
        return &m_ulDC4;
    case SYSCTL_DC6:
        return &m_ulDC6;
    default:
        return nullptr;
    }
}

uint32_t *SysCtlModel::gating(uint32_t ulReg)
{
    switch (ulReg) {
    case SYSCTL_RCGC0:
    case SYSCTL_RCGC1:
    case SYSCTL_RCGC2:
        return &m_pulRCGC[(ulReg - SYSCTL_RCGC0) / 4];
    default:
        return nullptr;
    }
}

void SysCtlModel::requireClock(const Gate &sGate, const char *pcBlock, const char *pcRegister,
                               uint32_t ulAddr, bool bWrite) const
{
    const uint32_t *pulDc = capability(sGate.ulDc);
    const uint32_t *pulRcgc = gating(sGate.ulRcgc);
    bool bPresent = pulDc && (*pulDc & sGate.ulDcBit);
    if (bPresent && pulRcgc && (*pulRcgc & sGate.ulRcgcBit)) {
        return;
    }
    std::string sWhat = std::string("register ") + pcRegister + " (" + Hex(ulAddr) + ") " +
                        (bWrite ? "written" : "read");
    if (!bPresent) {
        ThrowBusFault(pcBlock, sWhat + ", but this part has no " + pcBlock + " (" +
                                   GateRegisterName(sGate.ulDc) + " bit " +
                                   std::to_string(LowestBit(sGate.ulDcBit)) + " clear)");
    }
    ThrowBusFault(pcBlock, sWhat + " while its clock is gated (" +
                               GateRegisterName(sGate.ulRcgc) + " bit " +
                               std::to_string(LowestBit(sGate.ulRcgcBit)) + " clear)");
}

//-----------------------------------------------------------------------------
// SysCtl
//-----------------------------------------------------------------------------

void SysCtl::setDevice(Device eDevice)
{
    Model(this).foldTime();
    Model(this).m_eDevice = eDevice;
}

Device SysCtl::device() const { return Model(this).m_eDevice; }

void SysCtl::setPresent(uint32_t ulRegister, uint32_t ulBits, bool bPresent)
{
    uint32_t *pulDc = Model(this).capability(ulRegister);
    if (!pulDc) {
        throw std::invalid_argument(Hex(ulRegister) + " is no capability register");
    }
    if (bPresent) {
        *pulDc |= ulBits;
    } else {
        *pulDc &= ~ulBits;
    }
}

bool SysCtl::clockEnabled(uint32_t ulRegister, uint32_t ulBits) const
{
    const uint32_t *pulRcgc = Model(this).gating(ulRegister);
    if (!pulRcgc) {
        throw std::invalid_argument(Hex(ulRegister) + " is no clock-gating register");
    }
    return (*pulRcgc & ulBits) == ulBits;
}

void SysCtl::setPllLocks(bool bLocks)
{
    SysCtlModel &m = Model(this);
    m.m_bPllLocks = bLocks;
    if (!bLocks) {
        m.m_ulLockPollsLeft = 0;
    }
}

void SysCtl::setPllOutputDivider(uint32_t ulDivide)
{
    if (ulDivide != 1 && ulDivide != 2 && ulDivide != 4 && ulDivide != 8) {
        throw std::invalid_argument("the PLL output divider is 1, 2, 4 or 8, not " +
                                    std::to_string(ulDivide));
    }
    Model(this).foldTime();
    Model(this).m_ulPllDivide = ulDivide;
}

void SysCtl::setWriteBuffer(bool bPresent) { Model(this).m_bWriteBuffer = bPresent; }

uint32_t SysCtl::systemClockHz() const
{
    const SysCtlModel &m = Model(this);
    bool bRcc2 = m.rcc2Governs();
    uint64_t ulHz = m.sourceHz(m.source(), true);
    bool bBypass = bRcc2 ? (m.m_ulRcc2 & SYSCTL_RCC2_BYPASS2) : (m.m_ulRcc & SYSCTL_RCC_BYPASS);
    uint32_t ulDiv = bRcc2 ? (m.m_ulRcc2 & SYSCTL_RCC2_SYSDIV2_M) >> SYSCTL_RCC2_SYSDIV2_S
                           : (m.m_ulRcc & SYSCTL_RCC_SYSDIV_M) >> SYSCTL_RCC_SYSDIV_S;
    if (!bBypass) {
        // Through the PLL, which must be powered with its output on; the divider always applies.
        if (!m.pllPowered() || (m.m_ulRcc & SYSCTL_RCC_OEN)) {
            return 0;
        }
        uint32_t ulCfg = m.pllcfg();
        uint64_t ulF = (ulCfg & SYSCTL_PLLCFG_F_M) >> SYSCTL_PLLCFG_F_S;
        uint64_t ulR = ulCfg & SYSCTL_PLLCFG_R_M;
        ulHz = m.m_eDevice == Device::Orvel ? ulHz * (ulF + 2) / (ulR + 2)
                                            : ulHz * ulF / (2 * (ulR + 1));
        ulHz /= m.m_ulPllDivide;
        if (bRcc2 && (m.m_ulRcc2 & SYSCTL_RCC2_USEFRACT)) {
            uint32_t ulHalves = (m.m_ulRcc2 & SYSCTL_RCC2_SYSDIVX_M) >> SYSCTL_RCC2_SYSDIVX_S;
            return static_cast<uint32_t>(ulHz * 2 / (ulHalves + 1));
        }
        return static_cast<uint32_t>(ulHz / (ulDiv + 1));
    }
    if (m.m_ulRcc & SYSCTL_RCC_USESYSDIV) {
        ulHz /= ulDiv + 1;
    }
    return static_cast<uint32_t>(ulHz);
}

uint64_t SysCtl::cycles() const { return Model(this).m_rBus.cycles(); }

uint64_t SysCtl::nanoseconds() const
{
    const SysCtlModel &m = Model(this);
    uint64_t ullNow = m.m_rBus.cycles();
    uint64_t ullPs = m.m_ullFoldedPs;
    if (ullNow > m.m_ullFoldedCycles) {
        ullPs += SysCtlModel::Picoseconds(ullNow - m.m_ullFoldedCycles, systemClockHz());
    }
    return ullPs / 1000;
}

void SysCtl::addCycles(uint64_t ulCycles) { Model(this).m_rBus.addCycles(ulCycles); }

} // namespace sim
