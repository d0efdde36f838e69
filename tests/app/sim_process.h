// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// sim_process.h: runs a host program as a subprocess on scripted input, in a folder of its own,
// and gives back its exit status and every byte it wrote; builds and reads flash image files.
#ifndef TOLVANE_TESTS_APP_SIM_PROCESS_H
#define TOLVANE_TESTS_APP_SIM_PROCESS_H

#include <stdint.h>

#include <chrono>
#include <string>
#include <vector>

#include "inc/board.h"

struct ProcessResult {
    int iStatus;       // the exit status; -1 if the process was killed or timed out
    std::string sOut;  // standard output, byte for byte
    std::string sErr;  // standard error
};

// Runs sProgram with vArgs in sDir, standard input read from sInput, the environment given plus
// vEnv ("NAME=value"). Kills it after a few seconds.
ProcessResult RunProcess(const std::string &sProgram, const std::vector<std::string> &vArgs,
                         const std::string &sInput, const std::string &sDir,
                         const std::vector<std::string> &vEnv = {});

// sProgram with vArgs in sDir, run as a person at a terminal runs it and typed at as it goes:
// standard input is a new pseudo-terminal, standard output and error are files. Every wait is
// bounded; a program still running at the deadline, a few seconds after the start, is killed.
class TerminalRun {
public:
    TerminalRun(const std::string &sProgram, const std::vector<std::string> &vArgs, const std::string &sDir);
    ~TerminalRun();
    TerminalRun(const TerminalRun &) = delete;
    TerminalRun &operator=(const TerminalRun &) = delete;

    // Waits until standard output holds sText, or the program ends, or the deadline; true if it
    // came. Type only once the program has set its terminal up: the line discipline would edit
    // the keys before, or the change of mode discard them.
    bool waitFor(const std::string &sText) const;
    void type(const std::string &sKeys);
    // Waits for the end: the exit status, or -1 (killed at the deadline, or ended by a signal).
    int wait();
    std::string out() const;
    std::string err() const;

private:
    std::string m_sOut, m_sErr;
    int m_iMaster = -1;
    int m_iPid = -1;
    int m_iStatus = -1;
    bool m_bEnded = false;
    std::chrono::steady_clock::time_point m_tDeadline;
};

// Runs sProgram as a TerminalRun: once it has written sReady to standard output, the keys are
// typed, then Ctrl-].
ProcessResult RunOnTerminal(const std::string &sProgram, const std::vector<std::string> &vArgs,
                            const std::string &sKeys, const std::string &sReady,
                            const std::string &sDir);

// A whole flash image, erased, with words set where a test needs them.
class FlashImage {
public:
    explicit FlashImage(uint32_t ulSize = BOARD_FLASH_SIZE) : m_vBytes(ulSize, 0xFF) {}

    FlashImage &word(uint32_t ulAddr, uint32_t ulValue);
    uint32_t word(uint32_t ulAddr) const;
    const std::vector<uint8_t> &bytes() const { return m_vBytes; }

    void save(const std::string &sPath) const;
    static FlashImage load(const std::string &sPath);

    // One line for each word that differs from sExpected; empty when the images are equal.
    std::string diff(const FlashImage &sExpected) const;

private:
    std::vector<uint8_t> m_vBytes;
};

std::string ReadFile(const std::string &sPath);

#endif // TOLVANE_TESTS_APP_SIM_PROCESS_H
