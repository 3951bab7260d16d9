# The front door over the CMake presets: `make run` and `make check` are all
# most people need.

.PHONY: all build run check bench install clean format

all: build

build/native/build.ninja: CMakePresets.json
	cmake --preset native

build: build/native/build.ninja
	cmake --build --preset native

run: build
	./build/native/errnote

check:
	scripts/ensure-packages cmake ninja-build g++ libgtest-dev
	$(MAKE) --no-print-directory build
	ctest --preset native

bench: build
	bench/run build/native/errnote

install: build
	cmake --install build/native $(if $(PREFIX),--prefix $(PREFIX))

format:
	clang-format -i src/*.cpp src/*/*.h src/*/*.cpp tests/*.h tests/*.cpp bench/*.c

clean:
	rm -rf build
