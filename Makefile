# make test: install missing packages, configure, build, run every test.
# make run:  install missing packages, configure, build, start the program.
BUILD ?= build
SANITIZE ?= OFF
TSAN ?= OFF
JOBS ?= $(shell nproc)
CMAKE_FLAGS = -G Ninja -DKV_SANITIZE=$(SANITIZE) -DKV_TSAN=$(TSAN)

.PHONY: deps configure build test run bench clean

deps:
	@.ci/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 600

run: build
	@if [ -x $(BUILD)/apps/kelvoran ]; then exec $(BUILD)/apps/kelvoran; \
	else echo "built libraries and test programs:"; \
	  find $(BUILD) -name '*.a' -o -name '*_tests' -type f | sed 's|^$(BUILD)/|  |' | sort; fi

bench:
	@cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKV_BENCHMARKS=ON >/dev/null
	@cmake --build build-bench -j $(JOBS)

clean:
	rm -rf $(BUILD)
