// SPDX-FileCopyrightText: 2026 The errnote developers
// SPDX-License-Identifier: MIT
// On Windows the console title call is the system's own.
#pragma once

#include <windows.h>
