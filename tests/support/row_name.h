// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// The name of a row of a parameterised test, made from the row's description, so that each row
// runs and reports on its own: a row described as "a blank region" is "a_blank_region", and
// --gtest_filter='*/a_blank_region' (or ctest -R a_blank_region) runs it alone.
#ifndef TOLVANE_TESTS_SUPPORT_ROW_NAME_H
#define TOLVANE_TESTS_SUPPORT_ROW_NAME_H

#include <string>

// The letters and digits of sWhat, each run of other characters but apostrophes as one '_', none
// at either end.
// Two rows of one table must not have the same name: GoogleTest refuses the instantiation.
std::string RowName(const std::string &sWhat);

#endif // TOLVANE_TESTS_SUPPORT_ROW_NAME_H
