/* SPDX-FileCopyrightText: The tolvane authors */
/* SPDX-License-Identifier: Apache-2.0 */
/*
 * flash.ld: the flash part of both link scripts: the vector table at 0, then code and constants.
 * The initial values of the initialised variables follow at _etext (placed by the SRAM part).
 */
.isr_vector :
{
    KEEP(*(.isr_vector))
} > FLASH

.text : ALIGN(4)
{
    *(.text .text.*)
    *(.rodata .rodata.*)
    *(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
    . = ALIGN(4);
} > FLASH

.ARM.exidx : ALIGN(4)
{
    *(.ARM.exidx* .gnu.linkonce.armexidx.*)
} > FLASH

/* Start-up runs no constructors: a variable with a dynamic initialiser must not link. KEEP, or
   the section collection would drop the unreferenced tables and the initialiser would silently
   never run. */
.init_array : ALIGN(4)
{
    KEEP(*(.preinit_array)) KEEP(*(.init_array .init_array.*)) KEEP(*(.ctors .ctors.*))
    KEEP(*(.fini_array .fini_array.*)) KEEP(*(.dtors .dtors.*))
} > FLASH

ASSERT(ADDR(.isr_vector) == ORIGIN(FLASH), "the vector table must start at flash address 0")
ASSERT(SIZEOF(.isr_vector) == _vVectorWords * 4, "the vector table must be the part's: 60 words (48 on the nRF51 class)")
ASSERT(SIZEOF(.init_array) == 0, "start-up does not run constructors: remove the dynamic initialiser")
