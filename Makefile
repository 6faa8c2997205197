# Two entry points: `make run` and `make test`. Both first install what is missing.
BUILD_TEST    := build/test
BUILD_RELEASE := build/release
JOBS          ?= $(shell nproc)

.PHONY: deps configure-test build-test test run bench clean

deps:
	@bash tools/install-deps.sh

configure-test: deps
	@cmake -S . -B $(BUILD_TEST) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DOVCORE_SANITIZE=ON >/dev/null

build-test: configure-test
	@cmake --build $(BUILD_TEST) -j $(JOBS)

test: build-test
	@cd $(BUILD_TEST) && ctest --output-on-failure -j $(JOBS)

run: build-test
	@$(BUILD_TEST)/tools/ovconsole

bench: deps
	@cmake -S . -B $(BUILD_RELEASE) -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD_RELEASE) -j $(JOBS) --target ovcore_bench
	@$(BUILD_RELEASE)/bench/ovcore_bench

clean:
	rm -rf build
