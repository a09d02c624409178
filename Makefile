# Velmora Command Center. `make run` sets up, builds and starts the program;
# `make test` sets up, builds and runs every suite.
BUILD ?= build
JOBS ?= $(shell nproc)
# Ninja for a fresh build folder; a folder configured before keeps its generator.
GENERATOR = $(if $(wildcard $(BUILD)/CMakeCache.txt),,-G Ninja)
export BUILD

.PHONY: all setup web native build run test bench bench-build lint format tidy clean

all: build

setup:
	@scripts/setup.sh

# The interface is built again only when one of its sources changed.
WEB_SOURCES := $(shell find src public -type f 2>/dev/null) index.html package.json \
	package-lock.json vite.config.ts $(wildcard tsconfig*.json)
dist/.built: $(WEB_SOURCES) | setup
	@scripts/timed.sh "web build" npm run --silent build
	@touch $@

web: setup dist/.built

native: setup web
	@cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@scripts/timed.sh "native build" cmake --build $(BUILD) -j$(JOBS)

build: native

run: build
	@if [ -x $(BUILD)/bin/Velmora ]; then exec $(BUILD)/bin/Velmora; \
	else echo "The desktop shell is not built yet; the interface is in dist/ and the tests run with 'make test'."; fi

# The native builds run inside the test run, beside the suites that need neither.
test: web
	@scripts/test.sh

# Every benchmark but the build's own, which takes an hour: `make bench-build`.
bench: build
	@cmake --build $(BUILD) -j$(JOBS) --target sidecar_bench sidecar_bare_server bare_webview
	@# Programs just built have dirty pages in the page cache, which would count as memory of
	@# their own in the figures.
	@sync
	@for b in scripts/bench/*.sh; do [ "$$b" = scripts/bench/build.sh ] || "$$b" || exit 1; done

bench-build: setup
	@scripts/bench/build.sh

lint: setup
	@scripts/lint.sh

format: setup
	@git ls-files 'shell/*.cpp' 'shell/*.hpp' 'sidecar/*.cpp' 'sidecar/*.hpp' | xargs -r clang-format -i
	@npx prettier --write --log-level warn "src/**/*.{ts,tsx,css}" "e2e/**/*.ts" "*.{ts,js,json}"

# clang-tidy reads a build folder of its own, configured without batches and precompiled headers.
tidy: setup
	@JOBS=$(JOBS) scripts/tidy.sh

clean:
	rm -rf $(BUILD) build-asan build-tidy dist
