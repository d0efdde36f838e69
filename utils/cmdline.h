// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
//*****************************************************************************
// cmdline.h: splits a console line into words and runs the matching command.
//
// The command table is the application's: it defines g_sCmdTable, ending in a row whose pcCmd is
// null. Rows are searched from the first; the first row whose word equals the line's first word
// (exact, case-sensitive) is run.
//*****************************************************************************

#ifndef TOLVANE_UTILS_CMDLINE_H
#define TOLVANE_UTILS_CMDLINE_H

#ifdef __cplusplus
extern "C" {
#endif

// The line held no word, or its first word matches no row.
#define CMDLINE_BAD_CMD         (-1)

// The line held more than MAX_ARGS words.
#define CMDLINE_TOO_MANY_ARGS   (-2)

// The largest number of words in a line, the command word included.
#define MAX_ARGS                8

// A command handler: argc from 1 to MAX_ARGS, argv[0] the command word.
typedef int (*pfnCmdLine)(int argc, char *argv[]);

// One row of the command table.
typedef struct {
    const char *pcCmd;   // the command word; null ends the table
    pfnCmdLine pfnCmd;   // run with the line's words
    const char *pcHelp;  // one line for the help command; never read here
} tCmdLineEntry;

// Defined by the application.
extern tCmdLineEntry g_sCmdTable[];

// Splits the writable line pcCmdLine into words in place (every space scanned becomes NUL) and runs
// the first matching row's handler. Returns the handler's result unchanged, CMDLINE_BAD_CMD for a
// line without words or with an unknown first word, or CMDLINE_TOO_MANY_ARGS as soon as a word
// beyond MAX_ARGS starts (no handler runs then). The words stay valid until the next call, and
// only while the line is unchanged.
int CmdLineProcess(char *pcCmdLine);

#ifdef __cplusplus
}
#endif

#endif // TOLVANE_UTILS_CMDLINE_H
