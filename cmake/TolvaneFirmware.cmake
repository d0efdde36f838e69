# tolvane_add_firmware: a firmware image for the part, for any memory map of it.
#
# The part is the configuration's: this board's Cortex-M3, or with TOLVANE_PART=nrf51 the nRF51
# class's Cortex-M0 with that part's start-up (its 48-word vector table). The defaults are this
# board's map: an image for the nRF51 class gives its own (FLASH_SIZE 0x40000, SRAM_SIZE 0x4000
# on the nRF51822 with 256 KB), and links the NVMC port (tolvane::port_nvmc).
#
#   tolvane_add_firmware(NAME
#       SOURCES source...
#       [FLASH_SIZE bytes]         the part's flash (default: the board's, BOARD_FLASH_SIZE)
#       [CODE_SIZE bytes]          the code region from address 0, where the whole image must lie
#                                  (default: the board's, BOARD_CODE_END)
#       [SRAM_SIZE bytes]          the SRAM from 0x20000000 (default: the board's)
#       [STORE_REGION start end]   the store's region, end exclusive (default: the board's,
#                                  BOARD_STORE_START to BOARD_STORE_END)
#       [STACK_SIZE bytes])        without DEBUG the stack's size, with DEBUG the least SRAM the
#                                  variables must leave the stack (default: the board's,
#                                  BOARD_RELEASE_STACK_SIZE)
#
# Adds the executable NAME, linked with the start-up code (tolvane::startup) and a link script
# written from these numbers around the layout of the start-up's configuration: with DEBUG the
# stack grows down from 16 bytes below the end of SRAM over the SRAM above the variables, without
# it the stack is pulStack, STACK_SIZE bytes at the start of SRAM. Link the firmware libraries
# yourself (tolvane::store, tolvane::drivers, tolvane::utils). The build writes NAME.elf, NAME.bin
# (the flash from address 0), NAME.hex (Intel HEX) and NAME.map side by side in the calling
# folder's build folder, prints the memory use, the size report and the worst-case stack depth
# from reset, and fails when the stack cannot hold it, when the image does not fit its code region,
# or when it reaches into the store's region (both ranges are named). The store's region may lie inside the code region, as long as the image ends
# below it. Numbers are decimal, or hexadecimal after 0x.
#
# The defaults are read by name from inc/board.h, the unit of the flash size from inc/hw_sysctl.h
# and the store's region alignment from softeeprom/softeeprom_layout.h. The installed package's config sets TOLVANE_INCLUDE_DIR to where
# its headers lie before it includes this file; in the source tree they lie above it.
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
foreach(name FLASH_SIZE CODE_START CODE_END STORE_START STORE_END SRAM_START SRAM_END RELEASE_STACK_SIZE)
    _tolvane_header_value("${_board}" BOARD_${name} value)
    set_property(GLOBAL PROPERTY TOLVANE_BOARD_${name} ${value})
endforeach()
_tolvane_header_value("${TOLVANE_INCLUDE_DIR}/inc/hw_sysctl.h" SYSCTL_DC0_FLASHSZ_UNIT value)
set_property(GLOBAL PROPERTY TOLVANE_FLASH_UNIT ${value})
_tolvane_header_value("${TOLVANE_INCLUDE_DIR}/softeeprom/softeeprom_layout.h" SOFTEEPROM_REGION_ALIGN value)
set_property(GLOBAL PROPERTY TOLVANE_STORE_ALIGN ${value})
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

# The number text as a decimal value in out, or a fatal error naming the parameter.
function(_tolvane_number name what text out)
    if(NOT text MATCHES "^(0[xX][0-9A-Fa-f]+|[0-9]+)$")
        message(FATAL_ERROR "tolvane_add_firmware(${name}): ${what} \"${text}\" is not a number")
    endif()
    math(EXPR value "${text}")
    set(${out} ${value} PARENT_SCOPE)
endfunction()

function(tolvane_add_firmware name)
    cmake_parse_arguments(PARSE_ARGV 1 ARG "" "FLASH_SIZE;CODE_SIZE;SRAM_SIZE;STACK_SIZE" "SOURCES;STORE_REGION")
    if(ARG_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "tolvane_add_firmware(${name}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
    endif()
    if(NOT ARG_SOURCES)
        message(FATAL_ERROR "tolvane_add_firmware(${name}): SOURCES names no source")
    endif()
    if(NOT TARGET tolvane::startup)
        message(FATAL_ERROR "tolvane_add_firmware(${name}): no tolvane::startup: configure for the "
                            "part, with the arm-none-eabi toolchain file")
    endif()
    foreach(key FLASH_SIZE CODE_START CODE_END STORE_START STORE_END SRAM_START SRAM_END RELEASE_STACK_SIZE)
        get_property(board_${key} GLOBAL PROPERTY TOLVANE_BOARD_${key})
    endforeach()
    get_property(align GLOBAL PROPERTY TOLVANE_STORE_ALIGN)
    get_property(flash_unit GLOBAL PROPERTY TOLVANE_FLASH_UNIT)

    # The map: the parameters, or the board's.
    math(EXPR flash "${board_FLASH_SIZE}")
    math(EXPR code "${board_CODE_END} - ${board_CODE_START}")
    math(EXPR sram "${board_SRAM_END} - ${board_SRAM_START}")
    set(stack ${board_RELEASE_STACK_SIZE})
    set(store_start ${board_STORE_START})
    set(store_end ${board_STORE_END})
    foreach(key FLASH_SIZE CODE_SIZE SRAM_SIZE STACK_SIZE)
        if(DEFINED ARG_${key})
            _tolvane_number(${name} ${key} "${ARG_${key}}" value)
            string(REGEX REPLACE "_SIZE$" "" short "${key}")
            string(TOLOWER "${short}" short)
            set(${short} ${value})
        endif()
    endforeach()
    if(DEFINED ARG_STORE_REGION)
        list(LENGTH ARG_STORE_REGION count)
        if(NOT count EQUAL 2)
            message(FATAL_ERROR "tolvane_add_firmware(${name}): STORE_REGION takes a start and an end")
        endif()
        list(GET ARG_STORE_REGION 0 text)
        _tolvane_number(${name} "STORE_REGION start" "${text}" store_start)
        list(GET ARG_STORE_REGION 1 text)
        _tolvane_number(${name} "STORE_REGION end" "${text}" store_end)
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
    endif()
    if(fault)
        message(FATAL_ERROR "tolvane_add_firmware(${name}): ${fault}")
    endif()

    # The link script: the map, around the layout of the start-up's configuration.
    get_target_property(layout tolvane::startup TOLVANE_LAYOUT_SCRIPT)
    get_target_property(TOLVANE_VECTOR_WORDS tolvane::startup TOLVANE_VECTOR_WORDS)
    if(NOT TOLVANE_VECTOR_WORDS)
        set(TOLVANE_VECTOR_WORDS 60)
    endif()
    set(startup_dir "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../startup")
    set(out_dir "${CMAKE_CURRENT_BINARY_DIR}")
    set(TOLVANE_NAME ${name})
    set(TOLVANE_LAYOUT ${layout})
    set(TOLVANE_CODE_START ${code_from})
    _tolvane_hex(${code} TOLVANE_CODE_SIZE)
    set(TOLVANE_STORE_START ${store_from})
    math(EXPR store_size "${store_end} - ${store_start}")
    _tolvane_hex(${store_size} TOLVANE_STORE_SIZE)
    _tolvane_hex(${board_SRAM_START} TOLVANE_SRAM_START)
    _tolvane_hex(${sram} TOLVANE_SRAM_SIZE)
    _tolvane_hex(${stack} TOLVANE_STACK_SIZE)
    set(TOLVANE_CODE_RANGE "${code_from}-${code_to}")
    set(TOLVANE_STORE_RANGE "${store_from}-${store_to}")
    set(script "${out_dir}/${name}.ld")
    configure_file("${startup_dir}/memory.ld.in" "${script}" @ONLY)

    add_executable(${name} ${ARG_SOURCES})
    set_target_properties(${name} PROPERTIES
        SUFFIX ".elf"
        RUNTIME_OUTPUT_DIRECTORY "${out_dir}"
        LINK_DEPENDS "${script};${startup_dir}/${layout};${startup_dir}/flash.ld;\
${startup_dir}/stack_depth.py;${startup_dir}/elfimage.py")
    # A C project that enabled no C++ links with the C driver: the libraries need nothing of the
    # C++ run-time.
    get_property(languages GLOBAL PROPERTY ENABLED_LANGUAGES)
    if(NOT "CXX" IN_LIST languages)
        set_target_properties(${name} PROPERTIES LINKER_LANGUAGE C)
    endif()
    target_link_libraries(${name} PRIVATE tolvane::startup)
    target_link_options(${name} PRIVATE
        -T "${script}"
        -L "${startup_dir}"
        "-Wl,-Map=${out_dir}/${name}.map"
        -Wl,--print-memory-usage)

    # The stack check reads each compiled function's frame from the call-graph file beside its
    # object (the image's own objects here; the firmware libraries' come from TOLVANE_STACK_FRAMES)
    # and counts the rest from the code.
    if(NOT Python3_EXECUTABLE)
        find_package(Python3 REQUIRED COMPONENTS Interpreter)
    endif()
    get_property(frames GLOBAL PROPERTY TOLVANE_STACK_FRAMES)
    set(size_tool "${CMAKE_SIZE}")
    if(NOT size_tool)
        string(REGEX REPLACE "objcopy([^/]*)$" "size\\1" size_tool "${CMAKE_OBJCOPY}")
    endif()
    add_custom_command(TARGET ${name} POST_BUILD
        COMMAND "${CMAKE_OBJCOPY}" -O binary $<TARGET_FILE:${name}> "${out_dir}/${name}.bin"
        COMMAND "${CMAKE_OBJCOPY}" -O ihex $<TARGET_FILE:${name}> "${out_dir}/${name}.hex"
        COMMAND "${size_tool}" -A -x $<TARGET_FILE:${name}>
        COMMAND "${size_tool}" $<TARGET_FILE:${name}>
        COMMAND "${Python3_EXECUTABLE}" "${startup_dir}/stack_depth.py"
                --elf $<TARGET_FILE:${name}> --objdump "${CMAKE_OBJDUMP}"
                --objects $<TARGET_OBJECTS:${name}> ${frames}
        BYPRODUCTS "${out_dir}/${name}.bin" "${out_dir}/${name}.hex" "${out_dir}/${name}.map"
        COMMAND_EXPAND_LISTS
        VERBATIM)
endfunction()
