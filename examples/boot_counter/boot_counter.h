// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// boot_counter.h: a boot counter on the emulated EEPROM. Each boot adds one to a count kept in
// the store and prints it with a setting that the console can change; both survive resets and
// power cuts. Plain C, built for the part and, for the host test, for the virtual target.
#ifndef BOOT_COUNTER_H
#define BOOT_COUNTER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The store's IDs.
#define BOOT_ID_COUNT           0
#define BOOT_ID_SETTING         1

// Runs the system from the 8 MHz crystal and opens the console on UART 0 (115200 8N1).
void BootConsoleOpen(void);

// Opens the store over ulStart to ulEnd (exclusive) with pages of ulPageSize bytes, counts this
// boot and prints "boot N, setting S". Returns 0, or the store's error (printed as well).
int32_t BootCount(uint32_t ulStart, uint32_t ulEnd, uint32_t ulPageSize);

// Serves one console line: "set N" stores N (0 to 65535) as the setting; any other line gets the
// usage. Returns 0, or the store's error.
int32_t BootCommand(char *pcLine);

#ifdef __cplusplus
}
#endif

#endif // BOOT_COUNTER_H
