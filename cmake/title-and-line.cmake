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

# src/main.cpp read whole, as bytes: read line by line, CMake would take a
# byte outside ASCII for the end of a line, and miss the very call it ends.
# A match keeps within a line, as a string literal does.
file(READ ${errnote_main} errnote_source)
# (A ; of the file would split the list of matches: they are counted
# without one.)
string(REPLACE ";" "" errnote_source_counted "${errnote_source}")

# The one match of `pattern` in src/main.cpp, its first group into `var`,
# which is `name` (the title, the line's label or its message). Only
# printable ASCII is taken: the Windows console shows the program's bytes
# in a code page of its own, and groff reads the manual page as Latin-1, so
# anything else would show wrong there.
function(errnote_written var pattern what name)
    string(REGEX MATCHALL "${pattern}" found "${errnote_source_counted}")
    list(LENGTH found count)
    if(NOT count EQUAL 1)
        message(FATAL_ERROR "src/main.cpp must have one ${what}")
    endif()
    string(REGEX MATCH "${pattern}" found "${errnote_source}")
    set(found "${CMAKE_MATCH_1}")
    if(NOT found MATCHES "^[ -~]*$")
        message(FATAL_ERROR "the ${name} in src/main.cpp, \"${found}\", is not printable ASCII: "
                            "the title and the line must be ASCII, each character a letter, a digit, "
                            "a blank or a punctuation mark (space to ~)")
    endif()
    set(${var} "${found}" PARENT_SCOPE)
endfunction()

errnote_written(ERRNOTE_TITLE "SetConsoleTitleA\\(\"([^\"\\\\\n]*)\"\\)" "SetConsoleTitleA(\"...\") call" title)
errnote_written(errnote_label "std::clog << \"([^\"\\\\\n]*)\" << errorMessage"
                "std::clog << \"...\" << errorMessage" "line's label")
errnote_written(errnote_message "errorMessage\\[\\] = \"([^\"\\\\\n]*)\"" "errorMessage[] = \"...\""
                "line's message")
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
