// main.c: the boot counter's firmware: counts the boot, then serves console lines for ever. A
// store error is printed and halts the part until the next reset.
#include <stdint.h>

#include "boot_counter.h"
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
    if (BootCount(BOOT_STORE_START, BOOT_STORE_END, BOOT_PAGE_SIZE) != 0) {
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
