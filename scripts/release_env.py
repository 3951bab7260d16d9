# SPDX-FileCopyrightText: 2026 The errnote developers
# SPDX-License-Identifier: MIT
"""Reads a build's release.env (name, version, platform, ...), which the
shell scripts source, for the Python ones."""


def env_file(path):
    values = {}
    with open(path) as f:
        for line in f:
            key, _, value = line.rstrip("\n").partition("=")
            values[key] = value.strip("'")
    return values
