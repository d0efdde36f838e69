# SPDX-FileCopyrightText: The tolvane authors
# SPDX-License-Identifier: Apache-2.0
# Cross-compiling for the Cortex-M3 part with the GNU Arm bare-metal toolchain (arm-none-eabi-*),
# or, with TOLVANE_PART=nrf51, for the Cortex-M0 of the nRF51 class.
#
# Every object is built for Thumb-2 with one section per function and per variable, so the link can
# drop what nothing uses; C++ without exceptions, RTTI or guarded statics. Each compile also writes
# the function's stack frame (.su) and its calls (.ci) beside the object, which the stack-depth
# check of the image reads. The link uses the project's own start-up code and its own layout script.

set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)
set(CMAKE_OBJCOPY arm-none-eabi-objcopy CACHE FILEPATH "objcopy for the target")
set(CMAKE_OBJDUMP arm-none-eabi-objdump CACHE FILEPATH "objdump for the target")
set(CMAKE_SIZE arm-none-eabi-size CACHE FILEPATH "size for the target")

# The compiler checks cannot link a program without a start-up file; a static library is enough.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# The part picks the core; the compiler checks see the same choice.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TOLVANE_PART)
if(TOLVANE_PART STREQUAL "nrf51")
    set(TOLVANE_ARM_CPU_FLAGS "-mcpu=cortex-m0 -mthumb")
else()
    set(TOLVANE_ARM_CPU_FLAGS "-mcpu=cortex-m3 -mthumb")
endif()
# Loops stay loops: the compiler does not turn them into calls of memset, memcpy or strlen, so the
# only C library function in the image is strcmp, the one the firmware calls (and the start-up
# loops, which run before memory is set up, stay self-contained).
set(TOLVANE_ARM_COMMON_FLAGS
    "${TOLVANE_ARM_CPU_FLAGS} -ffunction-sections -fdata-sections -fno-tree-loop-distribute-patterns")
string(APPEND TOLVANE_ARM_COMMON_FLAGS " -fstack-usage -fcallgraph-info=su -g")
set(CMAKE_C_FLAGS_INIT "${TOLVANE_ARM_COMMON_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT
    "${TOLVANE_ARM_COMMON_FLAGS} -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit")
set(CMAKE_ASM_FLAGS_INIT "${TOLVANE_ARM_CPU_FLAGS}")

# No start files: the image starts in startup/startup.cpp. The C library is the small variant and
# no system-call layer is linked, so anything that needs one (stdio, the heap) fails to link.
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "${TOLVANE_ARM_CPU_FLAGS} -nostartfiles --specs=nano.specs -Wl,--gc-sections -Wl,--fatal-warnings")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
