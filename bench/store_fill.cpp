// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// Writes a flash file (the part's whole flash, byte i at address i) whose store region holds what
// the store leaves after WRITES writes to IDs 0 to IDS - 1 in turn, from a blank region, on the
// virtual target: the store's own code wrote it. make profile starts the firmware on such files,
// for the calls the console cannot bring about by itself (it writes IDs 0 to 15 only).
//
// Usage: tolvane-store-fill FILE --ids IDS --writes WRITES
#include <fcntl.h>
#include <stdint.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "drivers/debug.h"
#include "inc/board.h"
#include "sim/target.h"
#include "softeeprom/softeeprom.h"
#include "tools/common/host_files.h"
#include "tools/common/number.h"

#ifdef DEBUG
// The store's opening checks report here in the debug build; this program passes a valid region.
void __error__(const char *, uint32_t) {}
#endif

namespace {

[[noreturn]] void Fail(const std::string &sWhy)
{
    fprintf(stderr, "tolvane-store-fill: %s\n", sWhy.c_str());
    exit(2);
}

uint64_t Number(const char *pcText, uint64_t ullMax, const char *pcWhat)
{
    uint64_t ullValue = 0;
    if (!tool::ParseNumber(pcText, ullValue) || ullValue > ullMax) {
        Fail(std::string(pcWhat) + " must be a number up to " + std::to_string(ullMax) + ", not " + pcText);
    }
    return ullValue;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 6 || strcmp(argv[2], "--ids") != 0 || strcmp(argv[4], "--writes") != 0) {
        Fail("usage: tolvane-store-fill FILE --ids IDS --writes WRITES");
    }
    uint32_t ulIDs = static_cast<uint32_t>(Number(argv[3], SOFTEEPROM_NUM_IDS, "--ids"));
    uint64_t ullWrites = Number(argv[5], 100000000, "--writes");
    if (ulIDs == 0 && ullWrites != 0) {
        Fail("writes need at least one ID");
    }

    sim::Target &sTarget = sim::Target::get();
    sTarget.powerOn();
    if (SoftEEPROMInit(BOARD_STORE_START, BOARD_STORE_END, BOARD_STORE_PAGE_SIZE) != 0) {
        Fail("the store did not open");
    }
    for (uint64_t ullWrite = 0; ullWrite < ullWrites; ullWrite++) {
        int32_t lRc = SoftEEPROMWrite(static_cast<uint16_t>(ullWrite % ulIDs), static_cast<uint16_t>(ullWrite));
        if (lRc != 0) {
            Fail("write " + std::to_string(ullWrite) + " failed with " + std::to_string(lRc));
        }
    }

    std::vector<uint8_t> vFlash = sTarget.flash().image();
    int iFd = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (iFd < 0 || !tool::WriteAll(iFd, vFlash.data(), vFlash.size()) || close(iFd) != 0) {
        Fail(std::string("cannot write ") + argv[1] + ": " + strerror(errno));
    }
    return 0;
}
