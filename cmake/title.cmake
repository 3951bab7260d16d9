# SPDX-FileCopyrightText: 2026 The errnote developers
# SPDX-License-Identifier: MIT
# The title the program gives its console window, read from the one place it
# is written, src/main.cpp, into ERRNOTE_TITLE: the manual page, the Debian
# package's description and the suites take it from here. A title written
# elsewhere (README.md, the RPM's description, the Windows benchmark) is
# held to it by checks/title.
set(errnote_main ${CMAKE_CURRENT_LIST_DIR}/../src/main.cpp)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${errnote_main})
file(STRINGS ${errnote_main} errnote_title_call REGEX "SetConsoleTitleA\\(\"[^\"]*\"\\)")
list(LENGTH errnote_title_call errnote_title_calls)
if(NOT errnote_title_calls EQUAL 1)
    message(FATAL_ERROR "src/main.cpp must set the title in one SetConsoleTitleA(\"...\") call")
endif()
string(REGEX REPLACE ".*SetConsoleTitleA\\(\"([^\"]*)\"\\).*" "\\1" ERRNOTE_TITLE "${errnote_title_call}")
