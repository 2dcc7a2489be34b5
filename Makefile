# Lumivaro: the two commands are `make run` and `make test`.
# Each installs what is missing (Debian packages, npm packages, vendor files),
# builds what changed and then does its job; both are safe to repeat.

MAKEFLAGS += --no-print-directory
BUILD := build/native
JOBS  ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all setup build run serve test bench clean

all: build

setup:
	@scripts/setup-system
	@scripts/setup-node

build: setup
	@cmake -S native -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -Wno-dev >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@scripts/run-desktop

serve: setup
	@scripts/serve

test: build
	@scripts/run-tests

bench: build
	@scripts/run-bench

clean:
	rm -rf build
