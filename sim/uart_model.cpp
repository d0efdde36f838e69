// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
//*****************************************************************************
// uart_model.cpp: the UART model, and the Uart interface of tests and host programs.
//*****************************************************************************

#include "sim/uart_model.h"

#include <cmath>
#include <cstdio>

#include "inc/hw_memmap.h"
#include "inc/hw_sysctl.h"
#include "inc/hw_uart.h"
#include "sim/gpio_model.h"
#include "sim/sysctl_model.h"

namespace sim {

namespace {

// FR bits the drivers do not use, kept for a faithful flag word.
constexpr uint32_t kFrTxfe = 0x00000080;  // transmit FIFO empty
constexpr uint32_t kFrRxff = 0x00000040;  // receive FIFO full

// UARTEN is clear after a reset, so no traffic moves until the firmware sets it in CTL.
constexpr uint32_t kCtlReset = UART_CTL_TXE | UART_CTL_RXE;
// FEN is left out: switching the FIFOs on or off does not change the format on the line.
constexpr uint32_t kLineFormat = UART_LCRH_WLEN_M | UART_LCRH_STP2 | UART_LCRH_PEN |
                                 UART_LCRH_EPS | UART_LCRH_SPS | UART_LCRH_BRK;
constexpr double kRateTolerance = 0.02;

constexpr uint8_t kRxPin = 0x01;  // U0Rx on port A pin 0
constexpr uint8_t kTxPin = 0x02;  // U0Tx on port A pin 1

UartModel &Model(Uart *p) { return *static_cast<UartModel *>(p); }

// Doubles as the list of registers the model has: for a null result read32 and write32 throw
// before they touch any state.
const char *RegisterName(uint32_t ulOffset)
{
    switch (ulOffset) {
    case UART_O_DR: return "DR";
    case UART_O_FR: return "FR";
    case UART_O_IBRD: return "IBRD";
    case UART_O_FBRD: return "FBRD";
    case UART_O_LCRH: return "LCRH";
    case UART_O_CTL: return "CTL";
    default: return nullptr;
    }
}

std::string FormatName(uint32_t ulLcrh)
{
    // The WLEN field counts up from 5 data bits, so a field value of 3 reads as 8 data bits.
    std::string s = std::to_string(5 + ((ulLcrh & UART_LCRH_WLEN_M) >> 5)) + " data bits, ";
    if (!(ulLcrh & UART_LCRH_PEN)) {
        s += "no parity";
    } else if (ulLcrh & UART_LCRH_SPS) {
        // With stick parity the parity bit is constant, and EPS picks its value instead of even or
        // odd.
        s += ulLcrh & UART_LCRH_EPS ? "parity always 0" : "parity always 1";
    } else {
        s += ulLcrh & UART_LCRH_EPS ? "even parity" : "odd parity";
    }
    s += ulLcrh & UART_LCRH_STP2 ? ", 2 stop bits" : ", 1 stop bit";
    if (ulLcrh & UART_LCRH_BRK) {
        s += ", sending break";
    }
    return s;
}

} // namespace

UartModel::UartModel(Bus &rBus, const SysCtlModel &rSysCtl, const GpioModel *pPins,
                     TerminalModel &rTerminal, unsigned uNum)
    : m_rBus(rBus), m_rSysCtl(rSysCtl), m_pPins(pPins), m_rTerminal(rTerminal), m_uNum(uNum)
{
    std::snprintf(m_pcName, sizeof(m_pcName), "UART%u", uNum);
    reset();
}

uint32_t UartModel::base() const { return UART0_BASE + 0x1000 * m_uNum; }

// Characters queued or being shifted out are lost, but the terminal is left alone. A byte on its
// way in is still in the terminal's queue, because advanceRx pops it only on landing, so it is
// sent again from its start.
void UartModel::reset()
{
    m_ulCtl = kCtlReset;
    m_ulLcrh = m_ulIbrd = m_ulFbrd = 0;
    m_ulDivisor64 = 0;
    m_ulTxHead = m_ulTxCount = 0;
    m_bShifting = false;
    m_ulRxHead = m_ulRxCount = 0;
    m_bRxFlight = m_bRxHeld = false;
    m_ulInjected = 0;
    m_ulIdlePolls = 0;
    m_bLineKnown = false;
}

// With FEN clear each FIFO holds one character, though the rings still wrap at kFifoDepth.
// Clearing FEN while several are queued leaves a count above the depth, which is why fullness is
// tested with >= and not ==.
uint32_t UartModel::depth() const { return m_ulLcrh & UART_LCRH_FEN ? kFifoDepth : 1; }

// Without a pin model each pin counts as handed over to the UART.
bool UartModel::pinHanded(uint8_t ucPin) const { return !m_pPins || m_pPins->handedOver(ucPin); }

// The transmit pin is not checked here: an unconnected transmitter still shifts and takes its
// time, and advanceTx just keeps the character from the terminal.
bool UartModel::txOn() const
{
    return (m_ulCtl & (UART_CTL_UARTEN | UART_CTL_TXE)) == (UART_CTL_UARTEN | UART_CTL_TXE);
}

bool UartModel::rxOn() const
{
    return (m_ulCtl & (UART_CTL_UARTEN | UART_CTL_RXE)) == (UART_CTL_UARTEN | UART_CTL_RXE) &&
           pinHanded(kRxPin);
}

uint64_t UartModel::charCycles() const
{
    // Start bit, data bits, parity, stop bits; each lasts 16 (or 8) periods of the divided clock.
    uint64_t ulBits = 1 + 5 + ((m_ulLcrh & UART_LCRH_WLEN_M) >> 5) +
                      (m_ulLcrh & UART_LCRH_PEN ? 1 : 0) + (m_ulLcrh & UART_LCRH_STP2 ? 2 : 1);
    uint64_t ulSampling = m_ulCtl & UART_CTL_HSE ? 8 : 16;
    // The divisor is in 64ths. With IBRD 8 and FBRD 44 it is 556, so an 8N1 character of 10 bits
    // at 16 periods each takes 10 * 16 * 556 / 64 = 1390 cycles. A divisor of 0 would give no time
    // at all, so the result is at least 1.
    uint64_t ulCycles = ulBits * ulSampling * m_ulDivisor64 / 64;
    return ulCycles ? ulCycles : 1;
}

// Received bytes are paced by the terminal's rate, not by the UART's divisor: 10 bits at 115200
// baud on a 16 MHz clock take 1388 cycles, rounded down. A clock too slow to give one whole cycle
// falls back to charCycles().
uint64_t UartModel::terminalCharCycles() const
{
    uint64_t ulCycles = uint64_t(m_rSysCtl.systemClockHz()) * 10 / kTerminalBaud;
    return ulCycles ? ulCycles : charCycles();
}

// Called for each character in either direction, so the verdict is cached against the four values
// it depends on. The clock is one of them because it can change without a write to this UART.
bool UartModel::lineMatches()
{
    uint32_t ulClock = m_rSysCtl.systemClockHz();
    uint32_t ulCtl = m_ulCtl & UART_CTL_HSE;
    uint32_t ulLcrh = m_ulLcrh & kLineFormat;
    if (m_bLineKnown && ulClock == m_ulLineClock && m_ulDivisor64 == m_ulLineDivisor &&
        ulCtl == m_ulLineCtl && ulLcrh == m_ulLineLcrh) {
        return m_bLineOk;
    }
    m_bLineKnown = true;
    m_ulLineClock = ulClock;
    m_ulLineDivisor = m_ulDivisor64;
    m_ulLineCtl = ulCtl;
    m_ulLineLcrh = ulLcrh;
    m_bLineOk = true;

    if (ulLcrh != UART_LCRH_WLEN_8) {
        m_bLineOk = false;
        m_rTerminal.diagnose(std::string(m_pcName) + ": line format " + FormatName(ulLcrh) +
                             "; the terminal expects 8 data bits, no parity, 1 stop bit");
    }
    double dSampling = ulCtl ? 8.0 : 16.0;
    double dDivisor = m_ulDivisor64 / 64.0;
    char pcLine[200];
    // A divisor below 1 (under 64 in 64ths) or a stopped clock gives no rate to compare, and
    // returning here also keeps a zero divisor out of the division below.
    if (ulClock == 0 || m_ulDivisor64 < 64) {
        m_bLineOk = false;
        std::snprintf(pcLine, sizeof(pcLine),
                      "%s: no usable bit rate (clock %u Hz, divisor %.4f); the terminal expects "
                      "%u baud",
                      m_pcName, ulClock, dDivisor, kTerminalBaud);
        m_rTerminal.diagnose(pcLine);
        return false;
    }
    // At 16 MHz with divisor 556 / 64 = 8.6875 and 16x sampling this is about 115108 baud, 0.08 %
    // below the terminal's rate and well inside the tolerance.
    double dBaud = ulClock / (dSampling * dDivisor);
    double dOff = (dBaud - kTerminalBaud) / kTerminalBaud;
    if (std::fabs(dOff) > kRateTolerance) {
        m_bLineOk = false;
        std::snprintf(pcLine, sizeof(pcLine),
                      "%s: %.0f baud (clock %u Hz, divisor %.4f, %gx sampling) is %+.1f %% off "
                      "the terminal's %u baud",
                      m_pcName, dBaud, ulClock, dDivisor, dSampling, dOff * 100, kTerminalBaud);
        m_rTerminal.diagnose(pcLine);
    }
    return m_bLineOk;
}

// Catches up with all characters that ended by ulNow, however long ago the last sync was. A
// character in the shifter finishes even if the transmitter has since been switched off; those
// still queued then wait.
void UartModel::advanceTx(uint64_t ulNow)
{
    for (;;) {
        uint64_t ulStart = ulNow;
        if (m_bShifting) {
            if (m_ulShiftEnd > ulNow) {
                return;
            }
            // Cleared before the character lands, so that a terminal callback that throws does not
            // get the same character again at the next sync.
            m_bShifting = false;
            // The next character follows back to back from the end of this one, not from ulNow.
            // With three queued at cycle 0 and 1390 cycles each, a sync at 3000 lands two and
            // leaves the third ending at 4170.
            ulStart = m_ulShiftEnd;
            if (m_bShiftWired) {
                m_rTerminal.land(m_bShiftGarbled ? Garble(m_ucShift) : m_ucShift);
            }
        }
        if (!m_ulTxCount || !txOn()) {
            return;
        }
        m_ucShift = m_pucTx[m_ulTxHead];
        m_ulTxHead = (m_ulTxHead + 1) % kFifoDepth;
        m_ulTxCount--;
        m_bShifting = true;
        // Wiring and line match are fixed as the character starts; changing the pins or the line
        // settings midway does not alter it.
        m_bShiftWired = pinHanded(kTxPin);
        m_bShiftGarbled = m_bShiftWired && !lineMatches();
        m_ulShiftEnd = ulStart + charCycles();
    }
}

// Lands each byte whose time has come. A byte stays in the terminal's queue until the FIFO has
// room for it, which is how flow control loses nothing.
void UartModel::advanceRx(uint64_t ulNow)
{
    for (;;) {
        if (!m_rTerminal.hasQueued() || !rxOn()) {
            // Switching the receiver off abandons the byte in flight; it is still queued and takes
            // a full character time once reception resumes.
            m_bRxFlight = false;
            return;
        }
        if (!m_bRxFlight) {
            m_bRxFlight = true;
            m_bRxHeld = false;
            m_ulRxLandAt = ulNow + terminalCharCycles();
        }
        if (m_ulRxLandAt > ulNow) {
            return;
        }
        if (m_ulRxCount >= depth()) {
            // Notes that the byte is overdue, so that it lands when room appears and the next is
            // timed from then. With a depth of 1 and 1388 cycles per byte, a byte due at 2776 but
            // held until a DR read at 10000 lands at 10000 and its successor at 11388. Timed from
            // 2776, the successor would be overdue as well.
            m_bRxHeld = true;
            return;
        }
        uint64_t ulLanded = m_bRxHeld ? ulNow : m_ulRxLandAt;
        uint8_t ucByte = m_rTerminal.pop();
        uint32_t ulWord = ucByte | m_ulInjected;
        // Injected errors mark one character only.
        m_ulInjected = 0;
        if (!lineMatches()) {
            // A mismatched line spoils the data and adds a framing error, while error bits
            // injected for this character are kept.
            ulWord = Garble(ucByte) | UART_DR_FE | (ulWord & ~UART_DR_DATA_M);
        }
        m_pusRx[(m_ulRxHead + m_ulRxCount) % kFifoDepth] = static_cast<uint16_t>(ulWord);
        m_ulRxCount++;
        m_bRxHeld = false;
        m_ulRxLandAt = ulLanded + terminalCharCycles();
    }
}

void UartModel::sync()
{
    // A terminal callback may reach back into the target; the outer pass finishes the work.
    if (m_bSyncing) {
        return;
    }
    m_bSyncing = true;
    try {
        // Transmission goes first, so bytes a terminal callback queues in reply to output are seen
        // by advanceRx in the same pass.
        advanceTx(m_rBus.cycles());
        advanceRx(m_rBus.cycles());
    } catch (...) {
        // Callbacks may throw to stop the run. With the flag left set, each later sync would
        // return without doing anything.
        m_bSyncing = false;
        throw;
    }
    m_bSyncing = false;
}

// Moves the target's clock forward to the end of each character in turn. Characters queued while
// the transmitter is off stay queued, since the loop ends when the shifter is empty.
void UartModel::drainTx()
{
    sync();
    while (m_bShifting) {
        m_rBus.addCycles(m_ulShiftEnd - m_rBus.cycles());
        sync();
    }
}

void UartModel::requireClock(uint32_t ulOffset, bool bWrite) const
{
    // UART n is clocked by bit n of RCGC1 and present by bit n of DC2.
    const SysCtlModel::Gate sGate = {SYSCTL_RCGC1, uint32_t{SYSCTL_RCGC1_UART0} << m_uNum,
                                     SYSCTL_DC2, uint32_t{SYSCTL_DC2_UART0} << m_uNum};
    m_rSysCtl.requireClock(sGate, m_pcName, RegisterName(ulOffset), base() + ulOffset, bWrite);
}

uint32_t UartModel::read32(uint32_t ulOffset)
{
    if (!RegisterName(ulOffset)) {
        ThrowNoRegister(m_pcName, ulOffset, false);
    }
    requireClock(ulOffset, false);
    // Brings the FIFOs up to the present before the register is looked at. For DR this also notes
    // a byte held by a full FIFO before the read makes room.
    sync();
    if (ulOffset != UART_O_FR) {
        m_ulIdlePolls = 0;
    }
    switch (ulOffset) {
    case UART_O_DR: {       // takes the oldest received character, errors in bits 11:8
        if (!m_ulRxCount) {
            return 0;
        }
        uint32_t ulWord = m_pusRx[m_ulRxHead];
        m_ulRxHead = (m_ulRxHead + 1) % kFifoDepth;
        m_ulRxCount--;
        sync();             // a terminal held by the full FIFO sends on
        return ulWord;
    }
    case UART_O_FR: {       // TXFF, RXFE, BUSY follow the FIFOs and the shifter at this moment
        uint32_t ulFr = 0;
        if (!m_ulTxCount) {
            ulFr |= kFrTxfe;
        }
        if (m_ulTxCount >= depth()) {
            ulFr |= UART_FR_TXFF;
        }
        if (!m_ulRxCount) {
            ulFr |= UART_FR_RXFE;
        }
        if (m_ulRxCount >= depth()) {
            ulFr |= kFrRxff;
        }
        // Queued characters count as busy only while the transmitter can send them; otherwise a
        // wait for BUSY to clear would not end.
        bool bBusy = m_bShifting || (m_ulTxCount && txOn());
        if (bBusy) {
            ulFr |= UART_FR_BUSY;
        }
        // Two reads in a row with nothing to send, nothing received and nothing on its way are
        // a wait for a character: the terminal is asked for one.
        if (!bBusy && !m_ulRxCount && !m_bRxFlight && !m_rTerminal.hasQueued()) {
            // One idle read can be a passing check, so the terminal is asked from the second on.
            // While it has nothing to give, the count stays up and each further idle read asks
            // again.
            if (++m_ulIdlePolls >= 2 && m_rTerminal.askForInput()) {
                m_ulIdlePolls = 0;
                // Starts the new byte on its way. This read still reports RXFE, as the byte lands
                // a character time later.
                sync();
            }
        } else {
            m_ulIdlePolls = 0;
        }
        return ulFr;
    }
    case UART_O_IBRD:       // as written, 16 bits
        return m_ulIbrd;
    case UART_O_FBRD:       // as written, 6 bits
        return m_ulFbrd;
    case UART_O_LCRH:       // as written, 8 bits
        return m_ulLcrh;
    case UART_O_CTL:        // as written
        return m_ulCtl;
    }
    return 0;
}

void UartModel::write32(uint32_t ulOffset, uint32_t ulValue)
{
    if (!RegisterName(ulOffset)) {
        ThrowNoRegister(m_pcName, ulOffset, true);
    }
    requireClock(ulOffset, true);
    // The time already elapsed must be played out under the old settings before the write changes
    // them. It also retires a finished character, so that one written to DR after a pause starts
    // now and not at the old end time.
    sync();
    m_ulIdlePolls = 0;
    switch (ulOffset) {
    case UART_O_DR:         // queues bits 7:0; a full FIFO drops the character
        if (m_ulTxCount < depth()) {
            m_pucTx[(m_ulTxHead + m_ulTxCount) % kFifoDepth] = static_cast<uint8_t>(ulValue);
            m_ulTxCount++;
        }
        break;
    case UART_O_FR:         // read only; the configuration writes 0 here, which does nothing
        break;
    case UART_O_IBRD:       // held until the next LCRH write takes it into use
        m_ulIbrd = ulValue & UART_IBRD_DIVINT_M;
        break;
    case UART_O_FBRD:
        m_ulFbrd = ulValue & UART_FBRD_DIVFRAC_M;
        break;
    case UART_O_LCRH:       // line format and FEN; takes IBRD and FBRD into use
        m_ulLcrh = ulValue & 0xFF;
        // The divisor is kept in 64ths so that the fraction stays exact: IBRD 8 and FBRD 44 give 8
        // * 64 + 44 = 556.
        m_ulDivisor64 = m_ulIbrd * 64 + m_ulFbrd;
        break;
    case UART_O_CTL:        // UARTEN, TXE, RXE gate the traffic; HSE halves the sampling
        m_ulCtl = ulValue & 0xFFFF;
        break;
    }
    // Lets the write take effect at once: a character queued with the shifter idle starts in this
    // cycle, and enabling the receiver starts a waiting byte.
    sync();
}

//-----------------------------------------------------------------------------
// Uart
//-----------------------------------------------------------------------------

void Uart::injectRxError(uint32_t ulBits)
{
    // The mask keeps the data bits of the next character untouched. Repeated calls before it lands
    // add up on that one character.
    Model(this).m_ulInjected |= ulBits & (UART_DR_OE | UART_DR_BE | UART_DR_PE | UART_DR_FE);
}

void Uart::drain() { Model(this).drainTx(); }

} // namespace sim
