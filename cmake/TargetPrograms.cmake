# Cross-compiled ARM target programs.
#
# The host build drives arm-none-eabi-gcc directly through custom commands, so one configure
# builds both the host tools and the programs they run. cmake/arm-none-eabi.cmake is the
# toolchain file for a build of target code alone.
#
# ---------------------------------------------------------------------------------------------
# add_target_program(NAME
#     SOURCES src...          C, C++ (.cpp) or assembly sources, relative to the calling list
#                             file; a program with C++ sources is compiled and linked by
#                             arm-none-eabi-g++ (newlib's libstdc++), the kit's C files as C
#     [VARIANTS v...]         default: arm7 arm7t arm9e thumb2; FREESTANDING programs may add
#                             the big-endian ones: arm7be arm7tbe arm9ebe thumb2be8
#     [FREESTANDING]          no newlib: -nostdlib, target/mini.c (see target/mini.h)
#     [NO_CIO]                link without target/cio.c: the program has no C I/O symbols
#     [NO_TWIN]               build no qemu-arm twin
#     [CFLAGS flag...] [LDFLAGS flag...]
#     # what a test needs to run it (read back with target_program_info):
#     [ARGS word...]          target arguments after the program name
#     [ENV NAME=VALUE...]     host environment of the run
#     [EXPECTED file]         exact stdout of a run under our loaders (and of the twin)
#     [QEMU_EXPECTED file]    stdout of the twin when qemu-arm's semihosting differs
#     [ENDS exit|loop|undef|noexit])
#                             how the run ends: through exit (C$$EXIT); never (endless loop);
#                             at an undefined instruction; or never, having no exit support
#
# Produces, for every variant V:
#   ${ARM_PROGRAM_DIR}/NAME.V.out      ELF for our loaders: target/crt0.S + target/cio.c +
#                                      target/link.ld (link_be.ld for big-endian variants)
#   ${ARM_PROGRAM_DIR}/NAME.V.coff     the same program as VQ-COFF v2 for armload, through
#                                      tests/tools/elf2vqcoff.py (this host's byte order,
#                                      time stamp 0, no debug sections)
#   ${ARM_PROGRAM_DIR}/NAME.V.rdimon   the same C program with --specs=rdimon.specs and
#                                      -DTARGET_TWIN=1, for qemu-arm -cpu
#                                      ${TARGET_QEMU_CPU_<V>} (not for FREESTANDING or
#                                      NO_TWIN programs)
# ARM_PROGRAM_DIR is ${CMAKE_BINARY_DIR}/programs.
#
# Variants (all -mfloat-abi=soft):
#   arm7      -marm   -march=armv4t               core arm7,   qemu -cpu arm926
#   arm7t     -mthumb -march=armv4t               core arm7,   qemu -cpu arm926
#   arm9e     -marm   -march=armv5te              core arm9e,  qemu -cpu arm926
#   thumb2    -mthumb -march=armv6t2              core thumb2, qemu -cpu cortex-a8
#   arm7be    -marm   -march=armv4t  -mbig-endian (BE32)       core arm7
#   arm7tbe   -mthumb -march=armv4t  -mbig-endian (BE32)       core arm7
#   arm9ebe   -marm   -march=armv5te -mbig-endian (BE32)       core arm9e
#   thumb2be8 -mthumb -march=armv6t2 -mbig-endian -Wl,--be8    core thumb2
# _start, C$$IO$$ and C$$EXIT are ARM code in every variant (the loaders start in ARM state).
# The thumb2 variants also use -fno-jump-tables -mno-unaligned-access and assemble through
# thumb2_split_dual.py, which replaces the Thumb-2 instructions the simulator does not decode
# (LDRD/STRD, CLZ, RBIT, the REV family, the bit-field instructions) by equivalent sequences.
#
# Queries for tests (global properties, filled at configure time by target/CMakeLists.txt,
# which is read before tests/):
#   TARGET_PROGRAM_NAMES                   every program name (also a variable)
#   target_program_info(PREFIX NAME)       sets PREFIX_VARIANTS, PREFIX_TWIN (ON/OFF),
#                                          PREFIX_ARGS, PREFIX_ENV, PREFIX_EXPECTED,
#                                          PREFIX_QEMU_EXPECTED (falls back to EXPECTED),
#                                          PREFIX_ENDS, PREFIX_NO_CIO, PREFIX_FREESTANDING
#   target_program_file(VAR NAME VARIANT [RDIMON|COFF])   path of one built program
#   TARGET_QEMU_CPU_<variant>, TARGET_CORE_<variant>, TARGET_ENDIAN_<variant>
#                                          (LITTLE, BE32, BE8) are plain variables.
#   Target arm_target_programs builds them all.
# ---------------------------------------------------------------------------------------------

# Filled anew by every configure; a cache entry so that every folder sees it.
set(TARGET_PROGRAM_NAMES "" CACHE INTERNAL "target programs of add_target_program" FORCE)

set(TARGET_CORE_VARIANTS arm7 arm7t arm9e thumb2)
set(TARGET_BE_VARIANTS arm7be arm7tbe arm9ebe thumb2be8)

set(TARGET_FLAGS_arm7 -marm -march=armv4t)
set(TARGET_FLAGS_arm7t -mthumb -march=armv4t)
set(TARGET_FLAGS_arm9e -marm -march=armv5te)
set(TARGET_FLAGS_thumb2 -mthumb -march=armv6t2)
set(TARGET_FLAGS_arm7be -marm -march=armv4t -mbig-endian)
set(TARGET_FLAGS_arm7tbe -mthumb -march=armv4t -mbig-endian)
set(TARGET_FLAGS_arm9ebe -marm -march=armv5te -mbig-endian)
set(TARGET_FLAGS_thumb2be8 -mthumb -march=armv6t2 -mbig-endian)
set(TARGET_LINK_FLAGS_thumb2be8 -Wl,--be8)

foreach(v arm7 arm7t arm9e arm7be arm7tbe arm9ebe)
    set(TARGET_QEMU_CPU_${v} arm926)
endforeach()
set(TARGET_QEMU_CPU_thumb2 cortex-a8)
set(TARGET_QEMU_CPU_thumb2be8 cortex-a8)
foreach(v arm7 arm7t arm7be arm7tbe)
    set(TARGET_CORE_${v} arm7)
endforeach()
set(TARGET_CORE_arm9e arm9e)
set(TARGET_CORE_arm9ebe arm9e)
set(TARGET_CORE_thumb2 thumb2)
set(TARGET_CORE_thumb2be8 thumb2)
foreach(v ${TARGET_CORE_VARIANTS})
    set(TARGET_ENDIAN_${v} LITTLE)
endforeach()
set(TARGET_ENDIAN_arm7be BE32)
set(TARGET_ENDIAN_arm7tbe BE32)
set(TARGET_ENDIAN_arm9ebe BE32)
set(TARGET_ENDIAN_thumb2be8 BE8)

set(TARGET_KIT_DIR ${CMAKE_CURRENT_LIST_DIR}/../target)
get_filename_component(TARGET_KIT_DIR ${TARGET_KIT_DIR} ABSOLUTE)
set(TARGET_COMMON_CFLAGS -mfloat-abi=soft -std=gnu99 -O2 -gdwarf-2 -gstrict-dwarf -Wall -Wextra
    -ffunction-sections -fdata-sections)

if(TARGET_PROGRAMS)
    find_program(ARM_CC arm-none-eabi-gcc)
    find_program(ARM_CXX arm-none-eabi-g++)
    find_program(ARM_OBJCOPY arm-none-eabi-objcopy)
    if(NOT ARM_CC)
        message(FATAL_ERROR
            "arm-none-eabi-gcc not found: install gcc-arm-none-eabi, binutils-arm-none-eabi and "
            "libnewlib-arm-none-eabi (scripts/test does), or configure with -DTARGET_PROGRAMS=OFF")
    endif()
    find_package(Python3 REQUIRED COMPONENTS Interpreter)
    # The simulator's Thumb-2 decoder lacks instructions gcc emits (see thumb2_split_dual.py):
    # the thumb2 variants are assembled through a wrapper that replaces them, and use no jump
    # tables (TBB/TBH). 16-bit Thumb loads at misaligned addresses read 0xCDCDCDCD on the
    # simulator, so gcc must not count on unaligned access either.
    # thumb2_as_wrap.sh hands gcc's other programs straight on.
    set(TARGET_THUMB2_WRAPPER ${TARGET_KIT_DIR}/thumb2_as_wrap.sh ${TARGET_KIT_DIR}/thumb2_split_dual.py)
    foreach(v thumb2 thumb2be8)
        list(APPEND TARGET_FLAGS_${v} -fno-jump-tables -mno-unaligned-access "-wrapper"
             "/bin/sh,${TARGET_KIT_DIR}/thumb2_as_wrap.sh,${Python3_EXECUTABLE},${TARGET_KIT_DIR}/thumb2_split_dual.py")
    endforeach()
    set(ARM_PROGRAM_DIR ${CMAKE_BINARY_DIR}/programs)
    file(MAKE_DIRECTORY ${ARM_PROGRAM_DIR})
    if(NOT TARGET arm_target_programs)
        add_custom_target(arm_target_programs ALL)
    endif()
endif()

# add_arm_program(NAME SOURCES src... [CFLAGS flag...] [LDFLAGS flag...] [DEPENDS file...])
# Compiles and links one ARM executable into ${ARM_PROGRAM_DIR}/NAME. Sources are relative
# to the calling folder or absolute.
function(add_arm_program name)
    if(NOT TARGET_PROGRAMS)
        return()
    endif()
    cmake_parse_arguments(ARG "" "" "SOURCES;CFLAGS;LDFLAGS;DEPENDS" ${ARGN})
    set(srcs)
    foreach(s ${ARG_SOURCES})
        get_filename_component(abs ${s} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
        list(APPEND srcs ${abs})
    endforeach()
    set(out ${ARM_PROGRAM_DIR}/${name})
    add_custom_command(
        OUTPUT ${out}
        COMMAND ${ARM_CC} ${ARG_CFLAGS} ${srcs} ${ARG_LDFLAGS} -o ${out}
        DEPENDS ${srcs} ${ARG_DEPENDS}
        COMMENT "ARM program ${name}"
        VERBATIM COMMAND_EXPAND_LISTS)
    add_custom_target(arm_${name} ALL DEPENDS ${out})
endfunction()

function(add_target_program name)
    cmake_parse_arguments(ARG "FREESTANDING;NO_CIO;NO_TWIN;NO_TESTS" "EXPECTED;QEMU_EXPECTED;ENDS"
        "SOURCES;VARIANTS;CFLAGS;LDFLAGS;ARGS;ENV" ${ARGN})
    if(NOT ARG_SOURCES)
        message(FATAL_ERROR "add_target_program(${name}): no SOURCES")
    endif()
    if(NOT ARG_VARIANTS)
        set(ARG_VARIANTS ${TARGET_CORE_VARIANTS})
    endif()
    if(NOT ARG_ENDS)
        set(ARG_ENDS exit)
    endif()
    if(NOT ARG_ENDS MATCHES "^(exit|loop|undef|noexit)$")
        message(FATAL_ERROR "add_target_program(${name}): ENDS must be exit, loop, undef or noexit")
    endif()
    set(twin ON)
    if(ARG_FREESTANDING OR ARG_NO_TWIN)
        set(twin OFF)
    endif()

    set(srcs)
    set(cxx OFF)
    foreach(s ${ARG_SOURCES})
        get_filename_component(abs ${s} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_LIST_DIR})
        list(APPEND srcs ${abs})
        if(s MATCHES "\\.(cpp|cc|cxx)$")
            set(cxx ON)
        endif()
    endforeach()
    if(cxx AND ARG_FREESTANDING)
        message(FATAL_ERROR "add_target_program(${name}): C++ needs newlib's libstdc++, not FREESTANDING")
    endif()
    foreach(f EXPECTED QEMU_EXPECTED)
        if(ARG_${f})
            get_filename_component(ARG_${f} ${ARG_${f}} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_LIST_DIR})
        endif()
    endforeach()
    if(NOT ARG_QEMU_EXPECTED)
        set(ARG_QEMU_EXPECTED ${ARG_EXPECTED})
    endif()

    if(NOT ARG_NO_TESTS) # NO_TESTS (bench/programs): built on request only, run by no test
        set_property(GLOBAL APPEND PROPERTY TARGET_PROGRAM_NAMES ${name})
        set(TARGET_PROGRAM_NAMES ${TARGET_PROGRAM_NAMES} ${name}
            CACHE INTERNAL "target programs of add_target_program" FORCE)
    endif()
    set(p TARGET_PROGRAM_${name})
    set_property(GLOBAL PROPERTY ${p}_VARIANTS ${ARG_VARIANTS})
    set_property(GLOBAL PROPERTY ${p}_TWIN ${twin})
    set_property(GLOBAL PROPERTY ${p}_ARGS ${ARG_ARGS})
    set_property(GLOBAL PROPERTY ${p}_ENV ${ARG_ENV})
    set_property(GLOBAL PROPERTY ${p}_EXPECTED ${ARG_EXPECTED})
    set_property(GLOBAL PROPERTY ${p}_QEMU_EXPECTED ${ARG_QEMU_EXPECTED})
    set_property(GLOBAL PROPERTY ${p}_ENDS ${ARG_ENDS})
    set_property(GLOBAL PROPERTY ${p}_NO_CIO ${ARG_NO_CIO})
    set_property(GLOBAL PROPERTY ${p}_FREESTANDING ${ARG_FREESTANDING})

    if(NOT TARGET_PROGRAMS)
        return()
    endif()

    set(k ${TARGET_KIT_DIR})
    # C++: g++ drives compiling and linking (libstdc++, libsupc++); the kit's C files stay C
    # and -std=gnu99 is left to them by leaving the standard at each language's default.
    set(cc ${ARM_CC})
    set(common ${TARGET_COMMON_CFLAGS})
    if(cxx)
        if(NOT ARM_CXX)
            message(FATAL_ERROR "add_target_program(${name}): arm-none-eabi-g++ not found")
        endif()
        set(cc ${ARM_CXX})
        list(REMOVE_ITEM common -std=gnu99)
    endif()
    foreach(v ${ARG_VARIANTS})
        if(NOT DEFINED TARGET_FLAGS_${v})
            message(FATAL_ERROR "add_target_program(${name}): unknown variant ${v}")
        endif()
        if(NOT TARGET_ENDIAN_${v} STREQUAL "LITTLE" AND NOT ARG_FREESTANDING)
            message(FATAL_ERROR
                "add_target_program(${name}): ${v} is big-endian, which needs FREESTANDING "
                "(there is no big-endian newlib)")
        endif()
        set(arch ${TARGET_FLAGS_${v}} ${common})
        set(ld ${k}/link.ld)
        if(NOT TARGET_ENDIAN_${v} STREQUAL "LITTLE")
            set(ld ${k}/link_be.ld)
        endif()

        set(kit ${k}/crt0.S)
        set(kit_c)
        set(defs)
        if(NOT ARG_NO_CIO)
            list(APPEND kit_c ${k}/cio.c)
        endif()
        if(ARG_FREESTANDING)
            list(APPEND kit_c ${k}/mini.c)
            set(defs -ffreestanding -DCRT0_FREESTANDING -DCIO_FREESTANDING)
            set(libs -nostdlib)
        else()
            set(libs -nostartfiles)
        endif()
        set(kit_deps ${kit} ${kit_c})
        if(cxx AND kit_c)
            list(APPEND kit -x c ${kit_c} -x none)
        else()
            list(APPEND kit ${kit_c})
        endif()

        set(out ${ARM_PROGRAM_DIR}/${name}.${v}.out)
        add_custom_command(
            OUTPUT ${out}
            COMMAND ${cc} ${arch} ${defs} -I${k} ${ARG_CFLAGS} ${kit} ${srcs}
                    ${libs} -T ${ld} -Wl,--gc-sections ${TARGET_LINK_FLAGS_${v}} ${ARG_LDFLAGS}
                    -o ${out}
            DEPENDS ${srcs} ${kit_deps} ${ld} ${k}/mini.h ${TARGET_THUMB2_WRAPPER}
            COMMENT "ARM program ${name}.${v}.out"
            VERBATIM COMMAND_EXPAND_LISTS)
        set(coff ${ARM_PROGRAM_DIR}/${name}.${v}.coff)
        set(conv ${TARGET_KIT_DIR}/../tests/tools/elf2vqcoff.py)
        add_custom_command(
            OUTPUT ${coff}
            COMMAND Python3::Interpreter ${conv} --timestamp 0 ${out} ${coff}
            DEPENDS ${out} ${conv} ${TARGET_KIT_DIR}/../tests/tools/vqcoff.py
            COMMENT "VQ-COFF program ${name}.${v}.coff"
            VERBATIM)
        set(outs ${out} ${coff})

        if(twin)
            set(tw ${ARM_PROGRAM_DIR}/${name}.${v}.rdimon)
            add_custom_command(
                OUTPUT ${tw}
                COMMAND ${cc} ${arch} -DTARGET_TWIN=1 ${ARG_CFLAGS} ${srcs} --specs=rdimon.specs
                        -Wl,--gc-sections ${ARG_LDFLAGS} -o ${tw}
                DEPENDS ${srcs} ${TARGET_THUMB2_WRAPPER}
                COMMENT "ARM program ${name}.${v}.rdimon (qemu-arm twin)"
                VERBATIM COMMAND_EXPAND_LISTS)
            list(APPEND outs ${tw})
        endif()
        add_custom_target(arm_${name}_${v} DEPENDS ${outs})
        if(NOT ARG_NO_TESTS)
            add_dependencies(arm_target_programs arm_${name}_${v})
        endif()
    endforeach()
endfunction()

function(target_program_info prefix name)
    set(p TARGET_PROGRAM_${name})
    get_property(known GLOBAL PROPERTY ${p}_VARIANTS SET)
    if(NOT known)
        message(FATAL_ERROR "target_program_info: no target program ${name}")
    endif()
    foreach(f VARIANTS TWIN ARGS ENV EXPECTED QEMU_EXPECTED ENDS NO_CIO FREESTANDING)
        get_property(val GLOBAL PROPERTY ${p}_${f})
        set(${prefix}_${f} "${val}" PARENT_SCOPE)
    endforeach()
endfunction()

function(target_program_file var name variant)
    if(ARGC GREATER 3 AND ARGV3 STREQUAL "RDIMON")
        set(${var} ${CMAKE_BINARY_DIR}/programs/${name}.${variant}.rdimon PARENT_SCOPE)
    elseif(ARGC GREATER 3 AND ARGV3 STREQUAL "COFF")
        set(${var} ${CMAKE_BINARY_DIR}/programs/${name}.${variant}.coff PARENT_SCOPE)
    else()
        set(${var} ${CMAKE_BINARY_DIR}/programs/${name}.${variant}.out PARENT_SCOPE)
    endif()
endfunction()
