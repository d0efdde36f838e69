# SPDX-FileCopyrightText: The tolvane authors
# SPDX-License-Identifier: Apache-2.0
# tolvane_add_firmware: a firmware image for the part, for any memory map of it; and the three
# steps it is made of, for an executable of your own.
#
# The part is the configuration's: this board's Cortex-M3, or with TOLVANE_PART=nrf51 the nRF51
# class's Cortex-M0 with that part's start-up (its 48-word vector table). The defaults are this
# board's map: an image for the nRF51 class gives its own (FLASH_SIZE 0x40000, SRAM_SIZE 0x4000
# on the nRF51822 with 256 KB), and links the NVMC port (tolvane::port_nvmc).
#
#   tolvane_add_firmware(NAME
#       SOURCES source...
#       [map parameters])
#
# Adds the executable NAME from the sources, with the map, the stack check and the extra outputs
# below: NAME.elf, NAME.bin (the flash from address 0), NAME.hex (Intel HEX) and NAME.map side by
# side in the calling folder's build folder. Link the firmware libraries yourself
# (tolvane::store, tolvane::drivers, tolvane::utils).
#
#   tolvane_firmware_map(TARGET [map parameters])
#
# Gives the existing executable TARGET its memory map: links it with the start-up code
# (tolvane::startup) and a link script, TARGET.ld in the calling folder's build folder, written
# from the map around the layout of the start-up's configuration (with DEBUG the stack grows down
# from 16 bytes below the end of SRAM over the SRAM above the variables; without it the stack is
# pulStack, STACK_SIZE bytes at the start of SRAM), writes TARGET.map beside it and prints the
# memory use. The map parameters, each defaulting to the board's (inc/board.h):
#       [FLASH_SIZE bytes]         the part's flash (BOARD_FLASH_SIZE)
#       [CODE_SIZE bytes]          the code region from address 0, where the whole image must lie
#                                  (BOARD_CODE_END)
#       [SRAM_SIZE bytes]          the SRAM from 0x20000000
#       [STORE_REGION start end]   the store's region, end exclusive (BOARD_STORE_START to
#                                  BOARD_STORE_END)
#       [STORE_PAGE_SIZE bytes]    the store's page size (BOARD_STORE_PAGE_SIZE)
#       [STACK_SIZE bytes]         without DEBUG the stack's size, with DEBUG the least SRAM the
#                                  variables must leave the stack (BOARD_RELEASE_STACK_SIZE)
# The link script carries the map into the image as symbols (_vFlashSize, _vSramSize,
# _vStoreStart, _vStoreEnd, _vStorePageSize), which the code reads through inc/image_map.h
# (SoftEEPROMInit(IMAGE_STORE_REGION) opens the store over the region given here) and the host
# programs read from the ELF file. The link fails when the image does not fit its code region or
# reaches into the store's region (both ranges and the parameter to change are named). The
# store's region may lie inside the code region, as long as the image ends below it.
#
#   tolvane_firmware_stack_check(TARGET)
#
# After each link of TARGET, the worst-case stack depth from reset, against the stack the map
# gave: when it does not fit, the build fails naming STACK_SIZE (or SRAM_SIZE with DEBUG), and
# TARGET's ELF file, .bin and .hex are removed, so that no image of a failed build is left.
#
#   tolvane_firmware_outputs(TARGET)
#
# After each link of TARGET, the size report and the flash as .bin and .hex beside its ELF file
# (the ELF file's name without its suffix: boot.elf gives boot.bin and boot.hex); each link first
# removes the old ones, so a failed link leaves none. Call it after tolvane_firmware_stack_check,
# so that a failed check never makes them.
#
# Numbers are decimal, or hexadecimal after 0x. The defaults are read by name from inc/board.h,
# the unit of the flash size from inc/hw_sysctl.h, the erase block from inc/hw_flash.h and the
# store's region alignment and page counts from softeeprom/softeeprom_layout.h. The installed
# package's config sets TOLVANE_INCLUDE_DIR to where its headers lie before it includes this
# file; in the source tree they lie above it.
include_guard(GLOBAL)

if(NOT DEFINED TOLVANE_INCLUDE_DIR)
    set(TOLVANE_INCLUDE_DIR "${CMAKE_CURRENT_LIST_DIR}/..")
endif()

# The value of "#define NAME value" in header, or of "NAME = value" (a constant).
function(_tolvane_header_value header name out)
    file(STRINGS "${header}" lines REGEX "(#define[ \t]+${name}[ \t]|[ \t]${name} = )")
    if(NOT lines MATCHES "${name}[ \t=]+(0x[0-9A-Fa-f]+|[0-9]+)")
        message(FATAL_ERROR "tolvane: ${header} defines no ${name}")
    endif()
    math(EXPR value "${CMAKE_MATCH_1}")
    set(${out} ${value} PARENT_SCOPE)
endfunction()

set(_board "${TOLVANE_INCLUDE_DIR}/inc/board.h")
foreach(name FLASH_SIZE CODE_START CODE_END STORE_START STORE_END STORE_PAGE_SIZE SRAM_START SRAM_END
             RELEASE_STACK_SIZE)
    _tolvane_header_value("${_board}" BOARD_${name} value)
    set_property(GLOBAL PROPERTY TOLVANE_BOARD_${name} ${value})
endforeach()
_tolvane_header_value("${TOLVANE_INCLUDE_DIR}/inc/hw_sysctl.h" SYSCTL_DC0_FLASHSZ_UNIT value)
set_property(GLOBAL PROPERTY TOLVANE_FLASH_UNIT ${value})
foreach(name REGION_ALIGN MIN_PAGES MAX_PAGES)
    _tolvane_header_value("${TOLVANE_INCLUDE_DIR}/softeeprom/softeeprom_layout.h" SOFTEEPROM_${name} value)
    set_property(GLOBAL PROPERTY TOLVANE_STORE_${name} ${value})
endforeach()
_tolvane_header_value("${TOLVANE_INCLUDE_DIR}/inc/hw_flash.h" FLASH_ERASE_SIZE value)
set_property(GLOBAL PROPERTY TOLVANE_ERASE_SIZE ${value})
unset(_board)

# "0x00010000" for 65536.
function(_tolvane_hex value out)
    math(EXPR hex "${value}" OUTPUT_FORMAT HEXADECIMAL)
    string(SUBSTRING "${hex}" 2 -1 digits)
    string(LENGTH "${digits}" length)
    while(length LESS 8)
        string(PREPEND digits "0")
        math(EXPR length "${length} + 1")
    endwhile()
    string(TOUPPER "${digits}" digits)
    set(${out} "0x${digits}" PARENT_SCOPE)
endfunction()

# The number text as a decimal value in out, or a fatal error naming the call and the parameter.
function(_tolvane_number caller what text out)
    if(NOT text MATCHES "^(0[xX][0-9A-Fa-f]+|[0-9]+)$")
        message(FATAL_ERROR "${caller}: ${what} \"${text}\" is not a number")
    endif()
    math(EXPR value "${text}")
    set(${out} ${value} PARENT_SCOPE)
endfunction()

# The map of tolvane_firmware_map for target, with caller ("tolvane_add_firmware(NAME)") opening
# each message.
function(_tolvane_firmware_map caller target)
    cmake_parse_arguments(PARSE_ARGV 2 ARG "" "FLASH_SIZE;CODE_SIZE;SRAM_SIZE;STACK_SIZE;STORE_PAGE_SIZE"
                          "STORE_REGION")
    if(ARG_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "${caller}: unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
    endif()
    if(NOT TARGET ${target})
        message(FATAL_ERROR "${caller}: no target ${target}: add the executable first")
    endif()
    if(NOT TARGET tolvane::startup)
        message(FATAL_ERROR "${caller}: no tolvane::startup: configure for the "
                            "part, with the arm-none-eabi toolchain file")
    endif()
    foreach(key FLASH_SIZE CODE_START CODE_END STORE_START STORE_END STORE_PAGE_SIZE SRAM_START SRAM_END
                RELEASE_STACK_SIZE)
        get_property(board_${key} GLOBAL PROPERTY TOLVANE_BOARD_${key})
    endforeach()
    foreach(key REGION_ALIGN MIN_PAGES MAX_PAGES)
        get_property(store_${key} GLOBAL PROPERTY TOLVANE_STORE_${key})
    endforeach()
    set(align ${store_REGION_ALIGN})
    get_property(flash_unit GLOBAL PROPERTY TOLVANE_FLASH_UNIT)
    get_property(erase_size GLOBAL PROPERTY TOLVANE_ERASE_SIZE)

    # The map: the parameters, or the board's.
    math(EXPR flash "${board_FLASH_SIZE}")
    math(EXPR code "${board_CODE_END} - ${board_CODE_START}")
    math(EXPR sram "${board_SRAM_END} - ${board_SRAM_START}")
    set(stack ${board_RELEASE_STACK_SIZE})
    set(store_page ${board_STORE_PAGE_SIZE})
    set(store_start ${board_STORE_START})
    set(store_end ${board_STORE_END})
    foreach(key FLASH_SIZE CODE_SIZE SRAM_SIZE STACK_SIZE STORE_PAGE_SIZE)
        if(DEFINED ARG_${key})
            _tolvane_number(${caller} ${key} "${ARG_${key}}" value)
            string(REGEX REPLACE "_SIZE$" "" short "${key}")
            string(TOLOWER "${short}" short)
            set(${short} ${value})
        endif()
    endforeach()
    if(DEFINED ARG_STORE_REGION)
        list(LENGTH ARG_STORE_REGION count)
        if(NOT count EQUAL 2)
            message(FATAL_ERROR "${caller}: STORE_REGION takes a start and an end")
        endif()
        list(GET ARG_STORE_REGION 0 text)
        _tolvane_number(${caller} "STORE_REGION start" "${text}" store_start)
        list(GET ARG_STORE_REGION 1 text)
        _tolvane_number(${caller} "STORE_REGION end" "${text}" store_end)
    endif()

    # What the link cannot say as well: a map that is no map of the part.
    math(EXPR code_end "${board_CODE_START} + ${code}")
    _tolvane_hex(${board_CODE_START} code_from)
    _tolvane_hex(${code_end} code_to)
    _tolvane_hex(${store_start} store_from)
    _tolvane_hex(${store_end} store_to)
    _tolvane_hex(${flash} flash_hex)
    set(fault "")
    math(EXPR flash_blocks "${flash} % ${flash_unit}")
    math(EXPR code_words "${code} % 4")
    math(EXPR sram_rest "${sram} % 8")
    math(EXPR stack_rest "${stack} % 8")
    math(EXPR store_rest "(${store_start} % ${align}) + (${store_end} % ${align})")
    if(flash LESS_EQUAL 0 OR NOT flash_blocks EQUAL 0)
        set(fault "FLASH_SIZE ${flash_hex} is not a whole number of 2 KB")
    elseif(code LESS_EQUAL 0 OR NOT code_words EQUAL 0 OR code_end GREATER flash)
        set(fault "the code region ${code_from}-${code_to} is not whole words of the flash (${flash_hex} bytes)")
    elseif(sram LESS_EQUAL 0 OR NOT sram_rest EQUAL 0)
        set(fault "SRAM_SIZE ${sram} is not a positive multiple of 8")
    elseif(stack LESS_EQUAL 0 OR NOT stack_rest EQUAL 0 OR stack GREATER sram)
        set(fault "STACK_SIZE ${stack} is not a positive multiple of 8 within the SRAM")
    elseif(store_start LESS_EQUAL ${board_CODE_START} OR store_end LESS_EQUAL store_start
           OR store_end GREATER flash OR NOT store_rest EQUAL 0)
        _tolvane_hex(${align} align_hex)
        string(CONCAT fault "the store's region ${store_from}-${store_to} is not a range of the flash "
                            "(${flash_hex} bytes) above address 0 with both ends multiples of ${align_hex}")
    else()
        math(EXPR page_rest "${store_page} % ${erase_size}")
        if(store_page GREATER 0)
            math(EXPR region_rest "(${store_end} - ${store_start}) % ${store_page}")
            math(EXPR pages "(${store_end} - ${store_start}) / ${store_page}")
        endif()
        if(store_page LESS_EQUAL 0 OR NOT page_rest EQUAL 0 OR NOT region_rest EQUAL 0
           OR pages LESS store_MIN_PAGES OR pages GREATER store_MAX_PAGES)
            string(CONCAT fault "STORE_PAGE_SIZE ${store_page} does not cut the store's region "
                                "${store_from}-${store_to} into ${store_MIN_PAGES} to ${store_MAX_PAGES} "
                                "whole pages of a multiple of ${erase_size} bytes")
        endif()
    endif()
    if(fault)
        message(FATAL_ERROR "${caller}: ${fault}")
    endif()

    # The link script: the map, around the layout of the start-up's configuration.
    get_target_property(layout tolvane::startup TOLVANE_LAYOUT_SCRIPT)
    get_target_property(TOLVANE_VECTOR_WORDS tolvane::startup TOLVANE_VECTOR_WORDS)
    if(NOT TOLVANE_VECTOR_WORDS)
        set(TOLVANE_VECTOR_WORDS 60)
    endif()
    set(startup_dir "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../startup")
    set(out_dir "${CMAKE_CURRENT_BINARY_DIR}")
    set(TOLVANE_NAME ${target})
    set(TOLVANE_LAYOUT ${layout})
    set(TOLVANE_CODE_START ${code_from})
    _tolvane_hex(${code} TOLVANE_CODE_SIZE)
    set(TOLVANE_STORE_START ${store_from})
    math(EXPR store_size "${store_end} - ${store_start}")
    _tolvane_hex(${store_size} TOLVANE_STORE_SIZE)
    _tolvane_hex(${store_page} TOLVANE_STORE_PAGE_SIZE)
    set(TOLVANE_FLASH_SIZE ${flash_hex})
    _tolvane_hex(${board_SRAM_START} TOLVANE_SRAM_START)
    _tolvane_hex(${sram} TOLVANE_SRAM_SIZE)
    _tolvane_hex(${stack} TOLVANE_STACK_SIZE)
    set(TOLVANE_CODE_RANGE "${code_from}-${code_to}")
    set(TOLVANE_STORE_RANGE "${store_from}-${store_to}")
    set(script "${out_dir}/${target}.ld")
    configure_file("${startup_dir}/memory.ld.in" "${script}" @ONLY)

    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS
                 "${script}" "${startup_dir}/${layout}" "${startup_dir}/flash.ld")
    # A C project that enabled no C++ links with the C driver: the libraries need nothing of the
    # C++ run-time.
    get_property(languages GLOBAL PROPERTY ENABLED_LANGUAGES)
    if(NOT "CXX" IN_LIST languages)
        set_target_properties(${target} PROPERTIES LINKER_LANGUAGE C)
    endif()
    target_link_libraries(${target} PRIVATE tolvane::startup)
    target_link_options(${target} PRIVATE
        -T "${script}"
        -L "${startup_dir}"
        "-Wl,-Map=${out_dir}/${target}.map"
        -Wl,--print-memory-usage)
endfunction()

function(tolvane_firmware_map target)
    _tolvane_firmware_map("tolvane_firmware_map(${target})" ${target} ${ARGN})
endfunction()

# The ELF file of target without its suffix, for the files beside it.
function(_tolvane_image_base target out)
    set(${out} "$<TARGET_FILE_DIR:${target}>/$<TARGET_FILE_BASE_NAME:${target}>" PARENT_SCOPE)
endfunction()

# The size tool beside objcopy.
function(_tolvane_size_tool out)
    set(tool "${CMAKE_SIZE}")
    if(NOT tool)
        string(REGEX REPLACE "objcopy([^/]*)$" "size\\1" tool "${CMAKE_OBJCOPY}")
    endif()
    set(${out} "${tool}" PARENT_SCOPE)
endfunction()

function(tolvane_firmware_stack_check target)
    if(NOT TARGET ${target})
        message(FATAL_ERROR "tolvane_firmware_stack_check(${target}): no target ${target}: add the executable first")
    endif()
    # The check reads each compiled function's frame from the call-graph file beside its object
    # (the image's own objects here; the firmware libraries' come from TOLVANE_STACK_FRAMES) and
    # counts the rest from the code.
    if(NOT Python3_EXECUTABLE)
        find_package(Python3 REQUIRED COMPONENTS Interpreter)
    endif()
    set(startup_dir "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../startup")
    get_property(frames GLOBAL PROPERTY TOLVANE_STACK_FRAMES)
    _tolvane_image_base(${target} base)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS
                 "${startup_dir}/stack_depth.py" "${startup_dir}/elfimage.py")
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND "${Python3_EXECUTABLE}" "${startup_dir}/stack_depth.py"
                --elf $<TARGET_FILE:${target}> --objdump "${CMAKE_OBJDUMP}"
                --remove-on-failure $<TARGET_FILE:${target}> "${base}.bin" "${base}.hex"
                --objects $<TARGET_OBJECTS:${target}> ${frames}
        COMMAND_EXPAND_LISTS
        VERBATIM)
endfunction()

function(tolvane_firmware_outputs target)
    if(NOT TARGET ${target})
        message(FATAL_ERROR "tolvane_firmware_outputs(${target}): no target ${target}: add the executable first")
    endif()
    _tolvane_image_base(${target} base)
    _tolvane_size_tool(size_tool)
    add_custom_command(TARGET ${target} PRE_LINK
        COMMAND "${CMAKE_COMMAND}" -E rm -f "${base}.bin" "${base}.hex"
        VERBATIM)
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND "${size_tool}" -A -x $<TARGET_FILE:${target}>
        COMMAND "${size_tool}" $<TARGET_FILE:${target}>
        COMMAND "${CMAKE_OBJCOPY}" -O binary $<TARGET_FILE:${target}> "${base}.bin"
        COMMAND "${CMAKE_OBJCOPY}" -O ihex $<TARGET_FILE:${target}> "${base}.hex"
        VERBATIM)
endfunction()

function(tolvane_add_firmware name)
    set(one_value FLASH_SIZE CODE_SIZE SRAM_SIZE STACK_SIZE STORE_PAGE_SIZE)
    cmake_parse_arguments(PARSE_ARGV 1 ARG "" "${one_value}" "SOURCES;STORE_REGION")
    if(ARG_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "tolvane_add_firmware(${name}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
    endif()
    set(map)
    foreach(key ${one_value} STORE_REGION)
        if(DEFINED ARG_${key})
            list(APPEND map ${key} ${ARG_${key}})
        endif()
    endforeach()
    if(NOT ARG_SOURCES)
        message(FATAL_ERROR "tolvane_add_firmware(${name}): SOURCES names no source")
    endif()
    if(NOT TARGET tolvane::startup)
        message(FATAL_ERROR "tolvane_add_firmware(${name}): no tolvane::startup: configure for the "
                            "part, with the arm-none-eabi toolchain file")
    endif()
    add_executable(${name} ${ARG_SOURCES})
    set_target_properties(${name} PROPERTIES
        SUFFIX ".elf"
        RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
    _tolvane_firmware_map("tolvane_add_firmware(${name})" ${name} ${map})
    tolvane_firmware_stack_check(${name})
    tolvane_firmware_outputs(${name})
endfunction()
