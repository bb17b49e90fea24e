# make test   install the Debian packages, build, run every test
# make demo   build and run the main job on the sample in demo/
# make bench  build and run the benchmarks of bench/ (Release build)
# make fuzz   build the fuzz targets with clang and run each for FUZZ_SECONDS
# make release  a Release build as users get it (build-release/): no test build,
#              warnings as errors, only the programs and what they load, with
#              public keys made for the build folder (scripts/release-keys)
# make sanitize  the whole suite under AddressSanitizer and UBSan (build-asan/),
#              the tests of the threaded libraries under ThreadSanitizer (build-tsan/)

BUILD   ?= build
JOBS    ?= $(shell nproc)
FUZZ_SECONDS ?= 60
# The cache lives outside the clone and ignores the clone's path, so fresh
# clones and work trees share it.
export CCACHE_DIR      ?= $(HOME)/.cache/lumora-ccache
export CCACHE_BASEDIR  := $(CURDIR)
export CCACHE_NOHASHDIR := 1

.PHONY: deps configure build test bench fuzz demo clean sanitize sanitize-asan sanitize-tsan release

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

# The eight programs; their libraries and the modules they load come with
# them. Tests and their helpers need the test build; the core module's log
# format check compiles what the release build ships.
RELEASE_TARGETS = webinstaller launcher installengine setup core videoplayer uihelper pluginagent \
  core_log_format_check

release: deps
	./scripts/release-keys build-release
	cmake -S . -B build-release -G Ninja -C build-release/keys.cmake -DCMAKE_BUILD_TYPE=Release \
	  -DLUMORA_TEST_BUILD=OFF -DLUMORA_WERROR=ON
	cmake --build build-release -j $(JOBS) --target $(RELEASE_TARGETS)

# The whole tree carries coverage and the sanitizers (-O1, assertions kept).
fuzz:
	./scripts/install-deps --fuzz
	CC=clang CXX=clang++ cmake -S . -B $(BUILD)-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_C_FLAGS_DEBUG="-g -O1" -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
	  -DLUMORA_FUZZ=ON -DLUMORA_WERROR=OFF -DLUMORA_TEST_BUILD=ON
	cmake --build $(BUILD)-fuzz -j $(JOBS) --target fuzzers
	FUZZ_SECONDS=$(FUZZ_SECONDS) ./scripts/run-fuzzers $(BUILD)-fuzz

# Sanitizer builds: -O1 keeps the runs short and the stacks readable; warnings
# are the plain build's business (the instrumentation makes gcc warn falsely).
SANITIZE_CONFIGURE = -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLUMORA_TEST_BUILD=ON -DLUMORA_WERROR=OFF \
  -DCMAKE_C_FLAGS_DEBUG="-g -O1" -DCMAKE_CXX_FLAGS_DEBUG="-g -O1"
# The test programs of the libraries that start threads, one per line.
TSAN_PROGRAMS = $(shell sed -e 's/\#.*//' -e '/^ *$$/d' cmake/sanitizers/threaded-tests.txt | paste -sd'|')

sanitize: sanitize-asan sanitize-tsan

sanitize-asan: deps
	cmake -S . -B build-asan $(SANITIZE_CONFIGURE) -DLUMORA_SANITIZE=address
	cmake --build build-asan -j $(JOBS)
	ctest --test-dir build-asan --output-on-failure -j $(JOBS) --timeout 1800; \
	  status=$$?; ./scripts/sanitizer-reports build-asan && exit $$status

sanitize-tsan: deps
	cmake -S . -B build-tsan $(SANITIZE_CONFIGURE) -DLUMORA_SANITIZE=thread
	cmake --build build-tsan -j $(JOBS)
	ctest --test-dir build-tsan --output-on-failure -j $(JOBS) --timeout 1800 -L '^($(TSAN_PROGRAMS))$$'; \
	  status=$$?; ./scripts/sanitizer-reports build-tsan && exit $$status

demo: build
	./scripts/demo $(BUILD)

clean:
	rm -rf $(BUILD) $(BUILD)-bench $(BUILD)-fuzz build-asan build-tsan build-release
