// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// child.h: a host program run as a child process with each standard stream set up as a test
// needs it: captured in a file, closed, opened on a given path, or a pipe the test holds. Every
// wait is bounded.
#ifndef TOLVANE_TESTS_SUPPORT_CHILD_H
#define TOLVANE_TESTS_SUPPORT_CHILD_H

#include <sys/types.h>

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

struct Stream {
    enum Kind { kCapture, kClosed, kPath, kPipe } eKind = kCapture;
    std::string sPath;  // kPath: opened with iFlags, relative to the child's folder
    int iFlags = 0;
    int iPipeSize = 0;  // kPipe: the pipe's capacity in bytes; 0 for the system's

    static Stream Capture() { return {}; }
    static Stream Closed() { return {kClosed, "", 0, 0}; }
    static Stream Path(const std::string &sPath, int iFlags) { return {kPath, sPath, iFlags, 0}; }
    static Stream Pipe(int iSize = 0) { return {kPipe, "", 0, iSize}; }
};

class Child {
public:
    // Starts vArgv[0] with the arguments vArgv in sDir. A captured standard input reads sInput;
    // captured output goes to files in sDir.
    Child(const std::vector<std::string> &vArgv, const std::string &sDir,
          const std::array<Stream, 3> &psStreams, const std::string &sInput = "");
    ~Child();  // kills a child still running
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    pid_t pid() const { return m_iPid; }
    // This end of the pipe on stream iFd (0 to 2), or -1.
    int pipe(int iFd) const { return m_piPipe[iFd]; }
    void closePipe(int iFd);
    bool send(const std::string &sBytes);  // to a pipe on standard input

    // Waits up to tLimit for the child to end. Returns its exit status, -1 if a signal ended it,
    // or nothing if it still runs.
    std::optional<int> wait(std::chrono::milliseconds tLimit);
    // Reads the pipe on stream iFd until sText has come, or up to tLimit. Returns whether it came.
    bool waitFor(int iFd, const std::string &sText, std::chrono::milliseconds tLimit);
    // What came through the pipe on iFd so far, or what a captured stream holds once it ended.
    std::string text(int iFd);

private:
    pid_t m_iPid = -1;
    bool m_bEnded = false;
    std::string m_sDir;
    std::array<Stream, 3> m_psStreams;
    std::array<int, 3> m_piPipe = {-1, -1, -1};
    std::array<std::string, 3> m_psPiped;
};

#endif // TOLVANE_TESTS_SUPPORT_CHILD_H
