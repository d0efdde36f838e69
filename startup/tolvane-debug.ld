/* SPDX-FileCopyrightText: The tolvane authors */
/* SPDX-License-Identifier: Apache-2.0 */
/*
 * tolvane-debug.ld: the layout of the debug build (DEBUG defined), included by each image's own
 * link script, which gives the memory map (startup/memory.ld.in).
 *
 * SRAM from its start: the initialised variables (_data to _edata, initial values in flash at
 * _etext), then the zero-initialised ones (_bss to _ebss). The stack grows down from _vStackTop,
 * 16 bytes below the end of SRAM, over everything above _ebss, which must be at least
 * _vStackSize bytes (from the image's link script). ResetISR is the reset entry.
 */
ENTRY(ResetISR)
/* The start-up code comes from a library: its vector table is what pulls it into the link. */
EXTERN(g_pfnVectors)

SECTIONS
{
    INCLUDE flash.ld

    .data : ALIGN(4)
    {
        _data = .;
        *(.data .data.*)
        . = ALIGN(4);
        _edata = .;
    } > SRAM AT> FLASH

    _etext = LOADADDR(.data);

    .bss (NOLOAD) : ALIGN(4)
    {
        _bss = .;
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(4);
        _ebss = .;
    } > SRAM

    _vStackTop = _vRamTop - 16;

    ASSERT(_data == ORIGIN(SRAM), "the initialised variables must start SRAM")
    ASSERT(_ebss + _vStackSize <= _vStackTop, "the variables leave less SRAM for the stack than its size")
}
