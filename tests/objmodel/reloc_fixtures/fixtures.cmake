# Relocation fixtures: objects made by the assembler and the compiler, each linked alone with
# its relocations kept (-q) at the fixed addresses of reloc.ld. Made once per build.
find_program(ARM_AS arm-none-eabi-as)
find_program(ARM_GCC arm-none-eabi-gcc)
find_program(ARM_LD arm-none-eabi-ld)
if(ARM_AS AND ARM_GCC AND ARM_LD AND TARGET objmodel_tests)
    set(src ${CMAKE_CURRENT_LIST_DIR})
    set(out ${CMAKE_BINARY_DIR}/fixtures/reloc)
    set(link --use-blx --target2=abs -q -T ${src}/reloc.ld)
    set(made)
    foreach(f arm_ops thumb_ops)
        foreach(e le be)
            if(e STREQUAL "le")
                set(as_end -mlittle-endian)
                set(ld_end -EL)
            else()
                set(as_end -mbig-endian)
                set(ld_end -EB)
            endif()
            add_custom_command(
                OUTPUT ${out}/${f}_${e}.o ${out}/${f}_${e}.elf
                COMMAND ${CMAKE_COMMAND} -E make_directory ${out}
                COMMAND ${ARM_AS} -march=armv7-a ${as_end} ${src}/${f}.s -o ${out}/${f}_${e}.o
                COMMAND ${ARM_LD} ${ld_end} ${link} ${out}/${f}_${e}.o -o ${out}/${f}_${e}.elf
                DEPENDS ${src}/${f}.s ${src}/reloc.ld
                COMMENT "relocation fixture ${f}_${e}"
                VERBATIM)
            list(APPEND made ${out}/${f}_${e}.o ${out}/${f}_${e}.elf)
        endforeach()
    endforeach()
    foreach(v v5te_le v5te_be t2_le)
        if(v STREQUAL "v5te_le")
            set(cc_flags -marm -march=armv5te)
            set(ld_end -EL)
        elseif(v STREQUAL "v5te_be")
            set(cc_flags -marm -march=armv5te -mbig-endian)
            set(ld_end -EB)
        else()
            set(cc_flags -mthumb -march=armv6t2)
            set(ld_end -EL)
        endif()
        add_custom_command(
            OUTPUT ${out}/interwork_${v}.o ${out}/interwork_${v}.elf
            COMMAND ${CMAKE_COMMAND} -E make_directory ${out}
            COMMAND ${ARM_GCC} -O1 ${cc_flags} -c ${src}/interwork.c -o ${out}/interwork_${v}.o
            COMMAND ${ARM_LD} ${ld_end} ${link} ${out}/interwork_${v}.o -o ${out}/interwork_${v}.elf
            DEPENDS ${src}/interwork.c ${src}/reloc.ld
            COMMENT "relocation fixture interwork_${v}"
            VERBATIM)
        list(APPEND made ${out}/interwork_${v}.o ${out}/interwork_${v}.elf)
    endforeach()
    add_custom_target(objmodel_reloc_fixtures ALL DEPENDS ${made})
    add_dependencies(objmodel_tests objmodel_reloc_fixtures)
endif()
