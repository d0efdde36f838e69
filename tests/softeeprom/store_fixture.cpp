// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
#include "tests/softeeprom/store_fixture.h"

#include "inc/hw_flash.h"
#include "inc/hw_sysctl.h"

namespace storetest {

// Walks the access log as a small state machine: a read of SYSCTL_NVMSTAT opens a call, and a
// write to FLASH_FCMISC closes the open one and records its bytes. A call with no region read
// after it counts as 0.
std::vector<uint32_t> ProgramCallBytes(const Region &sRegion)
{
    // A programming call starts with the access-error clear followed by the capability read; its
    // read-back is the first run of ascending region words read after it.
    std::vector<uint32_t> vBytes;
    bool bInCall = false, bRunOver = false;
    uint32_t ulWords = 0, ulLast = 0;
    auto fnEndCall = [&] {
        if (bInCall) {
            vBytes.push_back(ulWords * 4);
        }
        bInCall = false;
    };
    for (const sim::Access &sAccess : Target().accessLog()) {
        if (sAccess.bWrite && sAccess.ulAddr == FLASH_FCMISC) {
            fnEndCall();
        } else if (!sAccess.bWrite && sAccess.ulAddr == SYSCTL_NVMSTAT) {
            bInCall = true;
            bRunOver = false;
            ulWords = 0;
        } else if (bInCall && !bRunOver && !sAccess.bWrite && sAccess.ulAddr >= sRegion.ulStart &&
                   sAccess.ulAddr < sRegion.ulEnd) {
            // The first read may be anywhere in the region; each later one must be 4 bytes on.
            // Reads of 0x4808, 0x480C, then 0x4000 give 2 words, so 8 bytes.
            if (ulWords != 0 && sAccess.ulAddr != ulLast + 4) {
                bRunOver = true;
            } else {
                ulWords++;
                ulLast = sAccess.ulAddr;
            }
        }
    }
    // The last call has no later FLASH_FCMISC write to close it.
    fnEndCall();
    return vBytes;
}

bool WriteUntil(Values &mValues, const char *pcState, const std::function<bool()> &fnReached,
                const std::function<std::pair<uint8_t, uint16_t>(uint32_t ulWrite)> &fnWrite,
                uint32_t ulMaxWrites)
{
    // The state is tested before the limit, so reaching it with exactly ulMaxWrites writes still
    // succeeds, and a state already reached costs no write.
    for (uint32_t ulWrite = 0; !fnReached(); ulWrite++) {
        if (ulWrite == ulMaxWrites) {
            ADD_FAILURE() << ulMaxWrites << " writes and still not " << pcState;
            return false;
        }
        auto [ucID, usData] = fnWrite(ulWrite);
        int32_t lRc = SoftEEPROMWrite(ucID, usData);
        if (lRc != 0) {
            ADD_FAILURE() << "write " << ulWrite << " (ID " << (int)ucID << ") on the way to "
                          << pcState << " returned " << lRc;
            return false;
        }
        // Recorded only after success, so a failed write leaves the map at the last acknowledged
        // values.
        mValues[ucID] = usData;
    }
    return true;
}

uint64_t SweepPowerCuts(const std::vector<uint8_t> &vImage, const Region &sRegion,
                        const std::function<void()> &fnAction,
                        const std::function<void(uint64_t ulCut)> &fnCheck)
{
    auto fnStart = [&] {
        PowerOn();
        Flash().load(vImage, sRegion.ulStart);
        Flash().clearOpLog();
    };

    // An uncut run first, to learn how many cuts there are. With 3 operations the loop below cuts
    // after 0, 1 and 2, then runs once uncut.
    fnStart();
    uint64_t ulBefore = Flash().operationCount();
    fnAction();
    uint64_t ulTotal = Flash().operationCount() - ulBefore;

    for (uint64_t ulCut = 0; ulCut <= ulTotal; ulCut++) {
        SCOPED_TRACE(testing::Message() << "power cut after " << ulCut << " of " << ulTotal
                                        << " flash operations");
        fnStart();
        if (ulCut < ulTotal) {
            Flash().cutAfter(ulCut);
        }
        bool bCut = false;
        try {
            fnAction();
        } catch (const sim::PowerCut &) {
            bCut = true;
        }
        // Also catches an action whose operation count differs from the first run's.
        EXPECT_EQ(bCut, ulCut < ulTotal);
        // Disarmed before fnCheck, whose own flash operations must not be cut. A reset, not
        // PowerOn(), which would erase the flash to be checked.
        Flash().disarm();
        Target().reset();
        Flash().clearOpLog();
        fnCheck(ulCut);
        // HasFailure() covers the whole test, so an earlier failure also ends the sweep after one
        // cut.
        if (testing::Test::HasFailure()) {
            break;
        }
    }
    return ulTotal;
}

}  // namespace storetest
