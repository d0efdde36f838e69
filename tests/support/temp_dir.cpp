// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// temp_dir.cpp: the test folders.
#include "tests/support/temp_dir.h"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>

// Ties a uniquely named folder to the object's lifetime.
TempDir::TempDir()
{
    // A writable array, as mkdtemp puts the chosen name over the X's.
    char pcTemplate[] = "/tmp/tolvane-test-XXXXXX";
    if (mkdtemp(pcTemplate) == nullptr) {
        throw std::runtime_error("cannot make a folder under /tmp");
    }
    m_sDir = pcTemplate;
}

TempDir::~TempDir()
{
    // With an error_code a failed removal doesn't throw, which would end the program in a
    // destructor.
    std::error_code sIgnored;
    std::filesystem::remove_all(m_sDir, sIgnored);
}
