# Helpers that keep each folder's CMakeLists to a few lines.

# add_folder_library(NAME [DIRS dir...] [INCLUDES dir...] [LINKS lib...])
# Builds a static library from every .cpp file in the listed folders (the current one when
# no DIRS are given). A folder with no sources yet gives an interface library, so
# dependents link against it unchanged once code arrives.
function(add_folder_library name)
    cmake_parse_arguments(ARG "" "" "DIRS;INCLUDES;LINKS;EXCLUDE" ${ARGN})
    if(NOT ARG_DIRS)
        set(ARG_DIRS ${CMAKE_CURRENT_SOURCE_DIR})
    endif()
    set(srcs)
    foreach(d ${ARG_DIRS})
        file(GLOB found CONFIGURE_DEPENDS ${d}/*.cpp ${d}/*.c)
        list(APPEND srcs ${found})
    endforeach()
    foreach(x ${ARG_EXCLUDE})
        list(FILTER srcs EXCLUDE REGEX "${x}")
    endforeach()
    if(NOT ARG_INCLUDES)
        set(ARG_INCLUDES ${ARG_DIRS})
    endif()
    if(srcs)
        add_library(${name} STATIC ${srcs})
        target_include_directories(${name} PUBLIC ${ARG_INCLUDES})
        if(ARG_LINKS)
            target_link_libraries(${name} PUBLIC ${ARG_LINKS})
        endif()
    else()
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE ${ARG_INCLUDES})
        if(ARG_LINKS)
            target_link_libraries(${name} INTERFACE ${ARG_LINKS})
        endif()
    endif()
endfunction()

# vq_unit_test_target(NAME)
# What every GoogleTest binary shares: in the sanitizer build, test files compiled without
# optimisation (their compile time is mostly the framework's templates). The libraries under
# test keep the build's optimisation, so the code being tested runs as fast as before.
function(vq_unit_test_target name)
    if(SANITIZE)
        target_compile_options(${name} PRIVATE -O0)
    endif()
endfunction()

# add_unit_tests(NAME LABEL LINKS lib...)
# One GoogleTest binary NAME from every .cpp in the current folder, labelled for ctest -L.
function(add_unit_tests name label)
    cmake_parse_arguments(ARG "" "" "LINKS" ${ARGN})
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    if(NOT srcs)
        return()
    endif()
    set(py python3)
    if(Python3_EXECUTABLE)
        set(py ${Python3_EXECUTABLE})
    endif()
    add_executable(${name} ${srcs})
    target_link_libraries(${name} PRIVATE ${ARG_LINKS} GTest::gtest GTest::gtest_main)
    vq_unit_test_target(${name})
    target_compile_definitions(${name} PRIVATE
        TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}" TEST_BINARY_DIR="${CMAKE_BINARY_DIR}"
        TEST_PYTHON3="${py}")
    gtest_discover_tests(${name} PROPERTIES LABELS ${label} DISCOVERY_TIMEOUT 120)
endfunction()
