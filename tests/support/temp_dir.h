// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// A folder of its own under /tmp for a test, removed with everything in it afterwards, and a
// fixture that gives one to each test of a suite.
#ifndef TOLVANE_TESTS_SUPPORT_TEMP_DIR_H
#define TOLVANE_TESTS_SUPPORT_TEMP_DIR_H

#include <gtest/gtest.h>

#include <string>

class TempDir {
public:
    // Makes /tmp/tolvane-test-XXXXXX; throws std::runtime_error when it cannot.
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &dir() const { return m_sDir; }
    std::string path(const std::string &sName) const { return m_sDir + "/" + sName; }

private:
    std::string m_sDir;
};

// Each test runs with a fresh folder m_sDir; path(name) is a file in it.
class TempDirTest : public testing::Test {
protected:
    std::string path(const std::string &sName) const { return m_sTemp.path(sName); }

    TempDir m_sTemp;
    const std::string m_sDir = m_sTemp.dir();
};

#endif // TOLVANE_TESTS_SUPPORT_TEMP_DIR_H
