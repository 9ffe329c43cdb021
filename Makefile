# One entry point. `make demo` and `make test` work from a clean clone on Debian 12.

BUILD_DIR ?= build
FUZZ_DIR ?= build-fuzz
BUILD_TYPE ?= Release
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure build fuzz-build test demo bench clean

all: build

deps:
	@tools/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_FLAGS)

build: configure
	@cmake --build $(BUILD_DIR) --parallel $(JOBS)

# The sanitizer build (clang, AddressSanitizer, libFuzzer) holds the fuzzers and runs next to
# the main one.
fuzz-build: deps
	@cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug \
		-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
		-DKELVRA_BUILD_FUZZERS=ON -DKELVRA_BUILD_TESTS=OFF -DKELVRA_BUILD_BENCH=OFF
	@cmake --build $(FUZZ_DIR) --parallel $(JOBS) --target kelvra_fuzzers kelvra_sanitizer_tests

test: build fuzz-build
	@cd $(BUILD_DIR) && ctest --output-on-failure --parallel $(JOBS) --timeout 900
	@cd $(FUZZ_DIR) && ctest --output-on-failure --parallel $(JOBS) --timeout 900

# The demo needs no DAW, display or sound card: it builds the plug-in and the tools (not the
# tests), installs the VST3, the LV2, the Standalone and the Ardour link, then runs the demo
# session into $(DEMO_DIR).
DEMO_DIR ?= out/demo
DEMO_TARGETS = kelvra_core_VST3 kelvra_core_LV2 kelvra_core_Standalone kelvra-demo kelvra-analyze kelvra-session-sim kelvra-ardour-link

demo: configure
	@cmake --build $(BUILD_DIR) --parallel $(JOBS) --target $(DEMO_TARGETS)
	@tools/install-plugin.sh $(BUILD_DIR) $(BUILD_TYPE)
	@$(BUILD_DIR)/tools/demo/kelvra-demo --out $(DEMO_DIR)

bench: build
	@$(BUILD_DIR)/bench/kelvra_bench

clean:
	@rm -rf $(BUILD_DIR) $(FUZZ_DIR)
