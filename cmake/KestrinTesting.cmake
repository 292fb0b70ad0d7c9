# Tests are Windows programs run through tools/wine-run.sh, which gives every
# run a Wine prefix and an X display of its own (so ctest -j can run them side
# by side) and ends every Wine process of that prefix afterwards.
set(KESTRIN_WINE_ROOT ${CMAKE_BINARY_DIR}/wine)
set(CMAKE_CROSSCOMPILING_EMULATOR
    ${CMAKE_COMMAND} -E env KESTRIN_WINE_ROOT=${KESTRIN_WINE_ROOT}
    ${CMAKE_SOURCE_DIR}/tools/wine-run.sh)

set(GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "Debian's googletest sources")
if(NOT TARGET gtest)
    set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    add_subdirectory(${GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    # gtest itself uses exceptions internally only where enabled; keep defaults.
    target_compile_options(gtest PRIVATE -fexceptions)
    target_compile_options(gtest_main PRIVATE -fexceptions)
endif()
include(GoogleTest)

# kestrin_add_gtest(NAME SOURCES... [LIBS ...] [TIMEOUT s] [DEPENDS targets...])
# One GoogleTest program in testbin/; every test of it becomes one CTest test,
# listed at test time, each run in a private prefix.
function(kestrin_add_gtest name)
    cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;DEPENDS" ${ARGN})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 120)
    endif()
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE gtest_main gtest ${T_LIBS})
    target_compile_options(${name} PRIVATE -fexceptions)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${KESTRIN_TEST_DIR})
    if(T_DEPENDS)
        add_dependencies(${name} ${T_DEPENDS})
    endif()
    math(EXPR inner "${T_TIMEOUT} - 10")
    gtest_discover_tests(${name}
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 120
        PROPERTIES TIMEOUT ${T_TIMEOUT} ENVIRONMENT KESTRIN_RUN_TIMEOUT=${inner})
endfunction()
