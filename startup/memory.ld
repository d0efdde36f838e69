/*
 * memory.ld: the part's memory map, shared by both link scripts.
 *
 * Flash below 0x4000 holds the whole image: the vector table, code, constants and the initial
 * values of the initialised variables. 0x4000 to 0x5000 is the emulated EEPROM's region, erased
 * and programmed at run time by the store: it is a region of its own so that nothing is ever
 * linked into it, and an image that would reach it fails to link (FLASH overflows).
 */
MEMORY
{
    FLASH  (rx)  : ORIGIN = 0x00000000, LENGTH = 0x00004000
    EEPROM (r)   : ORIGIN = 0x00004000, LENGTH = 0x00001000
    SRAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 0x00010000
}

_vRamTop = ORIGIN(SRAM) + LENGTH(SRAM);
