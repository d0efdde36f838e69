# SPDX-FileCopyrightText: The tolvane authors
# SPDX-License-Identifier: Apache-2.0
# Runs one fuzz target over its seed corpus and then for SECONDS more, in a fresh work folder so
# that the committed seeds are only read. Fails if the target finds a failing input (a crash, a
# failed check, or one that runs for more than 10 s); the input is left in WORK as crash-*,
# leak-* or timeout-*, and its path is in the output.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/corpus)
execute_process(
    COMMAND ${FUZZER} -max_total_time=${SECONDS} -timeout=10 -print_final_stats=1 -artifact_prefix=${WORK}/
            ${WORK}/corpus ${SEEDS}
    RESULT_VARIABLE iResult)
if(NOT iResult EQUAL 0)
    message(FATAL_ERROR "${FUZZER} failed (${iResult}); the failing input is in ${WORK}")
endif()
