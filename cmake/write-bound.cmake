# SPDX-FileCopyrightText: 2026 The errnote developers
# SPDX-License-Identifier: MIT
# The longest a title write that may not wait for its terminal is given,
# read from the one place it is written, src/posix/bounded_write.h, into
# ERRNOTE_WRITE_BOUND_MS: the manual page and the suites take it from here,
# as they take the title and the line from cmake/title-and-line.cmake.
set(errnote_bounded_write ${CMAKE_CURRENT_LIST_DIR}/../src/posix/bounded_write.h)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${errnote_bounded_write})
# (A file's lines reach CMake as lists: the statement's ; is left out.)
set(errnote_bound_pattern "^constexpr long boundedWriteMs = ([0-9]+)")
file(STRINGS ${errnote_bounded_write} found REGEX "${errnote_bound_pattern};$")
list(LENGTH found count)
if(NOT count EQUAL 1)
    message(FATAL_ERROR "src/posix/bounded_write.h must have one "
                        "\"constexpr long boundedWriteMs = <milliseconds>;\"")
endif()
string(REGEX REPLACE "${errnote_bound_pattern}.*" "\\1" ERRNOTE_WRITE_BOUND_MS "${found}")
