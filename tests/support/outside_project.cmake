# SPDX-FileCopyrightText: The tolvane authors
# SPDX-License-Identifier: Apache-2.0
# Configures, builds and runs a CMake project outside the repository, as its own user would; any
# failing step fails the test. Takes SOURCE, BINARY, GENERATOR, REPO (given to the project as
# TOLVANE_REPO) and JOBS (the build's parallel jobs), and:
#   TOOLCHAIN      a build for the part with this toolchain file (MinSizeRel); without it, a host
#                  build with C_COMPILER, CXX_COMPILER, C_FLAGS, CXX_FLAGS and LINKER_FLAGS
#   ARGS           more settings for the configure step, separated by |
#   BUILD_FAILS    the configuring or the build must fail, with output matching this expression
#                  (its line breaks read as spaces); only the ABSENT check follows
#   INSTALL        a prefix to install the build into
#   ABSENT         file names, separated by |, that the build must not have made
#   RUN            the program to run, in the build folder, or "ctest" for the project's own tests
function(step)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE iResult)
    if(NOT iResult EQUAL 0)
        message(FATAL_ERROR "failed (${iResult}): ${ARGN}")
    endif()
endfunction()

string(REPLACE "|" ";" lArgs "${ARGS}")
if(TOOLCHAIN)
    set(lKind -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DCMAKE_BUILD_TYPE=MinSizeRel)
else()
    set(lKind -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
        "-DCMAKE_C_FLAGS=${C_FLAGS}" "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}")
endif()
# A fresh build folder each time, as a new user's: nothing fetched or configured before is reused.
file(REMOVE_RECURSE ${BINARY})
set(lConfigure ${CMAKE_COMMAND} -S ${SOURCE} -B ${BINARY} -G ${GENERATOR} -DTOLVANE_REPO=${REPO} ${lKind} ${lArgs})
set(lBuild ${CMAKE_COMMAND} --build ${BINARY} --parallel ${JOBS})

# None of the ABSENT files may be in the build folder.
function(check_absent)
    string(REPLACE "|" ";" lAbsent "${ABSENT}")
    foreach(sName IN LISTS lAbsent)
        file(GLOB_RECURSE lFound ${BINARY}/${sName})
        if(lFound)
            message(FATAL_ERROR "the build made what it must not: ${lFound}")
        endif()
    endforeach()
endfunction()

if(BUILD_FAILS)
    # The configuring, or else the build, must fail with it.
    execute_process(COMMAND ${lConfigure} RESULT_VARIABLE iResult OUTPUT_VARIABLE sOut ERROR_VARIABLE sOut)
    if(iResult EQUAL 0)
        execute_process(COMMAND ${lBuild} RESULT_VARIABLE iResult OUTPUT_VARIABLE sOut ERROR_VARIABLE sOut)
    endif()
    string(REGEX REPLACE "\n *" " " sFlat "${sOut}")
    if(iResult EQUAL 0)
        message(FATAL_ERROR "the build passed; it must fail with: ${BUILD_FAILS}")
    elseif(NOT sFlat MATCHES "${BUILD_FAILS}")
        message(FATAL_ERROR "the build failed, but not with: ${BUILD_FAILS}\n${sOut}")
    endif()
    message(STATUS "the build failed as it must, with: ${CMAKE_MATCH_0}")
    check_absent()
    return()
endif()

step(${lConfigure})
step(${lBuild})
if(INSTALL)
    file(REMOVE_RECURSE ${INSTALL})
    step(${CMAKE_COMMAND} --install ${BINARY} --prefix ${INSTALL})
endif()
check_absent()
if(RUN STREQUAL "ctest")
    step(${CMAKE_CTEST_COMMAND} --test-dir ${BINARY} --output-on-failure --no-tests=error)
elseif(RUN)
    step(${BINARY}/${RUN})
endif()
