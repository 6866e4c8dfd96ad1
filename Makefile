# The commands of the README, and the steps they share.
#   make run   - set up, build, and run the main job
#   make test  - set up, build, and run the whole test suite
#   make test-i386 - the same suite built for i386 and run as 32-bit processes, in an
#                    i386 Debian root cached under $(BUILD) (needs root)
#   make stress - the long versions of the reliability tests (labelled "stress")

BUILD ?= build
JOBS ?= $(shell nproc)
BUILD_TYPE ?= RelWithDebInfo

.PHONY: run test test-i386 stress build setup configure clean

run: build
	$(BUILD)/bin/capstan strong-name mscorlib

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

stress: build
	cd $(BUILD) && CAPSTAN_STRESS=1 ctest --output-on-failure -V -L stress

test-i386:
	CAPSTAN_I386_ROOT=$(BUILD)/i386-root JOBS=$(JOBS) scripts/i386/test.sh

build: configure
	cmake --build $(BUILD) -j $(JOBS)

configure: setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)

setup:
	scripts/setup.sh

clean:
	rm -rf $(BUILD)
