# SPDX-FileCopyrightText: The tolvane authors
# SPDX-License-Identifier: Apache-2.0
# The factory values of a firmware whose store region is written only in its build: tolvane-flash
# make --image, given no region, writes them where the firmware reads them, into a flash file of
# the image's flash; tolvane-emu boots that file without a size option and the firmware finds
# them; inspect --image reads them there. A region the image does not keep its store in is
# refused, both named. Takes FLASH_TOOL, EMU, IMAGE and WORK (a folder for the run's files).
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

function(run expected_status)
    execute_process(COMMAND ${ARGN} INPUT_FILE /dev/null OUTPUT_VARIABLE out ERROR_VARIABLE err
                    RESULT_VARIABLE status TIMEOUT 60)
    if(NOT status EQUAL expected_status)
        message(FATAL_ERROR "status ${status}, not ${expected_status}: ${ARGN}\n${out}\n${err}")
    endif()
    set(out "${out}" PARENT_SCOPE)
    set(err "${err}" PARENT_SCOPE)
endfunction()

# The boot counter's setting is ID 1; -10 is 0xFFF6, which it prints as 65526.
file(WRITE ${WORK}/values.csv "id,value\n1,-10\n")
run(0 ${FLASH_TOOL} make ${WORK}/values.csv --image ${IMAGE} --out ${WORK}/flash.bin)
file(SIZE ${WORK}/flash.bin size)
if(NOT size EQUAL 131072 OR NOT out MATCHES "the store's region 0x1F000 to 0x20000 \\(4 pages of 1024 bytes\\)")
    message(FATAL_ERROR "make wrote ${size} bytes (131072 expected):\n${out}")
endif()
run(0 ${EMU} ${IMAGE} --flash ${WORK}/flash.bin)
string(REPLACE "\r\n" "\n" out "${out}")
if(NOT out STREQUAL "boot 1, setting 65526\n> ")
    message(FATAL_ERROR "the first boot of the factory flash printed:\n${out}\n${err}")
endif()
run(0 ${FLASH_TOOL} inspect ${WORK}/flash.bin --image ${IMAGE} --json)
if(NOT out MATCHES "\"id\": 1, \"value\": 65526")
    message(FATAL_ERROR "inspect --image does not read the setting:\n${out}")
endif()

run(2 ${FLASH_TOOL} make ${WORK}/values.csv --image ${IMAGE} --region 0x1E000 0x1F000 --out ${WORK}/other.bin)
if(NOT err MATCHES "--region 0x1E000 0x1F000 is not where the image .* keeps its store: 0x1F000 0x20000")
    message(FATAL_ERROR "a region elsewhere than the image's was not refused as it must be:\n${err}")
endif()
run(2 ${FLASH_TOOL} inspect ${WORK}/flash.bin --image ${IMAGE} --page-size 2048)
if(EXISTS ${WORK}/other.bin OR NOT err MATCHES "--page-size 2048 is not where the image")
    message(FATAL_ERROR "a page size other than the image's was not refused as it must be:\n${err}")
endif()
