// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// The host programs against what a careless user or an attacker hands them: files that are not
// what they should be, closed and redirected standard streams, a second program on the same flash
// file, and a signal in every state a run can be in. Each hostile input is a row of one table: the
// command, how its streams are set up, the status it must end with; after every row the flash
// files are byte for byte what they were. Each row runs as a test of its own.
#include <elf.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "softeeprom/softeeprom_layout.h"
#include "tests/app/sim_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/child.h"
#include "tests/support/row_name.h"

namespace {

using namespace std::chrono_literals;
using Streams = std::array<Stream, 3>;

const std::string kSim = TOLVANE_SIM_PATH;
const std::string kFlashTool = TOLVANE_FLASH_PATH;
const std::string kSweep = TOLVANE_SWEEP_PATH;
const std::string kEmu = TOLVANE_EMU_PATH;       // empty when tolvane-emu is not built
const std::string kElf = TOLVANE_FIRMWARE_ELF;   // the release image
const std::string kProbeDir = TOLVANE_PROBE_DIR; // empty without the ARM toolchain

// A run that ends by itself does so within this; one that is still running is stuck. The slowest
// wait, forty dumps into a pseudo-terminal nobody reads under the sanitizers, takes about 5 s alone
// and four times that beside the rest of the suite on a loaded machine.
constexpr auto kRunLimit = 60s;
// The runners end within half a second of a signal; more than this on a loaded machine is stuck.
constexpr auto kSignalLimit = 3s;

const Streams kCaptured = {};

// The streams captured, but stream iFd set up as s.
Streams With(int iFd, const Stream &s)
{
    Streams a = kCaptured;
    a[iFd] = s;
    return a;
}

std::string Repeat(const std::string &s, int iTimes)
{
    std::string sAll;
    for (int i = 0; i < iTimes; i++) {
        sAll += s;
    }
    return sAll;
}

// True when the store's region of the flash file at sPath holds an entry of ucID with usValue.
bool FlashHolds(const std::string &sPath, uint8_t ucID, uint16_t usValue)
{
    std::string s = ReadFile(sPath);
    for (size_t uAddr = 0x4000; uAddr + 4 <= std::min<size_t>(s.size(), 0x5000); uAddr += 4) {
        uint32_t ulWord;
        memcpy(&ulWord, s.data() + uAddr, 4);
        if (SoftEEPROMEntryID(ulWord) == ucID && SoftEEPROMEntryValue(ulWord) == usValue) {
            return true;
        }
    }
    return false;
}

bool WaitUntil(const std::function<bool()> &fnDone, std::chrono::milliseconds tLimit)
{
    auto tEnd = std::chrono::steady_clock::now() + tLimit;
    while (!fnDone()) {
        if (std::chrono::steady_clock::now() > tEnd) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

class HostileTest : public TempDirTest {
protected:
    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);  // a child that ends while it is being written to
    }


    static bool emuReady() { return !kEmu.empty() && std::filesystem::exists(kElf); }

    // Runs a command to its end, which must come within kRunLimit; returns its status.
    int run(const std::vector<std::string> &vCommand, const std::string &sInput = "",
            std::string *psErr = nullptr, std::string *psOut = nullptr)
    {
        Child c(vCommand, m_sDir, kCaptured, sInput);
        std::optional<int> oStatus = c.wait(kRunLimit);
        if (!oStatus) {
            ADD_FAILURE() << vCommand[0] << " still runs after " << kRunLimit.count() << " s";
            return -2;
        }
        if (psErr) {
            *psErr = c.text(2);
        }
        if (psOut) {
            *psOut = c.text(1);
        }
        return *oStatus;
    }

    void write(const std::string &sName, const std::string &sData) const
    {
        std::ofstream sFile(path(sName), std::ios::binary | std::ios::trunc);
        sFile << sData;
        ASSERT_TRUE(sFile) << sName;
    }
};

//-----------------------------------------------------------------------------
// Hostile inputs: a refusal with status 2, or a run that ends as it should, and never a byte of
// a flash file changed. Each row is a test of its own, in a folder of its own.
//-----------------------------------------------------------------------------
struct Row {
    const char *pcWhat;
    std::vector<std::string> vCommand;  // "{sim}", "{emu}", "{elf}", "{flash}", "{sweep}"
    Streams psStreams;
    std::string sInput;
    int iStatus;
    const char *pcMessage;  // found on standard error or output; nullptr: nothing to find
    const char *pcNoFile;   // a file the run must not leave behind
};

void PrintTo(const Row &r, std::ostream *pOut) { *pOut << r.pcWhat; }

std::vector<std::string> And(std::vector<std::string> v, const std::vector<std::string> &vMore)
{
    v.insert(v.end(), vMore.begin(), vMore.end());
    return v;
}

const Stream sAppendFlash = Stream::Path("f.bin", O_WRONLY | O_APPEND);
const Stream sFull = Stream::Path("/dev/full", O_WRONLY);
const std::string sDumps = Repeat("d\r", 25);
const std::vector<std::string> vSim = {"{sim}", "--flash", "f.bin"};
const std::vector<std::string> vEmu = {"{emu}", "{elf}", "--flash", "fe.bin"};

const Row g_psRows[] = {
    // Closed and redirected standard streams.
    {"sim, standard output closed", vSim, With(1, Stream::Closed()), sDumps, 0, nullptr, nullptr},
    {"sim, standard error closed at a power cut", And(vSim, {"--cut-after", "0"}),
     With(2, Stream::Closed()), "w 2 3\r", 4, nullptr, nullptr},
    {"sim, standard input closed", vSim, With(0, Stream::Closed()), "", 0, nullptr, nullptr},
    {"sim, standard input on the flash file", vSim, With(0, Stream::Path("f.bin", O_RDONLY)),
     "", 2, "standard input is the flash file f.bin", nullptr},
    {"sim, standard output appending to the flash file", vSim, With(1, sAppendFlash), "d\r", 2,
     "standard output is the flash file f.bin", nullptr},
    {"sim, standard error appending to the flash file", vSim, With(2, sAppendFlash), "d\r", 2,
     nullptr, nullptr},
    {"sim, standard output on a full disk", vSim, With(1, sFull), "d\r", 1,
     "cannot write the console's output to standard output: No space left on device", nullptr},
    {"emu, standard output closed", vEmu, With(1, Stream::Closed()), "d\r", 0, nullptr, nullptr},
    {"emu, standard error closed at a power cut", And(vEmu, {"--cut-after", "0"}),
     With(2, Stream::Closed()), "w 2 3\r", 4, nullptr, nullptr},
    {"emu, standard input closed", vEmu, With(0, Stream::Closed()), "", 0, nullptr, nullptr},
    {"emu, standard output appending to the flash file", vEmu,
     With(1, Stream::Path("fe.bin", O_WRONLY | O_APPEND)), "d\r", 2,
     "standard output is the flash file fe.bin", nullptr},
    // Flash files that are no flash file.
    {"sim, a folder as the flash file", {"{sim}", "--flash", "folder"}, kCaptured, "", 2,
     "folder is a directory", nullptr},
    {"sim, a FIFO as the flash file", {"{sim}", "--flash", "fifo"}, kCaptured, "", 2,
     "fifo is a FIFO", nullptr},
    {"sim, a device as the flash file", {"{sim}", "--flash", "/dev/null"}, kCaptured, "", 2,
     "/dev/null is a device", nullptr},
    {"sim, a link to nowhere as the flash file", {"{sim}", "--flash", "dangling"}, kCaptured, "",
     2, "dangling is a symbolic link to nowhere/flash.bin, which does not exist", nullptr},
    {"sim, a 64 GB sparse flash file", {"{sim}", "--flash", "sparse.bin"}, kCaptured, "", 2,
     "holds 68719476736 bytes", nullptr},
    // Images that are no image; none leaves a flash file behind.
    {"emu, a folder as the image", {"{emu}", "folder", "--flash", "new.bin"}, kCaptured, "", 2,
     "folder is a directory", "new.bin"},
    {"emu, a FIFO as the image", {"{emu}", "fifo", "--flash", "new.bin"}, kCaptured, "", 2,
     "fifo is a FIFO", "new.bin"},
    {"emu, /dev/zero as the image", {"{emu}", "/dev/zero", "--flash", "new.bin"}, kCaptured, "",
     2, "/dev/zero is a device", "new.bin"},
    {"emu, a 64 GB sparse file as the image", {"{emu}", "sparse.bin", "--flash", "new.bin"},
     kCaptured, "", 2, "sparse.bin: not an executable image", "new.bin"},
    {"emu, 65535 program headers of 0 bytes", {"{emu}", "headers.elf", "--flash", "new.bin"},
     kCaptured, "", 2, "program headers of 0 bytes", "new.bin"},
    {"emu, --profile onto the image", {"{emu}", "image.elf", "--flash", "new.bin", "--profile", "image.elf"},
     kCaptured, "", 2, "image.elf is the image: no output may be an input", "new.bin"},
    {"emu, --profile onto the flash file", And(vEmu, {"--profile", "fe.bin"}), kCaptured, "", 2,
     "fe.bin is the flash file: no output may be an input", nullptr},
    {"emu, --profile onto a folder", And(vEmu, {"--profile", "folder"}), kCaptured, "", 2,
     "folder is a directory", nullptr},
    {"emu, --profile onto standard output", And(vEmu, {"--profile", "out.txt"}),
     With(1, Stream::Path("out.txt", O_WRONLY | O_CREAT)), "", 2,
     "out.txt is standard output: no two outputs of the run may be one file", nullptr},
    {"emu, --profile given twice", And(vEmu, {"--profile", "p1.txt", "--profile", "p2.txt"}),
     kCaptured, "", 2, "--profile is given twice", "p1.txt"},
    {"emu, an image beyond the code region",
     {"{emu}", "{elf}", "--flash", "new.bin", "--flash-size", "4096"}, kCaptured, "", 2,
     "beyond 0x00001000", "new.bin"},
    // tolvane-flash: images that are no image, outputs onto the image, numbers.
    {"flash, a folder", {"{flash}", "inspect", "folder"}, kCaptured, "", 2,
     "folder is a directory", nullptr},
    {"flash, a FIFO", {"{flash}", "inspect", "fifo"}, kCaptured, "", 2, "fifo is a FIFO", nullptr},
    {"flash, /dev/zero", {"{flash}", "dump", "/dev/zero"}, kCaptured, "", 2,
     "/dev/zero is a device", nullptr},
    {"flash, a 64 GB sparse image", {"{flash}", "inspect", "sparse.bin"}, kCaptured, "", 2,
     "larger than any flash", nullptr},
    {"flash, --svg onto the image", {"{flash}", "inspect", "f.bin", "--svg", "f.bin"}, kCaptured,
     "", 2, "f.bin is the image itself", nullptr},
    {"flash, standard output appending to the image", {"{flash}", "inspect", "f.bin"},
     With(1, sAppendFlash), "", 2, "standard output is the image f.bin", nullptr},
    {"flash, standard error appending to the image", {"{flash}", "inspect", "f.bin", "--page-size", "1"},
     With(2, sAppendFlash), "", 2, nullptr, nullptr},
    {"flash, standard output on a full disk", {"{flash}", "inspect", "f.bin"}, With(1, sFull), "",
     1, "cannot write standard output: No space left on device", nullptr},
    {"flash, --svg on a full disk", {"{flash}", "inspect", "f.bin", "--svg", "/dev/full"},
     kCaptured, "", 1, "cannot write /dev/full", nullptr},
    {"flash, a leading 0 is not octal", {"{flash}", "inspect", "f.bin", "--page-size", "02000"},
     kCaptured, "", 2, "multiple of 1024", nullptr},
    {"flash, a sign", {"{flash}", "inspect", "f.bin", "--page-size", "+2048"}, kCaptured, "", 2,
     "not a number", nullptr},
    {"flash, a leading space", {"{flash}", "inspect", "f.bin", "--page-size", " 2048"}, kCaptured,
     "", 2, "not a number", nullptr},
    // tolvane-flash make: tables and images that are no such thing, outputs onto its inputs,
    // links, folders and devices; none leaves an output behind.
    {"make, a folder as the values", {"{flash}", "make", "folder", "--out", "new.bin"}, kCaptured, "", 2,
     "folder is a directory", "new.bin"},
    {"make, a FIFO as the values", {"{flash}", "make", "fifo", "--out", "new.bin"}, kCaptured, "", 2,
     "fifo is a FIFO", "new.bin"},
    {"make, /dev/zero as the values", {"{flash}", "make", "/dev/zero", "--out", "new.bin"}, kCaptured, "",
     2, "/dev/zero is a device", "new.bin"},
    {"make, a 64 GB sparse file as the values", {"{flash}", "make", "sparse.bin", "--out", "new.bin"},
     kCaptured, "", 2, "sparse.bin holds 68719476736 bytes, more than any table of values", "new.bin"},
    {"make, a flash file as the values", {"{flash}", "make", "f.bin", "--out", "new.bin"}, kCaptured, "", 2,
     "f.bin:1: ", "new.bin"},
    {"make, --out onto the values", {"{flash}", "make", "values.csv", "--out", "values.csv"}, kCaptured, "",
     2, "values.csv is the values file values.csv: no output may be an input", nullptr},
    {"make, --out onto a second name of the values", {"{flash}", "make", "values.csv", "--out", "hard.csv"},
     kCaptured, "", 2, "hard.csv is the values file values.csv: no output may be an input", nullptr},
    {"make, --out onto the image", {"{flash}", "make", "values.csv", "--image", "image.elf", "--out", "image.elf"},
     kCaptured, "", 2, "image.elf is the image image.elf: no output may be an input", nullptr},
    {"make, --out a link to the flash file", {"{flash}", "make", "values.csv", "--out", "link.bin"}, kCaptured,
     "", 2, "link.bin is a symbolic link; an output is written only as a regular file, never through a link",
     nullptr},
    {"make, --out a folder", {"{flash}", "make", "values.csv", "--out", "folder"}, kCaptured, "", 2,
     "folder is a directory", nullptr},
    {"make, --out a device", {"{flash}", "make", "values.csv", "--out", "/dev/full"}, kCaptured, "", 2,
     "/dev/full is a device", nullptr},
    {"make, --out in no folder", {"{flash}", "make", "values.csv", "--out", "nowhere/new.bin"}, kCaptured, "",
     2, "nowhere/new.bin: cannot write the output: nowhere/ is not a folder", nullptr},
    {"make, standard output appending to the values", {"{flash}", "make", "values.csv", "--out", "new.bin"},
     With(1, Stream::Path("values.csv", O_WRONLY | O_APPEND)), "", 2,
     "standard output is the values file values.csv: no output may be an input", "new.bin"},
    {"make, standard error appending to the values", {"{flash}", "make", "values.csv", "--out", "new.bin"},
     With(2, Stream::Path("values.csv", O_WRONLY | O_APPEND)), "", 2, nullptr, "new.bin"},
    {"make, an image beyond its code region, over the store's", {"{flash}", "make", "values.csv", "--image",
     "over.elf", "--out", "new.bin"}, kCaptured, "", 2, "over.elf: the image loads 0x00000000 to 0x00004010, "
     "beyond 0x00004000, the end of the flash's code region", "new.bin"},
    {"make, a store region over the image's code", {"{flash}", "make", "values.csv", "--image", "image.elf",
     "--region", "0x1000", "0x3000", "--page-size", "1024", "--out", "new.bin"}, kCaptured, "", 2,
     ", over the store's region 0x1000 to 0x3000", "new.bin"},
    {"make, 65535 program headers of 0 bytes as the image", {"{flash}", "make", "values.csv", "--image",
     "headers.elf", "--out", "new.bin"}, kCaptured, "", 2, "program headers of 0 bytes", "new.bin"},
    {"make, a FIFO as the image", {"{flash}", "make", "values.csv", "--image", "fifo", "--out", "new.bin"},
     kCaptured, "", 2, "fifo is a FIFO", "new.bin"},
    {"make, standard output on a full disk", {"{flash}", "make", "values.csv", "--out", "made.bin"},
     With(1, sFull), "", 1, "cannot write standard output: No space left on device", nullptr},
    {"make, Intel HEX of the image with a region beyond its flash", {"{flash}", "make", "values.csv", "--image",
     "image.elf", "--hex", "--region", "0x40000", "0x41000", "--out", "new.hex"}, kCaptured, "", 2,
     "the store's region 0x40000 to 0x41000 ends beyond the part's flash of 262144 bytes that the image is built "
     "for", "new.hex"},
    // The cut sweep: its output folder and its saved cases.
    {"sweep, --out below a device", {"{sweep}", "--workload", "16-ids-1k", "--out", "/dev/null/x"},
     kCaptured, "", 2, "--out /dev/null/x: /dev/null is not a folder", nullptr},
    {"sweep, a negative cut", {"{sweep}", "--replay", "negative.case"}, kCaptured, "", 2,
     "negative.case: line 4 (cut -5)", nullptr},
    {"sweep, an unknown mode", {"{sweep}", "--replay", "mode.case"}, kCaptured, "", 2,
     "mode.case: line 5 (mode sideways)", nullptr},
    {"sweep, an unknown operation", {"{sweep}", "--replay", "op.case"}, kCaptured, "", 2,
     "op.case: line 3 (op erase 5 1234)", nullptr},
    {"sweep, two op lines", {"{sweep}", "--replay", "twice.case"}, kCaptured, "", 2,
     "twice.case: line 7 (op write 6 1): op is given again (first on line 3)", nullptr},
    {"sweep, an empty case file", {"{sweep}", "--replay", "empty.case"}, kCaptured, "", 2,
     "empty.case: no store line", nullptr},
    {"sweep, a well-formed case replays", {"{sweep}", "--replay", "good.case"}, kCaptured, "", 0,
     "store mended, write 5 = 1234, cut after 0 operations, clean, seed 0: good", nullptr},
    {"sweep, standard output on a full disk", {"{sweep}", "--replay", "good.case"}, With(1, sFull),
     "", 3, "cannot write standard output: No space left on device", nullptr},
    {"sweep, an empty --out", {"{sweep}", "--workload", "16-ids-1k", "--out", ""}, kCaptured, "",
     2, "--out needs a folder", nullptr},
    {"sweep of an image, an empty --out", {"{sweep}", "--image", "{elf}", "--out", ""}, kCaptured,
     "", 2, "--out needs a folder", nullptr},
    {"sweep, control bytes and a NUL in a case file", {"{sweep}", "--replay", "bytes.case"},
     kCaptured, "", 2, "bytes.case: line 5 (mode \\x1b[2J\\x00x): the mode is one of", nullptr},
    {"sweep of an image, a case file of 12,000 boots", {"{sweep}", "--replay", "boots.case"}, kCaptured, "", 2,
     "boots.case: line 10006 (boot): more than 10000 boots, the most --boots takes", nullptr},
};

class HostileInputTest : public HostileTest, public testing::WithParamInterface<Row> {
protected:
    // The files the rows take.
    void SetUp() override
    {
        HostileTest::SetUp();
        // Flash files that the store has formatted and written ID 1 into: one of tolvane-sim's
        // and, with the image's code in it, one of tolvane-emu's.
        ASSERT_EQ(run({kSim, "--flash", "f.bin"}, "w 1 7\r"), 0);
        if (emuReady()) {
            ASSERT_EQ(run({kEmu, kElf, "--flash", "fe.bin"}, "w 1 7\r"), 0);
        }
        m_sFlash = FlashImage::load(path("f.bin"));
        m_sEmuFlash = FlashImage::load(path("fe.bin"));

        // Files that are not what they are given as.
        std::filesystem::create_directory(path("folder"));
        ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
        std::filesystem::create_symlink("nowhere/flash.bin", path("dangling"));
        int iSparse = open(path("sparse.bin").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(iSparse, 0);
        ASSERT_EQ(ftruncate(iSparse, 64ll << 30), 0) << "a 64 GB sparse file";
        close(iSparse);
        // 60 KB whose header claims 65535 program headers of 0 bytes, the first of them loadable.
        std::string sElf(60 * 1024, '\0');
        Elf32_Ehdr sHeader{};
        memcpy(sHeader.e_ident, ELFMAG, SELFMAG);
        sHeader.e_ident[EI_CLASS] = ELFCLASS32;
        sHeader.e_ident[EI_DATA] = ELFDATA2LSB;
        sHeader.e_type = ET_EXEC;
        sHeader.e_machine = EM_ARM;
        sHeader.e_ehsize = sizeof sHeader;
        sHeader.e_phoff = sizeof sHeader;
        sHeader.e_phnum = 65535;
        Elf32_Phdr sProgram{};
        sProgram.p_type = PT_LOAD;
        sProgram.p_filesz = sProgram.p_memsz = 8000;
        memcpy(sElf.data(), &sHeader, sizeof sHeader);
        memcpy(sElf.data() + sizeof sHeader, &sProgram, sizeof sProgram);
        write("headers.elf", sElf);
        // An image whose code runs on into the store's region, for merging with a made region.
        std::string sOver(0x100 + 0x4010, '\0');
        sHeader.e_phnum = 1;
        sHeader.e_phentsize = sizeof sProgram;
        sProgram.p_offset = 0x100;
        sProgram.p_filesz = sProgram.p_memsz = 0x4010;
        memcpy(sOver.data(), &sHeader, sizeof sHeader);
        memcpy(sOver.data() + sizeof sHeader, &sProgram, sizeof sProgram);
        write("over.elf", sOver);
        // A table of values for tolvane-flash make, a link to the flash file and a second name of
        // the table, for outputs aimed at them.
        write("values.csv", "5,1234\n");
        std::filesystem::create_symlink("f.bin", path("link.bin"));
        std::filesystem::create_hard_link(path("values.csv"), path("hard.csv"));
        // A copy of the release image, for outputs aimed at it.
        m_sImage = emuReady() ? ReadFile(kElf) : "";
        write("image.elf", m_sImage);
        // Saved cases of the cut sweep: one well formed, the others each wrong on one line.
        // (Cut before the first flash operation, which every write has.)
        const std::string sCase = "store mended\npage 2048\nop write 5 1234\ncut 0\nmode clean\nseed 0\n";
        struct CaseFile {
            const char *pcName;
            std::string sText;
        };
        const CaseFile psCases[] = {
            {"good", sCase},
            {"negative", "store mended\npage 2048\nop write 5 1234\ncut -5\nmode clean\nseed 0\n"},
            {"mode", "store mended\npage 2048\nop write 5 1234\ncut 1\nmode sideways\nseed 0\n"},
            {"op", "store mended\npage 2048\nop erase 5 1234\ncut 1\nmode clean\nseed 0\n"},
            {"twice", sCase + "op write 6 1\n"},
            {"empty", ""},
            {"bytes", std::string("store mended\npage 2048\nop write 5 1234\ncut 1\nmode \x1b[2J\0x\nseed 0\n",
                                  64)},
        };
        for (const CaseFile &c : psCases) {
            write(std::string(c.pcName) + ".case", c.sText);
            write(std::string(c.pcName) + ".bin", std::string(0x1000, '\xFF'));
        }
        // A case of the image sweep with more boots than --boots takes.
        write("boots.case", "image image.elf\nregion 0x4000 0x5000\ncut 0\nmode clean\nseed 0\n" +
                                Repeat("boot\n", 12000));
        write("boots.bin", std::string(0x1000, '\xFF'));
    }

    FlashImage m_sFlash, m_sEmuFlash;
    std::string m_sImage;
};

TEST_P(HostileInputTest, ChangesNoFlashFileAndEndsInItsStatus)
{
    const Row &r = GetParam();
    std::vector<std::string> vCommand;
    bool bEmu = false;
    for (const std::string &s : r.vCommand) {
        bEmu = bEmu || s == "{emu}" || s == "image.elf";  // a copy of the release image
        vCommand.push_back(s == "{sim}"     ? kSim
                           : s == "{emu}"   ? kEmu
                           : s == "{elf}"   ? kElf
                           : s == "{flash}" ? kFlashTool
                           : s == "{sweep}" ? kSweep
                                            : s);
    }
    if (bEmu && !emuReady()) {
        GTEST_SKIP() << "a row of tolvane-emu: no tolvane-emu or no release image";
    }
    Child c(vCommand, m_sDir, r.psStreams, r.sInput);
    std::optional<int> oStatus = c.wait(kRunLimit);
    ASSERT_TRUE(oStatus) << "still running after " << kRunLimit.count() << " s";
    std::string sSaid = c.text(2) + c.text(1);
    EXPECT_EQ(*oStatus, r.iStatus) << sSaid;
    if (r.pcMessage) {
        EXPECT_NE(sSaid.find(r.pcMessage), std::string::npos) << sSaid;
    }
    if (r.pcNoFile) {
        EXPECT_FALSE(std::filesystem::exists(path(r.pcNoFile)));
    }
    EXPECT_EQ(FlashImage::load(path("f.bin")).diff(m_sFlash), "") << "f.bin changed";
    if (emuReady()) {
        EXPECT_EQ(FlashImage::load(path("fe.bin")).diff(m_sEmuFlash), "") << "fe.bin changed";
    }
    EXPECT_EQ(ReadFile(path("image.elf")), m_sImage) << "the image was written";
    EXPECT_EQ(ReadFile(path("values.csv")), "5,1234\n") << "the table of values was written";
}

INSTANTIATE_TEST_SUITE_P(Hostile, HostileInputTest, testing::ValuesIn(g_psRows),
                         [](const testing::TestParamInfo<Row> &i) { return RowName(i.param.pcWhat); });

//-----------------------------------------------------------------------------
// The lock: while a run holds the flash file, every other program is refused at once.
//-----------------------------------------------------------------------------
TEST_F(HostileTest, ASecondProgramOnAFlashFileInUseIsRefusedAtOnce)
{
    Child sFirst({kSim, "--flash", "f.bin"}, m_sDir, {Stream::Pipe(), Stream::Pipe(), Stream::Capture()});
    ASSERT_TRUE(sFirst.waitFor(1, "> ", kRunLimit)) << "no prompt: " << sFirst.text(1);
    const std::string sBefore = ReadFile(path("f.bin"));

    std::ofstream(path("values.csv")) << "5,1234\n";
    std::vector<std::vector<std::string>> vSeconds = {{kSim, "--flash", "f.bin"},
                                                      {kFlashTool, "inspect", "f.bin"},
                                                      {kFlashTool, "make", "values.csv", "--out", "f.bin"}};
    if (emuReady()) {
        vSeconds.push_back({kEmu, kElf, "--flash", "f.bin"});
    }
    for (const auto &vCommand : vSeconds) {
        SCOPED_TRACE(vCommand[0]);
        std::string sErr;
        EXPECT_EQ(run(vCommand, "w 5 99\r", &sErr), 2);
        EXPECT_NE(sErr.find("f.bin: the "), std::string::npos) << sErr;
        EXPECT_NE(sErr.find(" is in use: another program has it open and locked"), std::string::npos)
            << sErr;
        EXPECT_TRUE(ReadFile(path("f.bin")) == sBefore) << "the flash file changed";
    }

    // The first run goes on, and once it has ended the file is free.
    ASSERT_TRUE(sFirst.send("w 5 1234\r"));
    ASSERT_TRUE(sFirst.waitFor(1, "1234\r\r\n\r\n> ", kRunLimit)) << sFirst.text(1);
    sFirst.closePipe(0);
    EXPECT_EQ(sFirst.wait(kRunLimit), std::optional<int>(0));
    std::string sOut;
    EXPECT_EQ(run({kFlashTool, "inspect", "f.bin"}, "", nullptr, &sOut), 0);
    EXPECT_NE(sOut.find("ID 5   = 0x04D2 (1234)"), std::string::npos) << sOut;
}

//-----------------------------------------------------------------------------
// The sweeps' outputs never go through a link they did not make, nor onto one of their inputs;
// a write that fails is reported with status 3 and leaves nothing behind.
//-----------------------------------------------------------------------------
TEST_F(HostileTest, TheSweepsWriteNoOutputThroughALinkNorOntoAnInput)
{
    // One operation of the host sweep: the store without its mends has bad cases at once, and
    // each is saved (its .case and .bin).
    const std::vector<std::string> vSweep = {kSweep, "--workload", "16-ids-1k", "--ops", "1",
                                             "--out", "out", "--jobs", "1"};
    const std::string sCase = path("out/unmended-16-ids-1k-op0-cut0-nearly.case");
    write("target.txt", "keep");
    std::filesystem::create_directory(path("out"));
    std::filesystem::create_symlink("../target.txt", sCase);
    std::string sErr;
    EXPECT_EQ(run(vSweep, "", &sErr), 0) << sErr;
    EXPECT_EQ(ReadFile(path("target.txt")), "keep");
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(sCase)));
    EXPECT_NE(ReadFile(sCase).find("store unmended\n"), std::string::npos);

    // A folder under a case's name: that case is not saved, and neither half of it is left.
    std::filesystem::remove_all(path("out"));
    std::filesystem::create_directories(sCase);
    std::string sOut;
    EXPECT_EQ(run(vSweep, "", &sErr, &sOut), 3) << sErr;
    EXPECT_NE(sErr.find("bad cases could not be saved in out: cannot write " + std::string("out/") +
                        "unmended-16-ids-1k-op0-cut0-nearly.case: it is a directory"),
              std::string::npos) << sErr;
    EXPECT_FALSE(std::filesystem::exists(path("out/unmended-16-ids-1k-op0-cut0-nearly.bin")));
    for (const auto &sEntry : std::filesystem::directory_iterator(path("out"))) {
        EXPECT_NE(sEntry.path().filename().string()[0], '.') << "a temporary file left behind";
    }

    // The image sweep's replay writes the flash after the cut beside the case file.
    if (!emuReady()) {
        return;
    }
    write("image.elf", ReadFile(kElf));
    write("r.case", "image image.elf\nsession short\ncut 0\nmode clean\nseed 0\nline w 1 2\n");
    write("r.bin", std::string(0x1000, '\xFF'));
    const std::vector<std::string> vReplay = {kSweep, "--replay", "r.case"};
    const std::string sAfter = path("r.after-cut.flash");
    struct Case {
        const char *pcWhat;
        std::function<void()> fnMake;
        int iStatus;
        const char *pcReport;  // on standard error; nullptr: none
    };
    const Case psCases[] = {
        {"a symbolic link", [&] { std::filesystem::create_symlink("target.txt", sAfter); }, 0, nullptr},
        {"a FIFO", [&] { ASSERT_EQ(mkfifo(sAfter.c_str(), 0600), 0); }, 0, nullptr},
        {"a hard link to the image", [&] { std::filesystem::create_hard_link(path("image.elf"), sAfter); },
         3, "r.after-cut.flash is the image image.elf: no output may be an input"},
        {"a hard link to the case file", [&] { std::filesystem::create_hard_link(path("r.case"), sAfter); },
         3, "r.after-cut.flash is the case file r.case: no output may be an input"},
        {"a folder", [&] { std::filesystem::create_directory(sAfter); }, 3,
         "cannot write r.after-cut.flash: it is a directory"},
    };
    const std::string sImage = ReadFile(path("image.elf"));
    for (const Case &c : psCases) {
        SCOPED_TRACE(c.pcWhat);
        std::filesystem::remove_all(sAfter);
        c.fnMake();
        EXPECT_EQ(run(vReplay, "", &sErr), c.iStatus) << sErr;
        if (c.pcReport) {
            EXPECT_NE(sErr.find(c.pcReport), std::string::npos) << sErr;
        } else {
            EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(sAfter)));
            EXPECT_EQ(std::filesystem::file_size(sAfter), 262144u);
        }
        EXPECT_EQ(ReadFile(path("target.txt")), "keep");
        EXPECT_TRUE(ReadFile(path("image.elf")) == sImage) << "the image changed";
        EXPECT_NE(ReadFile(path("r.case")).find("image image.elf\n"), std::string::npos);
    }
}

//-----------------------------------------------------------------------------
// A flash file that goes away under a run (deleted, replaced, cut short) is reported, at the
// next flash operation or, with none, at the end, and the run ends with status 1: an
// acknowledged write never goes lost without a word.
//-----------------------------------------------------------------------------
TEST_F(HostileTest, AFlashFileThatGoesAwayUnderARunEndsItWithStatus1)
{
    struct Case {
        const char *pcWhat;
        std::function<void(const std::string &)> fnDo;
        const char *pcReport;
    };
    const Case psCases[] = {
        {"deleted", [](const std::string &s) { std::filesystem::remove(s); },
         "the flash file was deleted or moved away during the run"},
        {"replaced", [](const std::string &s) {
             std::filesystem::copy_file(s, s + ".new");
             std::filesystem::rename(s + ".new", s);
         }, "the flash file was replaced by another file during the run"},
        {"cut short", [](const std::string &s) { ASSERT_EQ(truncate(s.c_str(), 0), 0); },
         "the flash file was cut to 0 bytes (of 262144) during the run"},
    };
    for (const Case &c : psCases) {
        for (bool bWrite : {true, false}) {
            SCOPED_TRACE(std::string(c.pcWhat) + (bWrite ? ", then a write" : ", then the end"));
            std::filesystem::remove(path("f.bin"));
            Child sRun({kSim, "--flash", "f.bin"}, m_sDir,
                       {Stream::Pipe(), Stream::Pipe(), Stream::Capture()});
            ASSERT_TRUE(sRun.waitFor(1, "> ", kRunLimit)) << "no prompt: " << sRun.text(1);
            c.fnDo(path("f.bin"));
            if (bWrite) {
                ASSERT_TRUE(sRun.send("w 5 1234\r"));
            }
            sRun.closePipe(0);
            EXPECT_EQ(sRun.wait(kRunLimit), std::optional<int>(1));
            std::string sErr = sRun.text(2);
            EXPECT_NE(sErr.find(std::string("f.bin: ") + c.pcReport +
                                "; its flash operations are lost"),
                      std::string::npos)
                << sErr;
        }
    }
}

// tolvane-flash make ended by a signal, while it makes the region or while it writes the output
// under its temporary name beside it: status 6, as the other programs end for a signal, nothing
// left beside the output, and the old output as it was.
TEST_F(HostileTest, MakeEndedByASignalLeavesNothingBesideItsOutput)
{
    write("values.csv", "5,1234\n");
    // 15 MB of region as Intel HEX: 43 MB, made in seconds, then written beside out.hex.
    const std::vector<std::string> vCommand = {kFlashTool, "make", "values.csv", "--hex", "--region", "0x100000",
                                               "0x1000000", "--page-size", "0x10000", "--out", "out.hex"};
    auto fnNames = [&] {
        std::string sNames;
        for (const auto &sEntry : std::filesystem::directory_iterator(m_sDir)) {
            std::string sName = sEntry.path().filename().string();
            if (sName != "values.csv" && sName != "out.hex" && sName != ".stdin" && sName != ".stdout" &&
                sName != ".stderr") {
                sNames += " " + sName;
            }
        }
        return sNames;
    };
    for (bool bWriting : {false, true}) {
        SCOPED_TRACE(bWriting ? "while the output is written" : "while the region is made");
        bool bCaught = false;
        for (int iTry = 0; iTry < 5 && !bCaught; iTry++) {
            write("out.hex", "old");
            Child c(vCommand, m_sDir, kCaptured);
            if (bWriting) {
                // Until its temporary file is there, or the run has put out.hex in place.
                auto tEnd = std::chrono::steady_clock::now() + kRunLimit;
                while (fnNames().find(".out.hex.") == std::string::npos && ReadFile(path("out.hex")) == "old" &&
                       std::chrono::steady_clock::now() < tEnd) {
                    std::this_thread::sleep_for(200us);
                }
                bCaught = fnNames().find(".out.hex.") != std::string::npos;
            } else {
                std::this_thread::sleep_for(100ms);
                bCaught = ReadFile(path("out.hex")) == "old";
            }
            kill(c.pid(), SIGTERM);
            std::optional<int> oStatus = c.wait(kRunLimit);
            ASSERT_TRUE(oStatus) << "still running after the signal";
            if (!bCaught) {
                continue;  // it ended before the signal: try again
            }
            EXPECT_EQ(*oStatus, 6) << c.text(2);
            EXPECT_NE(c.text(2).find("tolvane-flash: stopped by SIGTERM"), std::string::npos) << c.text(2);
            EXPECT_EQ(fnNames(), "") << "left beside the output";
            EXPECT_EQ(ReadFile(path("out.hex")), "old");
        }
        EXPECT_TRUE(bCaught) << "the run never got the signal in the state asked for";
    }
}

//-----------------------------------------------------------------------------
// Signals: whatever the firmware is doing, the run ends with status 6 soon after, and every write
// whose prompt came back is in the flash file. Each state and signal is a test of its own.
//-----------------------------------------------------------------------------
enum RunState {
    kWaitingForKey,  // the write's prompt has come back
    kRunning,        // busy with its input, or spinning
    kOutputUnread,   // standard output is a full pipe that nobody reads
    kPtyUnread,      // --pty, and the terminal writes keys but reads nothing
};
struct SignalCase {
    const char *pcWhat;
    std::vector<std::string> vCommand;  // the flash file is added
    RunState eState;
    int iSignal;
    bool bWrites;  // the run writes 1234 to ID 5 before the signal
};
const std::string sSpin = kProbeDir.empty() ? "" : kProbeDir + "/probe-spin.elf";
const SignalCase g_psSignalCases[] = {
    {"sim waiting for a key, SIGINT", {kSim}, kWaitingForKey, SIGINT, true},
    {"sim waiting for a key, SIGTERM", {kSim}, kWaitingForKey, SIGTERM, true},
    {"sim waiting for a key, SIGHUP", {kSim}, kWaitingForKey, SIGHUP, true},
    {"sim running through its input", {kSim}, kRunning, SIGTERM, true},
    {"sim writing output nobody reads", {kSim}, kOutputUnread, SIGTERM, true},
    {"sim on a pseudo-terminal nobody reads", {kSim, "--pty"}, kPtyUnread, SIGTERM, true},
    {"emu waiting for a key, SIGTERM", {kEmu, kElf}, kWaitingForKey, SIGTERM, true},
    {"emu spinning in a loop of two instructions", {kEmu, sSpin}, kRunning, SIGTERM, false},
    {"emu writing output nobody reads", {kEmu, kElf}, kOutputUnread, SIGINT, true},
    {"emu on a pseudo-terminal nobody reads", {kEmu, kElf, "--pty"}, kPtyUnread, SIGHUP, true},
};

void PrintTo(const SignalCase &c, std::ostream *pOut) { *pOut << c.pcWhat; }

class HostileSignalTest : public HostileTest, public testing::WithParamInterface<SignalCase> {};

TEST_P(HostileSignalTest, EndsTheRunWithTheCompletedWritesInTheFile)
{
    const SignalCase &c = GetParam();
    const std::string sWrite = "w 5 1234\r";
    if (c.vCommand[0] == kEmu && (!emuReady() || (c.vCommand[1].empty()))) {
        GTEST_SKIP() << "no tolvane-emu, image or probe";
    }
    const std::string sFlash = "flash.bin";
    std::vector<std::string> vCommand = c.vCommand;
    vCommand.insert(vCommand.end(), {"--flash", sFlash});

    Streams psStreams = kCaptured;
    std::string sInput;
    if (c.eState == kWaitingForKey) {
        psStreams = {Stream::Pipe(), Stream::Pipe(), Stream::Capture()};
    } else if (c.eState == kOutputUnread) {
        psStreams[1] = Stream::Pipe(4096);  // one page: full at once
    } else if (c.eState == kPtyUnread) {
        psStreams[2] = Stream::Pipe();
    }
    if (c.eState == kRunning || c.eState == kOutputUnread) {
        sInput = sWrite + Repeat("d\r", 1000);
    }
    Child sRun(vCommand, m_sDir, psStreams, sInput);
    int iTerminal = -1;
    switch (c.eState) {
    case kWaitingForKey:
        ASSERT_TRUE(sRun.waitFor(1, "> ", kRunLimit)) << sRun.text(1);
        ASSERT_TRUE(sRun.send(sWrite));
        ASSERT_TRUE(sRun.waitFor(1, "1234\r\r\n\r\n> ", kRunLimit)) << sRun.text(1);
        break;
    case kRunning:
        if (c.bWrites) {
            ASSERT_TRUE(WaitUntil([&] { return FlashHolds(path(sFlash), 5, 1234); }, kRunLimit));
        } else {
            std::this_thread::sleep_for(300ms);
        }
        break;
    case kOutputUnread: {
        // The write is in the file, and what the pipe holds has stood still for a while
        // although a thousand dumps are still to come: the program waits to write.
        int iLast = -1;
        auto tSince = std::chrono::steady_clock::now();
        ASSERT_TRUE(WaitUntil(
            [&] {
                int iQueued = 0;
                ioctl(sRun.pipe(1), FIONREAD, &iQueued);
                if (iQueued != iLast || !FlashHolds(path(sFlash), 5, 1234)) {
                    iLast = iQueued;
                    tSince = std::chrono::steady_clock::now();
                }
                return iQueued > 0 && std::chrono::steady_clock::now() - tSince > 300ms;
            },
            kRunLimit));
        break;
    }
    case kPtyUnread: {
        const std::string sLead = "UART 0 is on ";
        ASSERT_TRUE(sRun.waitFor(2, "\n", kRunLimit)) << sRun.text(2);
        std::string sErr = sRun.text(2);
        size_t uAt = sErr.find(sLead);
        ASSERT_NE(uAt, std::string::npos) << sErr;
        std::string sPts = sErr.substr(uAt + sLead.size(), sErr.find('\n', uAt) - uAt - sLead.size());
        iTerminal = open(sPts.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(iTerminal, 0) << sPts;
        // Far more output than the terminal and the program buffer, then the write: it lands
        // only if the firmware never waits for the terminal.
        std::string sKeys = Repeat("d\r", 40) + sWrite;
        ASSERT_EQ(::write(iTerminal, sKeys.data(), sKeys.size()), static_cast<ssize_t>(sKeys.size()));
        EXPECT_TRUE(WaitUntil([&] { return FlashHolds(path(sFlash), 5, 1234); }, kRunLimit))
            << "the firmware waits for a terminal that does not read";
        break;
    }
    }

    auto tSent = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(sRun.pid(), c.iSignal), 0);
    std::optional<int> oStatus = sRun.wait(kSignalLimit);
    auto tTaken = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - tSent);
    if (iTerminal >= 0) {
        close(iTerminal);
    }
    ASSERT_TRUE(oStatus) << "still running " << kSignalLimit.count() << " s after the signal";
    EXPECT_EQ(*oStatus, 6) << sRun.text(2) << " (" << tTaken.count() << " ms)";
    if (psStreams[2].eKind == Stream::kPipe) {
        sRun.waitFor(2, "ended by", 1s);
    }
    const char *pcName = c.iSignal == SIGINT ? "SIGINT" : c.iSignal == SIGTERM ? "SIGTERM" : "SIGHUP";
    EXPECT_NE(sRun.text(2).find(std::string("ended by ") + pcName), std::string::npos)
        << sRun.text(2);
    if (c.bWrites) {
        std::string sOut;
        EXPECT_EQ(run({kFlashTool, "inspect", sFlash}, "", nullptr, &sOut), 0);
        EXPECT_NE(sOut.find("ID 5   = 0x04D2 (1234)"), std::string::npos) << sOut;
    }
}

INSTANTIATE_TEST_SUITE_P(Hostile, HostileSignalTest, testing::ValuesIn(g_psSignalCases),
                         [](const testing::TestParamInfo<SignalCase> &i) { return RowName(i.param.pcWhat); });

} // namespace
