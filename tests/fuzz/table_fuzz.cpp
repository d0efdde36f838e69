// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// table_fuzz.cpp: arbitrary bytes as a table of factory values, as tolvane-flash make reads it
// (ID,value lines or inspect's JSON).
//
// Whatever the file holds: nothing crashes or reads outside the text, and nesting is bounded; a
// refusal names the file and a line of it ("t.csv:LINE: ...", LINE from 1 to the file's lines); a
// table that is read holds IDs 0 to 254, each once, values up to 0xFFFF, on lines of the file in
// the file's order, and the same rows written out again as ID,value lines read back as they are;
// the capacity check refuses exactly the tables longer than a page of 1 KB takes, at the row
// beyond it.
//
// Input: the file's bytes.
#include <stdint.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "tools/factory/values.h"

namespace {

[[noreturn]] void Fail(const std::string &sWhat)
{
    fprintf(stderr, "%s\n", sWhat.c_str());
    abort();
}

// The line a message "t.csv:LINE: ..." names, or 0 if it names none.
uint32_t LineOf(const std::string &sMessage)
{
    const std::string sLead = "t.csv:";
    if (sMessage.rfind(sLead, 0) != 0) {
        return 0;
    }
    size_t uEnd = sMessage.find(": ", sLead.size());
    std::string sLine = sMessage.substr(sLead.size(), uEnd - sLead.size());
    if (uEnd == std::string::npos || sLine.empty() || sLine.size() > 9 ||
        sLine.find_first_not_of("0123456789") != std::string::npos) {
        return 0;
    }
    return static_cast<uint32_t>(std::stoul(sLine));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pucData, size_t uSize)
{
    const std::string sText(reinterpret_cast<const char *>(pucData), uSize);
    const uint32_t ulLines = static_cast<uint32_t>(std::count(sText.begin(), sText.end(), '\n')) + 1;

    factory::Table sTable;
    std::string sWhy = factory::ReadTable(sText, "t.csv", sTable);
    if (!sWhy.empty()) {
        uint32_t ulLine = LineOf(sWhy);
        if (ulLine == 0 || ulLine > ulLines) {
            Fail("a refusal that names no line of the file: " + sWhy);
        }
        if (!sTable.vRows.empty()) {
            Fail("a refused table keeps rows");
        }
        return 0;
    }

    std::set<uint8_t> sIDs;
    uint32_t ulLastLine = 0;
    std::string sCsv;
    for (const factory::Row &sRow : sTable.vRows) {
        if (sRow.ucID > 254 || !sIDs.insert(sRow.ucID).second) {
            Fail("ID " + std::to_string(sRow.ucID) + " out of range or given twice");
        }
        if (sRow.ulLine < std::max<uint32_t>(ulLastLine, 1) || sRow.ulLine > ulLines) {
            Fail("row of ID " + std::to_string(sRow.ucID) + " on line " + std::to_string(sRow.ulLine));
        }
        ulLastLine = sRow.ulLine;
        sCsv += std::to_string(sRow.ucID) + "," + std::to_string(sRow.usValue) + "\n";
    }

    factory::Table sAgain;
    if (!factory::ReadTable(sCsv, "t.csv", sAgain).empty() || sAgain.vRows.size() != sTable.vRows.size()) {
        Fail("the rows written out again do not read back");
    }
    for (size_t i = 0; i < sAgain.vRows.size(); i++) {
        if (sAgain.vRows[i].ucID != sTable.vRows[i].ucID || sAgain.vRows[i].usValue != sTable.vRows[i].usValue ||
            sAgain.vRows[i].ulLine != i + 1) {
            Fail("row " + std::to_string(i) + " reads back otherwise");
        }
    }

    tSoftEEPROMRegion sQuarters = inspector::kAppRegion;
    sQuarters.ulPageSize = 1024;
    std::string sFull = factory::CheckCapacity(sTable, sQuarters, "t.csv");
    bool bOver = sTable.vRows.size() > factory::MostIDs(1024);
    if (sFull.empty() == bOver || (bOver && LineOf(sFull) != sTable.vRows[factory::MostIDs(1024)].ulLine)) {
        Fail("the capacity check of " + std::to_string(sTable.vRows.size()) + " IDs: " + sFull);
    }
    return 0;
}
