# SPDX-FileCopyrightText: The tolvane authors
# SPDX-License-Identifier: Apache-2.0
# Runs the image once on tolvane-emu: it must print the store's results and then stop with the
# fault of the erase over its own image. Takes EMU, IMAGE and FLASH.
file(REMOVE ${FLASH})
execute_process(COMMAND ${EMU} ${IMAGE} --flash ${FLASH} --flash-size 0x40000 INPUT_FILE /dev/null
                OUTPUT_VARIABLE sOut ERROR_VARIABLE sErr RESULT_VARIABLE iStatus TIMEOUT 60)
string(REPLACE "\r\n" "\n" sOut "${sOut}")
set(sExpected "image beyond 0x2000: 1\nover 0x1000-0x2000: 6\nover its last block: 6\nabove it: 0\nerasing 0x1000\n")
set(sFault "fault: flash erase of the block at 0x00001000, which holds bytes of the image \\(0x00000000 to ")
if(NOT iStatus EQUAL 5 OR NOT sOut STREQUAL sExpected OR NOT sErr MATCHES "${sFault}")
    message(FATAL_ERROR "status ${iStatus} (5 expected)\nprinted:\n${sOut}\nexpected:\n${sExpected}\n"
                        "standard error:\n${sErr}\nexpected there: ${sFault}")
endif()
