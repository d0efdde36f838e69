// elf_file.cpp: reads the headers with the host's ELF structures; the file is little-endian, and
// so is every host this builds on.
#include "tools/emu/elf_file.h"

#include <cxxabi.h>
#include <elf.h>

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace emu {

static_assert(std::endian::native == std::endian::little, "the ELF fields are read in place");

namespace {

template <typename T>
bool ReadAt(const std::vector<uint8_t> &vFile, uint64_t ullOffset, T &sValue)
{
    if (ullOffset > vFile.size() || vFile.size() - ullOffset < sizeof(T)) {
        return false;
    }
    std::memcpy(&sValue, vFile.data() + ullOffset, sizeof(T));
    return true;
}

bool Fits(const std::vector<uint8_t> &vFile, uint64_t ullOffset, uint64_t ullSize)
{
    return ullOffset <= vFile.size() && ullSize <= vFile.size() - ullOffset;
}

std::string StringAt(const std::vector<uint8_t> &vFile, uint64_t ullTable, uint64_t ullSize,
                     uint32_t ulIndex)
{
    std::string s;
    for (uint64_t i = ulIndex; i < ullSize && ullTable + i < vFile.size(); i++) {
        char c = static_cast<char>(vFile[ullTable + i]);
        if (c == 0) {
            break;
        }
        s.push_back(c);
    }
    return s;
}

} // namespace

std::string ElfFile::load(const std::string &sPath)
{
    std::ifstream sFile(sPath, std::ios::binary);
    if (!sFile) {
        return sPath + ": cannot open the image";
    }
    std::vector<uint8_t> vFile((std::istreambuf_iterator<char>(sFile)), {});
    const std::string sBad = sPath + ": not an executable image for a 32-bit little-endian ARM core";

    Elf32_Ehdr sHeader;
    if (!ReadAt(vFile, 0, sHeader) || std::memcmp(sHeader.e_ident, ELFMAG, SELFMAG) != 0 ||
        sHeader.e_ident[EI_CLASS] != ELFCLASS32 || sHeader.e_ident[EI_DATA] != ELFDATA2LSB ||
        sHeader.e_machine != EM_ARM || sHeader.e_type != ET_EXEC) {
        return sBad;
    }

    m_vSegments.clear();
    for (uint32_t i = 0; i < sHeader.e_phnum; i++) {
        Elf32_Phdr sProgram;
        if (!ReadAt(vFile, sHeader.e_phoff + uint64_t(i) * sHeader.e_phentsize, sProgram)) {
            return sBad + " (program header " + std::to_string(i) + ")";
        }
        if (sProgram.p_type != PT_LOAD || sProgram.p_filesz == 0) {
            continue;
        }
        if (!Fits(vFile, sProgram.p_offset, sProgram.p_filesz)) {
            return sBad + " (segment " + std::to_string(i) + " runs past the end of the file)";
        }
        Segment sSegment;
        sSegment.ulLoadAddr = sProgram.p_paddr;
        sSegment.vBytes.assign(vFile.begin() + sProgram.p_offset,
                               vFile.begin() + sProgram.p_offset + sProgram.p_filesz);
        m_vSegments.push_back(std::move(sSegment));
    }
    if (m_vSegments.empty()) {
        return sPath + ": the image loads nothing";
    }

    m_vSections.clear();
    m_vSymbols.clear();
    std::vector<Elf32_Shdr> vSections(sHeader.e_shnum);
    for (uint32_t i = 0; i < sHeader.e_shnum; i++) {
        if (!ReadAt(vFile, sHeader.e_shoff + uint64_t(i) * sHeader.e_shentsize, vSections[i])) {
            return sBad + " (section header " + std::to_string(i) + ")";
        }
    }
    const Elf32_Shdr *pNames =
        sHeader.e_shstrndx < vSections.size() ? &vSections[sHeader.e_shstrndx] : nullptr;
    for (const Elf32_Shdr &s : vSections) {
        if (s.sh_flags & SHF_ALLOC) {
            std::string sName =
                pNames ? StringAt(vFile, pNames->sh_offset, pNames->sh_size, s.sh_name) : "";
            m_vSections.push_back({sName, s.sh_addr, s.sh_size});
        }
        if (s.sh_type != SHT_SYMTAB || s.sh_link >= vSections.size() ||
            !Fits(vFile, s.sh_offset, s.sh_size)) {
            continue;
        }
        const Elf32_Shdr &sStrings = vSections[s.sh_link];
        for (uint64_t ullAt = s.sh_offset; ullAt + sizeof(Elf32_Sym) <= s.sh_offset + s.sh_size;
             ullAt += sizeof(Elf32_Sym)) {
            Elf32_Sym sSym;
            ReadAt(vFile, ullAt, sSym);
            unsigned uType = ELF32_ST_TYPE(sSym.st_info);
            if ((uType != STT_FUNC && uType != STT_OBJECT) || sSym.st_shndx == SHN_UNDEF) {
                continue;
            }
            bool bFunction = uType == STT_FUNC;
            m_vSymbols.push_back({StringAt(vFile, sStrings.sh_offset, sStrings.sh_size, sSym.st_name),
                                  bFunction ? (sSym.st_value & ~1u) : sSym.st_value, sSym.st_size,
                                  bFunction});
        }
    }
    return "";
}

std::string ElfFile::functionAt(uint32_t ulAddr) const
{
    for (const Symbol &s : m_vSymbols) {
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
        if (!s.bFunction && ulAddr >= s.ulAddr && ulAddr - s.ulAddr < s.ulSize) {
            return &s;
        }
    }
    return nullptr;
}

std::string ReadableName(const std::string &sSymbol)
{
    int iStatus = 0;
    char *pcName = abi::__cxa_demangle(sSymbol.c_str(), nullptr, nullptr, &iStatus);
    if (iStatus != 0 || pcName == nullptr) {
        return sSymbol;
    }
    std::string sName = pcName;
    std::free(pcName);
    size_t uParen = sName.find('(');
    return uParen == std::string::npos || uParen == 0 ? sName : sName.substr(0, uParen);
}

} // namespace emu
