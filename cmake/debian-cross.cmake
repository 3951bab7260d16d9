# SPDX-FileCopyrightText: 2026 The errnote developers
# SPDX-License-Identifier: MIT
# Cross-builds for another Linux architecture with Debian's cross compilers
# (package g++-TRIPLET, as g++-aarch64-linux-gnu), the target named by
# ERRNOTE_CROSS_TRIPLET and its processor by ERRNOTE_CROSS_PROCESSOR. The
# build's programs run under qemu-user (package qemu-user), with the
# target's libraries from Debian's cross packages.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${ERRNOTE_CROSS_PROCESSOR})

set(CMAKE_C_COMPILER ${ERRNOTE_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${ERRNOTE_CROSS_TRIPLET}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${ERRNOTE_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${ERRNOTE_CROSS_QEMU} -L /usr/${ERRNOTE_CROSS_TRIPLET})
