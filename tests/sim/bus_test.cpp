// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// The bus: what is mapped where, what an unclaimed address or register does, the access log and
// the target's time.
#include "inc/hw_flash.h"
#include "inc/hw_gpio.h"
#include "inc/hw_uart.h"
#include "tests/sim/target_fixture.h"

namespace {

using BusTest = TargetTest;

// Each address is tried as a read and as a write, since both must fault; busFaultOf runs the
// access and hands back the text of the fault for matching.
TEST_F(BusTest, AnAddressNoModelClaimsIsABusFaultNamingIt)
{
    const uint32_t pulAddrs[] = {
        0x00040000,  // just past the 256 KB of flash
        SRAM_BASE,   // SRAM is host memory, not on this bus
        0x40008000,  // between GPIO port D and the UARTs
        0x400FF000,  // past the system control block
        0xE000E010,  // the private peripheral bus
    };
    for (uint32_t ulAddr : pulAddrs) {
        SCOPED_TRACE(sim::Hex(ulAddr));
        // The cast asks for the register's value, which makes the statement a read; (void) then
        // drops the result.
        EXPECT_THAT(busFaultOf([&] { (void)static_cast<uint32_t>(HWREG(ulAddr)); }),
                    testing::HasSubstr(sim::Hex(ulAddr)));
        EXPECT_THAT(busFaultOf([&] { HWREG(ulAddr) = 0; }), testing::HasSubstr("(write)"));
    }
}

TEST_F(BusTest, AnUnknownRegisterIsABusFaultNamingBlockAndOffset)
{
    // On the part, a peripheral with its clock off faults on access as well, so both clocks go on
    // first and the offset is all that is wrong in the cases below.
    clockOn(SYSCTL_PERIPH_UART0);
    clockOn(SYSCTL_PERIPH_GPIOB);
    struct Case {
        uint32_t ulAddr;
        const char *pcMessage;
    };
    // Port B is reached at two base addresses. Both give the same port name, and the offset counts
    // from the base that was used.
    const Case psCases[] = {
        {SYSCTL_BASE + 0x004, "system control has no register at offset 0x004 (read)"},
        {FLASH_CTRL_BASE + 0x010, "flash controller has no register at offset 0x010 (read)"},
        {UART0_BASE + 0x044, "UART0 has no register at offset 0x044 (read)"},
        {GPIO_PORTB_BASE + 0x3FC, "GPIO port B has no register at offset 0x3FC (read)"},
        {GPIO_PORTB_AHB_BASE + 0x52C, "GPIO port B has no register at offset 0x52C (read)"},
    };
    for (const Case &c : psCases) {
        SCOPED_TRACE(c.pcMessage);
        EXPECT_EQ(busFaultOf([&] { (void)static_cast<uint32_t>(HWREG(c.ulAddr)); }),
                  std::string("bus fault: ") + c.pcMessage);
    }
}

TEST_F(BusTest, FlashReadsAsMemoryAndIgnoresBusWrites)
{
    // poke sets the array directly and is not counted as a flash operation, which the count of 0
    // at the end relies on.
    target().flash().poke(0x4000, 0x12345678);
    target().flash().poke(0x4004, 0x9ABCDEF0);
    EXPECT_EQ(HWREG(0x4000), 0x12345678u);
    // The bytes from 0x4000 on are 78 56 34 12 F0 DE BC 9A; the four from 0x4002 are 34 12 F0 DE,
    // which read as 0xDEF01234.
    EXPECT_EQ(HWREG(0x4002), 0xDEF01234u);  // unaligned, little-endian as on the part
    EXPECT_EQ(HWREG(0x3FFFC), 0xFFFFFFFFu); // the last word, erased

    HWREG(0x4000) = 0;
    EXPECT_EQ(target().flash().peek(0x4000), 0x12345678u);
    EXPECT_EQ(target().flash().operationCount(), 0u);
}

TEST_F(BusTest, TheLogRecordsEveryAccessInOrderOnlyWhileOn)
{
    clockOn(SYSCTL_PERIPH_GPIOA);  // before the log is on: not recorded
    target().logAccesses(true);
    HWREG(GPIO_PORTA_BASE + GPIO_O_DEN) = 0x03;
    // The other base address of port A reaches the same register: the read finds the 0x03 written
    // above, and the write stores 0x03 | 0x80 = 0x83.
    HWREG(GPIO_PORTA_AHB_BASE + GPIO_O_DEN) |= 0x80;
    target().logAccesses(false);
    (void)static_cast<uint32_t>(HWREG(GPIO_PORTA_BASE + GPIO_O_DEN));

    const std::vector<sim::Access> &vLog = target().accessLog();
    ASSERT_EQ(vLog.size(), 3u);
    EXPECT_TRUE(vLog[0].bWrite);
    EXPECT_EQ(vLog[0].ulAddr, GPIO_PORTA_BASE + GPIO_O_DEN);
    EXPECT_EQ(vLog[0].ulValue, 0x03u);
    EXPECT_FALSE(vLog[1].bWrite);  // |= is one read, then one write
    EXPECT_EQ(vLog[1].ulAddr, GPIO_PORTA_AHB_BASE + GPIO_O_DEN);
    EXPECT_EQ(vLog[1].ulValue, 0x03u);
    EXPECT_TRUE(vLog[2].bWrite);
    EXPECT_EQ(vLog[2].ulValue, 0x83u);

    // Switching the log off keeps its entries, so emptying it is a separate step.
    target().clearAccessLog();
    EXPECT_TRUE(target().accessLog().empty());
}

// Each entry carries the target time of its access, so that a wait between two accesses shows.
TEST_F(BusTest, TheLogStampsEachAccessWithTheTargetTime)
{
    target().logAccesses(true);
    (void)static_cast<uint32_t>(HWREG(SYSCTL_DID0));
    (void)static_cast<uint32_t>(HWREG(SYSCTL_DID0));
    SysCtlDelay(100);
    (void)static_cast<uint32_t>(HWREG(SYSCTL_DID0));
    target().logAccesses(false);

    const std::vector<sim::Access> &vLog = target().accessLog();
    ASSERT_EQ(vLog.size(), 3u);
    // Nothing has taken time since the last read, so its stamp equals the present cycle count: an
    // entry is stamped with the time at the end of its access.
    EXPECT_EQ(vLog[2].ullCycle, target().sysctl().cycles());
    EXPECT_EQ(vLog[1].ullCycle - vLog[0].ullCycle, sim::Bus::kCyclesPerAccess);
    // The delay of 100 passes takes 3 cycles each, 300 in all, on top of the cycles of the read
    // itself.
    EXPECT_EQ(vLog[2].ullCycle - vLog[1].ullCycle, sim::Bus::kCyclesPerAccess + 300);

    target().clearAccessLog();
    EXPECT_TRUE(target().accessLog().empty());
}

TEST_F(BusTest, EveryAccessCountsAndTakesTheSameCycles)
{
    uint64_t ulCount = target().accessCount();
    uint64_t ulCycles = target().sysctl().cycles();
    for (int i = 0; i < 10; i++) {
        (void)static_cast<uint32_t>(HWREG(SYSCTL_DID0));
    }
    (void)busFaultOf([] { (void)static_cast<uint32_t>(HWREG(SRAM_BASE)); });
    // Ten good reads and the one that faults: a faulting access counts too.
    EXPECT_EQ(target().accessCount() - ulCount, 11u);
    uint64_t ulPerAccess = (target().sysctl().cycles() - ulCycles) / 11;
    EXPECT_GE(ulPerAccess, 1u);
    EXPECT_LE(ulPerAccess, 4u);
    // No remainder means the faulting access took its share as well. At 2 cycles a read, for
    // example, a fault that took none would give 20 cycles, and 20 % 11 is 9.
    EXPECT_EQ((target().sysctl().cycles() - ulCycles) % 11, 0u);

    target().powerOn();
    EXPECT_EQ(target().accessCount(), 0u);
    EXPECT_EQ(target().sysctl().cycles(), 0u);
}

TEST_F(BusTest, SysCtlDelayAddsThreeCyclesPerPassWithoutBusAccesses)
{
    struct Case {
        uint32_t ulCount;
        uint64_t ulCycles;
    };
    // A count of 0 is the longest delay, not the shortest: the loop decrements before it tests, so
    // 0 wraps round and makes 2^32 passes. The resulting 3 * 2^32 cycles need 64 bits.
    const Case psCases[] = {{1, 3}, {16, 48}, {524288, 1572864}, {0, uint64_t(3) << 32}};
    for (const Case &c : psCases) {
        SCOPED_TRACE(c.ulCount);
        uint64_t ulBefore = target().sysctl().cycles();
        uint64_t ulAccesses = target().accessCount();
        SysCtlDelay(c.ulCount);
        EXPECT_EQ(target().sysctl().cycles() - ulBefore, c.ulCycles);
        EXPECT_EQ(target().accessCount(), ulAccesses);
    }
}

} // namespace
