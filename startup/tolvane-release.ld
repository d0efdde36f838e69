/*
 * tolvane-release.ld: the layout of the build without DEBUG.
 *
 * SRAM from 0x20000000: the stack pulStack (not cleared at start-up; _vStackTop is its end and
 * the vector table's entry 0), then the zero-initialised variables (_bss to _ebss), then the
 * initialised ones (_data to _edata, initial values in flash at _etext). StartupEntry is the
 * reset entry.
 */
INCLUDE memory.ld

ENTRY(StartupEntry)

SECTIONS
{
    INCLUDE flash.ld

    .stack (NOLOAD) : ALIGN(8)
    {
        KEEP(*(.stack))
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
    ASSERT(SIZEOF(.stack) > 0, "the stack section is empty: startup.cpp defines pulStack")
}
