# Dynamic-linking fixtures, made once per build: a shared object with a version script
# (definitions, a base version, hidden and default versions), one linked against it
# (requirements), and a position-independent program linked against both; the same two
# libraries with GNU hash tables only, and a program linked against those at a fixed
# address whose only relocations are the PLT's.
find_program(ARM_GCC arm-none-eabi-gcc)
find_program(ARM_LD arm-none-eabi-ld)
if(ARM_GCC AND ARM_LD AND TARGET objmodel_tests)
    set(src ${CMAKE_CURRENT_LIST_DIR})
    set(out ${CMAKE_BINARY_DIR}/fixtures/dyn)
    set(ld_so ${ARM_LD} -shared --hash-style=sysv)
    add_custom_command(
        OUTPUT ${out}/liba.so ${out}/libb.so ${out}/prog ${out}/libga.so ${out}/libgb.so ${out}/gprog
        COMMAND ${CMAKE_COMMAND} -E make_directory ${out}
        COMMAND ${ARM_GCC} -fPIC -O1 -c ${src}/liba.c -o ${out}/liba.o
        COMMAND ${ld_so} --version-script=${src}/liba.map -soname liba.so ${out}/liba.o -o ${out}/liba.so
        COMMAND ${ARM_GCC} -fPIC -O1 -c ${src}/libb.c -o ${out}/libb.o
        COMMAND ${ld_so} -soname libb.so ${out}/libb.o ${out}/liba.so -o ${out}/libb.so
        COMMAND ${ARM_GCC} -fPIE -O1 -c ${src}/prog.c -o ${out}/prog.o
        COMMAND ${ARM_LD} -pie --hash-style=sysv -e main ${out}/prog.o ${out}/libb.so ${out}/liba.so -o ${out}/prog
        COMMAND ${ARM_LD} -shared --hash-style=gnu --version-script=${src}/liba.map -soname libga.so
                ${out}/liba.o -o ${out}/libga.so
        COMMAND ${ARM_LD} -shared --hash-style=gnu -soname libgb.so ${out}/libb.o ${out}/libga.so -o ${out}/libgb.so
        COMMAND ${ARM_GCC} -O1 -c ${src}/prog.c -o ${out}/prog_fixed.o
        COMMAND ${ARM_LD} --hash-style=gnu -dynamic-linker /lib/ld-linux-armhf.so.3 -e main ${out}/prog_fixed.o
                ${out}/libgb.so ${out}/libga.so -o ${out}/gprog
        DEPENDS ${src}/liba.c ${src}/liba.map ${src}/libb.c ${src}/prog.c
        COMMENT "dynamic-linking fixtures"
        VERBATIM)
    add_custom_target(objmodel_dyn_fixtures ALL DEPENDS ${out}/liba.so ${out}/libb.so ${out}/prog ${out}/libga.so
                      ${out}/libgb.so ${out}/gprog)
    add_dependencies(objmodel_tests objmodel_dyn_fixtures)
endif()
