// SPDX-FileCopyrightText: 2026 The errnote developers
// SPDX-License-Identifier: MIT
// Where the system has no timer to cut a write short, no write is bounded:
// nothing is written, and the caller writes only where an unbounded wait
// is what it would have anyway.
#include "bounded_write.h"

bool writeWithin(int, const char *, size_t) noexcept
{
    return false;
}
