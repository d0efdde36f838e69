// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// probe_nrf51.S: small images for the emulator's nRF51-class core (a Cortex-M0 with the NVMC,
// FICR and UART 0), told apart from this board's by the 48-word vector table its link gives
// (_vVectorWords), chosen by PROBE_*:
//   PROBE_NRF51_FLASH          sends the page size FICR gives as one byte on UART 0, then with
//                              CONFIG at WEN stores two words to 0x3F000 (programmed: ANDed),
//                              with CONFIG back at REN a third (ignored), erases the page at
//                              0x3F400 with EEN, and spins
//   PROBE_NRF51_PROGRAM_IMAGE  stores to a word of itself with CONFIG at WEN
// Registers by the names of the register headers (inc/).
#include "inc/hw_nrf_uart.h"
#include "inc/hw_nvmc.h"

    .syntax unified
    .cpu cortex-m0
    .thumb

    .text
    .global vectors, reset
vectors:
    .word 0x20004000
    .word reset + 1
    .rept 46
    .word hard_fault + 1
    .endr

    .type reset, %function
reset:
    ldr r7, =NVMC_BASE
    movs r0, #NVMC_CONFIG_WEN
    ldr r1, =NVMC_O_CONFIG
    str r0, [r7, r1]
#if defined(PROBE_NRF51_FLASH)
    ldr r2, =NRF_UART0_BASE
    ldr r0, =NRF_UART_ENABLE_ENABLED
    ldr r1, =NRF_UART_O_ENABLE
    str r0, [r2, r1]
    movs r0, #NRF_UART_TASK_TRIGGER
    str r0, [r2, #NRF_UART_O_STARTTX]
    ldr r0, =NRF_UART_BAUD_115200
    ldr r1, =NRF_UART_O_BAUDRATE
    str r0, [r2, r1]
    ldr r3, =FICR_CODEPAGESIZE
    ldr r0, [r3]
    lsrs r0, r0, #4                  // 1024 / 16: '@'
    ldr r1, =NRF_UART_O_TXD
    str r0, [r2, r1]

    ldr r3, =0x3F000
    ldr r0, =0x12345678
    str r0, [r3]
    ldr r0, =0xFFFF00FF
    str r0, [r3, #4]                 // the next word: the store's offset is kept
    str r0, [r3]
    movs r0, #NVMC_CONFIG_REN
    ldr r1, =NVMC_O_CONFIG
    str r0, [r7, r1]
    movs r0, #0
    str r0, [r3, #8]                 // ignored
    movs r0, #NVMC_CONFIG_EEN
    str r0, [r7, r1]
    ldr r0, =0x3F400
    ldr r1, =NVMC_O_ERASEPAGE
    str r0, [r7, r1]
    b .
#elif defined(PROBE_NRF51_PROGRAM_IMAGE)
    ldr r3, =vectors
    movs r0, #0
    str r0, [r3, #8]
    b .
#endif
    .size reset, . - reset

    .type hard_fault, %function
hard_fault:
    b .

    .ltorg
