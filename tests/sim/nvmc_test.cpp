// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// The nRF51 class's NVMC, FICR and UART 0 models, and the store on them through its NVMC port.
#include <cstring>

#include "inc/hw_nrf_uart.h"
#include "inc/hw_nvmc.h"
#include "ports/nvmc/softeeprom_port_nvmc.h"
#include "sim/flash_controller.h"
#include "softeeprom/softeeprom.h"
#include "tests/sim/target_fixture.h"

namespace {

// Drives the simulated nRF51 by writing registers through HWREG, then looks for the effect in the
// flash array's words, its operation log or UART 0's terminal. CONFIG is the state that matters:
// the same write programs, erases or does nothing depending on what CONFIG was given before it.
// SetUp starts each test on 1024-byte pages, and a test that needs another page size or part
// powers on again. The last test runs the whole stack in order: port set, init, writes, reset,
// init again, reads.
uint32_t Read(uint32_t ulAddr) { return HWREG(ulAddr); }

class NvmcTest : public TargetTest {
protected:
    void SetUp() override { powerOnNrf51(1024); }

    void powerOnNrf51(uint32_t ulPage)
    {
        sim::Config sConfig;
        sConfig.ePart = sim::Part::Nrf51;
        sConfig.sGeometry.ulEraseSize = ulPage;
        powerOn(sConfig);
    }
    sim::FlashArray &flash() { return target().flash(); }
};

TEST_F(NvmcTest, FlashChangesOnlyAsConfigAllows)
{
    // A program ANDs into the word; without WEN a write to flash is ignored; ERASEPAGE erases
    // the page holding the address only with EEN.
    HWREG(NVMC_CONFIG) = NVMC_CONFIG_WEN;
    HWREG(0x3E404) = 0x12345678;
    HWREG(0x3E404) = 0xFFFF0000;
    // The second program can only clear bits: 0x12345678 & 0xFFFF0000 = 0x12340000.
    EXPECT_EQ(flash().peek(0x3E404), 0x12340000u);
    HWREG(0x3E408) = 0x0;
    HWREG(NVMC_ERASEPAGE) = 0x3E400;  // CONFIG is WEN: not an erase
    EXPECT_EQ(flash().peek(0x3E408), 0u);

    HWREG(NVMC_CONFIG) = NVMC_CONFIG_REN;
    HWREG(0x3E40C) = 0;
    EXPECT_EQ(flash().peek(0x3E40C), 0xFFFFFFFFu) << "a write without WEN is ignored";

    HWREG(NVMC_CONFIG) = NVMC_CONFIG_EEN;
    HWREG(0x3E410) = 0;
    EXPECT_EQ(flash().peek(0x3E410), 0xFFFFFFFFu) << "EEN does not program";
    // 0x3E7FC is the last word of the page 0x3E400 to 0x3E7FF, so an address anywhere in the page
    // erases all of it.
    HWREG(NVMC_ERASEPAGE) = 0x3E7FC;
    EXPECT_EQ(flash().peek(0x3E404), 0xFFFFFFFFu);
    EXPECT_EQ(flash().peek(0x3E408), 0xFFFFFFFFu);
    EXPECT_EQ(HWREG(NVMC_READY), NVMC_READY_READY);

    // Ignored writes leave no entry: the log holds two programs of 0x3E404, one of 0x3E408 and the
    // erase at index 3. ASSERT stops the test before a shorter log is indexed.
    ASSERT_EQ(flash().opLog().size(), 4u) << "two programs, one of the zero word, and one erase";
    EXPECT_EQ(flash().opLog()[3].eKind, sim::FlashOp::Erase);
    EXPECT_EQ(flash().opLog()[3].ulAddr, 0x3E400u);
}

TEST_F(NvmcTest, TheControllerSaysWhatAWriteWouldStartBeforeItStarts)
{
    sim::FlashController &sController = sim::TheFlashController();
    EXPECT_TRUE(sController.commandOf(0x3E000, 0).vWords.empty()) << "read only";
    EXPECT_TRUE(sController.setsUpOperation(NVMC_CONFIG));
    EXPECT_TRUE(sController.setsUpOperation(NVMC_ERASEPAGE));
    EXPECT_FALSE(sController.setsUpOperation(NVMC_READY));

    HWREG(NVMC_CONFIG) = NVMC_CONFIG_WEN;
    // The address is rounded down to its word, 0x3E006 to 0x3E004.
    sim::FlashCommand sProgram = sController.commandOf(0x3E006, 0);
    EXPECT_EQ(sProgram.sWhat, "flash program of the word");
    EXPECT_EQ(sProgram.vWords, std::vector<uint32_t>{0x3E004});
    EXPECT_TRUE(sController.commandOf(NVMC_ERASEPAGE, 0x3E000).vWords.empty());

    HWREG(NVMC_CONFIG) = NVMC_CONFIG_EEN;
    // 0x3E123 falls in the page at 0x3E000, whose 1024 / 4 = 256 words end at 0x3E000 + 0x3FC.
    sim::FlashCommand sErase = sController.commandOf(NVMC_ERASEPAGE, 0x3E123);
    EXPECT_EQ(sErase.ulAddr, 0x3E000u);
    ASSERT_EQ(sErase.vWords.size(), 256u);
    EXPECT_EQ(sErase.vWords.back(), 0x3E3FCu);
    EXPECT_EQ(flash().operationCount(), 0u) << "asking starts nothing";
}

TEST_F(NvmcTest, FicrGivesThePageSizeAndCountOfBothClasses)
{
    for (uint32_t ulPage : {1024u, 4096u}) {
        SCOPED_TRACE(ulPage);
        powerOnNrf51(ulPage);
        EXPECT_EQ(HWREG(FICR_CODEPAGESIZE), ulPage);
        EXPECT_EQ(HWREG(FICR_CODESIZE), flash().size() / ulPage);
        EXPECT_EQ(SoftEEPROMPortNvmc()->ulEraseSize, ulPage);
    }
}

TEST_F(NvmcTest, ThePartMapsItsOwnBlocksAndOnlyThem)
{
    EXPECT_EQ(target().part(), sim::Part::Nrf51);
    EXPECT_THROW(Read(SYSCTL_DID0), sim::BusFault) << "the board's system control is not there";
    EXPECT_THROW(Read(FICR_BASE + 0x80), sim::BusFault);

    sim::Config sWide;
    sWide.ePart = sim::Part::Nrf51;
    // 2048-byte pages with 8-byte ECC units: power-on refuses this geometry for the nRF51 instead
    // of adjusting it.
    sWide.sGeometry = {2048, 8, 0xFF, true};
    EXPECT_THROW(powerOn(sWide), std::invalid_argument);

    powerOn(sim::Config());
    EXPECT_EQ(target().part(), sim::Part::Board);
    EXPECT_THROW(Read(NVMC_READY), sim::BusFault);
    EXPECT_THROW(Read(FICR_CODEPAGESIZE), sim::BusFault);
}

TEST_F(NvmcTest, UartZeroSendsOnceEnabledAndStarted)
{
    // Written before ENABLE and STARTTX, the 'x' is dropped and not queued; otherwise it would
    // lead the "ok\n" received below.
    HWREG(NRF_UART0_BASE + NRF_UART_O_TXD) = 'x';
    EXPECT_EQ(target().terminal(0).takeReceived(), "");
    HWREG(NRF_UART0_BASE + NRF_UART_O_BAUDRATE) = NRF_UART_BAUD_115200;
    HWREG(NRF_UART0_BASE + NRF_UART_O_ENABLE) = NRF_UART_ENABLE_ENABLED;
    HWREG(NRF_UART0_BASE + NRF_UART_O_STARTTX) = NRF_UART_TASK_TRIGGER;
    for (char c : std::string("ok\n")) {
        // Cleared before each byte, so the 1 read back must come from this byte and not the one
        // before.
        HWREG(NRF_UART0_BASE + NRF_UART_O_TXDRDY) = 0;
        HWREG(NRF_UART0_BASE + NRF_UART_O_TXD) = static_cast<uint8_t>(c);
        EXPECT_EQ(HWREG(NRF_UART0_BASE + NRF_UART_O_TXDRDY), 1u);
    }
    EXPECT_EQ(target().terminal(0).takeReceived(), "ok\n");
    EXPECT_TRUE(target().terminal(0).diagnostics().empty());
}

// The store through the NVMC port on both classes: it formats, writes through swaps, and a reset
// keeps what it wrote.
TEST_F(NvmcTest, TheStoreRunsOnTheNvmcPortAcrossSwapsAndResets)
{
    for (uint32_t ulPage : {1024u, 4096u}) {
        SCOPED_TRACE(ulPage);
        powerOnNrf51(ulPage);
        const tSoftEEPROMPort *psPort = SoftEEPROMPortNvmc();
        ASSERT_EQ(SoftEEPROMPortSet(psPort), 0);
        uint32_t ulEnd = flash().size();
        uint32_t ulStart = ulEnd - 4 * ulPage;
        ASSERT_EQ(SoftEEPROMInit(ulStart, ulEnd, ulPage), 0);
        // As many writes as three pages have words: 768 for 1024-byte pages, 3072 for 4096. The
        // count scales with the page so that both sizes swap, and each value still fits 16 bits.
        uint32_t ulWrites = 3 * (ulPage / 4);
        for (uint32_t i = 1; i <= ulWrites; i++) {
            ASSERT_EQ(SoftEEPROMWrite(static_cast<uint16_t>(i % 7), static_cast<uint16_t>(i)), 0);
        }
        tSoftEEPROMStatus sStatus;
        ASSERT_EQ(SoftEEPROMStatusGet(&sStatus), 0);
        EXPECT_GE(sStatus.ulCounter, 2u) << "the writes swapped";

        target().reset();
        ASSERT_EQ(SoftEEPROMInit(ulStart, ulEnd, ulPage), 0);
        // The last seven writes hit each ID from 0 to 6 once, so each read expects that ID's
        // newest value. With 768 writes, 762 went to ID 6, 763 to ID 0 and 768 to ID 5.
        for (uint32_t i = ulWrites - 6; i <= ulWrites; i++) {
            uint16_t usValue = 0;
            tBoolean bFound = 0;
            ASSERT_EQ(SoftEEPROMRead(static_cast<uint8_t>(i % 7), &usValue, &bFound), 0);
            EXPECT_TRUE(bFound);
            EXPECT_EQ(usValue, i);
        }
        EXPECT_EQ(SoftEEPROMPortSet(nullptr), 0);
    }
}

} // namespace
