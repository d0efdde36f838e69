# Front door of the build. `make run` starts the firmware on the virtual target with the console on
# this terminal; `make test` installs what is missing, builds every configuration and runs every test.

HOST_PACKAGES := cmake ninja-build g++ libgtest-dev libgmock-dev libbenchmark-dev
ARM_PACKAGES := cmake ninja-build gcc-arm-none-eabi libnewlib-arm-none-eabi python3
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
FLASH ?= build/flash.bin

.PHONY: all deps test test-host run clean
.PHONY: deps-firmware firmware test-firmware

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

test: test-firmware test-host

# The firmware image for the part in both configurations: build/arm-debug/tolvane.{elf,bin,map}
# and build/arm-release/tolvane.{elf,bin,map}. Each build prints its size and stack figures and
# fails when the stack does not fit; test-firmware then checks both images themselves.
deps-firmware:
	@tools/install-deps.sh $(ARM_PACKAGES)

firmware: deps-firmware
	cmake --preset arm-debug
	cmake --build --preset arm-debug -j $(JOBS)
	cmake --preset arm-release
	cmake --build --preset arm-release -j $(JOBS)

test-firmware: firmware
	cmake --build --preset arm-debug --target check-image
	cmake --build --preset arm-release --target check-image

run: deps
	@cmake --preset host-release >/dev/null
	@cmake --build --preset host-release --target tolvane-sim -j $(JOBS) >/dev/null
	@mkdir -p $(dir $(FLASH))
	@build/host-release/tools/tolvane-sim --flash $(FLASH)

clean:
	rm -rf build
