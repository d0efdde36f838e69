// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// The store's port onto the virtual target's flash: its geometry, and each call onto the array.
#include <cstring>

#include "ports/virtual/port_virtual.h"
#include "tests/sim/target_fixture.h"

namespace {

// Calls the port's function pointers directly and compares their answers with what the simulated
// array then holds, logs or counts. Each test first powers the target with a geometry of its own
// and takes the descriptor from that. The port answers 0 for success and -1 for a refusal, while a
// simulated power cut leaves it as an exception.
class PortVirtualTest : public TargetTest {
protected:
    // Power comes first because the descriptor is filled from the array as it then is. The pointer
    // is the same on each call, so one kept from an earlier call shows the newest geometry.
    const tSoftEEPROMPort *powerOnWith(const sim::FlashGeometry &sGeometry)
    {
        sim::Config sConfig;
        sConfig.sGeometry = sGeometry;
        powerOn(sConfig);
        return SoftEEPROMPortVirtual();
    }
    sim::FlashArray &flash() { return target().flash(); }
};

TEST_F(PortVirtualTest, ThePortSaysTheArraysGeometryAsItIsNow)
{
    const sim::FlashGeometry psGeometries[] = {
        {1024, 4, 0xFF, false}, {2048, 8, 0xFF, true}, {4096, 1, 0xFF, false}, {4096, 16, 0x00, true}};
    const tSoftEEPROMPort *psFirst = nullptr;
    for (const sim::FlashGeometry &sGeometry : psGeometries) {
        SCOPED_TRACE(sGeometry.ulEraseSize);
        const tSoftEEPROMPort *psPort = powerOnWith(sGeometry);
        psFirst = psFirst ? psFirst : psPort;
        EXPECT_EQ(psPort, psFirst) << "one descriptor, filled afresh";
        EXPECT_EQ(psPort->ulEraseSize, sGeometry.ulEraseSize);
        EXPECT_EQ(psPort->ulProgramSize, sGeometry.ulProgramSize);
        EXPECT_EQ(psPort->ucErasedByte, sGeometry.ucErased);
        EXPECT_EQ(psPort->bProgramOnce, sGeometry.bEcc ? 1 : 0);
        EXPECT_NE(psPort->pfnErase, nullptr);
        EXPECT_NE(psPort->pfnProgram, nullptr);
        EXPECT_EQ(psPort->pfnRead != nullptr, sGeometry.bEcc) << "mapped reads unless ECC";
        ASSERT_NE(psPort->pfnOpen, nullptr);
        uint32_t ulSize = flash().size();
        EXPECT_EQ(psPort->pfnOpen(ulSize - 2 * sGeometry.ulEraseSize, ulSize), 0);
        // Also two blocks long, but shifted up by one so that its second block lies past the end
        // of the array.
        EXPECT_EQ(psPort->pfnOpen(ulSize - sGeometry.ulEraseSize, ulSize + sGeometry.ulEraseSize), -1);
    }
}

TEST_F(PortVirtualTest, EraseAndProgramAreTheArraysOperationsAndAnswerTheirRefusals)
{
    const tSoftEEPROMPort *psPort = powerOnWith({4096, 4, 0x00, false});
    const uint8_t pucData[8] = {0x01, 0x02, 0x03, 0x04, 0x10, 0x20, 0x30, 0x40};
    EXPECT_EQ(psPort->pfnProgram(pucData, 0x2000, 8), 0);
    // The lowest address holds the least significant byte, so 01 02 03 04 reads back as
    // 0x04030201.
    EXPECT_EQ(flash().peek(0x2000), 0x04030201u);
    EXPECT_EQ(flash().peek(0x2004), 0x40302010u);
    EXPECT_EQ(HWREG(0x2004), 0x40302010u);
    EXPECT_EQ(psPort->pfnErase(0x2000), 0);
    EXPECT_EQ(flash().peek(0x2004), 0u) << "erased to 0x00";
    // Eight bytes in 4-byte units are two programs; the erase is the third entry.
    ASSERT_EQ(flash().opLog().size(), 3u);
    EXPECT_EQ(flash().opLog()[2].eKind, sim::FlashOp::Erase);
    EXPECT_EQ(flash().opLog()[2].ulBytes, 4096u);

    flash().refuseBlock(0x3000);
    EXPECT_EQ(psPort->pfnErase(0x3000), -1);
    EXPECT_EQ(psPort->pfnProgram(pucData, 0x3000, 4), -1);
    EXPECT_EQ(psPort->pfnErase(flash().size()), -1) << "beyond the array";
}

TEST_F(PortVirtualTest, OnEccTheReadReportsAUnitWhoseCheckBitsFail)
{
    const tSoftEEPROMPort *psPort = powerOnWith({2048, 8, 0xFF, true});
    const uint8_t pucUnit[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(psPort->pfnProgram(pucUnit, 0x1000, 8), 0);
    uint8_t pucRead[16] = {};
    EXPECT_EQ(psPort->pfnRead(0x1000, pucRead, 8), 0);
    EXPECT_EQ(std::memcmp(pucRead, pucUnit, 8), 0);
    // Starts in the middle of the 8-byte unit, so the first byte returned is the unit's fifth.
    EXPECT_EQ(psPort->pfnRead(0x1004, pucRead, 4), 0) << "a word of a unit";
    EXPECT_EQ(pucRead[0], 5);

    // The data is the same as before, yet the unit counts as programmed twice and fails from here
    // on, even when only half of it is read.
    EXPECT_EQ(psPort->pfnProgram(pucUnit, 0x1000, 8), -1) << "a unit programmed twice";
    EXPECT_EQ(flash().twiceProgrammed(), 1u);
    EXPECT_EQ(psPort->pfnRead(0x1000, pucRead, 8), -1);
    EXPECT_EQ(psPort->pfnRead(0x1004, pucRead, 4), -1);
    // Covers 0x0FF8 to 0x1007: one bad unit fails the whole run, while the neighbour at 0x1008
    // still reads.
    EXPECT_EQ(psPort->pfnRead(0x0FF8, pucRead, 16), -1) << "a run that holds it";
    EXPECT_EQ(psPort->pfnRead(0x1008, pucRead, 8), 0);
}

TEST_F(PortVirtualTest, APowerCutPassesThroughThePortUnchanged)
{
    for (bool bEcc : {false, true}) {
        SCOPED_TRACE(bEcc);
        const tSoftEEPROMPort *psPort = powerOnWith({2048, 8, 0xFF, bEcc});
        const uint8_t pucUnits[16] = {};
        // Lets one operation finish and cuts the next. Sixteen bytes are two 8-byte units, so the
        // cut falls between them; the zero data tells a programmed unit from an erased one.
        flash().cutAfter(1);
        EXPECT_THROW(psPort->pfnProgram(pucUnits, 0x800, 16), sim::PowerCut);
        EXPECT_EQ(flash().peek(0x800), 0u) << "the first unit was programmed";
        EXPECT_EQ(flash().peek(0x808), 0xFFFFFFFFu) << "the second was not";
        flash().cutAfter(0, bEcc ? sim::TornMode::EccUnreadable : sim::TornMode::RandomBits, 1);
        EXPECT_THROW(psPort->pfnErase(0x800), sim::PowerCut);
        // Only the first unit's program counts; neither the program nor the erase that was cut
        // does.
        EXPECT_EQ(flash().operationCount(), 1u);
    }
}

} // namespace
