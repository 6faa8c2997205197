# Two entry points: `make run` and `make test`. Both first install what is missing.
BUILD_TEST    := build/test
BUILD_RELEASE := build/release
BUILD_TSAN    := build/tsan
BUILD_FUZZ    := build/fuzz
# Seconds `make fuzz` runs the object-document fuzzer, and more libFuzzer
# flags (for example FUZZ_ARGS="-fork=2 -ignore_crashes=1").
FUZZ_TIME     ?= 60
FUZZ_ARGS     ?=
# Thread-related test programs, also run under ThreadSanitizer.
TSAN_TESTS    := ovcore_tests_platform ovcore_tests_runtime ovcore_tests_sync ovcore_tests_mem
JOBS          ?= $(shell nproc)

.PHONY: deps configure-test build-test test test-asan test-tsan run bench fuzz clean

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
	@cd $(BUILD_TSAN) && ctest --output-on-failure -j $(JOBS) -L 'platform|runtime|sync|mem'


run: build-test
	@$(BUILD_TEST)/tools/ovconsole

bench:
	@bash tools/install-deps.sh bench
	@cmake -S . -B $(BUILD_RELEASE) -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD_RELEASE) -j $(JOBS) --target ovcore_bench
	@$(BUILD_RELEASE)/bench/ovcore_bench

# Fuzzes the object-document reader from a copy of the committed corpus;
# new inputs and crash reproducers stay in $(BUILD_FUZZ).
fuzz:
	@bash tools/install-deps.sh fuzz
	@CC=clang CXX=clang++ cmake -S . -B $(BUILD_FUZZ) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=-O1 \
		-DOVCORE_FUZZ=ON -DOVCORE_TESTS=OFF >/dev/null
	@cmake --build $(BUILD_FUZZ) -j $(JOBS) --target ovcore_objdoc_fuzz
	@rm -rf $(BUILD_FUZZ)/corpus && mkdir -p $(BUILD_FUZZ)/corpus $(BUILD_FUZZ)/artifacts
	@cp fuzz/corpus/objdoc/* $(BUILD_FUZZ)/corpus/
	@cd $(BUILD_FUZZ) && ./fuzz/ovcore_objdoc_fuzz -max_total_time=$(FUZZ_TIME) -timeout=10 \
		-rss_limit_mb=2048 -artifact_prefix=artifacts/ $(FUZZ_ARGS) corpus

clean:
	rm -rf build
