# SPDX-FileCopyrightText: The tolvane authors
# SPDX-License-Identifier: Apache-2.0
# Runs the cut sweep on one workload in one process and again in JOBS processes, each in a folder
# of its own under WORK with the same --out name, and fails unless both print the same bytes and
# save the same bad cases, file for file. Takes SWEEP, WORKLOAD, OPS, JOBS and WORK.
file(REMOVE_RECURSE ${WORK})
foreach(run serial parallel)
    file(MAKE_DIRECTORY ${WORK}/${run})
    if(run STREQUAL "serial")
        set(jobs 1)
    else()
        set(jobs ${JOBS})
    endif()
    execute_process(
        COMMAND ${SWEEP} --workload ${WORKLOAD} --ops ${OPS} --jobs ${jobs} --out bad
        WORKING_DIRECTORY ${WORK}/${run}
        OUTPUT_VARIABLE output_${run}
        RESULT_VARIABLE result_${run}
        TIMEOUT 600)
    if(NOT result_${run} EQUAL 0)
        message(FATAL_ERROR "the ${run} sweep (--jobs ${jobs}) failed (${result_${run}}):\n${output_${run}}")
    endif()
endforeach()

if(NOT output_serial STREQUAL output_parallel)
    file(WRITE ${WORK}/serial.txt "${output_serial}")
    file(WRITE ${WORK}/parallel.txt "${output_parallel}")
    message(FATAL_ERROR "--jobs 1 and --jobs ${JOBS} print different tables: "
                        "compare ${WORK}/serial.txt and ${WORK}/parallel.txt")
endif()

file(GLOB serial_files RELATIVE ${WORK}/serial/bad ${WORK}/serial/bad/*)
file(GLOB parallel_files RELATIVE ${WORK}/parallel/bad ${WORK}/parallel/bad/*)
list(SORT serial_files)
list(SORT parallel_files)
if(NOT serial_files STREQUAL parallel_files)
    message(FATAL_ERROR "--jobs 1 saved [${serial_files}], --jobs ${JOBS} saved [${parallel_files}]")
endif()
if(serial_files STREQUAL "")
    message(FATAL_ERROR "the sweep saved no bad case, so there was nothing to compare")
endif()
foreach(name ${serial_files})
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/serial/bad/${name}
                            ${WORK}/parallel/bad/${name}
                    RESULT_VARIABLE differ)
    if(differ)
        message(FATAL_ERROR "--jobs 1 and --jobs ${JOBS} saved different ${name}")
    endif()
endforeach()
list(LENGTH serial_files count)
message(STATUS "--jobs 1 and --jobs ${JOBS}: the same output and the same ${count} files")
