# SPDX-FileCopyrightText: 2026 The errnote developers
# SPDX-License-Identifier: MIT
# The title the program gives its console window and the line it writes,
# read from the one place they are written, src/main.cpp, into ERRNOTE_TITLE
# and ERRNOTE_LINE (without its line end): the manual page, the Debian
# package's description, the benchmark's programs and the suites take them
# from here, and so do the checks: run as a script with -DERRNOTE_PRINT=title
# or line, it prints that one (scripts/report-text). A file that must write
# them out itself (README.md, the RPM's spec, BUILDING.md's debian/rules) is
# held to them by checks/title-and-line.
set(errnote_main ${CMAKE_CURRENT_LIST_DIR}/../src/main.cpp)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${errnote_main})

# The one match of `pattern` in src/main.cpp, its first group into `var`.
function(errnote_written var pattern what)
    file(STRINGS ${errnote_main} found REGEX "${pattern}")
    list(LENGTH found count)
    if(NOT count EQUAL 1)
        message(FATAL_ERROR "src/main.cpp must have one ${what}")
    endif()
    string(REGEX REPLACE ".*${pattern}.*" "\\1" found "${found}")
    set(${var} "${found}" PARENT_SCOPE)
endfunction()

errnote_written(ERRNOTE_TITLE "SetConsoleTitleA\\(\"([^\"\\\\]*)\"\\)" "SetConsoleTitleA(\"...\") call")
errnote_written(errnote_label "std::clog << \"([^\"\\\\]*)\" << errorMessage"
                "std::clog << \"...\" << errorMessage")
# (A file's lines reach CMake as lists: the statement's ; is left out.)
errnote_written(errnote_message "errorMessage\\[\\] = \"([^\"\\\\]*)\"" "errorMessage[] = \"...\"")
set(ERRNOTE_LINE "${errnote_label}${errnote_message}")

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED ERRNOTE_PRINT)
    if(ERRNOTE_PRINT STREQUAL "title")
        execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${ERRNOTE_TITLE}")
    elseif(ERRNOTE_PRINT STREQUAL "line")
        execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${ERRNOTE_LINE}")
    else()
        message(FATAL_ERROR "ERRNOTE_PRINT is title or line, not ${ERRNOTE_PRINT}")
    endif()
endif()
