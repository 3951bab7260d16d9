# SPDX-FileCopyrightText: 2026 The errnote developers
# SPDX-License-Identifier: MIT
# The front door over the CMake presets: `make run` and `make check` are all
# most people need.

.PHONY: all build win32 sanitize run check bench dist release verify reproducible install \
	clean format startup-order

# What building the native program needs, and the Windows one, what the
# release files need besides, and what every check needs on top.
BUILD_PACKAGES := cmake ninja-build g++ lld
WIN32_PACKAGES := cmake ninja-build g++ g++-mingw-w64-i686-win32
DIST_PACKAGES := $(BUILD_PACKAGES) $(WIN32_PACKAGES) zip python3 rpm debugedit elfutils openssl
CHECK_PACKAGES := $(DIST_PACKAGES) libgtest-dev wine wine32:i386 \
	groff-base clang-format valgrind gdb lintian debhelper gnupg gpgv osslsigncode openssl \
	python3-license-expression reuse clang rpmlint shellcheck pyflakes3 unzip \
	python3-asn1crypto python3-cryptography faketime \
	g++-aarch64-linux-gnu g++-arm-linux-gnueabihf qemu-user
# What checking a downloaded release against a rebuild needs besides.
VERIFY_PACKAGES := $(DIST_PACKAGES) unzip gnupg python3-asn1crypto python3-cryptography
# The Linux builds for arm64 and armhf are cross-built, and their suites
# run under qemu-user, as the Windows one's under Wine.
PRESETS := sanitize native win32 arm64 armhf
# The checks that build it all again load the whole machine: they run
# last, side by side, once no case that keeps time is left to starve.
TEST_PRESETS := $(PRESETS) rebuilds
# Paths given on the command line reach their scripts as one argument each,
# whatever their characters: through the environment, as make read them,
# never through the recipe's text, nor expanded again on their way.
unexport RELEASE RELEASE_KEY PREFIX
JOBS ?= $(shell nproc)

all: build

build/native/build.ninja: CMakePresets.json
	scripts/ensure-packages $(BUILD_PACKAGES)
	cmake --preset native

build: build/native/build.ninja
	cmake --build --preset native

build/win32/build.ninja: CMakePresets.json
	scripts/ensure-packages $(WIN32_PACKAGES)
	cmake --preset win32

win32: build/win32/build.ninja
	cmake --build --preset win32

build/sanitize/build.ninja: CMakePresets.json
	scripts/ensure-packages $(BUILD_PACKAGES)
	cmake --preset sanitize

sanitize: build/sanitize/build.ninja
	cmake --build --preset sanitize

run: build
	./build/native/errnote

# Every preset is configured again after the install, so that a build
# configured before a package arrived sees it now. Every preset is built,
# then tested (the native tests check the release of both builds), whatever
# failed before it; the last line names the presets that failed.
check:
	scripts/ensure-packages $(CHECK_PACKAGES)
	@failed=; \
	for preset in $(PRESETS); do \
	    { cmake --preset $$preset >/dev/null && cmake --build --preset $$preset; } || \
	        failed="$$failed $$preset(build)"; \
	done; \
	for preset in $(TEST_PRESETS); do \
	    ctest --preset $$preset -j $(JOBS) || failed="$$failed $$preset"; \
	done; \
	if [ -n "$$failed" ]; then echo "make check: FAILED:$$failed"; exit 1; fi; \
	echo "make check: every preset passed: $(TEST_PRESETS)"

bench: build win32
	bench/run build/native/stripped/errnote build/win32/stripped/errnote.exe

# The native link's symbol order, from a profile of one run of the program
# as built (see docs/PERFORMANCE.md).
startup-order: build
	scripts/ensure-packages valgrind
	scripts/startup-order build/native/errnote >src/posix/startup.order.new
	mv src/posix/startup.order.new src/posix/startup.order

dist:
	scripts/ensure-packages $(DIST_PACKAGES)
	$(MAKE) --no-print-directory build win32
	scripts/dist

# A release: the versions agree, the release files are made and signed,
# and the commit is tagged (see RELEASING.md). What would refuse the tag,
# or make verify refuse the release, refuses before anything is made.
release:
	scripts/release-check
	$(MAKE) --no-print-directory dist
	scripts/tag-release

# A downloaded release, in the folder RELEASE, against one rebuilt here;
# with RELEASE_KEY, the fingerprint of the release key the announcement
# gives, the tag and SHA256SUMS.asc must be signed by it.
verify: export ERRNOTE_RELEASE := $(value RELEASE)
verify: export ERRNOTE_RELEASE_KEY := $(value RELEASE_KEY)
verify:
	@test -n "$$ERRNOTE_RELEASE" || { echo "usage: make verify RELEASE=<folder of the release's files> [RELEASE_KEY=<the release key's fingerprint>]" >&2; exit 2; }
	scripts/ensure-packages $(VERIFY_PACKAGES)
	scripts/verify-release $${ERRNOTE_RELEASE_KEY:+--key "$$ERRNOTE_RELEASE_KEY"} "$$ERRNOTE_RELEASE"

reproducible:
	checks/reproducible native win32

install: export ERRNOTE_PREFIX := $(value PREFIX)
install: build
	cmake --install build/native $${ERRNOTE_PREFIX:+--prefix "$$ERRNOTE_PREFIX"}

# The list of files to format is the format check's (checks/CMakeLists.txt).
format: build/native/build.ninja
	cmake --build --preset native --target format

clean:
	rm -rf build
