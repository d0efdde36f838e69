// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// render.cpp: the report as text, JSON, an annotated dump of the region's words, and an SVG
// picture of the pages as bars of slots.
#include <cstdarg>
#include <cstdio>
#include <string>

#include "softeeprom/softeeprom.h"
#include "softeeprom/softeeprom_layout.h"
#include "tools/inspector/inspect.h"

namespace inspector {

namespace {

// Turns a finished Report into four strings: a text summary, JSON, a dump of the slots and an SVG
// drawing. Each renderer walks the report in its own order, pages first and then their slots or
// the lists beside them, and appends to a local string, so none changes the report and they can
// run in any order. Short pieces are made with printf formats, while text of unknown length is
// joined as std::string. The renderers share the helpers that tell which page the store stands on
// after its opening and, for text and dump, put steps and slots into words.
std::string Format(const char *pcFormat, ...)
{
    // One call yields at most 511 characters and the closing null; vsnprintf cuts off the rest.
    // Long or free text, such as the opening's description, is therefore appended by the callers
    // rather than passed through here.
    char pcBuf[512];
    va_list vaArgs;
    // The arguments are not checked against the format here, so each must match its conversion: a
    // std::string goes in as c_str(), a size_t as %zu.
    va_start(vaArgs, pcFormat);
    vsnprintf(pcBuf, sizeof(pcBuf), pcFormat, vaArgs);
    va_end(vaArgs);
    // The return builds a std::string from the buffer, so nothing points into this stack frame
    // afterwards.
    return pcBuf;
}

// Matches by address with the page the opening ended on, not by eState, which is printed
// separately. When the opening left no active page the optional is empty, the second half is not
// evaluated, and no page is marked.
bool IsActive(const Report &sReport, const Page &sPage)
{
    return sReport.sOpening.oActivePage && *sReport.sOpening.oActivePage == sPage.ulAddr;
}

// Joins the flash operations in the order they are stored; an empty list gives "none", so the line
// in the text report is never left blank.
std::string StepsText(const Opening &sOpening)
{
    if (sOpening.vSteps.empty()) {
        return "none";
    }
    std::string sText;
    for (const FlashStep &sStep : sOpening.vSteps) {
        if (!sText.empty()) {
            sText += ", ";
        }
        // A value of up to four bytes is shown whole. A wider unit has only its first four bytes
        // in ulValue, so the dots and the byte count tell the reader that more was programmed: 8
        // bytes at 0x1000 read "program 0x1000 = 0x...... (8 bytes)" with the eight digits in
        // place.
        sText += sStep.bErase ? Format("erase 0x%X", sStep.ulAddr)
                 : sStep.ulBytes <= 4 ? Format("program 0x%X = 0x%08X", sStep.ulAddr, sStep.ulValue)
                                      : Format("program 0x%X = 0x%08X... (%u bytes)", sStep.ulAddr, sStep.ulValue,
                                               sStep.ulBytes);
    }
    return sText;
}

// Returns the text with its surrounding quotes, so callers add none. Only the quote and the
// backslash are escaped: a"b becomes "a\"b". The text must hold no control characters, such as
// line breaks, which JSON does not allow raw in a string.
std::string JsonString(const std::string &sText)
{
    std::string sOut = "\"";
    for (char c : sText) {
        if (c == '"' || c == '\\') {
            sOut += '\\';
        }
        sOut += c;
    }
    return sOut + "\"";
}

// A slot's words as the flash holds them, for the dump.
std::string RawText(const Slot &sSlot)
{
    std::string sText;
    for (uint32_t ulRaw : sSlot.vRaw) {
        sText += (sText.empty() ? "" : " ") + Format("%08X", ulRaw);
    }
    return sText;
}

// What one slot means, for the dump.
std::string Meaning(const Slot &sSlot, const Page &sPage)
{
    // Decoded for every kind, but these fields mean something only for the entry kinds below; the
    // header cases do not use them.
    uint8_t ucID = SoftEEPROMEntryID(sSlot.ulWord);
    uint16_t usValue = SoftEEPROMEntryValue(sSlot.ulWord);
    switch (sSlot.eKind) {
    case SlotKind::Counter:
        // Erased is tested before the unit's check, so a blank counter is reported as blank
        // whatever bHolds says. Only a counter that passes all three tests is printed as a number.
        if (sSlot.bErased) {
            return "status counter: erased, the page is free";
        }
        if (!sSlot.bHolds) {
            return "status counter: its unit's check fails, no counter: the page is free";
        }
        return !SoftEEPROMCounterIsSet(sSlot.ulWord) ? "status counter: erased, the page is free"
                                         : Format("status counter %u: the page is %s", sSlot.ulWord,
                                                  StateName(sPage.eState));
    case SlotKind::Marker:
        if (sSlot.bErased) {
            return "used marker: erased, not retired";
        }
        // A marker with any bit programmed counts as retired, even when it is not fully 0; the
        // second wording points out that the store did not write such a value.
        return sSlot.bZero ? "used marker: 0, retired"
                           : "used marker: reads as retired, but the store writes only 0 here";
    case SlotKind::Current:
        return Format("ID %u = 0x%04X (%u), the newest in this page", ucID, usValue, usValue);
    case SlotKind::Superseded:
        return Format("ID %u = 0x%04X (%u), superseded", ucID, usValue, usValue);
    case SlotKind::FailedCheck:
        // The tests run from the widest failure to the narrowest. With a failed unit the fields of
        // word 0 prove nothing, so only the raw word is shown; under ID 255 there is no ID whose
        // check byte could be compared.
        if (!sSlot.bHolds) {
            return Format("no entry: the unit's check fails (word 0 0x%08X, a program cut short)", sSlot.ulWord);
        }
        if (!SoftEEPROMEntryHasID(sSlot.ulWord)) {
            return Format("no entry: ID 255 over value 0x%04X (a program cut short)", usValue);
        }
        // The expected check byte is the number of 0 bits in ID and value. For ID 5 and value
        // 0x00FF that is 6 + 8 = 14, so a good entry carries 0x0E, and any other byte ends up
        // here.
        return Format("no entry: ID %u = 0x%04X, check byte 0x%02X, but its ID and value have %u bits at 0",
                      ucID, usValue, SoftEEPROMEntryCheck(sSlot.ulWord),
                      SoftEEPROMCheckByte(ucID, usValue));
    default:
        return "erased";
    }
}

} // namespace

std::string FormatText(const Report &sReport)
{
    const tSoftEEPROMRegion &sRegion = sReport.sRegion;
    const tool::Geometry &sGeometry = sReport.sGeometry;
    std::string sOut = Format("Region 0x%X to 0x%X: %u pages of %u bytes, %u slots each\n",
                              sRegion.ulStart, sRegion.ulEnd, SoftEEPROMRegionPages(sRegion), sRegion.ulPageSize,
                              SoftEEPROMPageSlotsFor(sRegion.ulPageSize, sGeometry.ulProgramSize));
    // The flash is described only when it is not this part's own, so the usual report stays short.
    if (!tool::IsPartGeometry(sGeometry)) {
        sOut += "Flash " + tool::GeometryName(sGeometry) + ": " + tool::GeometryText(sGeometry) +
                Format("; format %d, slots of %u bytes\n", SoftEEPROMFormatFor(sGeometry.ulProgramSize),
                       SoftEEPROMSlotBytesFor(sGeometry.ulProgramSize));
    }
    sOut += "\n";
    sOut += "Page      State   Counter     Marker      Entries  Failed\n";
    for (const Page &sPage : sReport.vPages) {
        sOut += Format("0x%-6X  %-6s  0x%08X  0x%08X  %-7u  %u%s\n", sPage.ulAddr,
                       StateName(sPage.eState), sPage.ulCounter, sPage.ulMarker, sPage.ulEntries,
                       sPage.ulFailed, IsActive(sReport, sPage) ? "       <- the store's active page" : "");
    }

    sOut += "\nEntries of each format:";
    for (const FormatCount &sFormat : sReport.vFormats) {
        // The loop variable is a reference into vFormats, so comparing addresses finds the first
        // element, which takes no comma before it. Looping by value would break this test.
        sOut += Format("%s format %d (%s) %u", &sFormat == &sReport.vFormats[0] ? "" : ",", sFormat.eFormat,
                       FormatName(sFormat.eFormat), sFormat.ulEntries);
    }
    sOut += "\n";

    const Opening &sOpening = sReport.sOpening;
    sOut += "\nNext opening (" + sOpening.sCase + "): " + sOpening.sDescription + ".\n";
    sOut += "  Flash operations: " + StepsText(sOpening) + "\n";

    // Values are listed only after an opening that succeeded. The JSON form instead keeps its
    // "values" key in either case.
    if (sOpening.lResult == 0) {
        sOut += Format("\nValues after it: %zu ID%s\n", sReport.vValues.size(),
                       sReport.vValues.size() == 1 ? "" : "s");
        for (const Value &sValue : sReport.vValues) {
            sOut += Format("  ID %-3u = 0x%04X (%u)\n", sValue.ucID, sValue.usValue, sValue.usValue);
        }
    }

    sOut += Format("\nEntries that are no entry (check byte not the count of the 0 bits of ID and value, "
                   "or ID 255%s): %zu\n", SoftEEPROMFormatFor(sGeometry.ulProgramSize) == SOFTEEPROM_FORMAT_3
                                              ? ", or the unit's check fails" : "",
                   sReport.vFailed.size());
    for (const FailedEntry &sEntry : sReport.vFailed) {
        // Same order of tests as in Meaning. ucExpected is 0 for ID 255, not a real count, so that
        // case must be caught before the last branch prints it.
        if (sEntry.bUnitFails) {
            sOut += Format("  0x%X  %08X  the unit's check fails\n", sEntry.ulAddr, sEntry.ulWord);
        } else if (sEntry.ucID == SOFTEEPROM_NO_ID) {
            sOut += Format("  0x%X  %08X  ID 255 over value 0x%04X\n", sEntry.ulAddr, sEntry.ulWord,
                           sEntry.usValue);
        } else {
            sOut += Format("  0x%X  %08X  ID %u = 0x%04X, check byte 0x%02X, but ID and value have %u "
                           "bits at 0\n",
                           sEntry.ulAddr, sEntry.ulWord, sEntry.ucID, sEntry.usValue, sEntry.ucCheck,
                           sEntry.ucExpected);
        }
    }
    return sOut;
}

// Numbers are written in decimal, since JSON has no hexadecimal. Commas go before each element but
// the first, so no list ends in a trailing comma, which JSON forbids. Scripts read this form, so a
// change to existing keys falls under the rule at kJsonVersion.
std::string FormatJson(const Report &sReport)
{
    const tSoftEEPROMRegion &sRegion = sReport.sRegion;
    const Opening &sOpening = sReport.sOpening;
    std::string sOut = "{\n";
    sOut += Format("  \"version\": %d,\n", kJsonVersion);
    sOut += Format("  \"region\": {\"start\": %u, \"end\": %u, \"pageSize\": %u},\n", sRegion.ulStart,
                   sRegion.ulEnd, sRegion.ulPageSize);
    const tool::Geometry &sGeometry = sReport.sGeometry;
    // The geometry's name is placed between the quotes as it stands, so it must need no escaping.
    sOut += Format("  \"geometry\": {\"name\": \"%s\", \"eraseSize\": %u, \"programSize\": %u, \"erased\": %u, "
                   "\"ecc\": %s, \"format\": %d},\n",
                   tool::GeometryName(sGeometry).c_str(), sGeometry.ulEraseSize, sGeometry.ulProgramSize,
                   sGeometry.ucErased, sGeometry.bEcc ? "true" : "false", SoftEEPROMFormatFor(sGeometry.ulProgramSize));
    sOut += "  \"pages\": [";
    for (size_t i = 0; i < sReport.vPages.size(); i++) {
        const Page &sPage = sReport.vPages[i];
        sOut += Format("%s\n    {\"address\": %u, \"state\": \"%s\", \"counter\": %u, \"marker\": %u, "
                       "\"entries\": %u, \"failed\": %u, \"full\": %s, \"active\": %s}",
                       i ? "," : "", sPage.ulAddr, StateName(sPage.eState), sPage.ulCounter,
                       sPage.ulMarker, sPage.ulEntries, sPage.ulFailed, sPage.bFull ? "true" : "false",
                       IsActive(sReport, sPage) ? "true" : "false");
    }
    sOut += "\n  ],\n  \"formats\": [";
    for (size_t i = 0; i < sReport.vFormats.size(); i++) {
        sOut += Format("%s{\"format\": %d, \"entries\": %u}", i ? ", " : "", sReport.vFormats[i].eFormat,
                       sReport.vFormats[i].ulEntries);
    }
    sOut += "],\n  \"opening\": {\n";
    sOut += Format("    \"result\": %d,\n", sOpening.lResult);
    sOut += "    \"case\": " + JsonString(sOpening.sCase) + ",\n";
    sOut += "    \"description\": " + JsonString(sOpening.sDescription) + ",\n";
    sOut += "    \"operations\": [";
    for (size_t i = 0; i < sOpening.vSteps.size(); i++) {
        const FlashStep &sStep = sOpening.vSteps[i];
        sOut += i ? ", " : "";
        sOut += sStep.bErase ? Format("{\"kind\": \"erase\", \"address\": %u}", sStep.ulAddr)
                             : Format("{\"kind\": \"program\", \"address\": %u, \"value\": %u, \"bytes\": %u}",
                                      sStep.ulAddr, sStep.ulValue, sStep.ulBytes);
    }
    sOut += "],\n";
    // Both keys are written in either branch, as null when the store stands on no page, so a
    // reader can test the value and need not test for the key.
    if (sOpening.oActivePage) {
        sOut += Format("    \"activePage\": %u,\n    \"nextWrite\": {\"swaps\": %s, \"address\": %u}\n",
                       *sOpening.oActivePage, sOpening.bNextWriteSwaps ? "true" : "false",
                       sOpening.ulNextWriteAt);
    } else {
        sOut += "    \"activePage\": null,\n    \"nextWrite\": null\n";
    }
    sOut += "  },\n  \"values\": [";
    for (size_t i = 0; i < sReport.vValues.size(); i++) {
        sOut += Format("%s{\"id\": %u, \"value\": %u}", i ? ", " : "", sReport.vValues[i].ucID,
                       sReport.vValues[i].usValue);
    }
    sOut += "],\n  \"failedEntries\": [";
    for (size_t i = 0; i < sReport.vFailed.size(); i++) {
        const FailedEntry &sEntry = sReport.vFailed[i];
        // "unitFails" appears only when true; a reader must take its absence as false.
        sOut += Format("%s\n    {\"address\": %u, \"word\": %u, \"id\": %u, \"value\": %u, \"check\": %u, "
                       "\"expected\": %u%s}",
                       i ? "," : "", sEntry.ulAddr, sEntry.ulWord, sEntry.ucID, sEntry.usValue,
                       sEntry.ucCheck, sEntry.ucExpected, sEntry.bUnitFails ? ", \"unitFails\": true" : "");
    }
    // An empty list closes on its own line as []; otherwise the bracket goes on a new line below
    // the last entry.
    sOut += sReport.vFailed.empty() ? "]\n}\n" : "\n  ]\n}\n";
    return sOut;
}

// Writes a heading for each page and then one line per slot: address, raw words as the flash holds
// them, and meaning. Runs of erased slots are folded so that a nearly empty page stays readable.
std::string FormatDump(const Report &sReport)
{
    std::string sOut;
    for (const Page &sPage : sReport.vPages) {
        sOut += Format("-- page 0x%X: %s%s, %u entries, %u of them no entry\n", sPage.ulAddr,
                       StateName(sPage.eState), IsActive(sReport, sPage) ? " (the store's active page)" : "",
                       sPage.ulEntries, sPage.ulFailed);
        for (size_t i = 0; i < sPage.vSlots.size(); i++) {
            const Slot &sSlot = sPage.vSlots[i];
            if (sSlot.eKind == SlotKind::Erased) {
                // A run of erased slots on one line.
                size_t j = i;
                // Leaves j on the last slot of the run, not one past it. With slots 5 to 9 erased,
                // i is 5 and j is 9, and the line shows slot 5's words, slot 9's address and a
                // count of 5.
                while (j + 1 < sPage.vSlots.size() && sPage.vSlots[j + 1].eKind == SlotKind::Erased) {
                    j++;
                }
                // A single erased slot is not folded; it falls through to the common line, where
                // Meaning's default case calls it "erased".
                if (j > i) {
                    sOut += Format("0x%06X  ", sSlot.ulAddr) + RawText(sSlot) +
                            Format("  erased, through 0x%X (%zu %s)\n", sPage.vSlots[j].ulAddr, j - i + 1,
                                   sSlot.vRaw.size() == 1 ? "words" : "units");
                    // Set to the last slot of the run because the loop's own i++ then steps past
                    // it.
                    i = j;
                    continue;
                }
            }
            sOut += Format("0x%06X  ", sSlot.ulAddr) + RawText(sSlot) + "  " + Meaning(sSlot, sPage) + "\n";
        }
    }
    return sOut;
}

// Draws each page as a bar of fixed width with its slots to scale, then a legend. Everything is
// placed by the constants below, so a change to one moves the rest with it.
std::string FormatSvg(const Report &sReport)
{
    struct Style {
        SlotKind eKind;
        const char *pcColour;
        const char *pcName;
    };
    // Serves both the bars and the legend, which lists the entries in this order. Static storage
    // also lets the lambda below use it without a capture.
    static const Style psStyles[] = {
        {SlotKind::Counter, "#4c5d80", "header"},
        {SlotKind::Current, "#2f9e44", "valid entry (newest of its ID)"},
        {SlotKind::Superseded, "#a6d9b0", "superseded entry"},
        {SlotKind::FailedCheck, "#e03131", "failed check"},
        {SlotKind::Erased, "#eef0f3", "erased"},
    };
    auto Colour = [](SlotKind eKind) {
        // The marker has no style of its own and takes the counter's, so the two header slots are
        // drawn as one rectangle.
        if (eKind == SlotKind::Marker) {
            eKind = SlotKind::Counter;
        }
        for (const Style &sStyle : psStyles) {
            if (sStyle.eKind == eKind) {
                return sStyle.pcColour;
            }
        }
        // Reached only by a kind without a style, so a new SlotKind needs a row in the table or it
        // is drawn black.
        return "#000000";
    };

    const tSoftEEPROMRegion &sRegion = sReport.sRegion;
    const double dLabel = 275, dBar = 1024, dRow = 30, dGap = 22, dTop = 56;
    const double dWidth = dLabel + dBar + 30;
    // Each page takes 30 + 22 = 52 units of height. Two pages put the legend at 56 + 104 + 6 = 166
    // and make the picture 206 high.
    const double dLegendY = dTop + sReport.vPages.size() * (dRow + dGap) + 6;
    const double dHeight = dLegendY + 40;
    // Slots per page, as a double so that the divisions for the bar keep their fractions.
    const double dWords = sRegion.ulPageSize / double(SoftEEPROMSlotBytesFor(sReport.sGeometry.ulProgramSize));

    std::string sOut = Format("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
                              "viewBox=\"0 0 %.0f %.0f\" font-family=\"sans-serif\" font-size=\"13\">\n",
                              dWidth, dHeight, dWidth, dHeight);
    sOut += Format("<rect width=\"%.0f\" height=\"%.0f\" fill=\"#ffffff\"/>\n", dWidth, dHeight);
    sOut += Format("<text x=\"12\" y=\"22\" font-size=\"15\" font-weight=\"bold\">Region 0x%X to 0x%X, "
                   "pages of %u bytes</text>\n", sRegion.ulStart, sRegion.ulEnd, sRegion.ulPageSize);
    std::string sOpening = "Next opening (" + sReport.sOpening.sCase + "): " + sReport.sOpening.sDescription;
    std::string sEscaped;
    for (char c : sOpening) {
        // The description becomes XML text, where a raw < or & would break the document. Each
        // character is looked at once, so the & of an inserted &lt; is not escaped again.
        sEscaped += c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '&' ? "&amp;" : std::string(1, c);
    }
    sOut += "<text x=\"12\" y=\"40\" fill=\"#333333\">" + sEscaped + "</text>\n";

    for (size_t uRow = 0; uRow < sReport.vPages.size(); uRow++) {
        const Page &sPage = sReport.vPages[uRow];
        double dY = dTop + uRow * (dRow + dGap);
        bool bActive = IsActive(sReport, sPage);
        sOut += Format("<g id=\"page-%X\">\n", sPage.ulAddr);
        sOut += Format("<text x=\"12\" y=\"%.0f\"%s>0x%X %s%s</text>\n", dY + 13,
                       bActive ? " font-weight=\"bold\"" : "", sPage.ulAddr, StateName(sPage.eState),
                       bActive ? ", the store's page" : "");
        // The string behind c_str() is a temporary that lives until the end of this whole
        // statement, long enough for the outer call to copy it. Storing the pointer in a variable
        // first would leave it dangling.
        sOut += Format("<text x=\"12\" y=\"%.0f\" fill=\"#555555\">%s, %u entries, %u failed</text>\n", dY + 28,
                       !SoftEEPROMCounterIsSet(sPage.ulCounter) ? "no counter"
                                                                : Format("counter %u", sPage.ulCounter).c_str(),
                       sPage.ulEntries, sPage.ulFailed);
        // Runs of slots of one kind, one rectangle each.
        for (size_t i = 0; i < sPage.vSlots.size();) {
            size_t j = i;
            const char *pcColour = Colour(sPage.vSlots[i].eKind);
            // Compares pointers, not text: Colour returns the table's own pointer, so slots of one
            // style compare equal. The first test compares slot i with itself, so j ends at least
            // one past i and the outer loop moves on.
            while (j < sPage.vSlots.size() && Colour(sPage.vSlots[j].eKind) == pcColour) {
                j++;
            }
            // Here j is one past the run. A 1024-byte page of 4-byte slots has 256 slots of 4
            // units each, so slots 2 to 11 start at 275 + 8 = 283 and are 40 wide.
            sOut += Format("<rect x=\"%.2f\" y=\"%.0f\" width=\"%.2f\" height=\"%.0f\" fill=\"%s\"/>\n",
                           dLabel + i * dBar / dWords, dY, (j - i) * dBar / dWords, dRow, pcColour);
            i = j;
        }
        // SVG paints in document order, so the frame comes after the slots to keep its line from
        // being covered by them.
        sOut += Format("<rect x=\"%.0f\" y=\"%.0f\" width=\"%.0f\" height=\"%.0f\" fill=\"none\" "
                       "stroke=\"%s\" stroke-width=\"%s\"%s/>\n",
                       dLabel, dY, dBar, dRow, bActive ? "#111111" : "#adb5bd", bActive ? "3" : "1",
                       bActive ? " class=\"active\"" : "");
        sOut += "</g>\n";
    }

    double dX = 12;
    for (const Style &sStyle : psStyles) {
        sOut += Format("<rect x=\"%.0f\" y=\"%.0f\" width=\"14\" height=\"14\" fill=\"%s\" stroke=\"#adb5bd\"/>\n",
                       dX, dLegendY, sStyle.pcColour);
        sOut += Format("<text x=\"%.0f\" y=\"%.0f\">%s</text>\n", dX + 20, dLegendY + 12, sStyle.pcName);
        // The text's width cannot be measured here, so it is estimated at 6.8 units a character,
        // with 36 for the swatch and the gaps. "header" moves on by 36 + 40.8 = 76.8; longer names
        // or a larger font need this checked for overlap.
        dX += 36 + 6.8 * std::string(sStyle.pcName).size();
    }
    // The active page is told by its frame, not by a fill, so it has no row in psStyles and its
    // legend entry is added by hand at the dX the loop left.
    sOut += Format("<rect x=\"%.0f\" y=\"%.0f\" width=\"26\" height=\"14\" fill=\"none\" stroke=\"#111111\" "
                   "stroke-width=\"3\"/>\n<text x=\"%.0f\" y=\"%.0f\">active page</text>\n",
                   dX, dLegendY, dX + 32, dLegendY + 12);
    sOut += "</svg>\n";
    return sOut;
}

} // namespace inspector
