# Cross-compiled ARM target programs.
#
# The host build drives arm-none-eabi-gcc directly through custom commands, so one configure
# builds both the host tools and the programs they run. cmake/arm-none-eabi.cmake is the
# toolchain file for a build of target code alone.

if(TARGET_PROGRAMS)
    find_program(ARM_CC arm-none-eabi-gcc)
    find_program(ARM_OBJCOPY arm-none-eabi-objcopy)
    if(NOT ARM_CC)
        message(FATAL_ERROR
            "arm-none-eabi-gcc not found: install gcc-arm-none-eabi, binutils-arm-none-eabi and "
            "libnewlib-arm-none-eabi (scripts/test does), or configure with -DTARGET_PROGRAMS=OFF")
    endif()
    set(ARM_PROGRAM_DIR ${CMAKE_BINARY_DIR}/programs)
    file(MAKE_DIRECTORY ${ARM_PROGRAM_DIR})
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
