# SPDX-FileCopyrightText: The tolvane authors
# SPDX-License-Identifier: Apache-2.0
# Front door of the build. `make run` starts the firmware on the virtual target with the console on
# this terminal; `make test` installs what is missing, builds every configuration and runs every test.

# The Debian packages each part of the build installs. After the builds, `make test` checks that
# every compiler, library, header and tool they used comes from these lists (check-packages).
# git: the example firmware is also built with FetchContent of this checkout. picocom: the terminal
# line of docs/tolvane-sim.md is tried on it.
HOST_PACKAGES := cmake ninja-build g++ libgtest-dev libgmock-dev libbenchmark-dev libunicorn-dev gdb-multiarch picocom git
ARM_PACKAGES := cmake ninja-build gcc-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib python3
# qemu-system-arm: the nRF51 example's image runs on its microbit machine, a model of a part that
# this project did not write.
QEMU_PACKAGES := qemu-system-arm
# llvm: the archiver CMake takes for clang, and the symbolizer that names the sanitizers' frames.
ASAN_PACKAGES := $(HOST_PACKAGES) clang libclang-rt-14-dev llvm
# Debian's interpreter, never one installed by hand ahead of it on PATH.
PYTHON := /usr/bin/python3
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
FLASH ?= build/flash.bin
FLASH_ARM ?= build/flash-arm.bin
# The firmware images that the end-to-end suite also runs on tolvane-emu, and the one without the
# store's torn-cut mends that the image cut sweep must find bad cases in.
ARM_IMAGE_DIRS := -DTOLVANE_ARM_DEBUG_DIR=$(CURDIR)/build/arm-debug \
                  -DTOLVANE_ARM_RELEASE_DIR=$(CURDIR)/build/arm-release \
                  -DTOLVANE_ARM_UNMENDED_DIR=$(CURDIR)/build/arm-unmended \
                  -DTOLVANE_NRF51_DIR=$(CURDIR)/build/arm-nrf51 \
                  -DTOLVANE_NRF51_UNMENDED_DIR=$(CURDIR)/build/arm-nrf51-unmended

.PHONY: all deps test test-host run run-arm clean
.PHONY: deps-firmware firmware firmware-unmended firmware-nrf51 test-firmware
.PHONY: deps-asan test-asan fuzz check-packages
.PHONY: profile

all: test

deps:
	@scripts/install-deps.sh $(HOST_PACKAGES)

# The firmware images come first: the end-to-end suite runs on them too, through tolvane-emu.
test-host: deps firmware firmware-unmended firmware-nrf51
	cmake --preset host $(ARM_IMAGE_DIRS) -DPython3_EXECUTABLE=$(PYTHON)
	cmake --build --preset host -j $(JOBS)
	ctest --preset host -j $(JOBS)
	cmake --preset host-release $(ARM_IMAGE_DIRS) -DPython3_EXECUTABLE=$(PYTHON)
	cmake --build --preset host-release -j $(JOBS)
	ctest --preset host-release -j $(JOBS)

# The host suite once more, built by clang under AddressSanitizer and UndefinedBehaviorSanitizer;
# its tests include a few seconds of each fuzz target on the committed seed corpus.
deps-asan:
	@scripts/install-deps.sh $(ASAN_PACKAGES)

test-asan: deps-asan
	cmake --preset host-asan -DPython3_EXECUTABLE=$(PYTHON)
	cmake --build --preset host-asan -j $(JOBS)
	ctest --preset host-asan -j $(JOBS)

test: test-firmware test-host test-asan
	@$(MAKE) --no-print-directory check-packages

# Each build folder, with the lists the Makefile installs before it builds there. The check also
# leaves out each listed package in turn and must then fail, naming a file and its package.
PACKAGE_CHECK_ARGS := --list ARM_PACKAGES="$(ARM_PACKAGES)" --list HOST_PACKAGES="$(HOST_PACKAGES)" \
    --list ASAN_PACKAGES="$(ASAN_PACKAGES)" --list QEMU_PACKAGES="$(QEMU_PACKAGES)" \
    --build build/arm-debug=ARM_PACKAGES --build build/arm-release=ARM_PACKAGES \
    --build build/arm-unmended=ARM_PACKAGES \
    --build build/arm-nrf51=ARM_PACKAGES+QEMU_PACKAGES --build build/arm-nrf51-unmended=ARM_PACKAGES+QEMU_PACKAGES \
    --build build/host=HOST_PACKAGES+ARM_PACKAGES+QEMU_PACKAGES \
    --build build/host-release=HOST_PACKAGES+ARM_PACKAGES+QEMU_PACKAGES \
    --build build/host-asan=ASAN_PACKAGES+ARM_PACKAGES+QEMU_PACKAGES

check-packages:
	@$(PYTHON) -m unittest scripts/test_check_packages.py
	@$(PYTHON) scripts/check_packages.py $(PACKAGE_CHECK_ARGS) --prove-each

# Each fuzz target for FUZZ_SECONDS, growing its corpus in build/fuzz/NAME (seeded from
# tests/fuzz/seeds/NAME); a failing input is saved there as crash-*, leak-* or timeout-*.
FUZZ_SECONDS ?= 300
FUZZ_TARGETS := fuzz-store fuzz-console fuzz-table

fuzz: deps-asan
	cmake --preset host-asan
	cmake --build --preset host-asan -j $(JOBS) --target $(FUZZ_TARGETS)
	@set -e; for t in $(FUZZ_TARGETS); do \
	    n=$${t#fuzz-}; mkdir -p build/fuzz/$$n/corpus; \
	    echo "== $$t for $(FUZZ_SECONDS) s"; \
	    build/host-asan/tests/fuzz/$$t -max_total_time=$(FUZZ_SECONDS) -timeout=10 -print_final_stats=1 \
	        -artifact_prefix=build/fuzz/$$n/ build/fuzz/$$n/corpus tests/fuzz/seeds/$$n; \
	done

# The firmware image for the part in both configurations: build/arm-debug/tolvane.{elf,bin,hex,map}
# and build/arm-release/tolvane.{elf,bin,hex,map}. Each build prints its size and stack figures and
# fails when the stack does not fit; test-firmware then checks both images themselves.
deps-firmware:
	@scripts/install-deps.sh $(ARM_PACKAGES)

firmware: deps-firmware
	cmake --preset arm-debug -DPython3_EXECUTABLE=$(PYTHON)
	cmake --build --preset arm-debug -j $(JOBS)
	cmake --preset arm-release -DPython3_EXECUTABLE=$(PYTHON)
	cmake --build --preset arm-release -j $(JOBS)

# The release image once more, in a folder of its own, without the store's mends against torn
# flash operations: the image cut sweep must find bad cases in it. Never an image to ship.
firmware-unmended: deps-firmware
	cmake --preset arm-release -B build/arm-unmended -DTOLVANE_TORN_MENDS=OFF -DPython3_EXECUTABLE=$(PYTHON)
	cmake --build build/arm-unmended -j $(JOBS)

# The nRF51 example (examples/nrf51_counter): a Cortex-M0 image with the store on the NVMC port,
# in build/arm-nrf51, and once more without the store's torn-cut mends, for the image sweep's test.
NRF51_ARGS := -G Ninja --toolchain $(CURDIR)/cmake/arm-none-eabi.cmake -DCMAKE_BUILD_TYPE=MinSizeRel \
    -DTOLVANE_PART=nrf51 -DTOLVANE_FROM=subdirectory -DTOLVANE_REPO=$(CURDIR) -DPython3_EXECUTABLE=$(PYTHON)
firmware-nrf51: deps-firmware
	@scripts/install-deps.sh $(QEMU_PACKAGES)
	cmake -S examples/nrf51_counter -B build/arm-nrf51 $(NRF51_ARGS)
	cmake --build build/arm-nrf51 -j $(JOBS)
	cmake -S examples/nrf51_counter -B build/arm-nrf51-unmended $(NRF51_ARGS) -DTOLVANE_TORN_MENDS=OFF
	cmake --build build/arm-nrf51-unmended -j $(JOBS)

# The images' checks, and the nRF51 example's boots on QEMU.
test-firmware: firmware firmware-nrf51
	cmake --build --preset arm-debug --target check-image
	cmake --build --preset arm-release --target check-image
	ctest --test-dir build/arm-nrf51 --output-on-failure

# Runs a build step quietly, showing its output only when it fails.
quiet = @out=$$($(1) 2>&1) || { printf '%s\n' "$$out"; exit 1; }

run: deps
	$(call quiet,cmake --preset host-release)
	$(call quiet,cmake --build --preset host-release --target tolvane-sim -j $(JOBS))
	@mkdir -p $(dir $(FLASH))
	@build/host-release/tools/tolvane-sim --flash $(FLASH)

# The release image itself, instruction by instruction on tolvane-emu, with its own flash file.
# ARM_IMAGE=debug runs the debug image instead; GDB=PORT waits for a debugger on
# 127.0.0.1:PORT; EMU_ARGS passes any other option of tolvane-emu.
ARM_IMAGE ?= release
run-arm: deps deps-firmware
	$(call quiet,cmake --preset arm-$(ARM_IMAGE) -DPython3_EXECUTABLE=$(PYTHON))
	$(call quiet,cmake --build --preset arm-$(ARM_IMAGE) -j $(JOBS))
	$(call quiet,cmake --preset host-release)
	$(call quiet,cmake --build --preset host-release --target tolvane-emu -j $(JOBS))
	@mkdir -p $(dir $(FLASH_ARM))
	@build/host-release/tools/tolvane-emu build/arm-$(ARM_IMAGE)/tolvane.elf --flash $(FLASH_ARM) \
	    $(if $(GDB),--gdb $(GDB)) $(EMU_ARGS)

# The store's own cost per call on the release image, in target time at the 8 MHz main sets and
# at 50 MHz from the PLL (the same image built to run so, in build/arm-pll50; never to ship):
# scripted console sessions on tolvane-emu --profile (writes, swaps with 16 and 255 live IDs,
# reads of a present and an absent ID, a clear, openings of a blank, a half-full and a full page),
# and the same on the images that prepare the next page after every line (build/arm-prepare and
# build/arm-pll50-prepare; never to ship): a swap into a prepared page and one preparing call. The
# whole profiles are left in build/profile/.
profile: deps deps-firmware
	$(call quiet,cmake --preset arm-release -DPython3_EXECUTABLE=$(PYTHON))
	$(call quiet,cmake --build --preset arm-release -j $(JOBS))
	$(call quiet,cmake --preset arm-release -B build/arm-pll50 -DTOLVANE_PROFILE_PLL_50MHZ=ON -DPython3_EXECUTABLE=$(PYTHON))
	$(call quiet,cmake --build build/arm-pll50 -j $(JOBS))
	$(call quiet,cmake --preset arm-release -B build/arm-prepare -DTOLVANE_PROFILE_PREPARE=ON -DPython3_EXECUTABLE=$(PYTHON))
	$(call quiet,cmake --build build/arm-prepare -j $(JOBS))
	$(call quiet,cmake --preset arm-release -B build/arm-pll50-prepare -DTOLVANE_PROFILE_PLL_50MHZ=ON -DTOLVANE_PROFILE_PREPARE=ON -DPython3_EXECUTABLE=$(PYTHON))
	$(call quiet,cmake --build build/arm-pll50-prepare -j $(JOBS))
	$(call quiet,cmake --preset host-release)
	$(call quiet,cmake --build --preset host-release --target tolvane-emu tolvane-store-fill -j $(JOBS))
	@$(PYTHON) tools/emu/store_profile.py build/host-release/tools/tolvane-emu \
	    build/host-release/bench/tolvane-store-fill build/profile \
	    build/arm-release/tolvane.elf build/arm-pll50/tolvane.elf \
	    build/arm-prepare/tolvane.elf build/arm-pll50-prepare/tolvane.elf

clean:
	rm -rf build
