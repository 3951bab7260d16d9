# The front door over the CMake presets: `make run` and `make check` are all
# most people need.

.PHONY: all build win32 sanitize run check bench dist reproducible install clean format

PACKAGES := cmake ninja-build g++ libgtest-dev g++-mingw-w64-i686-posix wine wine32:i386

all: build

build/native/build.ninja: CMakePresets.json
	cmake --preset native

build: build/native/build.ninja
	cmake --build --preset native

build/win32/build.ninja: CMakePresets.json
	cmake --preset win32

win32: build/win32/build.ninja
	cmake --build --preset win32

build/sanitize/build.ninja: CMakePresets.json
	cmake --preset sanitize

sanitize: build/sanitize/build.ninja
	cmake --build --preset sanitize

run: build
	./build/native/errnote

check:
	scripts/ensure-packages $(PACKAGES)
	$(MAKE) --no-print-directory build sanitize win32
	ctest --preset sanitize
	ctest --preset native
	ctest --preset win32

bench: build
	bench/run build/native/errnote

dist: build win32
	scripts/dist

reproducible:
	scripts/reproducible native win32

install: build
	cmake --install build/native $(if $(PREFIX),--prefix $(PREFIX))

format:
	clang-format -i src/*.cpp src/*/*.h src/*/*.cpp tests/*.h tests/*.cpp bench/*.c

clean:
	rm -rf build
