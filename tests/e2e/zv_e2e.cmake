# zv_add_e2e_test(<name> <script.py> [ARGS ...] [TIMEOUT seconds] [LABELS ...])
#
# Registers a Python end-to-end test of the x86_64 tree. The script runs
# natively (it starts servers and drives Windows programs under wine64 with
# the helpers of tests/e2e/zvtest.py, which it can import directly) and
# gets the build locations in its environment: ZV_SOURCE_DIR,
# ZV_NATIVE_BIN_DIR, ZV_WIN_BIN_DIR, ZV_WINEPREFIX, ZV_WINEPREFIX_TEMPLATE.
# Tests are labelled e2e. Each has a Wine prefix of its own,
# <build>/prefixes/<name>, made anew from the template when zvtest is
# imported, with a session that zvtest starts and ends: its registry,
# its COM registrations and its wineserver are nobody else's, so the tests
# can run side by side.
#
# Other test folders include this file before calling the function:
#   include(${ZV_SOURCE_DIR}/tests/e2e/zv_e2e.cmake)
include_guard(GLOBAL)

find_package(Python3 REQUIRED COMPONENTS Interpreter)
# find_package sets Python3_EXECUTABLE in the including directory only; the
# function below is called from other directories too.
set(ZV_PYTHON3 ${Python3_EXECUTABLE} CACHE INTERNAL "Python 3 interpreter of the end-to-end tests")
if(NOT ZV_NATIVE_BIN_DIR)
    get_filename_component(ZV_NATIVE_BIN_DIR ${CMAKE_BINARY_DIR}/../native ABSOLUTE)
endif()

function(zv_add_e2e_test name script)
    cmake_parse_arguments(E2E "" "TIMEOUT" "ARGS;LABELS" ${ARGN})
    if(NOT ZV_RUNS_TESTS)
        return()  # only the x86_64 tree runs Windows programs
    endif()
    if(NOT E2E_TIMEOUT)
        set(E2E_TIMEOUT 900)
    endif()
    get_filename_component(path ${script} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    add_test(NAME ${name} COMMAND ${ZV_PYTHON3} ${path} ${E2E_ARGS})
    set_tests_properties(${name} PROPERTIES
        LABELS "e2e;${E2E_LABELS}"
        TIMEOUT ${E2E_TIMEOUT}
        ENVIRONMENT "ZV_SOURCE_DIR=${ZV_SOURCE_DIR};ZV_NATIVE_BIN_DIR=${ZV_NATIVE_BIN_DIR};ZV_WIN_BIN_DIR=${CMAKE_BINARY_DIR};ZV_WINEPREFIX=${CMAKE_BINARY_DIR}/prefixes/${name};ZV_WINEPREFIX_TEMPLATE=${ZV_WINEPREFIX_TEMPLATE};PYTHONPATH=${ZV_SOURCE_DIR}/tests/e2e;PYTHONDONTWRITEBYTECODE=1")
endfunction()
