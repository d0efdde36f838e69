# SPDX-FileCopyrightText: The tolvane authors
# SPDX-License-Identifier: Apache-2.0
# The host programs as cmake --install put them in a prefix: each answers --version with this
# build's version, and each does its work from there, far from the build folder. Takes PREFIX,
# VERSION and WORK (a folder for the run's files).
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

function(run expected_status)
    execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${WORK} INPUT_FILE /dev/null
                    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status TIMEOUT 120)
    if(NOT status EQUAL expected_status)
        message(FATAL_ERROR "status ${status}, not ${expected_status}: ${ARGN}\n${out}\n${err}")
    endif()
    set(out "${out}" PARENT_SCOPE)
endfunction()

foreach(program tolvane-sim tolvane-emu tolvane-flash tolvane-cut-sweep)
    if(NOT EXISTS ${PREFIX}/bin/${program})
        message(FATAL_ERROR "${PREFIX}/bin holds no ${program}")
    endif()
    run(0 ${PREFIX}/bin/${program} --version)
    if(NOT out STREQUAL "${program} (tolvane) ${VERSION}\n")
        message(FATAL_ERROR "${program} --version printed \"${out}\", not \"${program} (tolvane) ${VERSION}\"")
    endif()
endforeach()

# The application on the virtual target boots, formats its store and stops at the end of input.
run(0 ${PREFIX}/bin/tolvane-sim --flash ${WORK}/flash.bin)
if(NOT out MATCHES "EEPROM")
    message(FATAL_ERROR "tolvane-sim printed no prompt of the application:\n${out}")
endif()
# Its store, as tolvane-flash reads it; and a region made from a table of values.
run(0 ${PREFIX}/bin/tolvane-flash inspect ${WORK}/flash.bin)
file(WRITE ${WORK}/values.csv "3,1234\n")
run(0 ${PREFIX}/bin/tolvane-flash make ${WORK}/values.csv --out ${WORK}/region.bin)
# A short sweep of the store's own workloads.
run(0 ${PREFIX}/bin/tolvane-cut-sweep --workload 16-ids-1k --ops 20 --jobs 2 --quiet --out ${WORK}/bad)
# tolvane-emu refuses what is not an image, by name.
run(2 ${PREFIX}/bin/tolvane-emu ${WORK}/values.csv --flash ${WORK}/emu-flash.bin)
