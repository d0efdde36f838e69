// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
//*****************************************************************************
// cmdline.cpp: the command-line processor.
//
// Words are not copied: the argument vector points into the caller's line, whose separating
// spaces are overwritten with NULs.
//*****************************************************************************

#include "utils/cmdline.h"

#include <string.h>

#include "inc/hw_types.h"

int CmdLineProcess(char *pcCmdLine)
{
    // Static so that the words outlive the call; entries beyond argc keep an earlier line's words.
    static char *argv[MAX_ARGS + 2];
    char *pcChar;
    int argc;
    tBoolean bFindArg;
    tCmdLineEntry *pCmdEntry;

    if (*pcCmdLine == '\0') {
        return CMDLINE_BAD_CMD;
    }

    argc = 0;
    bFindArg = 1;
    for (pcChar = pcCmdLine; *pcChar != '\0'; pcChar++) {
        if (*pcChar == ' ') {
            // Only the space separates words; a tab is part of one.
            *pcChar = '\0';
            bFindArg = 1;
        } else if (bFindArg) {
            if (argc == MAX_ARGS) {
                return CMDLINE_TOO_MANY_ARGS;
            }
            argv[argc] = pcChar;
            argc++;
            bFindArg = 0;
        }
    }

    if (argc == 0) {
        return CMDLINE_BAD_CMD;
    }

    for (pCmdEntry = &g_sCmdTable[0]; pCmdEntry->pcCmd != nullptr; pCmdEntry++) {
        if (strcmp(argv[0], pCmdEntry->pcCmd) == 0) {
            return pCmdEntry->pfnCmd(argc, argv);
        }
    }

    return CMDLINE_BAD_CMD;
}
