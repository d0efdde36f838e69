// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// CmdLineProcess over a command table of recording handlers.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "utils/cmdline.h"

namespace {

// What the last handler saw.
struct Call {
    std::string sRow;
    int argc;
    std::vector<std::string> vsArgs;
    char **ppcArgv;
};
std::vector<Call> g_vCalls;

int Record(const char *pcRow, int argc, char *argv[], int iResult)
{
    Call sCall{pcRow, argc, {}, argv};
    for (int i = 0; i < argc; i++) {
        sCall.vsArgs.push_back(argv[i]);
    }
    g_vCalls.push_back(sCall);
    return iResult;
}

int Cmd_help(int argc, char *argv[]) { return Record("help", argc, argv, 0); }
int Cmd_read(int argc, char *argv[]) { return Record("r", argc, argv, 7); }
int Cmd_first(int argc, char *argv[]) { return Record("dup#1", argc, argv, 11); }
int Cmd_second(int argc, char *argv[]) { return Record("dup#2", argc, argv, 22); }
int Cmd_fails(int argc, char *argv[]) { return Record("fails", argc, argv, CMDLINE_TOO_MANY_ARGS); }

} // namespace

tCmdLineEntry g_sCmdTable[] = {
    {"help", Cmd_help, "list the commands"},
    {"r", Cmd_read, "read"},
    {"dup", Cmd_first, "first of two rows with one word"},
    {"dup", Cmd_second, "never reached"},
    {"fails", Cmd_fails, "a handler whose result looks like the processor's own"},
    {nullptr, nullptr, nullptr},
    {"hidden", Cmd_help, "after the end of the table"},
};

namespace {

struct Line {
    const char *pcLine;
    int iResult;
    const char *pcRow;  // the handler that ran, or null for none
    std::vector<std::string> vsArgs;
};

const Line g_psLines[] = {
    {"", CMDLINE_BAD_CMD, nullptr, {}},
    {"    ", CMDLINE_BAD_CMD, nullptr, {}},
    {"help", 0, "help", {"help"}},
    {"  r   3  ", 7, "r", {"r", "3"}},
    {"r 1 2 3 4 5 6 7", 7, "r", {"r", "1", "2", "3", "4", "5", "6", "7"}},  // MAX_ARGS words
    {"r 1 2 3 4 5 6 7 8", CMDLINE_TOO_MANY_ARGS, nullptr, {}},
    {"nosuch 1 2 3 4 5 6 7 8", CMDLINE_TOO_MANY_ARGS, nullptr, {}},  // counted before the lookup
    {"HELP", CMDLINE_BAD_CMD, nullptr, {}},
    {"he", CMDLINE_BAD_CMD, nullptr, {}},
    {"helpx", CMDLINE_BAD_CMD, nullptr, {}},
    {"r\t3", CMDLINE_BAD_CMD, nullptr, {}},     // only the space separates words
    {"help\tx y", CMDLINE_BAD_CMD, nullptr, {}},  // not "help": the tab is part of the word
    {"dup a", 11, "dup#1", {"dup", "a"}},
    {"fails", CMDLINE_TOO_MANY_ARGS, "fails", {"fails"}},  // passed through unchanged
    {"hidden", CMDLINE_BAD_CMD, nullptr, {}},
};

TEST(CmdLineProcess, SplitsTheLineAndRunsTheFirstMatchingRow)
{
    for (const auto &c : g_psLines) {
        SCOPED_TRACE(testing::Message() << '"' << c.pcLine << '"');
        std::string sLine = c.pcLine;
        g_vCalls.clear();

        int iResult = CmdLineProcess(sLine.data());

        EXPECT_EQ(c.iResult, iResult);
        if (c.pcRow == nullptr) {
            EXPECT_TRUE(g_vCalls.empty());
        } else {
            ASSERT_EQ(1u, g_vCalls.size());
            EXPECT_EQ(c.pcRow, g_vCalls[0].sRow);
            EXPECT_EQ(static_cast<int>(c.vsArgs.size()), g_vCalls[0].argc);
            EXPECT_EQ(c.vsArgs, g_vCalls[0].vsArgs);
        }
    }
}

TEST(CmdLineProcess, WordsPointIntoTheCallersLine)
{
    char pcLine[] = "  r   3  ";
    g_vCalls.clear();

    ASSERT_EQ(7, CmdLineProcess(pcLine));

    ASSERT_EQ(1u, g_vCalls.size());
    char **ppcArgv = g_vCalls[0].ppcArgv;
    EXPECT_EQ(&pcLine[2], ppcArgv[0]);
    EXPECT_EQ(&pcLine[6], ppcArgv[1]);
    // Every space has become a NUL; nothing else changed.
    EXPECT_EQ(std::string("\0\0r\0\0\0" "3\0\0", 9), std::string(pcLine, 9));
}

TEST(CmdLineProcess, StopsScanningAtTheWordBeyondTheLimit)
{
    char pcLine[] = "a b c d e f g h i j";
    g_vCalls.clear();

    ASSERT_EQ(CMDLINE_TOO_MANY_ARGS, CmdLineProcess(pcLine));

    // The spaces up to the ninth word are NULs; the rest of the line is as it was.
    EXPECT_EQ(std::string("a\0b\0c\0d\0e\0f\0g\0h\0i j", 19), std::string(pcLine, 19));
    EXPECT_TRUE(g_vCalls.empty());
}

} // namespace
