# SPDX-FileCopyrightText: 2026 The errnote developers
# SPDX-License-Identifier: MIT
# Runs the black-box suite against the Windows program under Wine. The suite
# itself is a program for the build machine, so it is built here as a
# project of its own with the build machine's compiler.
include(${CMAKE_CURRENT_LIST_DIR}/host-suite.cmake)

# Wine and GoogleTest are needed when the tests run, not to build: without
# them the program builds, and each test fails, naming what is missing.
# Both are looked for again at every configure, so `make check`, which
# installs them and configures again, finds them.
find_program(ERRNOTE_WINE wine)
if(NOT ERRNOTE_WINE)
    set(wine_program wine)
else()
    set(wine_program ${ERRNOTE_WINE})
endif()
# A Wine prefix of the build's own, started once for the whole run and shut
# down after it, and quiet. No Mono or Gecko: nothing here needs them, and
# asking for them would wait.
set(wine_env
    env WINEPREFIX=${PROJECT_BINARY_DIR}/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=)
set(wine_session ${PROJECT_SOURCE_DIR}/tests/wine-session)
add_test(NAME win32.wine.start COMMAND ${wine_env} ${wine_session} start)
add_test(NAME win32.wine.stop COMMAND ${wine_env} ${wine_session} stop)
set_tests_properties(win32.wine.start PROPERTIES FIXTURES_SETUP wine)
set_tests_properties(win32.wine.stop PROPERTIES FIXTURES_CLEANUP wine)

set(wine_launcher ${wine_env} ${wine_program})
set(suite_args --under=wine --deadline-ms=60000 -- ${wine_launcher} $<TARGET_FILE:errnote>)
errnote_discover_suite(win32. DISCOVERY_MODE PRE_TEST EXTRA_ARGS ${suite_args}
    PROPERTIES FIXTURES_REQUIRED wine)

# The program signed with a throwaway certificate (win32.authenticode, among
# the checks) passes the whole suite too.
set(ERRNOTE_SIGNED_PROGRAM ${PROJECT_BINARY_DIR}/signed/$<TARGET_FILE_NAME:errnote>)
add_test(NAME win32.signed.suite
    COMMAND errnote_tests --under=wine --deadline-ms=60000 -- ${wine_launcher} ${ERRNOTE_SIGNED_PROGRAM})
set_tests_properties(win32.signed.suite PROPERTIES
    FIXTURES_REQUIRED "wine;signed" RUN_SERIAL TRUE TIMEOUT 600)
