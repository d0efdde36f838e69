// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// elf_file.cpp: reads the headers with the host's ELF structures; the file is little-endian, and
// so is every host this builds on.
//
// Nothing is read on trust: each table must have the entry size of its kind and lie within the
// file, each segment within the file and within the memory it may load into, and no two segments
// may load the same bytes. What is read is therefore bounded by the part, not by the file: the
// segments by the load limit, the headers by their 16-bit counts, the symbols (which only name
// addresses in reports) by kMaxSymbols and kMaxName.
#include "tools/common/number.h"
#include "tools/emu/elf_file.h"

#include <cxxabi.h>
#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "inc/hw_sysctl.h"
#include "sim/target.h"
#include "tools/common/host_files.h"

namespace emu {

// Reader copies file bytes straight into Elf32 structures and swaps nothing, and read() accepts
// only files marked little-endian, so on a big-endian host each multi-byte field would come out
// reversed.
static_assert(std::endian::native == std::endian::little, "the ELF fields are read in place");

namespace {

// Counts function and object symbols and link script addresses together, over all symbol tables of
// the file. At 16 bytes an entry, one table read therefore takes at most 1 MiB.
constexpr uint32_t kMaxSymbols = 65536;
constexpr uint32_t kMaxName = 256;

// Reads pieces of the open file, each checked against its size first.
class Reader {
public:
    // The descriptor is borrowed: load() opens it and closes it once read() has returned.
    Reader(int iFd, uint64_t ullSize) : m_iFd(iFd), m_ullSize(ullSize) {}

    // The second test subtracts rather than adding offset and length, which could wrap; the first
    // test keeps that subtraction from going below zero. In a file of 100 bytes, 10 bytes at
    // offset 90 fit and 11 do not.
    bool fits(uint64_t ullOffset, uint64_t ullBytes) const
    {
        return ullOffset <= m_ullSize && ullBytes <= m_ullSize - ullOffset;
    }

    bool read(uint64_t ullOffset, void *pData, size_t uBytes) const
    {
        return fits(ullOffset, uBytes) &&
               tool::ReadAt(m_iFd, pData, uBytes, static_cast<off_t>(ullOffset));
    }

    template <typename T> bool readTable(uint64_t ullOffset, uint32_t ulCount, std::vector<T> &v) const
    {
        // The check comes before the resize, so a header that claims a huge count cannot make the
        // vector larger than the file itself. The product is taken in 64 bits so that it cannot
        // wrap.
        if (!fits(ullOffset, uint64_t(ulCount) * sizeof(T))) {
            return false;
        }
        v.resize(ulCount);
        return read(ullOffset, v.data(), v.size() * sizeof(T));
    }

    // The NUL-ended string at ulIndex of the string table sTable, cut at kMaxName characters; ""
    // when it lies outside the table or the file.
    std::string string(const Elf32_Shdr &sTable, uint32_t ulIndex) const
    {
        if (ulIndex >= sTable.sh_size || !fits(sTable.sh_offset, sTable.sh_size)) {
            return "";
        }
        char pcName[kMaxName + 1];
        // Reads no further than the table's end: at index 290 of a 300-byte table that is 10
        // bytes, at index 10 it is the full 256.
        size_t uBytes = std::min<uint64_t>(kMaxName, sTable.sh_size - ulIndex);
        if (!read(uint64_t(sTable.sh_offset) + ulIndex, pcName, uBytes)) {
            return "";
        }
        // Ends a name that was cut or that has no NUL before the table ends; pcName has one byte
        // more than kMaxName for this. The conversion to a string stops at the first NUL, so the
        // names that follow in the table are dropped.
        pcName[uBytes] = '\0';
        return pcName;
    }

private:
    int m_iFd;
    uint64_t m_ullSize;
};

// Shared by ReadSegments and loadFirmware, which check against different limits. The end is 64
// bits wide because start plus size can pass 32 bits.
std::string LoadsBeyond(const std::string &sPath, uint32_t ulStart, uint64_t ullEnd, uint32_t ulLoadEnd)
{
    return sPath + ": the image loads " + tool::Hex(ulStart) + " to " + tool::Hex(ullEnd) + ", beyond " +
           tool::Hex(ulLoadEnd) + ", the end of the flash's code region";
}

// The loadable segments of vPrograms, checked to lie within the file, below ulLoadEnd and apart
// from each other, into vSegments. Returns "" or what is wrong, sBad opening a malformed file's.
std::string ReadSegments(const Reader &sFile, const std::vector<Elf32_Phdr> &vPrograms, const std::string &sPath,
                         const std::string &sBad, uint32_t ulLoadEnd, std::vector<Segment> &vSegments)
{
    // A half-open span of load addresses, with the index of its program header, which names the
    // segment in an error and finds it again in the second pass.
    struct Range {
        uint64_t ullStart, ullEnd;
        size_t uHeader;
    };
    std::vector<Range> vRanges;
    for (size_t i = 0; i < vPrograms.size(); i++) {
        const Elf32_Phdr &sProgram = vPrograms[i];
        // A segment without file bytes, such as one of zero-initialized data only, takes memory
        // but loads nothing, so it is not checked and yields no Segment.
        if (sProgram.p_type != PT_LOAD || sProgram.p_filesz == 0) {
            continue;
        }
        // The parenthesis opened here is closed by each message that uses the text.
        const std::string sSegment = " (segment " + std::to_string(i);
        if (sProgram.p_filesz > sProgram.p_memsz) {
            return sBad + sSegment + " holds more bytes in the file than in memory)";
        }
        if (!sFile.fits(sProgram.p_offset, sProgram.p_filesz)) {
            return sBad + sSegment + " runs past the end of the file)";
        }
        // The physical address counts, not the virtual one: initial values of variables are stored
        // in flash and only run from SRAM. In 64 bits 0xfffffff0 + 0x20 gives 0x100000010, beyond
        // any limit; in 32 bits it would wrap to 0x10 and pass.
        uint64_t ullEnd = uint64_t(sProgram.p_paddr) + sProgram.p_filesz;
        if (ullEnd > ulLoadEnd) {
            return LoadsBeyond(sPath, sProgram.p_paddr, ullEnd, ulLoadEnd);
        }
        for (const Range &r : vRanges) {
            // Half-open ranges overlap when each starts before the other ends. 0x0 to 0x100 and
            // 0x100 to 0x200 only touch and are accepted; 0x80 to 0x180 would clash with either.
            if (sProgram.p_paddr < r.ullEnd && r.ullStart < ullEnd) {
                return sBad + sSegment + " loads over segment " + std::to_string(r.uHeader) + ")";
            }
        }
        vRanges.push_back({sProgram.p_paddr, ullEnd, i});
    }
    if (vRanges.empty()) {
        return sPath + ": the image loads nothing";
    }
    // Bytes are read only after every segment has passed. The ranges are then disjoint and end by
    // ulLoadEnd, so together the buffers allocated here hold at most ulLoadEnd bytes.
    for (const Range &r : vRanges) {
        const Elf32_Phdr &sProgram = vPrograms[r.uHeader];
        Segment sSegment;
        sSegment.ulLoadAddr = sProgram.p_paddr;
        sSegment.vBytes.resize(sProgram.p_filesz);
        if (!sFile.read(sProgram.p_offset, sSegment.vBytes.data(), sSegment.vBytes.size())) {
            return sPath + ": cannot read the image: " + strerror(errno);
        }
        vSegments.push_back(std::move(sSegment));
    }
    return "";
}

// The allocated sections of the file into vSections, its function and object symbols into
// vSymbols and the link script's addresses into vAddresses. A table that does not fit the file
// is passed over, as a stripped image would have none: these only name addresses. Returns "" or
// what is wrong with the section headers, sBad opening it.
std::string ReadSymbols(const Reader &sFile, const Elf32_Ehdr &sHeader, const std::string &sBad,
                        std::vector<Section> &vSections, std::vector<Symbol> &vSymbols,
                        std::vector<Symbol> &vAddresses)
{
    std::vector<Elf32_Shdr> vHeaders;
    // Without section headers vHeaders stays empty, the loop below does nothing and the image
    // loads without names or map.
    if (sHeader.e_shnum != 0) {
        if (sHeader.e_shentsize != sizeof(Elf32_Shdr)) {
            return sBad + " (section headers of " + std::to_string(sHeader.e_shentsize) + " bytes)";
        }
        if (!sFile.readTable(sHeader.e_shoff, sHeader.e_shnum, vHeaders)) {
            return sBad + " (its " + std::to_string(sHeader.e_shnum) +
                   " section headers run past the end of the file)";
        }
    }
    // Null when the index of the section name table is out of range; sections are then kept with
    // empty names. The pointer stays valid because vHeaders no longer changes.
    const Elf32_Shdr *pNames =
        sHeader.e_shstrndx < vHeaders.size() ? &vHeaders[sHeader.e_shstrndx] : nullptr;
    for (const Elf32_Shdr &s : vHeaders) {
        if (s.sh_flags & SHF_ALLOC) {
            vSections.push_back({pNames ? sFile.string(*pNames, s.sh_name) : "", s.sh_addr, s.sh_size});
        }
        // sh_link is the index of the symbol table's string table, so it must be in range before
        // it is used below. The test of the total keeps the subtraction from kMaxSymbols above
        // zero.
        if (s.sh_type != SHT_SYMTAB || s.sh_link >= vHeaders.size() ||
            !sFile.fits(s.sh_offset, s.sh_size) ||
            vSymbols.size() + vAddresses.size() >= kMaxSymbols) {
            continue;
        }
        const Elf32_Shdr &sStrings = vHeaders[s.sh_link];
        // Takes what is left of the limit: with 65000 symbols held, a table of 1000 entries gives
        // 536. The division drops an incomplete last entry.
        uint32_t ulCount = std::min<uint32_t>(s.sh_size / sizeof(Elf32_Sym),
                                              kMaxSymbols - static_cast<uint32_t>(vSymbols.size() + vAddresses.size()));
        std::vector<Elf32_Sym> vTable;
        if (!sFile.readTable(s.sh_offset, ulCount, vTable)) {
            continue;
        }
        for (const Elf32_Sym &sSym : vTable) {
            unsigned uType = ELF32_ST_TYPE(sSym.st_info);
            // Link script symbols are global, defined and without a type. Requiring global binding
            // leaves out the local mapping symbols ($t, $d) that ARM tools put into the table.
            // This must come before the next test, which drops every symbol that is neither
            // function nor object.
            if (uType == STT_NOTYPE && ELF32_ST_BIND(sSym.st_info) == STB_GLOBAL &&
                sSym.st_shndx != SHN_UNDEF) {
                vAddresses.push_back({sFile.string(sStrings, sSym.st_name), sSym.st_value, 0, false});
                continue;
            }
            if ((uType != STT_FUNC && uType != STT_OBJECT) || sSym.st_shndx == SHN_UNDEF) {
                continue;
            }
            bool bFunction = uType == STT_FUNC;
            // Bit 0 of a function's value marks Thumb code and is no part of the address: 0x1235
            // is stored as 0x1234. An object's address may be odd, so it is kept as it is.
            vSymbols.push_back({sFile.string(sStrings, sSym.st_name),
                                bFunction ? (sSym.st_value & ~1u) : sSym.st_value, sSym.st_size, bFunction});
        }
    }
    return "";
}

} // namespace

// load() checks the segments against the whole flash; the steps after it narrow that to the code
// region, then check the store's region and the vector table.
std::string ElfFile::loadFirmware(const std::string &sPath, uint32_t ulFlashSize, uint32_t ulCodeEnd)
{
    std::string sError = load(sPath, ulFlashSize);
    if (!sError.empty()) {
        return sError;
    }
    // A size of 0 asked load() to choose; from here on the parameter holds the size it settled on.
    ulFlashSize = m_ulFlashSize;
    uint32_t ulImageCodeEnd = 0;
    if (address("_vCodeTop", ulImageCodeEnd)) {
        if (ulCodeEnd != 0 && ulCodeEnd != ulImageCodeEnd) {
            return sPath + ": the image's code region ends at " + tool::Hex(ulImageCodeEnd) +
                   " (_vCodeTop), not at " + tool::Hex(ulCodeEnd);
        }
        ulCodeEnd = ulImageCodeEnd;
    } else if (ulCodeEnd == 0) {
        ulCodeEnd = kDefaultCodeEnd;
    }
    // The code region may be stated for a larger flash than the one in use: an end of 0x40000 on a
    // flash of 0x20000 bytes becomes 0x20000.
    m_ulCodeEnd = std::min(ulCodeEnd, ulFlashSize);
    for (const Segment &s : m_vSegments) {
        uint64_t ullEnd = uint64_t(s.ulLoadAddr) + s.vBytes.size();
        if (ullEnd > m_ulCodeEnd) {
            return LoadsBeyond(sPath, s.ulLoadAddr, ullEnd, m_ulCodeEnd);
        }
    }
    if (const auto &oStore = m_sMap.oStore) {
        const std::string sStore = "the image's store region " + tool::Hex(oStore->ulStart) + " to " +
                                   tool::Hex(oStore->ulEnd) + " (_vStoreStart, _vStoreEnd)";
        // Against the flash the image is linked for: a run on a smaller part may still be asked.
        uint32_t ulImageFlash = m_sMap.oFlashSize.value_or(ulFlashSize);
        // An image linked for 0x40000 bytes with its store at 0x3f000 to 0x40000 passes here even
        // when it is run on a flash of 0x20000. An empty or reversed range is refused.
        if (oStore->ulEnd > ulImageFlash || oStore->ulStart >= oStore->ulEnd) {
            return sPath + ": " + sStore + " is no range of its flash of " + std::to_string(ulImageFlash) + " bytes";
        }
        for (const Segment &s : m_vSegments) {
            uint64_t ullEnd = uint64_t(s.ulLoadAddr) + s.vBytes.size();
            if (s.ulLoadAddr < oStore->ulEnd && oStore->ulStart < ullEnd) {
                return sPath + ": " + sStore + " lies over its own code, loaded at " + tool::Hex(s.ulLoadAddr) +
                       " to " + tool::Hex(ullEnd);
            }
        }
    }
    for (const Segment &s : m_vSegments) {
        // Eight bytes are the two 32-bit entries, and a single segment must hold both: four bytes
        // at 0 with the rest in a segment at 4 are not accepted.
        if (s.ulLoadAddr == 0 && s.vBytes.size() >= 8) {
            return "";
        }
    }
    return sPath + ": the image has no vector table at address 0";
}

std::string ElfFile::otherFlash() const
{
    // After a load with size 0 the two are equal whenever the image states a size, so a note
    // appears only for a size the caller gave.
    if (!m_sMap.oFlashSize || *m_sMap.oFlashSize == m_ulFlashSize) {
        return "";
    }
    return "the image is linked for a flash of " + std::to_string(*m_sMap.oFlashSize) +
           " bytes (_vFlashSize); it runs on one of " + std::to_string(m_ulFlashSize) + " as asked";
}

// The image's map from the link script's symbols; a flash or SRAM size no part could have is
// refused, so that no tool takes it.
std::string ElfFile::readMap(const std::string &sPath)
{
    m_sMap = ImageMap();
    uint32_t ulValue = 0;
    if (address("_vFlashSize", ulValue)) {
        if (ulValue == 0 || sim::FlashSizeFor(ulValue) != ulValue || ulValue > sim::kMaxFlashSize) {
            return sPath + ": the image says its flash is " + std::to_string(ulValue) +
                   " bytes (_vFlashSize), not a whole number of " + std::to_string(SYSCTL_DC0_FLASHSZ_UNIT) +
                   " up to " + std::to_string(sim::kMaxFlashSize);
        }
        m_sMap.oFlashSize = ulValue;
    }
    if (address("_vSramSize", ulValue)) {
        // Zero needs its own test because it is a multiple of any step. With a step of 0x1000,
        // 0x3000 is accepted and 0x2800 is refused.
        if (ulValue == 0 || ulValue % kSramStep != 0 || ulValue > kMaxSramSize) {
            return sPath + ": the image says its SRAM is " + std::to_string(ulValue) +
                   " bytes (_vSramSize): the emulator models SRAM of whole " + std::to_string(kSramStep / 1024) +
                   " KB up to " + std::to_string(kMaxSramSize >> 20) + " MB";
        }
        m_sMap.oSramSize = ulValue;
    }
    tSoftEEPROMRegion sStore{};
    // The store is recorded only when all three lookups succeed; a partly filled sStore is
    // dropped. Its bounds are checked in loadFirmware, not here, so load() alone accepts any
    // region.
    if (address("_vStoreStart", sStore.ulStart) && address("_vStoreEnd", sStore.ulEnd) &&
        address("_vStorePageSize", sStore.ulPageSize)) {
        m_sMap.oStore = sStore;
    }
    return "";
}

std::string ElfFile::load(const std::string &sPath, uint32_t ulLoadEnd)
{
    // Cleared first so that an object can be loaded again, and so that nothing of the previous
    // image is left if opening fails.
    m_vSegments.clear();
    m_vSections.clear();
    m_vSymbols.clear();
    m_vAddresses.clear();
    m_sMap = ImageMap();

    tool::OpenFile sFile = tool::OpenRegularFile(sPath, O_RDONLY, "image");
    if (!sFile.sError.empty()) {
        return sFile.sError;
    }
    m_sStat = sFile.sStat;
    std::string sError = read(sFile.iFd, static_cast<uint64_t>(sFile.sStat.st_size), sPath, ulLoadEnd);
    // read() has many ways out and closes nothing; this one call serves them all.
    close(sFile.iFd);
    // A check can fail after some lists are filled, for example when the symbols were read before
    // a bad segment, so partial results are dropped.
    if (!sError.empty()) {
        m_vSegments.clear();
        m_vSections.clear();
        m_vSymbols.clear();
        m_vAddresses.clear();
        m_sMap = ImageMap();
    }
    return sError;
}

std::string ElfFile::read(int iFd, uint64_t ullSize, const std::string &sPath, uint32_t ulLoadEnd)
{
    const Reader sFile(iFd, ullSize);
    const std::string sBad = sPath + ": not an executable image for a 32-bit little-endian ARM core";

    Elf32_Ehdr sHeader;
    // The read comes first in the chain: when the file is shorter than the header, the fields,
    // still unset, are not looked at.
    if (!sFile.read(0, &sHeader, sizeof sHeader) ||
        std::memcmp(sHeader.e_ident, ELFMAG, SELFMAG) != 0 ||
        sHeader.e_ident[EI_CLASS] != ELFCLASS32 || sHeader.e_ident[EI_DATA] != ELFDATA2LSB ||
        sHeader.e_machine != EM_ARM || sHeader.e_type != ET_EXEC) {
        return sBad;
    }
    // The three size checks here and in ReadSymbols matter because tables are read as arrays of
    // the host's structures; entries of another size would put every field after the first entry
    // in the wrong place.
    if (sHeader.e_ehsize != sizeof(Elf32_Ehdr)) {
        return sBad + " (its header claims " + std::to_string(sHeader.e_ehsize) + " bytes)";
    }
    if (sHeader.e_phnum == 0) {
        return sPath + ": the image loads nothing";
    }
    std::vector<Elf32_Phdr> vPrograms;
    if (sHeader.e_phentsize != sizeof(Elf32_Phdr)) {
        return sBad + " (program headers of " + std::to_string(sHeader.e_phentsize) + " bytes)";
    }
    if (!sFile.readTable(sHeader.e_phoff, sHeader.e_phnum, vPrograms)) {
        return sBad + " (its " + std::to_string(sHeader.e_phnum) +
               " program headers run past the end of the file)";
    }

    // Without a load limit, the image's map gives it: its symbols are read first.
    std::string sError;
    if (ulLoadEnd == 0) {
        sError = ReadSymbols(sFile, sHeader, sBad, m_vSections, m_vSymbols, m_vAddresses);
        if (sError.empty()) {
            sError = readMap(sPath);
        }
        // Set before the segments are checked, since it is their limit here.
        m_ulFlashSize = m_sMap.oFlashSize.value_or(BOARD_FLASH_SIZE);
        if (sError.empty()) {
            sError = ReadSegments(sFile, vPrograms, sPath, sBad, m_ulFlashSize, m_vSegments);
        }
        return sError;
    }
    // A limit given by the caller wins over the image's own flash size; the map is still read
    // below, so otherFlash() can compare the two.
    m_ulFlashSize = ulLoadEnd;
    sError = ReadSegments(sFile, vPrograms, sPath, sBad, ulLoadEnd, m_vSegments);
    if (sError.empty()) {
        sError = ReadSymbols(sFile, sHeader, sBad, m_vSections, m_vSymbols, m_vAddresses);
    }
    if (sError.empty()) {
        sError = readMap(sPath);
    }
    return sError;
}

std::string ElfFile::functionAt(uint32_t ulAddr) const
{
    for (const Symbol &s : m_vSymbols) {
        // A symbol without a size, as assembly code may leave it, counts as 2 bytes, the shortest
        // Thumb instruction. Comparing the distance from the start avoids an end address that
        // could wrap. For a function at 0x1234 of 0x10 bytes, 0x1238 gives "+0x4" and 0x1244 is
        // outside. The first match in table order wins.
        if (s.bFunction && ulAddr >= s.ulAddr && ulAddr - s.ulAddr < (s.ulSize ? s.ulSize : 2)) {
            char pcOffset[16];
            snprintf(pcOffset, sizeof pcOffset, "+0x%x", ulAddr - s.ulAddr);
            return s.sName + (ulAddr == s.ulAddr ? "" : pcOffset);
        }
    }
    return "";
}

const Symbol *ElfFile::objectAt(uint32_t ulAddr) const
{
    for (const Symbol &s : m_vSymbols) {
        // Unlike a function, an object of size 0 holds no address. The pointer returned goes into
        // m_vSymbols and is invalid after the next load.
        if (!s.bFunction && ulAddr >= s.ulAddr && ulAddr - s.ulAddr < s.ulSize) {
            return &s;
        }
    }
    return nullptr;
}

// Leaves ulValue untouched when the name is missing, so callers must test the result. Of several
// symbols with the same name the first is taken.
bool ElfFile::address(const std::string &sName, uint32_t &ulValue) const
{
    for (const Symbol &s : m_vAddresses) {
        if (s.sName == sName) {
            ulValue = s.ulAddr;
            return true;
        }
    }
    return false;
}

std::string ParseCodeSize(const std::string &sValue, uint32_t ulFlashSize, uint32_t &ulCodeSize)
{
    uint64_t ullSize = 0;
    // The value is compared in 64 bits before it is narrowed: 0x100001000 is refused here, where a
    // cast first would have made it 0x1000. On an error ulCodeSize is not changed.
    if (!tool::ParseNumber(sValue, ullSize) || ullSize == 0 || ullSize % 4 != 0 || ullSize > ulFlashSize) {
        return sValue + ": not a whole number of words from 4 to the flash size " +
               std::to_string(ulFlashSize);
    }
    ulCodeSize = static_cast<uint32_t>(ullSize);
    return "";
}

std::string ReadableName(const std::string &sSymbol)
{
    int iStatus = 0;
    // Fails with a nonzero status for a name that is not a mangled one, which is then returned
    // unchanged. On success the buffer comes from malloc and is freed here once copied.
    char *pcName = abi::__cxa_demangle(sSymbol.c_str(), nullptr, nullptr, &iStatus);
    if (iStatus != 0 || pcName == nullptr) {
        return sSymbol;
    }
    std::string sName = pcName;
    std::free(pcName);
    size_t uParen = sName.find('(');
    // "NmiSR()" becomes "NmiSR". A name that begins with a parenthesis, as in "(anonymous
    // namespace)::f()", is kept whole, since cutting there would leave nothing.
    return uParen == std::string::npos || uParen == 0 ? sName : sName.substr(0, uParen);
}

sim::Part PartOf(const ElfFile &sImage)
{
    uint32_t ulWords = 0;
    // An image without the symbol, or with any count other than 48, is taken as the board's. The
    // image must be loaded before this is asked.
    return sImage.address("_vVectorWords", ulWords) && ulWords == 48 ? sim::Part::Nrf51 : sim::Part::Board;
}

} // namespace emu
