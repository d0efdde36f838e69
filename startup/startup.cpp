// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
//*****************************************************************************
// startup.cpp: the vector table, the reset entry and the exception handlers.
//
// The processor loads entry 0 of g_pfnVectors as its stack pointer and starts at entry 1. The
// start-up code copies the initial values of the initialised variables from flash into SRAM,
// clears every other variable and calls main; it touches no clock, peripheral or interrupt
// setting. No interrupt is enabled in this system: every other exception ends in a handler that
// spins until the next reset. The layout symbols (_etext, _data, ...) come from the link script.
//
// The two builds start differently:
// - With DEBUG, the stack grows down from _vStackTop near the top of SRAM and ResetISR runs the
//   copy and clear loops itself.
// - Without DEBUG, the stack is pulStack at the start of SRAM, which the link script reserves
//   (the image's stack size, 256 bytes on the board) and start-up does not clear; _vStackTop is
//   its end. The reset entry is StartupEntry: it asks StartupEarlyInit whether to set up memory,
//   works through g_psInitRecords (clear, then copy) and calls main.
// Either way entry 0 of the vector table is _vStackTop.
//
// Built for the nRF51 class (STARTUP_NRF51), the table is that part's Cortex-M0 one: 16 system
// entries and its 32 peripheral interrupts, 48 words; the entries the M0 reserves (4 to 6, 12)
// hold the default handler, which it never takes.
//*****************************************************************************

#include <stdint.h>

// Provided by the application; it never returns.
extern "C" int main(void);

// Provided by the link script: word addresses, every region word aligned and a whole number of
// words long.
extern "C" uint32_t _etext[]; // initial values of the initialised variables, in flash
extern "C" uint32_t _data[];  // initialised variables in SRAM
extern "C" uint32_t _edata[];
extern "C" uint32_t _bss[];   // zero-initialised variables in SRAM
extern "C" uint32_t _ebss[];
extern "C" uint32_t _vStackTop[];

#ifdef DEBUG
extern "C" void ResetISR(void);
#endif
static void NmiSR(void);
static void FaultISR(void);
static void IntDefaultHandler(void);

#ifndef DEBUG
extern "C" void StartupEntry(void);
#endif

//*****************************************************************************
// The vector table: 60 words (48 on the nRF51 class) at flash address 0, indexed by exception number. Entry 0 is the
// initial stack pointer, every non-zero entry after it a handler (the linker sets the Thumb bit
// of each function's address); the reserved entries are 0.
//*****************************************************************************
typedef union {
    uint32_t *pulStackTop;
    void (*pfnHandler)(void);
} tVectorEntry;

#ifdef STARTUP_NRF51
#define VECTOR_COUNT 48
#else
#define VECTOR_COUNT 60
#endif

extern "C" const tVectorEntry g_pfnVectors[VECTOR_COUNT];

__attribute__((section(".isr_vector"), used))
const tVectorEntry g_pfnVectors[VECTOR_COUNT] = {
    { .pulStackTop = _vStackTop },               //  0: initial stack pointer
#ifdef DEBUG
    { .pfnHandler = ResetISR },                  //  1: reset
#else
    { .pfnHandler = StartupEntry },              //  1: reset
#endif
    { .pfnHandler = NmiSR },                     //  2: NMI
    { .pfnHandler = FaultISR },                  //  3: hard fault
    { .pfnHandler = IntDefaultHandler },         //  4: memory management fault
    { .pfnHandler = IntDefaultHandler },         //  5: bus fault
    { .pfnHandler = IntDefaultHandler },         //  6: usage fault
    { .pfnHandler = nullptr },                   //  7: reserved
    { .pfnHandler = nullptr },                   //  8: reserved
    { .pfnHandler = nullptr },                   //  9: reserved
    { .pfnHandler = nullptr },                   // 10: reserved
    { .pfnHandler = IntDefaultHandler },         // 11: SVCall
    { .pfnHandler = IntDefaultHandler },         // 12: debug monitor
    { .pfnHandler = nullptr },                   // 13: reserved
    { .pfnHandler = IntDefaultHandler },         // 14: PendSV
    { .pfnHandler = IntDefaultHandler },         // 15: SysTick
    { .pfnHandler = IntDefaultHandler },         // 16: peripheral interrupt 0
    { .pfnHandler = IntDefaultHandler },         // 17
    { .pfnHandler = IntDefaultHandler },         // 18
    { .pfnHandler = IntDefaultHandler },         // 19
    { .pfnHandler = IntDefaultHandler },         // 20
    { .pfnHandler = IntDefaultHandler },         // 21
    { .pfnHandler = IntDefaultHandler },         // 22
    { .pfnHandler = IntDefaultHandler },         // 23
    { .pfnHandler = IntDefaultHandler },         // 24
    { .pfnHandler = IntDefaultHandler },         // 25
    { .pfnHandler = IntDefaultHandler },         // 26: peripheral interrupt 10
    { .pfnHandler = IntDefaultHandler },         // 27
    { .pfnHandler = IntDefaultHandler },         // 28
    { .pfnHandler = IntDefaultHandler },         // 29
    { .pfnHandler = IntDefaultHandler },         // 30
    { .pfnHandler = IntDefaultHandler },         // 31
    { .pfnHandler = IntDefaultHandler },         // 32
    { .pfnHandler = IntDefaultHandler },         // 33
    { .pfnHandler = IntDefaultHandler },         // 34
    { .pfnHandler = IntDefaultHandler },         // 35
    { .pfnHandler = IntDefaultHandler },         // 36: peripheral interrupt 20
    { .pfnHandler = IntDefaultHandler },         // 37
    { .pfnHandler = IntDefaultHandler },         // 38
    { .pfnHandler = IntDefaultHandler },         // 39
    { .pfnHandler = IntDefaultHandler },         // 40
    { .pfnHandler = IntDefaultHandler },         // 41
    { .pfnHandler = IntDefaultHandler },         // 42
    { .pfnHandler = IntDefaultHandler },         // 43
    { .pfnHandler = IntDefaultHandler },         // 44
    { .pfnHandler = IntDefaultHandler },         // 45
    { .pfnHandler = IntDefaultHandler },         // 46: peripheral interrupt 30
    { .pfnHandler = IntDefaultHandler },         // 47
#if VECTOR_COUNT > 48
    { .pfnHandler = IntDefaultHandler },         // 48
    { .pfnHandler = IntDefaultHandler },         // 49
    { .pfnHandler = IntDefaultHandler },         // 50
    { .pfnHandler = IntDefaultHandler },         // 51
    { .pfnHandler = IntDefaultHandler },         // 52
    { .pfnHandler = IntDefaultHandler },         // 53
    { .pfnHandler = IntDefaultHandler },         // 54
    { .pfnHandler = IntDefaultHandler },         // 55
    { .pfnHandler = IntDefaultHandler },         // 56: peripheral interrupt 40
    { .pfnHandler = IntDefaultHandler },         // 57
    { .pfnHandler = IntDefaultHandler },         // 58
    { .pfnHandler = IntDefaultHandler },         // 59: peripheral interrupt 43
#endif
};

#ifdef DEBUG
//*****************************************************************************
// The reset entry of the debug build: copies the initial values from _etext to _data.._edata,
// clears _bss.._ebss and calls main, on the stack the processor loaded from entry 0.
//*****************************************************************************
extern "C" void ResetISR(void)
{
    uint32_t *pulSrc = _etext;
    uint32_t *pulDest;

    for (pulDest = _data; pulDest < _edata;) {
        *pulDest++ = *pulSrc++;
    }
    pulDest = _bss;
zero_loop:
    if (pulDest < _ebss) {
        *pulDest++ = 0;
        goto zero_loop;
    }

    main();
}
#else
//*****************************************************************************
// The build without DEBUG sets up memory from a table of records, in table order: a record with
// no source clears its destination words, one with a source copies them from flash.
//*****************************************************************************
typedef struct {
    const uint32_t *pulSrc; // 0 for a zero fill
    uint32_t *pulDest;
    uint32_t *pulDestEnd;
} tInitRecord;

static const tInitRecord g_psInitRecords[] = {
    { nullptr, _bss, _ebss },
    { _etext, _data, _edata },
};

// The low-level initialisation hook, run first on the reset stack. Returns 1 to go on with the
// memory set-up, 0 to skip it. The application may replace this default, which returns 1.
extern "C" __attribute__((weak)) int StartupEarlyInit(void)
{
    return 1;
}

//*****************************************************************************
// The reset entry of the build without DEBUG: the hook, the initialisation records, then main.
// Should main return, it spins here until the next reset.
//*****************************************************************************
extern "C" void StartupEntry(void)
{
    if (StartupEarlyInit() != 0) {
        for (const tInitRecord &sRecord : g_psInitRecords) {
            const uint32_t *pulSrc = sRecord.pulSrc;
            for (uint32_t *pulDest = sRecord.pulDest; pulDest < sRecord.pulDestEnd; pulDest++) {
                *pulDest = pulSrc ? *pulSrc++ : 0;
            }
        }
    }

    main();

    for (;;) {
    }
}
#endif

//*****************************************************************************
// The exception handlers: each a branch to itself. Nothing is reported or changed; only a reset
// leaves them.
//*****************************************************************************
static void NmiSR(void)
{
    for (;;) {
    }
}

static void FaultISR(void)
{
    for (;;) {
    }
}

static void IntDefaultHandler(void)
{
    for (;;) {
    }
}
