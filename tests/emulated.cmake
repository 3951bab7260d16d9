# SPDX-FileCopyrightText: 2026 The errnote developers
# SPDX-License-Identifier: MIT
# Runs the black-box suite against a program cross-built for another Linux
# architecture, under the cross build's emulator (qemu-user), as the
# Windows program's runs under Wine. The cases an emulator cannot run say
# so in their rows; the others hold the program to what the manual says.
include(${CMAKE_CURRENT_LIST_DIR}/host-suite.cmake)

# The emulator is looked for when the tests run: without it the program
# builds, and each test fails, naming what is missing.
list(GET CMAKE_CROSSCOMPILING_EMULATOR 0 emulator)
find_program(ERRNOTE_EMULATOR ${emulator})
set(emulated ${CMAKE_CROSSCOMPILING_EMULATOR})
if(ERRNOTE_EMULATOR)
    list(POP_FRONT emulated)
    list(PREPEND emulated ${ERRNOTE_EMULATOR})
endif()

set(suite_args --under=emulator --write-bound=${ERRNOTE_WRITE_BOUND_USED} --deadline-ms=30000
    -- ${emulated} $<TARGET_FILE:errnote>)
errnote_discover_suite(${ERRNOTE_SUITE}. DISCOVERY_MODE PRE_TEST EXTRA_ARGS ${suite_args})
