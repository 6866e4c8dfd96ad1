# The commands of the README and docs/building.md, and the steps they share.
#   make run   - set up, build what the main job runs (library, agent, CLI), and run it
#   make test  - set up, build, and run the whole test suite
#   make bench - build, then run the benchmarks against their C# baselines, and the
#                Python package's against C
#   make test-i386 - the same suite built for i386 and run as 32-bit processes, in an
#                    i386 Debian root cached under $(BUILD) (needs root)
#   make package   - the Debian package $(BUILD)/capstan_<version>_amd64.deb
#   make test-package - installs that package with apt into a fresh Debian root and runs
#                    it there (needs root; skipped without)
#   make soak  - the long leak runs: 100,000 cycles of each list/free pair and of
#                objects, 1,000 of domains (make test runs a short one)
#   make stress - the long versions of the reliability tests (labelled "stress")
#   make fuzz  - the fuzzer over assembly bytes, FUZZ_SECONDS long on FUZZ_JOBS processes

BUILD ?= build
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 600
FUZZ_JOBS ?= $(JOBS)
# What the fuzz target needs besides the rest (clang with libFuzzer); not for the i386 root.
FUZZ_PACKAGES := $(shell cat fuzz/packages 2>/dev/null)
BUILD_TYPE ?= RelWithDebInfo
# The Python the package's benchmark runs on: the system's, as for its suite.
PYTHON ?= $(shell command -v /usr/bin/python3 || command -v python3)

.PHONY: run test bench test-i386 package test-package soak stress fuzz build setup configure clean

# Only what the main job runs; the tests, fixtures and fuzz target are make test's.
RUN_TARGETS := capstan halyard capstan_cli
run: configure
	cmake --build $(BUILD) --target $(RUN_TARGETS) -j $(JOBS)
	$(BUILD)/bin/capstan strong-name mscorlib

# First what this machine's build leaves out and why (build/skipped.txt), then the run.
test: build
	@cat $(BUILD)/skipped.txt
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench: build
	cmake --build $(BUILD) --target capstan_bench -j $(JOBS)
	$(BUILD)/bench/capstan_bench $(BENCH_ARGS)
	$(PYTHON) bench/python_bench.py --bench $(BUILD)/bench/capstan_bench --library $(BUILD)/lib/libcapstan.so

stress: build
	cd $(BUILD) && CAPSTAN_STRESS=1 ctest --output-on-failure -V -L stress

test-i386:
	CAPSTAN_I386_ROOT=$(BUILD)/i386-root JOBS=$(JOBS) scripts/i386/test.sh

fuzz: build
	fuzz/run.sh $(BUILD) $(FUZZ_SECONDS) $(FUZZ_JOBS)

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
	CAPSTAN_EXTRA_PACKAGES="$(CAPSTAN_EXTRA_PACKAGES) $(FUZZ_PACKAGES)" scripts/setup.sh

clean:
	rm -rf $(BUILD)
