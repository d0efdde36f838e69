// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// probe.S: small images for the emulator's core, one per way of stopping, chosen by PROBE_*:
//   PROBE_UNMAPPED   reads an address where nothing is mapped
//   PROBE_GATED      reads UART 1, whose clock is gated after reset
//   PROBE_UNDEFINED  runs an undefined instruction
//   PROBE_LOCKUP     faults as PROBE_UNMAPPED, and its handler faults again
//   PROBE_HALT       spins in thread mode
//   PROBE_SPIN       runs a loop of two instructions for ever, which is no halt the core can see
//   PROBE_PAINT      spins in sram_painted if a word of SRAM it never wrote is not zero
//   PROBE_STACK      pushes 64 bytes below the initial stack pointer, then spins
//   PROBE_PROFILE    calls functions whose instructions, bus accesses and flash operations are
//                    counted in the comments, then spins
//   PROBE_BUSY       runs for ever, writing and reading SRAM at 0x20000100 and reading a register
//   PROBE_PINGPONG   two functions that branch to each other's first instruction for ever: to
//                    the profile, calls that never return
//   PROBE_ERASE_IMAGE, PROBE_PROGRAM_IMAGE, PROBE_BUFFER_IMAGE
//                    start a flash command over its own bytes: an erase of block 0, a program of
//                    the word at fault_address, a buffered program of the row at 0x80
//   PROBE_SMALL_MAP  reads the first word beyond its SRAM, as PROBE_UNMAPPED reads; the build
//                    gives it the map of a 128 KB flash and 4 KB of SRAM (_vFlashSize, _vSramSize)
//   PROBE_ODD_MAP    PROBE_UNMAPPED, with an SRAM of 4.25 KB that the emulator cannot model
//   PROBE_HIGH, PROBE_HIGH_TOP
//                    spin in thread mode, with a word at 0x6000, beyond the board's code region
//                    (the build places it; for PROBE_HIGH_TOP it also defines _vCodeTop 0x8000)
// A fault arrives in the hard fault handler, which checks the frame the core pushed and spins in
// frame_ok or, at the first difference, in frame_bad: the emulator's report names the one it
// spins in. The registers are the register headers' names (inc/), which hold no C: only
// defines of numbers the assembler reads as they are.
#include "inc/hw_flash.h"
#include "inc/hw_memmap.h"
#include "inc/hw_sysctl.h"
#include "inc/hw_uart.h"

    .syntax unified
    .cpu cortex-m3
    .thumb

    .equ STACK_TOP, 0x20000400
    .equ FAULT_SP, 0x200003f4        // bit 2 set: the frame is pushed 4 bytes lower, aligned
    .equ FRAME, 0x200003d0           // (FAULT_SP - 32) rounded down to 8

    .text
    .global vectors, reset
vectors:
    .word STACK_TOP
    .word reset + 1
    .word other_handler + 1          // NMI
    .word hard_fault + 1
    .rept 12
    .word other_handler + 1
    .endr

    .type reset, %function
reset:
#if defined(PROBE_HALT) || defined(PROBE_HIGH) || defined(PROBE_HIGH_TOP)
faulting:
    b .
#elif defined(PROBE_SPIN)
faulting:
    adds r0, #1
    b faulting
#elif defined(PROBE_PAINT)
faulting:
    ldr r0, =0x20000800
    ldr r0, [r0]
    cmp r0, #0
    bne sram_painted
    b sram_zero
#elif defined(PROBE_STACK)
faulting:
    sub sp, #64
    movs r0, #0
    str r0, [sp]
    b .
#elif defined(PROBE_PROFILE)
faulting:
    bl outer                         // 2 instructions here: the call and one pass of the spin
    b .
#elif defined(PROBE_BUSY)
faulting:
    ldr r1, =0x20000100
    ldr r2, =SYSCTL_DID0
1:  adds r0, #1
    str r0, [r1]
    ldr r3, [r1]
    ldr r3, [r2]
    b 1b
#elif defined(PROBE_PINGPONG)
faulting:
    b ping
#else
#if defined(PROBE_ERASE_IMAGE) || defined(PROBE_PROGRAM_IMAGE) || defined(PROBE_BUFFER_IMAGE)
    // The command register in r5 and the command in r6, for the store at faulting.
    ldr r5, =FLASH_FMA
#if defined(PROBE_ERASE_IMAGE)
    movs r6, #0
    str r6, [r5]
    ldr r6, =(FLASH_FMC_WRKEY | FLASH_FMC_ERASE)
    adds r5, #(FLASH_O_FMC - FLASH_O_FMA)
#elif defined(PROBE_PROGRAM_IMAGE)
    ldr r6, =fault_address
    str r6, [r5]
    movs r6, #0
    str r6, [r5, #(FLASH_O_FMD - FLASH_O_FMA)]
    ldr r6, =(FLASH_FMC_WRKEY | FLASH_FMC_WRITE)
    adds r5, #(FLASH_O_FMC - FLASH_O_FMA)
#else
    movs r6, #0x80
    str r6, [r5]
    movs r6, #0
    str r6, [r5, #(FLASH_O_FWBN - FLASH_O_FMA + 12)]  // buffer word 3, the word at 0x8c
    ldr r6, =(FLASH_FMC2_WRKEY | FLASH_FMC2_WRBUF)
    adds r5, #(FLASH_O_FMC2 - FLASH_O_FMA)
#endif
#endif
    ldr r0, =FAULT_SP
    mov sp, r0
    ldr r0, =0xa0
    ldr r1, =0xa1
    ldr r2, =0xa2
    ldr r3, =0xa3
    ldr r4, =fault_address
    ldr r4, [r4]
    ldr r12, =0xac
    ldr lr, =0xae
faulting:
#if defined(PROBE_UNDEFINED)
    udf #0
#elif defined(PROBE_ERASE_IMAGE) || defined(PROBE_PROGRAM_IMAGE) || defined(PROBE_BUFFER_IMAGE)
    str r6, [r5]                     // refused: the core faults here
#else
    ldr r0, [r4]                     // must not reach r0: the stacked r0 is 0xa0
#endif
    b frame_bad                      // the fault never returns
#endif
    .size reset, . - reset

#if defined(PROBE_PINGPONG)
    .type ping, %function
ping:
    adds r0, #1
    b pong
    .size ping, . - ping

    .type pong, %function
pong:
    adds r1, #1
    b ping
    .size pong, . - pong
#endif

#if defined(PROBE_PROFILE)
    // 13 instructions of its own; calls leaf 3 times and program once.
    .type outer, %function
outer:
    push {r4, lr}
    movs r4, #3
1:  bl leaf
    subs r4, #1
    bne 1b
    bl program
    pop {r4, pc}
    .size outer, . - outer

    // 3 instructions and 1 bus access a call. (A literal is part of the image: no bus access.)
    .type leaf, %function
leaf:
    ldr r0, =SYSCTL_DID0
    ldr r0, [r0]
    bx lr
    .size leaf, . - leaf

    // Programs one word: 1 flash operation, 3 register writes and 2 reads of FMC (its command
    // bit reads set once, and the next fetch waits for the program's end); 7 + 2 * 3 + 1 = 14
    // instructions.
    .type program, %function
program:
    ldr r0, =FLASH_FMA
    ldr r1, =0x8000
    str r1, [r0]
    ldr r1, =0x12345678
    str r1, [r0, #(FLASH_O_FMD - FLASH_O_FMA)]
    ldr r1, =(FLASH_FMC_WRKEY | FLASH_FMC_WRITE)
    str r1, [r0, #(FLASH_O_FMC - FLASH_O_FMA)]
2:  ldr r1, [r0, #(FLASH_O_FMC - FLASH_O_FMA)]
    tst r1, #FLASH_FMC_WRITE
    bne 2b
    bx lr
    .size program, . - program
#endif

    .type hard_fault, %function
hard_fault:
#if defined(PROBE_LOCKUP)
    ldr r0, [r4]
#endif
    ldr r0, =0xfffffff9
    cmp lr, r0
    bne frame_bad
    mrs r0, ipsr
    cmp r0, #3
    bne frame_bad
    ldr r0, =FRAME
    cmp sp, r0
    bne frame_bad
    ldr r1, =0xa0                    // r0 to r3, stacked at 0 to 12
1:  ldr r2, [r0], #4
    cmp r2, r1
    bne frame_bad
    adds r1, #1
    cmp r1, #0xa4
    bne 1b
    ldr r2, [sp, #16]                // r12
    cmp r2, #0xac
    bne frame_bad
    ldr r2, [sp, #20]                // lr
    cmp r2, #0xae
    bne frame_bad
    ldr r2, [sp, #24]                // the return address: the faulting instruction
    ldr r1, =faulting
    bic r1, r1, #1
    cmp r2, r1
    bne frame_bad
    ldr r2, [sp, #28]                // xPSR: Thumb bit, padding bit, IPSR of thread mode 0
    ldr r1, =0x010003ff
    and r2, r2, r1
    ldr r1, =0x01000200
    cmp r2, r1
    bne frame_bad
    b frame_ok
    .size hard_fault, . - hard_fault

    .type frame_ok, %function
frame_ok:
    b .
    .size frame_ok, . - frame_ok
    .type frame_bad, %function
frame_bad:
    b .
    .size frame_bad, . - frame_bad
    .type other_handler, %function
other_handler:
    b .
    .size other_handler, . - other_handler
    .type sram_painted, %function
sram_painted:
    b .
    .size sram_painted, . - sram_painted
    .type sram_zero, %function
sram_zero:
    b .
    .size sram_zero, . - sram_zero

    .pool
    .section .rodata
fault_address:
#if defined(PROBE_GATED)
    .word UART1_BASE + UART_O_DR
#elif defined(PROBE_SMALL_MAP)
    .word 0x20001000                 // the first word beyond its 4 KB of SRAM
#else
    .word 0x30000000                 // nothing there
#endif

#if defined(PROBE_HIGH) || defined(PROBE_HIGH_TOP)
    .section .high, "a"
    .word 0x12345678
#endif

    .bss
    .space 16
