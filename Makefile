# One entry point. `make test` and `make demo` work from a clean clone on Debian 12.

BUILD_DIR ?= build
BUILD_TYPE ?= Release
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure build test demo bench clean

all: build

deps:
	@tools/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_FLAGS)

build: configure
	@cmake --build $(BUILD_DIR) --parallel $(JOBS)

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure --parallel $(JOBS) --timeout 900

demo: build
	@tools/install-plugin.sh $(BUILD_DIR)

bench: build
	@$(BUILD_DIR)/bench/kelvra_bench

clean:
	@rm -rf $(BUILD_DIR)
