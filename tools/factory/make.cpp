// make.cpp: the region made on the virtual target by the store's own calls, read back by the
// inspector, and Intel HEX.
#include "tools/factory/make.h"

#include <algorithm>
#include <cstdio>

#include "sim/target.h"
#include "softeeprom/softeeprom.h"
#include "tools/common/number.h"

namespace factory {

namespace {

// Has the store write a table of values into the virtual target's flash, lets the inspector check
// a copy, and cuts out the region's bytes; separately, it turns blocks of bytes into Intel HEX
// text. MakeRegion goes in a fixed order: power on, open, write, copy, inspect, compare. A failure
// at any check returns a message, and vRegion is filled only after all of them have passed.
constexpr size_t kHexRecordBytes = 16;

std::string Code(int32_t lResult) { return tool::Hex(static_cast<uint32_t>(lResult), 4); }

// One record: its length, address, type, data and checksum (the sum of all its bytes is 0).
std::string Record(uint8_t ucType, uint16_t usAddr, const std::vector<uint8_t> &vData)
{
    // The length takes one byte, so vData may hold at most 255 bytes. The address goes high byte
    // first.
    std::vector<uint8_t> vBytes = {static_cast<uint8_t>(vData.size()), static_cast<uint8_t>(usAddr >> 8),
                                   static_cast<uint8_t>(usAddr), ucType};
    vBytes.insert(vBytes.end(), vData.begin(), vData.end());
    uint8_t ucSum = 0;
    std::string sOut = ":";
    char pcByte[3];
    for (uint8_t uc : vBytes) {
        snprintf(pcByte, sizeof pcByte, "%02X", uc);
        sOut += pcByte;
        ucSum = static_cast<uint8_t>(ucSum + uc);
    }
    // The two's complement of the sum brings the total to 0 modulo 256: the end record's bytes 00
    // 00 00 01 add up to 1, so its checksum is FF.
    snprintf(pcByte, sizeof pcByte, "%02X", static_cast<uint8_t>(-ucSum));
    return sOut + pcByte + "\n";
}

} // namespace

std::string MakeRegion(const Table &sTable, const tSoftEEPROMRegion &sRegion, std::vector<uint8_t> &vRegion,
                       const tool::Geometry &sGeometry)
{
    // The store's calls below act on the simulated target, so it has to be powered on with the
    // right geometry and flash size before SoftEEPROMInit.
    inspector::PowerOn(sGeometry, tool::FlashSizeFor(sRegion, sGeometry));
    sim::Target &sTarget = sim::Target::get();

    int32_t lResult = SoftEEPROMInit(sRegion.ulStart, sRegion.ulEnd, sRegion.ulPageSize);
    if (lResult != 0) {
        return "the store did not open the blank region: error " + Code(lResult);
    }
    std::vector<Row> vRows = sTable.vRows;
    // Sorts a copy, so the caller's table keeps its order.
    std::sort(vRows.begin(), vRows.end(), [](const Row &a, const Row &b) { return a.ucID < b.ucID; });
    for (const Row &sRow : vRows) {
        lResult = SoftEEPROMWrite(sRow.ucID, sRow.usValue);
        if (lResult != 0) {
            return "the store did not write ID " + std::to_string(sRow.ucID) + ": error " + Code(lResult);
        }
    }
    std::vector<uint8_t> vFlash = sTarget.flash().image();

    // Opened again on a fresh part: a consistent region, taken as it stands, every entry whole,
    // and exactly the table's values.
    inspector::Report sReport = inspector::Inspect(vFlash, sRegion, 0, sGeometry);
    const inspector::Opening &sOpening = sReport.sOpening;
    if (sOpening.lResult != 0 || sOpening.sCase != "accept" || !sOpening.vSteps.empty() ||
        !sReport.vFailed.empty()) {
        return "the made region does not open as a consistent region: the opening (" + sOpening.sCase +
               ") " + sOpening.sDescription;
    }
    // Goes through every possible ID, not just the table's, so a value that was never asked for is
    // also caught.
    for (uint32_t ulID = 0; ulID < SOFTEEPROM_NUM_IDS; ulID++) {
        auto itRow = std::find_if(vRows.begin(), vRows.end(), [&](const Row &s) { return s.ucID == ulID; });
        auto itRead = std::find_if(sReport.vValues.begin(), sReport.vValues.end(),
                                   [&](const inspector::Value &s) { return s.ucID == ulID; });
        bool bRow = itRow != vRows.end(), bRead = itRead != sReport.vValues.end();
        // Presence is compared first; the values are looked at only when both sides have the ID,
        // so neither end iterator is dereferenced.
        if (bRow != bRead || (bRow && itRow->usValue != itRead->usValue)) {
            return "the made region reads back ID " + std::to_string(ulID) + " as " +
                   (bRead ? tool::Hex(itRead->usValue, 4) : std::string("not written")) + ", not " +
                   (bRow ? tool::Hex(itRow->usValue, 4) : std::string("not written"));
        }
    }
    // The image is indexed by flash address, and ulEnd is the first address after the region.
    vRegion.assign(vFlash.begin() + sRegion.ulStart, vFlash.begin() + sRegion.ulEnd);
    return "";
}

std::string IntelHex(const std::vector<Block> &vBlocks)
{
    std::string sOut;
    // Wider than the 16 bits it is compared with, so the starting value matches no address and
    // even a block at address 0 gets an address record first. It carries over between blocks, so a
    // second block in the same 64 KB does not repeat the record.
    uint64_t ullUpper = UINT64_MAX;  // the upper 16 bits of the address the records stand at
    for (const Block &sBlock : vBlocks) {
        for (size_t uAt = 0; uAt < sBlock.vBytes.size();) {
            uint32_t ulAddr = sBlock.ulAddr + static_cast<uint32_t>(uAt);
            if ((ulAddr >> 16) != ullUpper) {
                ullUpper = ulAddr >> 16;
                sOut += Record(0x04, 0, {static_cast<uint8_t>(ulAddr >> 24), static_cast<uint8_t>(ulAddr >> 16)});
            }
            // At 0x1FFF8 with 40 bytes left, the boundary allows 8, so the record is short; the
            // next starts at 0x20000, after a new address record. The result is at least 1, so the
            // loop advances.
            size_t uBytes = std::min({kHexRecordBytes, sBlock.vBytes.size() - uAt,
                                      size_t(0x10000 - (ulAddr & 0xFFFF))});
            auto itFrom = sBlock.vBytes.begin() + static_cast<std::ptrdiff_t>(uAt);
            sOut += Record(0x00, static_cast<uint16_t>(ulAddr), std::vector<uint8_t>(itFrom, itFrom + uBytes));
            uAt += uBytes;
        }
    }
    return sOut + Record(0x01, 0, {});
}

} // namespace factory
