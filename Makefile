# The commands of the README, and the steps they share.
#   make run   - set up, build, and run the main job
#   make test  - set up, build, and run the whole test suite
#   make test-i386 - the same suite built for i386 and run as 32-bit processes, in an
#                    i386 Debian root cached under $(BUILD) (needs root)
#   make fuzz  - the fuzzer over assembly bytes, FUZZ_SECONDS long on FUZZ_JOBS processes

BUILD ?= build
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 600
FUZZ_JOBS ?= $(JOBS)
# What the fuzz target needs besides the rest (clang with libFuzzer); not for the i386 root.
FUZZ_PACKAGES := $(shell cat fuzz/packages 2>/dev/null)
BUILD_TYPE ?= RelWithDebInfo

.PHONY: run test test-i386 fuzz build setup configure clean

run: build
	$(BUILD)/bin/capstan strong-name mscorlib

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-i386:
	CAPSTAN_I386_ROOT=$(BUILD)/i386-root JOBS=$(JOBS) scripts/i386/test.sh

fuzz: build
	fuzz/run.sh $(BUILD) $(FUZZ_SECONDS) $(FUZZ_JOBS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

configure: setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)

setup:
	CAPSTAN_EXTRA_PACKAGES="$(CAPSTAN_EXTRA_PACKAGES) $(FUZZ_PACKAGES)" scripts/setup.sh

clean:
	rm -rf $(BUILD)
