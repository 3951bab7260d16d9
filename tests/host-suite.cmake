# SPDX-FileCopyrightText: 2026 The errnote developers
# SPDX-License-Identifier: MIT
# The black-box suite of a cross build: a program for the build machine, so
# it is built here as a project of its own with the build machine's
# compiler, as errnote_tests, to run the cross-built program under its
# launcher.
include(ExternalProject)
include(GoogleTest)

# The suite's build reads nothing of this: passed to it, a path that changes
# when GoogleTest arrives makes the sub-build configure again and find it.
find_path(ERRNOTE_HOST_GTEST gtest/gtest.h NO_CMAKE_FIND_ROOT_PATH)

set(suite_dir ${PROJECT_BINARY_DIR}/suite)
ExternalProject_Add(suite
    SOURCE_DIR ${PROJECT_SOURCE_DIR}/tests
    BINARY_DIR ${suite_dir}
    CMAKE_ARGS
        -DCMAKE_BUILD_TYPE=Release
        -DERRNOTE_HOST_GTEST=${ERRNOTE_HOST_GTEST}
        -DCMAKE_COMPILE_WARNING_AS_ERROR=${CMAKE_COMPILE_WARNING_AS_ERROR}
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${suite_dir}/errnote_tests
    INSTALL_COMMAND "")

add_executable(errnote_tests IMPORTED)
# It runs here as it is: the cross build's emulator is for the program.
set_target_properties(errnote_tests PROPERTIES IMPORTED_LOCATION ${suite_dir}/errnote_tests
                                               CROSSCOMPILING_EMULATOR "")

