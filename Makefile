# Lumivaro: the two commands are `make run` and `make test`.
# Each installs what is missing (Debian packages, npm packages, vendor files),
# builds what changed and then does its job; both are safe to repeat.

MAKEFLAGS += --no-print-directory
BUILD := build/native
# The native suite again under AddressSanitizer and UndefinedBehaviorSanitizer.
ASAN_BUILD := build/native-asan
JOBS  ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all setup setup-run build build-run build-asan deb run serve test bench clean

all: build

setup:
	@scripts/setup-system
	@scripts/setup-node

# Only what the window needs: no test packages, no test, smoke or benchmark
# executables, so a newcomer's first `make run` waits for the window alone.
setup-run:
	@scripts/setup-system run
	@scripts/setup-node

build: setup
	@cmake -S native -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DLUMIVARO_DEV_TARGETS=ON -Wno-dev >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

build-run: setup-run
	@cmake -S native -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DLUMIVARO_DEV_TARGETS=OFF -Wno-dev >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target lumivaro

# Only the test binary: the window and the benchmarks gain nothing from it.
build-asan: setup
	@cmake -S native -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DLUMIVARO_SANITIZE=ON -Wno-dev >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS) --target lumivaro-tests

# The Debian package of the host, into public/downloads/ (scripts/make-deb).
deb: build
	@scripts/make-deb

run: build-run
	@scripts/run-desktop

serve: setup
	@scripts/serve

test: build build-asan deb
	@scripts/run-tests

bench: build
	@scripts/run-bench

clean:
	rm -rf build
