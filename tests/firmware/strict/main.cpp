// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// Opens the store over the board's region, writes an ID and reads it back; on the part it then
// spins, on the host it returns 0 when the value read is the one written.
#include <stdint.h>

#include "inc/board.h"
#include "softeeprom/softeeprom.h"

static int WriteAndRead(void)
{
    if (SoftEEPROMInit(BOARD_STORE_START, BOARD_STORE_END, BOARD_STORE_PAGE_SIZE) != 0 ||
        SoftEEPROMWrite(7, 0x1234) != 0) {
        return 1;
    }
    uint16_t usValue = 0;
    tBoolean bFound = 0;
    return SoftEEPROMRead(7, &usValue, &bFound) == 0 && bFound && usValue == 0x1234 ? 0 : 1;
}

#ifdef TOLVANE_VIRTUAL_TARGET
int main()
{
    return WriteAndRead();
}
#else
extern "C" int main(void)
{
    WriteAndRead();
    for (;;) {
    }
}
#endif
