# SPDX-FileCopyrightText: The tolvane authors
# SPDX-License-Identifier: Apache-2.0
# Boots the image on tolvane-emu four times over one flash file, as a board would be reset (the
# flash as large as the image says), and
# checks what each boot prints: the count goes up by one each time, and the setting the second
# boot stored is there after the next reset. Then the image's .bin must be the flash from address
# 0 as the emulator loaded it, and its .hex the same bytes. Takes EMU, IMAGE, OBJCOPY and FLASH.
file(REMOVE ${FLASH})

function(boot keys expected)
    file(WRITE ${FLASH}.keys "${keys}")
    execute_process(COMMAND ${EMU} ${IMAGE} --flash ${FLASH}
                    INPUT_FILE ${FLASH}.keys OUTPUT_VARIABLE out ERROR_VARIABLE err
                    RESULT_VARIABLE status TIMEOUT 60)
    string(REPLACE "\r\n" "\n" out "${out}")
    if(NOT status EQUAL 0 OR NOT out STREQUAL expected)
        message(FATAL_ERROR "boot with keys \"${keys}\": status ${status}\n${err}\n"
                            "printed:\n${out}\nexpected:\n${expected}")
    endif()
endfunction()

boot("" "boot 1, setting 0\n> ")
boot("set 7\r" "boot 2, setting 0\n> set 7\nsetting 7 stored\n> ")
boot("set x\r" "boot 3, setting 7\n> set x\nusage: set N (0 to 65535)\n> ")
boot("" "boot 4, setting 7\n> ")

string(REGEX REPLACE "[.]elf$" "" base "${IMAGE}")
file(SIZE ${base}.bin size)
file(READ ${base}.bin bin HEX)
file(READ ${FLASH} flash HEX LIMIT ${size})
execute_process(COMMAND ${OBJCOPY} -I ihex -O binary ${base}.hex ${FLASH}.from-hex RESULT_VARIABLE status)
file(READ ${FLASH}.from-hex hex HEX)
if(size EQUAL 0 OR NOT bin STREQUAL flash OR NOT status EQUAL 0 OR NOT hex STREQUAL bin)
    message(FATAL_ERROR "${base}.bin (${size} bytes) is not the flash from address 0, or ${base}.hex "
                        "does not hold the same bytes")
endif()
