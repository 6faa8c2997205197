# Two entry points: `make run` and `make test`. Both first install what is missing.
BUILD_TEST    := build/test
BUILD_RELEASE := build/release
BUILD_TSAN    := build/tsan
# Thread-related test programs, also run under ThreadSanitizer.
TSAN_TESTS    := ovcore_tests_threads ovcore_tests_platform
JOBS          ?= $(shell nproc)

.PHONY: deps configure-test build-test test test-asan test-tsan run bench clean

deps:
	@bash tools/install-deps.sh

configure-test: deps
	@cmake -S . -B $(BUILD_TEST) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DOVCORE_SANITIZE=ON >/dev/null

build-test: configure-test
	@cmake --build $(BUILD_TEST) -j $(JOBS)

test: test-asan test-tsan

test-asan: build-test
	@cd $(BUILD_TEST) && ctest --output-on-failure -j $(JOBS)

test-tsan: deps
	@cmake -S . -B $(BUILD_TSAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DOVCORE_TSAN=ON >/dev/null
	@cmake --build $(BUILD_TSAN) -j $(JOBS) --target $(TSAN_TESTS)
	@cd $(BUILD_TSAN) && ctest --output-on-failure -j $(JOBS) -L 'threads|platform'


run: build-test
	@$(BUILD_TEST)/tools/ovconsole

bench:
	@bash tools/install-deps.sh bench
	@cmake -S . -B $(BUILD_RELEASE) -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD_RELEASE) -j $(JOBS) --target ovcore_bench
	@$(BUILD_RELEASE)/bench/ovcore_bench

clean:
	rm -rf build
