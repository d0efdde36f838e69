// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// geometry.cpp: the presets, a geometry written out in full, and the region a geometry gets.
#include "tools/common/geometry.h"

#include <algorithm>

#include "inc/board.h"
#include "sim/target.h"
#include "tools/common/number.h"

namespace tool {

namespace {

// Both of ParseGeometry's messages about an unknown word end with this form, so a field added to
// the parser belongs here too.
const char kForm[] = "ERASE,UNIT[,ecc][,erased=0xHH]";

// The one table of presets: a class of the flash the store runs on each. Built on first use, so
// that other files' static text may list it.
const std::vector<GeometryPreset> &Presets()
{
    // The order counts: PresetNames lists the names in it, and GeometryName returns the first
    // entry that matches, so of two presets with equal geometry only the earlier is ever named.
    static const std::vector<GeometryPreset> s_vPresets = {
        {"fmc", {FLASH_ERASE_SIZE, FLASH_PROGRAM_SIZE, 0xFF, false}, "this part"},
        {"stm32f1", {2048, 2, 0xFF, false}, "STM32F1-class"},
        {"nrf52", {4096, 4, 0xFF, false}, "nRF52-class"},
        {"stm32l4", {2048, 8, 0xFF, true}, "STM32L4/G4/WB-class"},
        {"stm32h7", {131072, 32, 0xFF, true}, "STM32H7-class"},
        {"qspi-nor", {4096, 1, 0xFF, false}, "external QSPI NOR (RP2040-class)"},
        {"erased-zero", {2048, 4, 0x00, false}, "parts erased to 0"},
    };
    return s_vPresets;
}

// Returns one field more than there are separators, empty ones included: "" gives one empty field
// and "2048,,ecc" gives "2048", "" and "ecc". ParseGeometry relies on this to read field 0
// unasked, and field 1 once the count is not 1.
std::vector<std::string> Split(const std::string &sText, char cAt)
{
    std::vector<std::string> v(1);
    for (char c : sText) {
        if (c == cAt) {
            v.emplace_back();
        } else {
            v.back() += c;
        }
    }
    return v;
}

std::string PresetNames()
{
    std::string sNames;
    for (const GeometryPreset &sPreset : Presets()) {
        sNames += (sNames.empty() ? "" : ", ") + std::string(sPreset.pcName);
    }
    return sNames;
}

// Subtracting 1 flips the lowest set bit and all below it, so the AND is 0 only when a single bit
// was set: 2048 & 2047 is 0, but 3072 & 3071 is 2048. Zero would pass that test and is refused
// apart.
bool PowerOfTwo(uint64_t ullValue) { return ullValue != 0 && (ullValue & (ullValue - 1)) == 0; }

} // namespace

const std::vector<GeometryPreset> &GeometryPresets() { return Presets(); }

bool SameGeometry(const Geometry &a, const Geometry &b) { return a == b; }

std::string ParseGeometry(const std::string &sWritten, Geometry &sGeometry)
{
    const std::vector<std::string> vFields = Split(sWritten, ',');
    // Text without a comma can only be a preset's name, matched exactly, so a lone "2048" is
    // answered with the list of presets.
    if (vFields.size() == 1) {
        for (const GeometryPreset &sPreset : Presets()) {
            if (sWritten == sPreset.pcName) {
                sGeometry = sPreset.sGeometry;
                return "";
            }
        }
        return "no preset is named \"" + Printable(sWritten) + "\" (" + PresetNames() + "), and a geometry is " +
               kForm;
    }

    // Filled in field by field and copied to sGeometry only after the last check, which is what
    // leaves the caller's geometry alone on an error.
    Geometry sNew;
    uint64_t ullErase = 0, ullUnit = 0;
    // The limits are tested on the 64-bit number, before the cast to 32 bits below could cut a
    // huge value down to one that looks valid.
    if (!ParseNumber(vFields[0], ullErase) || !PowerOfTwo(ullErase) || ullErase < SOFTEEPROM_MIN_ERASE_SIZE ||
        ullErase > SOFTEEPROM_MAX_ERASE_SIZE) {
        return "the erase block \"" + Printable(vFields[0]) + "\" is not a power of two from " +
               std::to_string(SOFTEEPROM_MIN_ERASE_SIZE) + " to " + std::to_string(SOFTEEPROM_MAX_ERASE_SIZE) +
               " bytes";
    }
    // No lower limit is needed, as PowerOfTwo already refuses 0. The message spells the sizes out,
    // so it has to change along with SOFTEEPROM_MAX_UNIT.
    if (!ParseNumber(vFields[1], ullUnit) || !PowerOfTwo(ullUnit) || ullUnit > SOFTEEPROM_MAX_UNIT) {
        return "the program unit \"" + Printable(vFields[1]) + "\" is not 1, 2, 4, 8, 16 or 32 bytes";
    }
    sNew.ulEraseSize = static_cast<uint32_t>(ullErase);
    sNew.ulProgramSize = static_cast<uint32_t>(ullUnit);
    sNew.ucErased = 0xFF;
    sNew.bEcc = false;
    // A flag of its own, because erased=0xFF is allowed and equals the default: the value alone
    // cannot show that the field was given.
    bool bErasedGiven = false;
    // The optional fields may come in either order, each at most once. An empty field, as after a
    // trailing comma, matches neither and is refused.
    for (size_t i = 2; i < vFields.size(); i++) {
        const std::string &sField = vFields[i];
        const std::string sErased = "erased=";
        if (sField == "ecc") {
            if (sNew.bEcc) {
                return "ecc is given twice";
            }
            sNew.bEcc = true;
        } else if (sField.compare(0, sErased.size(), sErased) == 0) {
            uint64_t ullByte = 0;
            if (bErasedGiven) {
                return "erased= is given twice";
            }
            if (!ParseNumber(sField.substr(sErased.size()), ullByte) || ullByte > 0xFF) {
                return "the erased value \"" + Printable(sField.substr(sErased.size())) +
                       "\" is not a byte (0x00 to 0xFF)";
            }
            sNew.ucErased = static_cast<uint8_t>(ullByte);
            bErasedGiven = true;
        } else {
            return "\"" + Printable(sField) + "\" is neither ecc nor erased=0xHH; a geometry is " + kForm;
        }
    }
    if (sNew.bEcc && sNew.ulProgramSize < SOFTEEPROM_WIDE_UNIT) {
        return "ecc needs a program unit of " + std::to_string(SOFTEEPROM_WIDE_UNIT) + " bytes or more, not " +
               std::to_string(sNew.ulProgramSize);
    }
    sGeometry = sNew;
    return "";
}

// Leaves out what ParseGeometry fills in by itself, no ECC and 0xFF: the stm32l4 preset comes out
// as "2048,8,ecc", the qspi-nor preset as "4096,1".
std::string GeometryWritten(const Geometry &sGeometry)
{
    std::string sWritten = std::to_string(sGeometry.ulEraseSize) + "," + std::to_string(sGeometry.ulProgramSize);
    if (sGeometry.bEcc) {
        sWritten += ",ecc";
    }
    if (sGeometry.ucErased != 0xFF) {
        sWritten += ",erased=" + Hex(sGeometry.ucErased, 2);
    }
    return sWritten;
}

std::string GeometryName(const Geometry &sGeometry)
{
    for (const GeometryPreset &sPreset : Presets()) {
        if (SameGeometry(sPreset.sGeometry, sGeometry)) {
            return sPreset.pcName;
        }
    }
    return GeometryWritten(sGeometry);
}

std::string GeometryText(const Geometry &sGeometry)
{
    return "erase blocks of " + std::to_string(sGeometry.ulEraseSize) + " bytes, program units of " +
           std::to_string(sGeometry.ulProgramSize) + (sGeometry.ulProgramSize == 1 ? " byte" : " bytes") +
           (sGeometry.bEcc ? " programmed once (ECC)" : "") + ", erased to " + Hex(sGeometry.ucErased, 2, true);
}

tSoftEEPROMRegion DefaultRegion(const Geometry &sGeometry)
{
    // A page is at least one erase block: 2048 bytes on stm32f1, 4096 on nrf52, 131072 on stm32h7.
    const uint32_t ulPage = std::max<uint32_t>(2048, sGeometry.ulEraseSize);
    const uint32_t ulAlign = SoftEEPROMRegionAlign(sGeometry.ulEraseSize);
    uint32_t ulStart = BOARD_STORE_START;
    // The board's own start is kept only if it is aligned and both pages end within this part's
    // flash.
    if (ulStart % ulAlign != 0 || ulStart + 2 * ulPage > BOARD_FLASH_SIZE) {
        // Rounds the end of the flash up to the alignment; an end already aligned stays as it is.
        // The region then lies outside this part's flash, and FlashSizeFor gives the target a
        // larger one to hold it.
        ulStart = (BOARD_FLASH_SIZE + ulAlign - 1) / ulAlign * ulAlign;
    }
    return {ulStart, ulStart + 2 * ulPage, ulPage};
}

uint64_t FlashSizeFor(uint64_t ullBytes, const Geometry &sGeometry)
{
    uint64_t ullSize = sim::FlashSizeFor(ullBytes);
    // Rounds up to whole erase blocks: with blocks of 0x20000, a size of 0x50000 becomes 0x60000.
    // The erase size must not be 0, which ParseGeometry ensures for a geometry written out.
    return (ullSize + sGeometry.ulEraseSize - 1) / sGeometry.ulEraseSize * sGeometry.ulEraseSize;
}

uint32_t FlashSizeFor(const tSoftEEPROMRegion &sRegion, const Geometry &sGeometry)
{
    // Only the region's end matters. The stm32h7 region, two pages of 0x20000 from 0x40000, needs
    // at least 0x80000 bytes.
    return static_cast<uint32_t>(std::max<uint64_t>(BOARD_FLASH_SIZE, FlashSizeFor(sRegion.ulEnd, sGeometry)));
}

} // namespace tool
