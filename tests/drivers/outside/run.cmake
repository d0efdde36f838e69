# Configures, builds and runs the outside project; any failing step fails the test.
# Takes REPO, SOURCE, BINARY, GENERATOR and CXX_COMPILER.
function(step)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE iResult)
    if(NOT iResult EQUAL 0)
        message(FATAL_ERROR "failed (${iResult}): ${ARGN}")
    endif()
endfunction()

step(${CMAKE_COMMAND} -S ${SOURCE} -B ${BINARY} -G ${GENERATOR} -DTOLVANE_REPO=${REPO}
     -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_C_COMPILER=${C_COMPILER})
step(${CMAKE_COMMAND} --build ${BINARY})
step(${BINARY}/outside)
