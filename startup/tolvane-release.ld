/* SPDX-FileCopyrightText: The tolvane authors */
/* SPDX-License-Identifier: Apache-2.0 */
/*
 * tolvane-release.ld: the layout of the build without DEBUG, included by each image's own link
 * script, which gives the memory map (startup/memory.ld.in).
 *
 * SRAM from its start: the stack pulStack, _vStackSize bytes (not cleared at start-up; _vStackTop
 * is its end and the vector table's entry 0), then the zero-initialised variables (_bss to _ebss), then the
 * initialised ones (_data to _edata, initial values in flash at _etext). StartupEntry is the
 * reset entry.
 */
ENTRY(StartupEntry)
/* The start-up code comes from a library: its vector table is what pulls it into the link. */
EXTERN(g_pfnVectors)

SECTIONS
{
    INCLUDE flash.ld

    /* _vStackSize bytes, from the image's link script: never cleared. */
    .stack (NOLOAD) : ALIGN(8)
    {
        pulStack = .;
        . += _vStackSize;
    } > SRAM

    _vStackTop = ADDR(.stack) + SIZEOF(.stack);

    .bss (NOLOAD) : ALIGN(4)
    {
        _bss = .;
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(4);
        _ebss = .;
    } > SRAM

    .data : ALIGN(4)
    {
        _data = .;
        *(.data .data.*)
        . = ALIGN(4);
        _edata = .;
    } > SRAM AT> FLASH

    _etext = LOADADDR(.data);

    ASSERT(ADDR(.stack) == ORIGIN(SRAM), "the stack must start SRAM")
}
