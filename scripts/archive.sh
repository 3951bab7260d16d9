# shellcheck shell=bash
# SPDX-FileCopyrightText: 2026 The errnote developers
# SPDX-License-Identifier: MIT
# Sourced by the release scripts: archives that are the same bytes for the
# same contents. Every time is SOURCE_DATE_EPOCH, entries go in name order,
# owner and group are 0, modes are fixed and no archive records a time of
# its own. Run with LC_ALL=C, so that name order is byte order.

# normalise FOLDER: modes and times as a release has them, whatever the
# umask and clock were.
normalise() {
    find "$1" -type d -exec chmod 0755 {} +
    find "$1" -type f -exec chmod go-w,u+rw,a+rX {} +
    find "$1" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
}

# tar_gz PARENT NAME ARCHIVE: the folder NAME in PARENT as a gzipped tarball.
tar_gz() {
    normalise "$1/$2"
    tar -C "$1" --sort=name --format=gnu --owner=0 --group=0 --numeric-owner \
        --mtime="@$SOURCE_DATE_EPOCH" -cf - "$2" | gzip -9n >"$3"
}

# zip_dir PARENT NAME ARCHIVE: the same as a zip, without the extra fields
# that carry owners and further times.
zip_dir() {
    normalise "$1/$2"
    rm -f "$3"
    (cd "$1" && find "$2" | sort | zip -X -9 -q -@ "$3")
}
