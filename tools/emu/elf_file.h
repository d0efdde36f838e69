// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// elf_file.h: what the emulator needs from a 32-bit little-endian ARM executable: the bytes each
// loadable segment puts into memory at its load address, the allocated sections, the function
// and object symbols, for naming addresses in reports, and the addresses the link script defined
// (symbols without a type, such as _vCodeTop).
#ifndef TOLVANE_TOOLS_EMU_ELF_FILE_H
#define TOLVANE_TOOLS_EMU_ELF_FILE_H

#include <stdint.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include <optional>

#include "inc/board.h"
#include "sim/target.h"
#include "softeeprom/softeeprom_layout.h"

namespace emu {

// The end of the code region of an image that does not say where its code region ends.
constexpr uint32_t kDefaultCodeEnd = BOARD_CODE_END;
// The SRAM of an image that does not say how much it has.
constexpr uint32_t kDefaultSramSize = BOARD_SRAM_END - BOARD_SRAM_START;
// The most SRAM an image may say it has, and the step its size comes in: the emulator maps it so.
constexpr uint32_t kMaxSramSize = 0x01000000;
constexpr uint32_t kSramStep = 0x1000;

// The memory map an image's link script wrote into it, as tolvane_add_firmware's does (the
// symbols _vFlashSize, _vSramSize, _vStoreStart, _vStoreEnd and _vStorePageSize); whatever an
// image linked otherwise, or stripped, does not say is absent.
struct ImageMap {
    std::optional<uint32_t> oFlashSize;
    std::optional<uint32_t> oSramSize;
    std::optional<tSoftEEPROMRegion> oStore;  // only with all three of its symbols
};

struct Segment {
    uint32_t ulLoadAddr;          // where its bytes are stored (in flash for initial values)
    std::vector<uint8_t> vBytes;  // the file's bytes; what lies beyond them is not loaded
};

struct Section {
    std::string sName;
    uint32_t ulAddr;
    uint32_t ulSize;
};

struct Symbol {
    std::string sName;
    uint32_t ulAddr;  // bit 0 of a Thumb function's address cleared
    uint32_t ulSize;
    bool bFunction;
};

class ElfFile {
public:
    // Reads and checks sPath, which must be a regular file, and whose loadable bytes must lie
    // below ulLoadEnd (0: the flash size the image's map says, else BOARD_FLASH_SIZE). Returns an
    // empty string, or what is wrong with the file.
    std::string load(const std::string &sPath, uint32_t ulLoadEnd);
    // load(), for a firmware image on a flash of ulFlashSize bytes (0: the size the image's map
    // says, else BOARD_FLASH_SIZE; a size given wins over the image's, see otherFlash()):
    // its bytes must lie in the code region and hold the vector table's first two entries (stack
    // pointer and reset) at address 0. The code region ends where the image's _vCodeTop says,
    // else at ulCodeEnd (0: kDefaultCodeEnd), and never beyond the flash; a ulCodeEnd that
    // differs from the image's is refused. An SRAM size in the image's map must be a multiple of
    // kSramStep up to kMaxSramSize, and its store's region must lie in the flash above the code.
    std::string loadFirmware(const std::string &sPath, uint32_t ulFlashSize, uint32_t ulCodeEnd = 0);
    // The end of the code region loadFirmware took, the flash size and the SRAM size (the
    // image's, else kDefaultSramSize).
    uint32_t codeEnd() const { return m_ulCodeEnd; }
    uint32_t flashSize() const { return m_ulFlashSize; }
    uint32_t sramSize() const { return m_sMap.oSramSize.value_or(kDefaultSramSize); }
    // The memory map the image says it was linked for.
    const ImageMap &map() const { return m_sMap; }
    // When the flash taken is not the one the image's map says, a note that says both; else "".
    std::string otherFlash() const;

    // What the file read is (device and inode).
    const struct stat &fileStat() const { return m_sStat; }
    const std::vector<Segment> &segments() const { return m_vSegments; }
    const std::vector<Section> &sections() const { return m_vSections; }  // allocated ones
    const std::vector<Symbol> &symbols() const { return m_vSymbols; }

    // The function that holds ulAddr as "name+0xoff", or an empty string.
    std::string functionAt(uint32_t ulAddr) const;
    // The object symbol that holds ulAddr, or nullptr.
    const Symbol *objectAt(uint32_t ulAddr) const;
    // The value of the global symbol sName without a type (one the link script defined), if the
    // image has it.
    bool address(const std::string &sName, uint32_t &ulValue) const;

private:
    std::string read(int iFd, uint64_t ullSize, const std::string &sPath, uint32_t ulLoadEnd);
    std::string readMap(const std::string &sPath);

    std::vector<Segment> m_vSegments;
    std::vector<Section> m_vSections;
    std::vector<Symbol> m_vSymbols;
    std::vector<Symbol> m_vAddresses;
    uint32_t m_ulCodeEnd = kDefaultCodeEnd;
    uint32_t m_ulFlashSize = BOARD_FLASH_SIZE;
    ImageMap m_sMap;
    struct stat m_sStat {};
};

// The part an image is built for: the nRF51 class when its link script gives a vector table of
// that part's 48 words (_vVectorWords), else this board's.
sim::Part PartOf(const ElfFile &sImage);

// A code region's size as --code-size takes it, for a flash of ulFlashSize bytes (a whole number of
// words from 4 to the flash size): an empty string with ulCodeSize set, or "VALUE: what is wrong".
std::string ParseCodeSize(const std::string &sValue, uint32_t ulFlashSize, uint32_t &ulCodeSize);

// A C++ symbol's name as written in the source, without its parameter list ("NmiSR" for
// _ZL5NmiSRv); any other name (the firmware modules' calls have C linkage) as it is.
std::string ReadableName(const std::string &sSymbol);

} // namespace emu

#endif // TOLVANE_TOOLS_EMU_ELF_FILE_H
