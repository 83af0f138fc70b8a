# Front door for newcomers and CI. `make test` and `make run` work on a fresh Debian machine.
JOBS ?= $(shell nproc)

.PHONY: deps build build-asan build-tsan test test-release test-asan test-tsan test-fuzz run sample bench fuzz install clean

# `make run` works on the bundled photo; `make run IMAGE=photo.tif` or
# `make run RAW=img.raw WIDTH=W HEIGHT=H BANDS=B` on yours.
IMAGE ?=
RAW ?=
WIDTH ?=
HEIGHT ?=
BANDS ?=

deps:
	scripts/install-deps.sh build

build: deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS)

build-asan: deps
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)

# Only the tests that run code on several threads, under ThreadSanitizer.
build-tsan: deps
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS)

test-release: build
	ctest --preset release -j $(JOBS)

test-asan: build-asan
	ctest --preset asan -j $(JOBS)

test-tsan: build-tsan
	ctest --preset tsan -j $(JOBS)

# The libFuzzer builds of the parsers (clang), each run once over its corpus: they must keep
# building, and the corpus must pass under them as it does under the test suite.
test-fuzz: fuzz
	for f in build-fuzz/bin/*_fuzz; do \
	  $$f -runs=0 fuzz/corpus/$$(basename $$f) >build-fuzz/replay.log 2>&1 || { cat build-fuzz/replay.log; exit 1; }; \
	  echo "$$(basename $$f): $$(tail -n 1 build-fuzz/replay.log)"; done

# The whole suite, in Release and under AddressSanitizer + UndefinedBehaviorSanitizer; then the
# threaded tests under ThreadSanitizer and the libFuzzer builds.
test: test-release test-asan test-tsan test-fuzz

run: build
	build/bin/vexlor-demo $(if $(RAW),$(RAW) $(WIDTH) $(HEIGHT) $(BANDS),$(IMAGE))

# Registers the control module for this user and opens the sample dialog (needs a desktop).
sample: build
	build/bin/vexlor register
	build/bin/Vexlor_Sample

bench: deps
	scripts/install-deps.sh bench
	cmake --preset release
	cmake --build --preset release -j $(JOBS)
	build/bin/codec_bench

fuzz:
	scripts/install-deps.sh build fuzz
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)

# Installs the library, headers, pkg-config and CMake files, the tool, the control module and
# the manual page under PREFIX (staged under DESTDIR when given).
PREFIX ?= /usr/local
DESTDIR ?=
install: build
	DESTDIR="$(DESTDIR)" cmake --install build --prefix "$(PREFIX)"

clean:
	rm -rf build build-asan build-tsan build-fuzz
