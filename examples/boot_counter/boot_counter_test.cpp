// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// The boot counter on the virtual target: boots count up and keep the setting, and a power cut at
// any flash operation of a boot (the formatting of a blank store, a plain boot, and a boot whose
// write swaps a full page) loses nothing but that boot's own count.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "boot_counter.h"
#include "sim/target.h"

namespace {

sim::Target &Target() { return sim::Target::get(); }

// Powers the part on with the flash holding vFlash (erased when empty).
void PowerOn(const std::vector<uint8_t> &vFlash = {})
{
    Target().powerOn();
    if (!vFlash.empty()) {
        Target().flash().load(vFlash);
    }
}

// What the terminal at UART 0 has received since the last call, the last character included.
std::string Received()
{
    Target().uart(0).drain();
    return Target().terminal(0).takeReceived();
}

// One boot after a reset: what it prints and its result.
std::string Boot(int32_t *plStatus = nullptr)
{
    Target().reset();
    Target().terminal(0).takeReceived();
    BootConsoleOpen();
    int32_t lStatus = BootCount(BOOT_STORE_START, BOOT_STORE_END, BOOT_PAGE_SIZE);
    if (plStatus) {
        *plStatus = lStatus;
    }
    return Received();
}

std::string Printed(int iCount, int iSetting)
{
    return "boot " + std::to_string(iCount) + ", setting " + std::to_string(iSetting) + "\r\n";
}

TEST(BootCounter, CountsBootsAndKeepsTheSetting)
{
    PowerOn();
    EXPECT_EQ(Boot(), Printed(1, 0));
    char pcLine[] = "set 300";
    EXPECT_EQ(BootCommand(pcLine), 0);
    EXPECT_EQ(Received(), "setting 300 stored\r\n");
    EXPECT_EQ(Boot(), Printed(2, 300));
    char pcBad[] = "set 70000";
    EXPECT_EQ(BootCommand(pcBad), 0);
    EXPECT_EQ(Received(), "usage: set N (0 to 65535)\r\n");
    EXPECT_EQ(Boot(), Printed(3, 300));
}

TEST(BootCounter, APowerCutAtAnyFlashOperationOfABootLosesOnlyThatBootsCount)
{
    // The states a boot starts from: a blank store (the boot formats it), a store with a few
    // boots, and one whose active page is full (the boot's write swaps it into the next page).
    struct Start {
        const char *pcName;
        int iBoots;
    };
    const int iFull = 1024 / 4 - 2 - 1;  // the slots of a 1 KB page, less the setting's
    const Start psStarts[] = {{"blank", 0}, {"three boots", 3}, {"a full page", iFull}};
    for (const Start &s : psStarts) {
        SCOPED_TRACE(s.pcName);
        PowerOn();
        const int iSetting = s.iBoots == 0 ? 0 : 9;
        if (s.iBoots != 0) {
            ASSERT_EQ(Boot(), Printed(1, 0));
            char pcLine[] = "set 9";
            ASSERT_EQ(BootCommand(pcLine), 0);
        }
        for (int i = 1; i < s.iBoots; i++) {
            ASSERT_EQ(Boot(), Printed(i + 1, iSetting));
        }
        const std::vector<uint8_t> vStart = Target().flash().image();

        // The boot uncut: how many flash operations it makes.
        PowerOn(vStart);
        uint64_t ullBefore = Target().flash().operationCount();
        ASSERT_EQ(Boot(), Printed(s.iBoots + 1, iSetting));
        const uint64_t ullOps = Target().flash().operationCount() - ullBefore;
        ASSERT_GE(ullOps, s.iBoots == iFull ? 4u : 1u);

        for (uint64_t ullCut = 0; ullCut < ullOps; ullCut++) {
            SCOPED_TRACE("cut after " + std::to_string(ullCut) + " of " + std::to_string(ullOps));
            PowerOn(vStart);
            Target().flash().cutAfter(ullCut);
            EXPECT_THROW(Boot(), sim::PowerCut);
            int32_t lStatus = -1;
            EXPECT_EQ(Boot(&lStatus), Printed(s.iBoots + 1, iSetting));
            EXPECT_EQ(lStatus, 0);
            EXPECT_EQ(Boot(), Printed(s.iBoots + 2, iSetting));
        }
    }
}

} // namespace
