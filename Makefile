# The commands of the README, and the steps they share.
#   make run   - set up, build, and run the main job
#   make test  - set up, build, and run the whole test suite
#   make bench - build, then run the benchmarks against their C# baselines
#   make test-i386 - the same suite built for i386 and run as 32-bit processes, in an
#                    i386 Debian root cached under $(BUILD) (needs root)
#   make package   - the Debian package $(BUILD)/capstan_<version>_amd64.deb
#   make test-package - installs that package with apt into a fresh Debian root and runs
#                    it there (needs root; skipped without)
#   make soak  - the long leak runs: 100,000 cycles of each list/free pair and of
#                objects, 1,000 of domains (make test runs a short one)
#   make stress - the long versions of the reliability tests (labelled "stress")

BUILD ?= build
JOBS ?= $(shell nproc)
BUILD_TYPE ?= RelWithDebInfo

.PHONY: run test bench test-i386 package test-package soak stress build setup configure clean

run: build
	$(BUILD)/bin/capstan strong-name mscorlib

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench: build
	cmake --build $(BUILD) --target capstan_bench -j $(JOBS)
	$(BUILD)/bench/capstan_bench $(BENCH_ARGS)

stress: build
	cd $(BUILD) && CAPSTAN_STRESS=1 ctest --output-on-failure -V -L stress

test-i386:
	CAPSTAN_I386_ROOT=$(BUILD)/i386-root JOBS=$(JOBS) scripts/i386/test.sh

package: build
	CAPSTAN_EXTRA_PACKAGES="dpkg-dev file" scripts/setup.sh
	cmake --build $(BUILD) --target package

test-package: package
	scripts/package/test.sh $(BUILD)

SOAK_CYCLES ?= 100000
SOAK_DOMAIN_CYCLES ?= 1000
soak: build
	CAPSTAN_SOAK_CYCLES=$(SOAK_CYCLES) CAPSTAN_SOAK_DOMAIN_CYCLES=$(SOAK_DOMAIN_CYCLES) \
	  $(BUILD)/tests/bin/reliability_soak --gtest_color=no

build: configure
	cmake --build $(BUILD) -j $(JOBS)

configure: setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)

setup:
	scripts/setup.sh

clean:
	rm -rf $(BUILD)
