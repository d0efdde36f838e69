// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// values.cpp: the two forms of a table of values. The JSON is read by a small parser of the
// whole grammar (nesting bounded), which keeps each value's line for the messages. It keeps only
// what the table is read from (the version, the region, the geometry's name, the values' IDs and values, and no more
// items of "values" than a table can hold without a fault): everything else is checked as JSON
// and passed over, so that its memory stays near the size of the file whatever the file holds.
#include "tools/factory/values.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <utility>

#include "softeeprom/softeeprom_layout.h"
#include "tools/common/geometry.h"
#include "tools/common/number.h"

namespace factory {

namespace {

constexpr uint64_t kMaxValue = SOFTEEPROM_ENTRY_VALUE_M;
constexpr uint64_t kMaxID = SOFTEEPROM_NUM_IDS - 1;
constexpr int kMaxDepth = 32;  // inspect --json nests three deep
// Items of "values" kept: one more than there are IDs, so that the first faulty item (a missing
// or repeated ID, pigeonholed among them) is always among those kept.
constexpr size_t kKeptItems = SOFTEEPROM_NUM_IDS + 1;

// A fault and the line it stands on.
struct Fault {
    uint32_t ulLine = 0;
    std::string sWhat;
};

// Up to 60 characters of sText, with every byte that is not printable shown as ?.
std::string Quoted(const std::string &sText)
{
    std::string sOut = "\"";
    for (size_t i = 0; i < sText.size() && i < 60; i++) {
        // A byte from 0x80 up becomes ? whether char is signed or not: it is either negative or
        // above 0x7E.
        sOut += sText[i] >= 0x20 && sText[i] < 0x7F ? sText[i] : '?';
    }
    // Exactly 60 characters are shown without dots; from 61 on the text is cut and the dots say
    // so.
    return sOut + (sText.size() > 60 ? "...\"" : "\"");
}

std::string IDRange(uint64_t ullID)
{
    return "ID " + std::to_string(ullID) + " is out of range: the store's IDs are 0 to " +
           std::to_string(kMaxID);
}

std::string ValueRange(uint64_t ullValue, uint64_t ullID)
{
    return "the value " + std::to_string(ullValue) + " of ID " + std::to_string(ullID) +
           " is out of range: values are 0 to " + std::to_string(kMaxValue) + " (0xFFFF)";
}

// Adds a row, refusing an ID out of range, a value out of range and an ID given before.
bool AddRow(Table &sTable, uint64_t ullID, uint64_t ullValue, uint32_t ulLine, Fault &sFault)
{
    // Set before the checks, so that each refusal adds only its text; after a success the fault is
    // not looked at.
    sFault.ulLine = ulLine;
    if (ullID > kMaxID) {
        sFault.sWhat = IDRange(ullID);
        return false;
    }
    if (ullValue > kMaxValue) {
        sFault.sWhat = ValueRange(ullValue, ullID);
        return false;
    }
    // A plain search is enough, as refusing repeated IDs keeps the table to at most kMaxID + 1
    // rows.
    for (const Row &sRow : sTable.vRows) {
        if (sRow.ucID == ullID) {
            sFault.sWhat = "ID " + std::to_string(ullID) + " is given twice (first on line " +
                           std::to_string(sRow.ulLine) + ")";
            return false;
        }
    }
    // The range checks must come before these casts: an ID of 256 cut to 8 bits, or a value of
    // 65536 cut to 16, would become 0 and pass as a good one.
    sTable.vRows.push_back({static_cast<uint8_t>(ullID), static_cast<uint16_t>(ullValue), ulLine});
    return true;
}

//-----------------------------------------------------------------------------
// The CSV
//-----------------------------------------------------------------------------
std::string Trimmed(const std::string &sText)
{
    size_t uStart = sText.find_first_not_of(" \t");
    if (uStart == std::string::npos) {
        return "";
    }
    // A character that is not blank was found above, so the search from the end finds one too. For
    // "  7 " both give position 2, and the length is 1.
    return sText.substr(uStart, sText.find_last_not_of(" \t") - uStart + 1);
}

// A value as the CSV gives it: a number, or -1 to -32768 for its 16-bit two's complement (-10
// is 0xFFF6). A value beyond 16 bits is read as it is, for AddRow to refuse by name.
bool ParseValue(const std::string &sText, uint64_t &ullValue)
{
    if (sText.empty() || sText[0] != '-') {
        return tool::ParseNumber(sText, ullValue);
    }
    uint64_t ullMagnitude = 0;
    if (!tool::ParseNumber(sText.substr(1), ullMagnitude) || ullMagnitude == 0 || ullMagnitude > 0x8000) {
        return false;
    }
    ullValue = 0x10000 - ullMagnitude;
    return true;
}

// A header: a line of two names (id,value), each starting with a letter or a quote.
bool IsHeader(const std::string &sData)
{
    size_t uComma = sData.find(',');
    if (uComma == std::string::npos || sData.find(',', uComma + 1) != std::string::npos) {
        return false;
    }
    for (const std::string &sField : {Trimmed(sData.substr(0, uComma)), Trimmed(sData.substr(uComma + 1))}) {
        if (sField.empty() || !(std::isalpha(static_cast<unsigned char>(sField[0])) || sField[0] == '"')) {
            return false;
        }
    }
    return true;
}

bool ReadCsv(const std::string &sText, Table &sTable, Fault &sFault)
{
    uint32_t ulLine = 0;
    bool bFirst = true;
    for (size_t uAt = 0; uAt < sText.size();) {
        size_t uEnd = std::min(sText.find('\n', uAt), sText.size());
        std::string sLine = sText.substr(uAt, uEnd - uAt);
        uAt = uEnd + 1;
        ulLine++;
        if (!sLine.empty() && sLine.back() == '\r') {
            sLine.pop_back();
        }
        std::string sData = Trimmed(sLine.substr(0, sLine.find('#')));
        if (sData.empty()) {
            continue;
        }
        bool bHeader = bFirst && IsHeader(sData);
        bFirst = false;
        if (bHeader) {
            continue;
        }
        size_t uComma = sData.find(',');
        uint64_t ullID = 0, ullValue = 0;
        if (uComma == std::string::npos || sData.find(',', uComma + 1) != std::string::npos ||
            !tool::ParseNumber(Trimmed(sData.substr(0, uComma)), ullID) ||
            !ParseValue(Trimmed(sData.substr(uComma + 1)), ullValue)) {
            sFault = {ulLine, Quoted(sData) + " is not a line ID,value (two numbers, each in decimal "
                              "or in hexadecimal after 0x; a value may also be -1 to -32768)"};
            return false;
        }
        if (!AddRow(sTable, ullID, ullValue, ulLine, sFault)) {
            return false;
        }
    }
    return true;
}

//-----------------------------------------------------------------------------
// The JSON
//-----------------------------------------------------------------------------
struct Json {
    // The word of a Boolean is not kept, so true and false cannot be told apart once read.
    enum Kind { kNull, kBool, kNumber, kString, kArray, kObject } eKind = kNull;
    uint32_t ulLine = 0;
    std::string sText;          // a number as written, or a string's characters
    std::vector<Json> vItems;   // an array's items, or an object's values
    std::vector<std::string> vKeys;  // an object's keys, one for each of its values

    // The pointer leads into vItems and holds as long as the tree is not changed. Anything but an
    // object has no keys and gives nullptr.
    const Json *member(const std::string &sKey) const
    {
        for (size_t i = 0; i < vKeys.size(); i++) {
            if (vKeys[i] == sKey) {
                return &vItems[i];
            }
        }
        return nullptr;
    }
};

// Where a value stands in the document, which says what of it is kept.
enum class Place {
    Top,     // the document: an object whose version, region, geometry and values are kept
    Region,  // "region": its start, end and pageSize
    Geometry,  // "geometry": its name
    Values,  // "values": its first kKeptItems items
    Item,    // an item of "values": its id and value
    Leaf,    // a value that is read: kept, but nothing inside it
    Skip,    // passed over: checked as JSON, nothing kept
};

// What is kept of the member sKey of an object at ePlace.
Place MemberPlace(Place ePlace, const std::string &sKey)
{
    switch (ePlace) {
    case Place::Top:
        return sKey == "version" ? Place::Leaf : sKey == "region" ? Place::Region
                                             : sKey == "geometry" ? Place::Geometry
                                             : sKey == "values"   ? Place::Values
                                                                  : Place::Skip;
    case Place::Geometry:
        return sKey == "name" ? Place::Leaf : Place::Skip;
    case Place::Region:
        return sKey == "start" || sKey == "end" || sKey == "pageSize" ? Place::Leaf : Place::Skip;
    case Place::Item:
        return sKey == "id" || sKey == "value" ? Place::Leaf : Place::Skip;
    default:
        return Place::Skip;
    }
}

class JsonReader {
public:
    explicit JsonReader(const std::string &sText) : m_sText(sText) {}

    // The one value of the text, with nothing but white space after it.
    bool document(Json &sValue, Fault &sFault)
    {
        if (!value(sValue, 0, Place::Top)) {
            sFault = m_sFault;
            return false;
        }
        space();
        if (m_uAt < m_sText.size()) {
            sFault = {m_ulLine, "more follows the JSON object"};
            return false;
        }
        return true;
    }

private:
    // Returns false so that a caller can record the fault and give up in one statement. The line
    // is where the reader stands now, which can be below the start of the value.
    bool fail(const std::string &sWhat)
    {
        m_sFault = {m_ulLine, sWhat};
        return false;
    }

    std::string next() const
    {
        return m_uAt < m_sText.size() ? Quoted(m_sText.substr(m_uAt, 1)) : "the end of the file";
    }

    // The one place that counts lines. That is enough because string() refuses a bare line end and
    // no other token can contain one.
    void space()
    {
        while (m_uAt < m_sText.size() && (m_sText[m_uAt] == ' ' || m_sText[m_uAt] == '\t' ||
                                          m_sText[m_uAt] == '\n' || m_sText[m_uAt] == '\r')) {
            m_ulLine += m_sText[m_uAt] == '\n' ? 1 : 0;
            m_uAt++;
        }
    }

    // White space is passed even when c does not follow, so a fault reported after a failed take()
    // stands on the line of the character that was found instead.
    bool take(char c)
    {
        space();
        if (m_uAt < m_sText.size() && m_sText[m_uAt] == c) {
            m_uAt++;
            return true;
        }
        return false;
    }

    // Reads a value into sValue, kept as ePlace says: outside Place::Skip its kind, line and text,
    // and the members and items that their places keep.
    bool value(Json &sValue, int iDepth, Place ePlace)
    {
        space();
        sValue.ulLine = m_ulLine;
        if (m_uAt >= m_sText.size()) {
            return fail("the JSON ends where a value should come");
        }
        char c = m_sText[m_uAt];
        if (c == '{' || c == '[') {
            if (iDepth >= kMaxDepth) {
                return fail("the JSON nests more than " + std::to_string(kMaxDepth) + " deep");
            }
            m_uAt++;
            sValue.eKind = c == '{' ? Json::kObject : Json::kArray;
            return members(sValue, c == '{' ? '}' : ']', iDepth, ePlace);
        }
        if (c == '"') {
            sValue.eKind = Json::kString;
            return string(ePlace == Place::Skip ? nullptr : &sValue.sText);
        }
        if (c == '-' || (c >= '0' && c <= '9')) {
            sValue.eKind = Json::kNumber;
            return number(ePlace == Place::Skip ? nullptr : &sValue.sText);
        }
        for (const char *pcWord : {"true", "false", "null"}) {
            if (m_sText.compare(m_uAt, strlen(pcWord), pcWord) == 0) {
                m_uAt += strlen(pcWord);
                sValue.eKind = pcWord[0] == 'n' ? Json::kNull : Json::kBool;
                return true;
            }
        }
        return fail("expected a JSON value, found " + next());
    }

    // The members of an object or the items of an array at ePlace, after its opening bracket; the
    // ones its place keeps go into sValue.
    bool members(Json &sValue, char cClose, int iDepth, Place ePlace)
    {
        bool bObject = cClose == '}';
        if (take(cClose)) {
            return true;
        }
        std::map<std::string, uint32_t> mKeys;
        size_t uItems = 0;
        do {
            std::string sKey;
            Place eInner = Place::Skip;
            if (bObject) {
                space();
                uint32_t ulKeyLine = m_ulLine;
                if (m_uAt >= m_sText.size() || m_sText[m_uAt] != '"') {
                    return fail("expected a key in quotes, found " + next());
                }
                if (!string(&sKey)) {
                    return false;
                }
                eInner = MemberPlace(ePlace, sKey);
                // Keys are told apart in the objects that are read; in one passed over, a key
                // given twice is passed over too (JSON allows it), and none is kept.
                bool bRead = ePlace == Place::Top || ePlace == Place::Region || ePlace == Place::Item;
                auto [it, bNew] = bRead ? mKeys.emplace(sKey, ulKeyLine) : std::make_pair(mKeys.end(), true);
                if (!bNew) {
                    return fail("the key \"" + sKey + "\" is given twice (first on line " +
                                std::to_string(it->second) + ")");
                }
                if (!take(':')) {
                    return fail("expected : after the key \"" + sKey + "\", found " + next());
                }
            } else if (ePlace == Place::Values && uItems++ < kKeptItems) {
                eInner = Place::Item;
            }
            if (eInner == Place::Skip) {
                Json sPassed;
                if (!value(sPassed, iDepth + 1, Place::Skip)) {
                    return false;
                }
                continue;
            }
            if (bObject) {
                sValue.vKeys.push_back(sKey);
            }
            sValue.vItems.emplace_back();
            if (!value(sValue.vItems.back(), iDepth + 1, eInner)) {
                return false;
            }
        } while (take(','));
        if (!take(cClose)) {
            return fail(std::string("expected , or ") + cClose + ", found " + next());
        }
        return true;
    }

    // A string, its characters appended to *pOut (passed over without pOut).
    bool string(std::string *pOut)
    {
        std::string sPassed;
        std::string &sOut = pOut ? *pOut : sPassed;
        m_uAt++;  // the opening quote
        while (m_uAt < m_sText.size() && m_sText[m_uAt] != '"') {
            unsigned char uc = static_cast<unsigned char>(m_sText[m_uAt++]);
            if (uc < 0x20) {
                return fail("a string holds a control character (a line end?)");
            }
            if (uc != '\\') {
                if (pOut) {
                    sOut += static_cast<char>(uc);
                }
                continue;
            }
            if (m_uAt >= m_sText.size()) {
                break;
            }
            char c = m_sText[m_uAt++];
            static const std::string sEscapes = "\"\\/bfnrt", sMeanings = "\"\\/\b\f\n\r\t";
            size_t uEscape = sEscapes.find(c);
            if (uEscape != std::string::npos) {
                sOut += sMeanings[uEscape];
                continue;
            }
            uint64_t ullCode = 0;
            if (c != 'u' || m_uAt + 4 > m_sText.size() ||
                m_sText.substr(m_uAt, 4).find_first_not_of("0123456789abcdefABCDEF") != std::string::npos ||
                !tool::ParseNumber("0x" + m_sText.substr(m_uAt, 4), ullCode)) {
                return fail("a string holds an escape that JSON does not have");
            }
            m_uAt += 4;
            // As UTF-8; keys are compared, other strings passed over.
            if (ullCode < 0x80) {
                sOut += static_cast<char>(ullCode);
            } else if (ullCode < 0x800) {
                sOut += static_cast<char>(0xC0 | (ullCode >> 6));
                sOut += static_cast<char>(0x80 | (ullCode & 0x3F));
            } else {
                sOut += static_cast<char>(0xE0 | (ullCode >> 12));
                sOut += static_cast<char>(0x80 | ((ullCode >> 6) & 0x3F));
                sOut += static_cast<char>(0x80 | (ullCode & 0x3F));
            }
        }
        if (m_uAt >= m_sText.size()) {
            return fail("a string is not closed");
        }
        m_uAt++;
        return true;
    }

    // -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?, as written into *pOut (passed over
    // without pOut).
    bool number(std::string *pOut)
    {
        size_t uStart = m_uAt;
        auto fnDigits = [&] {
            size_t uFrom = m_uAt;
            while (m_uAt < m_sText.size() && m_sText[m_uAt] >= '0' && m_sText[m_uAt] <= '9') {
                m_uAt++;
            }
            return m_uAt - uFrom;
        };
        auto fnTake = [&](const char *pcAny) {
            if (m_uAt < m_sText.size() && strchr(pcAny, m_sText[m_uAt]) && m_sText[m_uAt] != '\0') {
                m_uAt++;
                return true;
            }
            return false;
        };
        fnTake("-");
        bool bZero = m_uAt < m_sText.size() && m_sText[m_uAt] == '0';
        size_t uDigits = fnDigits();
        bool bGood = uDigits > 0 && !(bZero && uDigits > 1);
        if (bGood && fnTake(".")) {
            bGood = fnDigits() > 0;
        }
        if (bGood && fnTake("eE")) {
            fnTake("+-");
            bGood = fnDigits() > 0;
        }
        if (!bGood) {
            m_uAt = uStart;
            return fail("a number is not written as JSON writes numbers, found " +
                        Quoted(m_sText.substr(uStart, 12)));
        }
        if (pOut) {
            *pOut = m_sText.substr(uStart, m_uAt - uStart);
        }
        return true;
    }

    // A reference, so the text must outlive the reader.
    const std::string &m_sText;
    size_t m_uAt = 0;
    uint32_t m_ulLine = 1;
    Fault m_sFault;
};

// A whole number, written without sign, fraction or exponent; a fault on its line otherwise.
// sWhat names it for the message.
bool Whole(const Json &sValue, const std::string &sWhat, uint64_t &ullOut, Fault &sFault)
{
    // Judged by the spelling, not the value: 5.0 and 1e2 are refused although they are whole.
    if (sValue.eKind != Json::kNumber || sValue.sText.find_first_of("-.eE") != std::string::npos ||
        !tool::ParseNumber(sValue.sText, ullOut)) {
        sFault = {sValue.ulLine, sWhat + " is not a whole number"};
        return false;
    }
    return true;
}

// The member sKey of sObject; a fault on the object's line, that sOwner has none, otherwise.
const Json *Needed(const Json &sObject, const std::string &sKey, const std::string &sOwner, Fault &sFault)
{
    const Json *pValue = sObject.member(sKey);
    if (pValue == nullptr) {
        sFault = {sObject.ulLine, sOwner + " has no \"" + sKey + "\""};
    }
    return pValue;
}

bool ReadJson(const std::string &sText, Table &sTable, Fault &sFault)
{
    Json sTop;
    if (!JsonReader(sText).document(sTop, sFault)) {
        return false;
    }
    if (sTop.eKind != Json::kObject) {
        sFault = {sTop.ulLine, "the JSON is not an object, as tolvane-flash inspect --json writes"};
        return false;
    }
    uint64_t ullNumber = 0;
    if (const Json *pVersion = sTop.member("version")) {
        if (pVersion->eKind != Json::kNumber) {
            sFault = {pVersion->ulLine, "the report's version is not a number"};
            return false;
        }
        if (pVersion->sText != std::to_string(kJsonVersion)) {
            sFault = {pVersion->ulLine, "the report's version " + pVersion->sText +
                                            " is not one this tool reads: it reads version " +
                                            std::to_string(kJsonVersion)};
            return false;
        }
    }
    if (const Json *pRegion = sTop.member("region")) {
        if (pRegion->eKind != Json::kObject) {
            sFault = {pRegion->ulLine, "the region is not an object {\"start\", \"end\", \"pageSize\"}"};
            return false;
        }
        tSoftEEPROMRegion sRegion = inspector::kAppRegion;
        std::pair<const char *, uint32_t *> psFields[] = {
            {"start", &sRegion.ulStart}, {"end", &sRegion.ulEnd}, {"pageSize", &sRegion.ulPageSize}};
        for (auto &[pcKey, pulField] : psFields) {
            const std::string sWhat = std::string("the region's \"") + pcKey + "\"";
            const Json *pField = Needed(*pRegion, pcKey, "the region", sFault);
            if (pField == nullptr || !Whole(*pField, sWhat, ullNumber, sFault)) {
                return false;
            }
            if (ullNumber > UINT32_MAX) {
                sFault = {pField->ulLine, sWhat + " is beyond 32 bits"};
                return false;
            }
            *pulField = static_cast<uint32_t>(ullNumber);
        }
        sTable.oRegion = sRegion;
    }
    if (const Json *pGeometry = sTop.member("geometry")) {
        const Json *pName = pGeometry->eKind == Json::kObject ? pGeometry->member("name") : nullptr;
        if (pName == nullptr || pName->eKind != Json::kString) {
            sFault = {pGeometry->ulLine, "the geometry is not an object with a \"name\", as --geometry takes it"};
            return false;
        }
        tool::Geometry sGeometry;
        std::string sWhy = tool::ParseGeometry(pName->sText, sGeometry);
        if (!sWhy.empty()) {
            sFault = {pName->ulLine, "the geometry's \"name\": " + sWhy};
            return false;
        }
        sTable.oGeometry = sGeometry;
    }
    const Json *pValues = sTop.member("values");
    if (pValues == nullptr || pValues->eKind != Json::kArray) {
        sFault = {pValues ? pValues->ulLine : sTop.ulLine,
                  "no \"values\" list of {\"id\", \"value\"}, as tolvane-flash inspect --json writes"};
        return false;
    }
    for (const Json &sItem : pValues->vItems) {
        if (sItem.eKind != Json::kObject) {
            sFault = {sItem.ulLine, "an item of \"values\" is not an object {\"id\", \"value\"}"};
            return false;
        }
        uint64_t ullID = 0, ullValue = 0;
        const Json *pID = Needed(sItem, "id", "an item of \"values\"", sFault);
        if (pID == nullptr || !Whole(*pID, "\"id\"", ullID, sFault)) {
            return false;
        }
        const Json *pValue = Needed(sItem, "value", "ID " + pID->sText, sFault);
        if (pValue == nullptr || !Whole(*pValue, "\"value\" of ID " + pID->sText, ullValue, sFault) ||
            !AddRow(sTable, ullID, ullValue, pID->ulLine, sFault)) {
            return false;
        }
    }
    return true;
}

} // namespace

std::string ReadTable(const std::string &sText, const std::string &sName, Table &sTable)
{
    // Both readers only add to the table, so it has to start empty.
    sTable = Table();
    size_t uFirst = sText.find_first_not_of(" \t\r\n");
    // An opening [ counts as JSON as well, so that such a text is refused with a message about
    // JSON and not about a CSV line. A text that is empty or only white space goes to ReadCsv()
    // and gives an empty table without a fault.
    bool bJson = uFirst != std::string::npos && (sText[uFirst] == '{' || sText[uFirst] == '[');
    Fault sFault;
    if (bJson ? ReadJson(sText, sTable, sFault) : ReadCsv(sText, sTable, sFault)) {
        return "";
    }
    sTable = Table();
    return sName + ":" + std::to_string(sFault.ulLine) + ": " + sFault.sWhat;
}

uint32_t MostIDs(uint32_t ulPageSize, uint32_t ulProgramSize)
{
    return std::min(SOFTEEPROM_NUM_IDS, SoftEEPROMPageSlotsFor(ulPageSize, ulProgramSize) - 1);
}

std::string CheckCapacity(const Table &sTable, const tSoftEEPROMRegion &sRegion, const std::string &sName,
                          uint32_t ulProgramSize)
{
    uint32_t ulMost = MostIDs(sRegion.ulPageSize, ulProgramSize);
    if (sTable.vRows.size() <= ulMost) {
        return "";
    }
    const Row &sRow = sTable.vRows[ulMost];
    uint32_t ulSlots = SoftEEPROMPageSlotsFor(sRegion.ulPageSize, ulProgramSize);
    return sName + ":" + std::to_string(sRow.ulLine) + ": ID " + std::to_string(sRow.ucID) + " is ID number " +
           std::to_string(ulMost + 1) + " of the table, but a page of " + std::to_string(sRegion.ulPageSize) +
           " bytes has " + std::to_string(ulSlots) + " slots and a swap must leave one free for the write "
           "that swapped: the region takes at most " + std::to_string(ulMost) + " IDs";
}

} // namespace factory
