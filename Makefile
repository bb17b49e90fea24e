# make test   install the Debian packages, build, run every test
# make demo   build and run the main job on the sample in demo/
# make bench  build and run the benchmarks of bench/ (Release build)

BUILD   ?= build
JOBS    ?= $(shell nproc)
# The cache lives outside the clone and ignores the clone's path, so fresh
# clones and work trees share it.
export CCACHE_DIR      ?= $(HOME)/.cache/lumora-ccache
export CCACHE_BASEDIR  := $(CURDIR)
export CCACHE_NOHASHDIR := 1

.PHONY: deps configure build test bench demo clean

deps:
	./scripts/install-deps

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug

configure: $(BUILD)/build.ninja

build: deps configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 600

bench:
	./scripts/install-deps --bench
	cmake -S . -B $(BUILD)-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMORA_BENCH=ON
	cmake --build $(BUILD)-bench -j $(JOBS)
	./scripts/run-benchmarks $(BUILD)-bench

demo: build
	./scripts/demo $(BUILD)

clean:
	rm -rf $(BUILD) $(BUILD)-bench
