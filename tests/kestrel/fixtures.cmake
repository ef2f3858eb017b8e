# DSP executables for the loader, C I/O and black-box tests, written by tests/tools/mkdsp.py
# once per build into ${KESTREL_FIXTURE_DIR}. A description NAME.json gives NAME.out; those
# listed in KESTREL_BE_FIXTURES also give NAME_be.out, the same program for a big-endian target.
find_package(Python3 COMPONENTS Interpreter REQUIRED)
set(KESTREL_FIXTURE_DIR ${CMAKE_CURRENT_BINARY_DIR}/fixtures)
set(KESTREL_BE_FIXTURES cinit hello_cio)
set(mkdsp ${CMAKE_SOURCE_DIR}/tests/tools/mkdsp.py)
file(GLOB kestrel_fixture_descs CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/fixtures/*.json)
set(kestrel_fixture_files)
foreach(desc ${kestrel_fixture_descs})
    get_filename_component(name ${desc} NAME_WE)
    set(orders little)
    if(name IN_LIST KESTREL_BE_FIXTURES)
        list(APPEND orders big)
    endif()
    foreach(order ${orders})
        set(out ${KESTREL_FIXTURE_DIR}/${name}.out)
        if(order STREQUAL big)
            set(out ${KESTREL_FIXTURE_DIR}/${name}_be.out)
        endif()
        add_custom_command(OUTPUT ${out}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${KESTREL_FIXTURE_DIR}
            COMMAND ${Python3_EXECUTABLE} ${mkdsp} --order ${order} ${desc} -o ${out}
            DEPENDS ${desc} ${mkdsp} ${CMAKE_SOURCE_DIR}/tests/tools/vqcoff.py
            COMMENT "mkdsp ${name} (${order})" VERBATIM)
        list(APPEND kestrel_fixture_files ${out})
    endforeach()
endforeach()
add_custom_target(kestrel_fixtures ALL DEPENDS ${kestrel_fixture_files})
if(TARGET kestrel_tests)
    add_dependencies(kestrel_tests kestrel_fixtures)
    target_compile_definitions(kestrel_tests PRIVATE KESTREL_FIXTURE_DIR="${KESTREL_FIXTURE_DIR}")
endif()

# Both readers must see the same file: the Python one and the COFF model in DSP mode.
add_test(NAME coffprobe_dsp_fixtures
         COMMAND ${Python3_EXECUTABLE} ${mkdsp} check $<TARGET_FILE:coffprobe> ${kestrel_fixture_files})
set_tests_properties(coffprobe_dsp_fixtures PROPERTIES LABELS "qdx;kestrel")
