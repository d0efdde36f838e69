// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
//*****************************************************************************
// stack_fixture.cpp: a program for the tests of the stack-depth check and of the link layout,
// linked with startup.cpp.
//
// Its deepest frame is reached only through a table of function pointers; it has a variadic
// function, whose register save area the compiler's figure leaves out; with FIXTURE_RECURSE it
// recurses. FIXTURE_DEEP_BYTES sets the size of the deepest frame. FIXTURE_CONST_BYTES and
// FIXTURE_DATA_BYTES add a constant table and an initialised array of that size;
// FIXTURE_CTOR adds a variable with a dynamic initialiser.
//*****************************************************************************

#include <stdarg.h>
#include <stdint.h>

#ifndef FIXTURE_DEEP_BYTES
#define FIXTURE_DEEP_BYTES 64
#endif

volatile uint32_t g_ulPick;

__attribute__((noipa)) static void Deep(void)
{
    volatile uint8_t pucBuf[FIXTURE_DEEP_BYTES];
    pucBuf[g_ulPick] = 1;
    g_ulPick = pucBuf[0];
}

__attribute__((noipa)) static void Shallow(void)
{
    g_ulPick = 0;
}

typedef void (*tHandler)(void);
extern const tHandler g_pfnTable[2];
const tHandler g_pfnTable[2] = { Shallow, Deep };

extern "C" __attribute__((noipa)) uint32_t Sum(uint32_t ulCount, ...)
{
    va_list vaArgs;
    uint32_t ulSum = 0;
    va_start(vaArgs, ulCount);
    while (ulCount--) {
        ulSum += va_arg(vaArgs, uint32_t);
    }
    va_end(vaArgs);
    return ulSum;
}

#ifdef FIXTURE_RECURSE
extern "C" __attribute__((noipa)) uint32_t Odd(uint32_t ulN);
extern "C" __attribute__((noipa)) uint32_t Even(uint32_t ulN)
{
    return ulN == 0 ? 1 : Odd(ulN - 1) + g_ulPick;
}
extern "C" __attribute__((noipa)) uint32_t Odd(uint32_t ulN)
{
    return ulN == 0 ? 0 : Even(ulN - 1) + g_ulPick;
}
#endif

#ifdef FIXTURE_CONST_BYTES
const uint8_t g_pucConst[FIXTURE_CONST_BYTES] = { 1 };
#endif
#ifdef FIXTURE_DATA_BYTES
uint8_t g_pucData[FIXTURE_DATA_BYTES] = { 1 };
#endif
#ifdef FIXTURE_CTOR
struct tCounter {
    tCounter() { g_ulPick = 5; }
};
tCounter g_sCounter;
#endif

int main(void)
{
#ifdef FIXTURE_CONST_BYTES
    g_ulPick = g_pucConst[g_ulPick];
#endif
#ifdef FIXTURE_DATA_BYTES
    g_ulPick = g_pucData[g_ulPick];
#endif
    g_pfnTable[g_ulPick & 1]();
    g_ulPick = Sum(3, 1, 2, 3);
#ifdef FIXTURE_RECURSE
    g_ulPick = Even(g_ulPick);
#endif
    for (;;) {
    }
}
