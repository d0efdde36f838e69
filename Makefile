# Front door of the build. `make run` starts the firmware on the virtual target with the console on
# this terminal; `make test` installs what is missing, builds every configuration and runs every test.

HOST_PACKAGES := cmake ninja-build g++ libgtest-dev libgmock-dev libbenchmark-dev
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
FLASH ?= build/flash.bin

.PHONY: all deps test test-host run clean

all: test

deps:
	@tools/install-deps.sh $(HOST_PACKAGES)

test-host: deps
	cmake --preset host
	cmake --build --preset host -j $(JOBS)
	ctest --preset host -j $(JOBS)
	cmake --preset host-release
	cmake --build --preset host-release -j $(JOBS)
	ctest --preset host-release -j $(JOBS)

test: test-host

run: deps
	@cmake --preset host-release >/dev/null
	@cmake --build --preset host-release --target tolvane-sim -j $(JOBS) >/dev/null
	@mkdir -p $(dir $(FLASH))
	@build/host-release/tools/tolvane-sim --flash $(FLASH)

clean:
	rm -rf build
