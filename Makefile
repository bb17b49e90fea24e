# make test   install the Debian packages, build, run every test
# make demo   build and run the main job on the sample in demo/
# make bench  build and run the benchmarks of bench/ (Release build)
# make fuzz   build the fuzz targets with clang and run each for FUZZ_SECONDS

BUILD   ?= build
JOBS    ?= $(shell nproc)
FUZZ_SECONDS ?= 60
# The cache lives outside the clone and ignores the clone's path, so fresh
# clones and work trees share it.
export CCACHE_DIR      ?= $(HOME)/.cache/lumora-ccache
export CCACHE_BASEDIR  := $(CURDIR)
export CCACHE_NOHASHDIR := 1

.PHONY: deps configure build test bench fuzz demo clean

deps:
	./scripts/install-deps

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLUMORA_TEST_BUILD=ON

configure: $(BUILD)/build.ninja

build: deps configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 600

bench:
	./scripts/install-deps --bench
	cmake -S . -B $(BUILD)-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMORA_BENCH=ON -DLUMORA_TEST_BUILD=ON
	cmake --build $(BUILD)-bench -j $(JOBS)
	./scripts/run-benchmarks $(BUILD)-bench

# The whole tree carries coverage and the sanitizers (-O1, assertions kept).
fuzz:
	./scripts/install-deps --fuzz
	CC=clang CXX=clang++ cmake -S . -B $(BUILD)-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_C_FLAGS_DEBUG="-g -O1" -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
	  -DLUMORA_FUZZ=ON -DLUMORA_WERROR=OFF -DLUMORA_TEST_BUILD=ON
	cmake --build $(BUILD)-fuzz -j $(JOBS) --target fuzzers
	FUZZ_SECONDS=$(FUZZ_SECONDS) ./scripts/run-fuzzers $(BUILD)-fuzz

demo: build
	./scripts/demo $(BUILD)

clean:
	rm -rf $(BUILD) $(BUILD)-bench $(BUILD)-fuzz
