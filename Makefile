# The two commands of the project: `make run` and `make test`.
BUILD_DIR ?= build
ASAN_DIR  ?= build-asan
TSAN_DIR  ?= build-tsan
HEADERS_DIR ?= build-headers
FUZZ_DIR  ?= build-fuzz
# The test programs (folders of tests/) that the thread sanitizer run builds and runs.
TSAN_TESTS ?= core transport presentation
JOBS      ?= $(shell nproc)
CMAKE_ARGS ?=

.PHONY: all deps configure build extras test test-asan test-tsan check-headers fuzz run install bench clean

empty :=
space := $(empty) $(empty)

all: build

deps:
	@scripts/install-deps

$(BUILD_DIR)/build.ninja: | deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS) >/dev/null

configure: deps $(BUILD_DIR)/build.ninja

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

test-asan: deps
	@cmake -S . -B $(ASAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVT_SANITIZE=ON -DVT_BUILD_BENCH=OFF >/dev/null
	@cmake --build $(ASAN_DIR) -j $(JOBS)
	@cd $(ASAN_DIR) && ctest --output-on-failure -j $(JOBS)

test-tsan: deps
	@cmake -S . -B $(TSAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVT_TSAN=ON -DVT_BUILD_BENCH=OFF \
		"-DVT_TEST_ONLY=$(subst $(space),;,$(strip $(TSAN_TESTS)))" >/dev/null
	@cmake --build $(TSAN_DIR) -j $(JOBS) --target $(addsuffix _tests,$(TSAN_TESTS))
	@cd $(TSAN_DIR) && ctest --output-on-failure -j $(JOBS)

# Compiles every header of src/ on its own, so a missing include shows.
check-headers: deps
	@cmake -S . -B $(HEADERS_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVT_HEADER_CHECK=ON -DBUILD_TESTING=OFF \
		-DVT_BUILD_BENCH=OFF >/dev/null
	@cmake --build $(HEADERS_DIR) -j $(JOBS) --target vt_header_check

# The libFuzzer targets, built with clang (fuzz/<name>.cpp becomes build-fuzz/fuzz/fuzz_<name>);
# run one with its corpus: build-fuzz/fuzz/fuzz_message_decoder fuzz/corpus/message_decoder
fuzz:
	@scripts/install-deps --fuzz
	@CXX=clang++ cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVT_FUZZ=ON \
		-DVT_BUILD_BENCH=OFF >/dev/null
	@cmake --build $(FUZZ_DIR) -j $(JOBS) --target vt_fuzzers

# Only the executable: the tests, benchmarks and tools are not needed to start it.
run: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target vantorelle-desktop
	@scripts/run-app $(BUILD_DIR)

# The executable, its desktop entry and icon, under ~/.local unless PREFIX names another place.
install: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target vantorelle-desktop
	@cmake --install $(BUILD_DIR) $(if $(PREFIX),--prefix $(PREFIX))

# Benchmarks and screenshot renderers are outside the default build.
extras: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target vt_extras

bench: extras
	@scripts/run-bench $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(TSAN_DIR) $(HEADERS_DIR) $(FUZZ_DIR)
