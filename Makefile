# Each target does all of its own set-up: installing packages, configuring,
# building. `make format-check` and `make test` are what CI runs; `make demo`
# shows vesmo at work.
.PHONY: all deps build build-asan test test-unit test-asan demo bench windows format format-check clean

JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# Tests run one to a core: the end-to-end tests keep the cores busy (their
# browsers above all), and two to a core made the suite no faster (768 s
# against 710 s, CONTRIBUTING.md).
TEST_JOBS ?= $(JOBS)

# ccache (CMakeLists.txt) sees paths relative to this tree, so that a fresh
# checkout elsewhere hits what an earlier one compiled; its cache stays in
# ~/.cache/ccache, outside the tree.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
export CCACHE_SLOPPINESS := include_file_mtime,include_file_ctime,time_macros

all: build

deps:
	scripts/install-deps

build: deps
	cmake --preset default
	cmake --build --preset default -j $(JOBS)

build-asan: deps
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)

# Every label of the optimised build, then the unit tests once more under
# AddressSanitizer and UndefinedBehaviorSanitizer.
test: build build-asan
	ctest --preset default -j $(TEST_JOBS)
	ctest --preset asan -j $(TEST_JOBS)

test-unit: build
	ctest --preset default -L unit -j $(TEST_JOBS)

# vesmo.exe for Windows x86-64, cross-built with MinGW-w64, and its tests
# under Wine (no display needed). The Windows libraries are built once into
# ~/.cache/vesmo-mingw and reused (scripts/windows-deps).
windows:
	JOBS=$(JOBS) scripts/windows-deps
	cmake --preset windows
	cmake --build --preset windows -j $(JOBS)
	ctest --preset windows -j $(JOBS)

demo: deps
	cmake --preset default
	cmake --build --preset default -j $(JOBS) --target vesmo fakeportal
	scripts/demo build/default

bench: build
	scripts/bench build/default

# clang-format over the C++ files of src/, tests/ and bench/ (scripts/format):
# `format` rewrites them in place, `format-check` fails naming the files that
# would change.
format: deps
	scripts/format

format-check: deps
	scripts/format --check

clean:
	rm -rf build
