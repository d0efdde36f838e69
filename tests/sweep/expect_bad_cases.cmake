# SPDX-FileCopyrightText: The tolvane authors
# SPDX-License-Identifier: Apache-2.0
# The image sweep of an image built without the store's mends: it must exit 1, save as many cases
# as it reports bad, and the replay of a saved case must show it bad again.
#   cmake -DSWEEP=tolvane-cut-sweep -DIMAGE=tolvane.elf -DOUT=folder [-DARGS="--checks store"]
#         -P expect_bad_cases.cmake
file(REMOVE_RECURSE ${OUT})
separate_arguments(args UNIX_COMMAND "${ARGS}")
execute_process(COMMAND ${SWEEP} --image ${IMAGE} ${args} --out ${OUT}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 600)
message("${out}${err}")
if(NOT rc EQUAL 1)
    message(FATAL_ERROR "the sweep of an image without the mends exited ${rc}, not 1 (bad cases)")
endif()
if(NOT out MATCHES "\n([0-9]+) bad cases\\.\n")
    message(FATAL_ERROR "the sweep did not say how many bad cases it found")
endif()
set(reported ${CMAKE_MATCH_1})
file(GLOB cases ${OUT}/*.case)
list(LENGTH cases saved)
if(NOT saved EQUAL reported)
    message(FATAL_ERROR "${reported} bad cases reported, ${saved} saved in ${OUT}")
endif()

list(GET cases 0 first)
execute_process(COMMAND ${SWEEP} --replay ${first}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
if(NOT rc EQUAL 1 OR NOT out MATCHES "\nBAD: ")
    message(FATAL_ERROR "the replay of ${first} exited ${rc} and did not show it bad:\n${out}${err}")
endif()
message("replay of ${first}: bad again")
