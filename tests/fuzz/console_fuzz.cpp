// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// console_fuzz.cpp: arbitrary keystrokes through the console, as the application takes them: line
// editing with UARTgets on the virtual target's terminal, then the command-line processor over
// each line, whose commands parse their words as numbers and print with formats taken from them.
//
// Whatever is typed: nothing crashes or reads or writes outside its buffer (the line buffer is
// allocated at its exact size); UARTgets stores at most its size less one and terminates the
// line; the processor hands a handler 1 to MAX_ARGS words, each a non-empty piece of the line
// without a space, and returns the handler's result, or its own two codes when none ran;
// ustrtoul's end lies within the word it parsed, and no digit gives 0.
//
// Input: one byte for the line buffer's size (1 to 80), then the keystrokes. Commands: "n WORD..."
// parses each word in several bases, "p FORMAT ARG..." prints FORMAT with the words after it (a
// number parsed from the word, or the word itself for %s), "r ..." returns a result of its own.
#include <stdint.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "drivers/gpio.h"
#include "drivers/sysctl.h"
#include "inc/hw_memmap.h"
#include "inc/hw_sysctl.h"
#include "sim/target.h"
#include "utils/cmdline.h"
#include "utils/uartstdio.h"
#include "utils/ustdlib.h"

namespace {

[[noreturn]] void Fail(const std::string &sWhat)
{
    fprintf(stderr, "%s\n", sWhat.c_str());
    abort();
}

// Thrown from the terminal when the firmware waits for a key after the last one.
struct InputEnded {};

// Set TOLVANE_FUZZ_TRACE to see each line and what the console sent for it.
bool g_bTrace = false;

// The line being processed: where its words must lie.
const char *g_pcLine = nullptr;
size_t g_uLineSize = 0;
int g_iHandlerResult = 0;
bool g_bHandlerRan = false;

void CheckWords(int argc, char *argv[])
{
    if (argc < 1 || argc > MAX_ARGS) {
        Fail("handler called with argc " + std::to_string(argc));
    }
    const char *pcPrevEnd = g_pcLine;
    for (int i = 0; i < argc; i++) {
        const char *pcWord = argv[i];
        if (pcWord < pcPrevEnd || pcWord >= g_pcLine + g_uLineSize) {
            Fail("word " + std::to_string(i) + " lies outside the line or out of order");
        }
        size_t uLen = strlen(pcWord);
        if (uLen == 0 || memchr(pcWord, ' ', uLen) != nullptr) {
            Fail("word " + std::to_string(i) + " is empty or holds a space");
        }
        pcPrevEnd = pcWord + uLen;
    }
}

// n WORD...: every word through ustrtoul in each base the console may use.
int CmdNumber(int argc, char *argv[])
{
    CheckWords(argc, argv);
    static const int piBases[] = {0, 2, 8, 10, 16, 7, 13};
    for (int i = 1; i < argc; i++) {
        size_t uLen = strlen(argv[i]);
        for (int iBase : piBases) {
            const char *pcEnd = nullptr;
            uint32_t ulValue = ustrtoul(argv[i], &pcEnd, iBase);
            if (pcEnd < argv[i] || pcEnd > argv[i] + uLen) {
                Fail(std::string("ustrtoul end outside \"") + argv[i] + "\"");
            }
            if (pcEnd == argv[i] && ulValue != 0) {
                Fail(std::string("ustrtoul took no digit of \"") + argv[i] + "\" but gave a value");
            }
            // Without an end pointer it parses the same.
            if (ustrtoul(argv[i], nullptr, iBase) != ulValue) {
                Fail(std::string("ustrtoul of \"") + argv[i] + "\" depends on its end pointer");
            }
        }
    }
    g_bHandlerRan = true;
    g_iHandlerResult = 0;
    return 0;
}

// One argument as the formatter takes it: int for %c and %d, uint32_t for %u, %x, %X and %p, a
// string for %s.
using Arg = std::variant<int, uint32_t, const char *>;
constexpr size_t kMaxArgs = 4;
constexpr size_t kMaxStringWidthDigits = 3;

// Calls UARTprintf with vArgs, whatever their number (up to kMaxArgs) and types: each level of
// the recursion moves one more argument into the pack.
template <typename... A>
void PrintWith(const char *pcFormat, const std::vector<Arg> &vArgs, A... args)
{
    if constexpr (sizeof...(A) < kMaxArgs) {
        if (sizeof...(A) < vArgs.size()) {
            std::visit([&](auto x) { PrintWith(pcFormat, vArgs, args..., x); }, vArgs[sizeof...(A)]);
            return;
        }
    }
    UARTprintf(pcFormat, args...);
}

// p FORMAT ARG...: FORMAT cut before its first conversion beyond kMaxArgs arguments, each
// conversion given the next word (a number parsed from it, the word itself for %s, or 0 and ""
// when the words have run out); a string's width cut to three digits, since the formatter pads
// a string one space at a time up to any width, 2^32 - 1 included. The formatter's grammar: '%', decimal width digits, a character;
// c, d, u, x, X, p and s take an argument, anything else (and the end of the format) none.
int CmdPrint(int argc, char *argv[])
{
    CheckWords(argc, argv);
    std::string sFormat = argc > 1 ? argv[1] : "";
    std::vector<Arg> vArgs;
    int iNextWord = 2;
    for (size_t uPos = 0; uPos < sFormat.size(); uPos++) {
        if (sFormat[uPos] != '%') {
            continue;
        }
        size_t uConv = uPos + 1;
        while (uConv < sFormat.size() && sFormat[uConv] >= '0' && sFormat[uConv] <= '9') {
            uConv++;
        }
        if (uConv >= sFormat.size()) {
            break;
        }
        char cConv = sFormat[uConv];
        if (cConv == 's' && uConv - uPos - 1 > kMaxStringWidthDigits) {
            // A string is padded to its width one space at a time, however wide: keep it short.
            sFormat.erase(uPos + 1 + kMaxStringWidthDigits, uConv - uPos - 1 - kMaxStringWidthDigits);
            uConv = uPos + 1 + kMaxStringWidthDigits;
        }
        if (strchr("cdsuxXp", cConv) != nullptr) {
            if (vArgs.size() == kMaxArgs) {
                sFormat.resize(uPos);
                break;
            }
            const char *pcWord = iNextWord < argc ? argv[iNextWord] : nullptr;
            iNextWord++;
            uint32_t ulNumber = pcWord ? ustrtoul(pcWord, nullptr, 0) : 0;
            if (cConv == 's') {
                vArgs.emplace_back(pcWord ? pcWord : "");
            } else if (cConv == 'c' || cConv == 'd') {
                vArgs.emplace_back(static_cast<int>(ulNumber));
            } else {
                vArgs.emplace_back(ulNumber);
            }
        }
        uPos = uConv;
    }
    PrintWith(sFormat.c_str(), vArgs);
    g_bHandlerRan = true;
    g_iHandlerResult = 0;
    return 0;
}

// r ...: a result the processor must hand back unchanged.
int CmdResult(int argc, char *argv[])
{
    CheckWords(argc, argv);
    g_bHandlerRan = true;
    g_iHandlerResult = 100 + argc;
    return g_iHandlerResult;
}

sim::Terminal &Terminal() { return sim::Target::get().terminal(0); }

// A fresh part with the console open on UART 0, as the application brings it up.
void BringUp()
{
    sim::Config sConfig;
    sConfig.ulFlashSize = SYSCTL_DC0_FLASHSZ_UNIT;  // the smallest flash: the console uses none
    sim::Target::get().powerOn(sConfig);
    SysCtlClockSet(0x07803B80);
    SysCtlPeripheralEnable(SYSCTL_PERIPH_GPIOA);
    GPIOPinTypeUART(GPIO_PORTA_BASE, GPIO_PIN_0 | GPIO_PIN_1);
    UARTStdioInit(0);
}

// The line-end pairing of UARTgets outlives a run; put it in one state for every input: a CR sets
// it, the LF after it clears it, and the ESC ends an empty line without touching it.
void ForgetLastLineEnd()
{
    char pcLine[4];
    Terminal().send("\r\n\x1b");
    UARTgets(pcLine, sizeof(pcLine));
    UARTgets(pcLine, sizeof(pcLine));
}

} // namespace

tCmdLineEntry g_sCmdTable[] = {
    {"n", CmdNumber, " parse words as numbers"},
    {"p", CmdPrint, " print a format"},
    {"r", CmdResult, " return a result"},
    {nullptr, nullptr, nullptr},
};

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    g_bTrace = getenv("TOLVANE_FUZZ_TRACE") != nullptr;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pucData, size_t uSize)
{
    if (uSize == 0 || uSize > 512) {
        return 0;
    }
    uint32_t ulLen = pucData[0] % 80 + 1;

    BringUp();
    Terminal().onNeedInput([]() -> int { return -1; });
    Terminal().onInputEnded([] { throw InputEnded(); });
    ForgetLastLineEnd();
    Terminal().send(std::string(reinterpret_cast<const char *>(pucData) + 1, uSize - 1));
    Terminal().closeInput();

    std::vector<char> vLine(ulLen);
    try {
        // Every line takes at least the key that ends it, so there are fewer lines than keys.
        for (size_t uLines = 0;; uLines++) {
            if (uLines == uSize) {
                Fail("more lines than keys: UARTgets returned without taking a key");
            }
            int iCount = UARTgets(vLine.data(), ulLen);
            if (iCount < 0 || static_cast<uint32_t>(iCount) >= ulLen || vLine[iCount] != '\0') {
                Fail("UARTgets returned " + std::to_string(iCount) + " for a buffer of " +
                     std::to_string(ulLen));
            }
            // The processor gets exactly the line and its NUL, so that reading past it shows.
            std::vector<char> vWords(vLine.data(), vLine.data() + strlen(vLine.data()) + 1);
            g_pcLine = vWords.data();
            g_uLineSize = vWords.size();
            g_bHandlerRan = false;
            int iResult = CmdLineProcess(vWords.data());
            if (g_bHandlerRan ? iResult != g_iHandlerResult
                              : iResult != CMDLINE_BAD_CMD && iResult != CMDLINE_TOO_MANY_ARGS) {
                Fail("CmdLineProcess returned " + std::to_string(iResult));
            }
            sim::Target::get().uart(0).drain();
            std::string sSent = Terminal().takeReceived();
            if (g_bTrace) {
                fprintf(stderr, "line \"%s\" -> %d, sent \"%s\"\n", vLine.data(), iResult, sSent.c_str());
            }
        }
    } catch (const InputEnded &) {
    }
    return 0;
}
