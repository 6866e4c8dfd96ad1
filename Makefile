# The two commands of the README, and the steps they share.
#   make run   - set up, build, and run the main job
#   make test  - set up, build, and run the whole test suite

BUILD ?= build
JOBS ?= $(shell nproc)
BUILD_TYPE ?= RelWithDebInfo

.PHONY: run test build setup configure clean

run: build
	$(BUILD)/bin/capstan strong-name mscorlib

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

configure: setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)

setup:
	scripts/setup.sh

clean:
	rm -rf $(BUILD)
