// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// main.c: the boot counter's firmware: counts the boot, then serves console lines for ever. A
// store error is printed and halts the part until the next reset. The store's region is the one
// the build gave tolvane_add_firmware, read from the link (inc/image_map.h).
#include <stdint.h>

#include "boot_counter.h"
#include "inc/image_map.h"
#include "utils/uartstdio.h"

static void Halt(void)
{
    for (;;) {
    }
}

int main(void)
{
    static char s_pcLine[32];

    BootConsoleOpen();
    if (BootCount(IMAGE_STORE_REGION) != 0) {
        Halt();
    }
    for (;;) {
        UARTprintf("> ");
        UARTgets(s_pcLine, sizeof(s_pcLine));
        if (BootCommand(s_pcLine) != 0) {
            Halt();
        }
    }
}
