# Two entry points: `make run` and `make test`. Both first install what is missing.
BUILD_TEST    := build/test
BUILD_TSAN    := build/tsan
BUILD_FUZZ    := build/fuzz
BUILD_STATIC  := build/static
BUILD_NOBENCH := build/nobench
BUILD_OPT     := build/opt
# Seconds `make fuzz` runs the object-document fuzzer, and more libFuzzer
# flags (for example FUZZ_ARGS="-fork=2 -ignore_crashes=1").
FUZZ_TIME     ?= 60
FUZZ_ARGS     ?=
JOBS          ?= $(shell nproc)
# Tests run two to a core: many wait on other processes, files or timers.
TEST_JOBS     ?= $(shell echo $$(( $(JOBS) * 2 )))

.PHONY: deps deps-check configure-test build-test test test-asan test-tsan test-opt run bench fuzz clean \
	check check-format check-catch check-names check-locale check-clang check-tidy check-package check-bench configure-opt \
	build-opt build-tsan test-opt-locales test-opt-de test-opt-tr test-opt-signals test-opt-tr-signals \
	print-test-steps print-background-builds

deps:
	@bash tools/install-deps.sh

# What the checks need besides: the benchmark libraries, clang 14 with its
# format and tidy tools, pkg-config.
deps-check:
	@bash tools/install-deps.sh bench check

# What each tree's tests check (every test runs in the first and the last):
#   build/test  AddressSanitizer and UndefinedBehaviorSanitizer, built by
#               clang 14 with -Werror and its lock analysis (check-clang):
#               memory and undefined behaviour; each program whole, shuffled,
#               once, and alone the tests only it has (test-asan); the tree
#               checks (label layers)
#   build/tsan  ThreadSanitizer, built by clang 14 with -Werror: data races;
#               the THREAD_TESTS programs whole (test-tsan)
#   build/opt   what a host's Release build runs: each test alone in a
#               process of its own ("tests pass alone"; test-opt), each
#               program whole, shuffled and twice, under a comma-decimal
#               locale (no test leans on another's leftovers or a process of
#               its own; test-opt-de), and whole again, once, under Turkish
#               case rules and signals (test-opt-tr-signals)
# The benchmarks compile in the optimised tree alone (check-bench), never under
# the sanitizers, where they would only compile again and never run.
# g++ builds the optimised one, so that each compiler's warnings fail a build:
# clang -O0 (both sanitizer trees: it compiles them in about half g++'s
# time), g++ -O3 (optimised). Each compiler links the per-component link
# checks once: clang in the sanitizer tree, g++ in the optimised one (links
# of objects the library already has). The clang trees link the tests, the
# console, the replays and the link checks with lld (OVCORE_TEST_CODE_LINKER:
# half bfd's CPU for their sanitized programs); the optimised tree links all
# with the toolchain's default, as a host's build does.
# Both clang builds compile each component's library files as one unit
# (OVCORE_UNITY, OVCORE_UNITY_BATCH=0), the optimised build each file alone:
# a component builds in any grouping of its files.
configure-test: deps-check
	@grep -qs '^CMAKE_CXX_COMPILER:.*clang' $(BUILD_TEST)/CMakeCache.txt || rm -rf $(BUILD_TEST)/CMakeCache.txt $(BUILD_TEST)/CMakeFiles
	@CC=clang CXX=clang++ cmake -S . -B $(BUILD_TEST) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DOVCORE_SANITIZE=ON \
		-DOVCORE_WERROR=ON -DOVCORE_UNITY=ON -DOVCORE_UNITY_BATCH=0 -DOVCORE_TOGETHER_REPEAT=1 -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON \
		-DOVCORE_TEST_CODE_LINKER=lld >/dev/null

build-test: configure-test
	@cmake --build $(BUILD_TEST) -j $(JOBS)

# The steps of `make test`, in order; .ci/run runs them one at a time and says
# each one's time (each step builds what it needs, so each also runs alone).
# The optimised tree's tests run before the sanitizers' so that .ci/run can
# do the work BACKGROUND names on the cores those runs leave idle, at the
# lowest priority, one target after another from the end of the step
# BACKGROUND_FROM on: a target, then the step that waits for it (none: the
# end of the run). A step there runs only in the background; no step after
# BACKGROUND_FROM touches the trees the background builds (the sanitizer one,
# whose units check-tidy reads, is check-clang's: test-asan waits for it).
CHECK_STEPS := check-package check-format check-catch check-names check-locale check-tidy check-bench
TEST_STEPS  := deps-check $(CHECK_STEPS) test-opt test-opt-de test-opt-tr-signals test-asan test-tsan
BACKGROUND_FROM := check-package
BACKGROUND := build-test:test-asan build-tsan:test-tsan check-tidy:

test: $(TEST_STEPS)

print-test-steps:
	@echo $(TEST_STEPS)

print-background-builds:
	@echo $(BACKGROUND_FROM) $(BACKGROUND)

# Each program whole (once), the console, the fuzz replays and the tree
# checks; not the tests one by one (Suite.Test: GoogleTest's names; no other
# test's name has a dot), which test-opt runs, but for those a Release build
# leaves out, the sanitizer's own (Asan...) and the deaths of a debug build
# (...DeathTest), which run alone here.
ASAN_ALONE := ^(Asan[A-Za-z]*|[A-Za-z]*DeathTest)\.
test-asan: build-test
	@cd $(BUILD_TEST) && ctest --output-on-failure -j $(TEST_JOBS) -E '\.'
	@cd $(BUILD_TEST) && ctest --output-on-failure -j $(TEST_JOBS) -R '$(ASAN_ALONE)'

# The components declared with THREAD_TESTS (top CMakeLists.txt): their
# programs make the target ovcore_tsan_tests, their labels tsan-labels.txt.
# Each program runs whole (its ..._together test): test-opt runs every test
# in a process of its own. Those are the tests named Suite.Test, left out by
# -E, as are the fuzz corpus replays (...Replay), which share a component's
# label but run no threads and are not built here.
# A tree left over from g++ loses its cache first: CMake keeps the compiler
# a tree was configured with.
build-tsan: deps-check
	@grep -qs '^CMAKE_CXX_COMPILER:.*clang' $(BUILD_TSAN)/CMakeCache.txt || rm -rf $(BUILD_TSAN)/CMakeCache.txt $(BUILD_TSAN)/CMakeFiles
	@CC=clang CXX=clang++ cmake -S . -B $(BUILD_TSAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DOVCORE_TSAN=ON \
		-DOVCORE_WERROR=ON -DOVCORE_UNITY=ON -DOVCORE_UNITY_BATCH=0 -DOVCORE_TEST_CODE_LINKER=lld >/dev/null
	@cmake --build $(BUILD_TSAN) -j $(JOBS) --target ovcore_tsan_tests

test-tsan: build-tsan
	@cd $(BUILD_TSAN) && ctest --output-on-failure -j $(TEST_JOBS) -L "$$(cat tsan-labels.txt)" -E '\.|Replay$$'

# One Release tree for every optimised build: the library optimised as a
# host's plain Release build makes it (CMake's Release flags, -O3 -DNDEBUG,
# no sanitizers), with warnings as errors, so that whatever only
# optimisation warns of fails here. The code around it (the tests, the
# console, the fuzz replays: OVCORE_TEST_CODE_OPTIONS) at -O1: the suite
# checks the library, compiled -O3 as a host's Release build makes it; the
# test code's own level only shapes the library's inline code it
# instantiates, still optimised, at about three fifths of -O3's compile
# time. With -g1 (line tables, no variables): the stack walks the
# tests check name files and lines, at a fraction of the cost of full debug
# information. Each of the library's files compiles alone, as a host's
# build compiles it. The library is the shared one (check-package installs
# it); the tests and the benchmarks link its static twin, made of the same
# objects. test-opt runs the tests here,
# check-bench compiles the benchmarks here and `make bench` runs them here.
# build-opt also links g++'s per-component link checks, from the library's
# own objects (check-package and check-bench build named targets only).
configure-opt: deps
	@cmake -S . -B $(BUILD_OPT) -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-g1 \
		-DBUILD_SHARED_LIBS=ON -DOVCORE_TESTS=ON -DOVCORE_LINK_CHECKS=ON -DOVCORE_TEST_CODE_OPTIONS=-O1 >/dev/null

build-opt: configure-opt
	@cmake --build $(BUILD_OPT) -j $(JOBS)

# Every test alone (Suite.Test), the console's runs and self-tests and the
# fuzz replays; not the programs whole (..._together), which test-opt-de
# runs, nor the tree checks (layers), which test-asan runs. A developer's
# whole optimised run is `make test-opt test-opt-de` (or `ctest --test-dir
# build/opt`, everything in the plain environment).
test-opt: build-opt
	@cd $(BUILD_OPT) && ctest --output-on-failure -j $(TEST_JOBS) -LE '^layers$$' -E '_together$$'

# The optimised suite again in a hostile environment, as a host may run the
# library: under a comma-decimal locale, under Turkish case rules, and with a
# signal without SA_RESTART every millisecond (tests/support/TestSupport.cpp
# reads OVTEST_LOCALE, OVTEST_SIGNALS and OVTEST_ROUNDS). The locales are
# made by tools/install-deps.sh in build/locale (LOCPATH). Each leg runs the
# programs whole, the console's runs and the replays, not the tests one by
# one: test-opt-de shuffled and twice (OVTEST_ROUNDS=2: the repetition
# check, which test-opt leaves to it), the others once (OVTEST_ROUNDS=1:
# they check the environment). `make test` runs two legs, so
# that every test meets each of the three conditions: de_DE alone, and tr_TR
# with the signals (the storm only makes blocking calls return early, which
# changes no text a locale shapes). test-opt-tr and test-opt-signals run one
# condition alone, to tell which one a failure of the second leg needs.
LOCALES := $(CURDIR)/build/locale
OPT_LEG  = cd $(BUILD_OPT) && LOCPATH=$(LOCALES) OVTEST_ROUNDS=$(2) $(1) ctest --output-on-failure -j $(TEST_JOBS) -LE '^layers$$' -E '\.'
test-opt-locales: test-opt-de test-opt-tr-signals

test-opt-de: build-opt
	@$(call OPT_LEG,OVTEST_LOCALE=de_DE.UTF-8,2)

test-opt-tr: build-opt
	@$(call OPT_LEG,OVTEST_LOCALE=tr_TR.UTF-8,1)

test-opt-signals: build-opt
	@$(call OPT_LEG,OVTEST_SIGNALS=1,1)

test-opt-tr-signals: build-opt
	@$(call OPT_LEG,OVTEST_LOCALE=tr_TR.UTF-8 OVTEST_SIGNALS=1,1)

# The checks beside the tests (all of them run by `make test`):
#   check-format   every .h/.cpp as .clang-format says (clang-format 14)
#   check-clang    the library, console, fuzz replays and tests built by clang 14 with -Werror and
#                  -Wthread-safety (the lock annotations: guarded data touched without its lock fails,
#                  in the library or a test): the sanitizer tree (build-test), which `make test`
#                  builds for test-asan
#   check-tidy     clang-tidy over the library sources (.clang-tidy), read as that build compiles
#                  them, a component to a unit (one parse of the shared headers per component)
#   check-package  the shared and static packages installed and used by examples/consumer
#   check-bench    the benchmarks compile in the optimised tree, where `make bench` runs them (never
#                  run here), and a Release configure without their packages works
#   check-catch    no catch (...) ends in throw; after hand clean-up (also the CTest CatchRethrows), and
#                  a thread's kill passes every catch (cmake/CheckKillPasses.cmake, the CTest KillPasses)
#   check-names    no file-local name repeats within a component (also the CTest LocalNamesUnique)
#   check-locale   no locale-dependent number text, case or character class in the library outside
#                  the one place, ovcore/base/internal/NumberText.h and CaseBlind.h, but for the
#                  allow-list cmake/LocaleAllowed.cmake (also the CTest LocaleFree)
check: check-clang $(CHECK_STEPS)

check-catch:
	@cmake -DROOT=$(CURDIR) -P cmake/CheckCatch.cmake
	@cmake -DROOT=$(CURDIR) -P cmake/CheckKillPasses.cmake
	@echo "check-catch: OK"

check-names:
	@cmake -DROOT=$(CURDIR) -P cmake/CheckLocalNames.cmake
	@echo "check-names: OK"

check-locale:
	@cmake -DROOT=$(CURDIR) -P cmake/CheckLocale.cmake
	@echo "check-locale: OK"

check-format: deps-check
	@git ls-files '*.h' '*.cpp' | xargs -P $(JOBS) -n 100 clang-format --dry-run -Werror
	@echo "check-format: OK"

check-clang: build-test
	@echo "check-clang: OK"

# Reads the sanitizer tree's units as configured (clang's flags and the
# sanitizers', which tidy ignores): it needs no build.
check-tidy: configure-test
	@grep -q '/Unity/unity_' $(BUILD_TEST)/compile_commands.json || { echo "check-tidy: the clang build has no units"; exit 1; }
	@run-clang-tidy -j $(JOBS) -quiet -p $(BUILD_TEST) '$(CURDIR)/$(BUILD_TEST)/CMakeFiles/ovc_.*/Unity/unity_.*\.cxx$$' \
		>$(BUILD_TEST)/tidy.log 2>&1 \
		|| { grep -E -A4 '(warning|error):' $(BUILD_TEST)/tidy.log; echo "check-tidy: FAILED"; exit 1; }
	@echo "check-tidy: OK"

# Both packages from the optimised g++ build's objects (those test-opt
# reuses). Shared: its library. Static: its static twin, the same objects
# with libbacktrace's, as a static build's libovcore.a holds them, installed
# by a tree configured static and never built, whose install rules, .pc and
# package files are a static build's.
check-package: configure-opt
	@cmake --build $(BUILD_OPT) -j $(JOBS) --target ovcore ovcore_internal
	@bash .ci/check-package.sh $(BUILD_OPT) $(CURDIR)/$(BUILD_OPT)/prefix shared
	@cmake -S . -B $(BUILD_STATIC) -G Ninja -DCMAKE_BUILD_TYPE=Release -DOVCORE_TESTS=OFF -DOVCORE_LINK_CHECKS=OFF \
		-DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON >/dev/null
	@cp $(BUILD_OPT)/libovcore_internal.a $(BUILD_STATIC)/libovcore.a
	@bash .ci/check-package.sh $(BUILD_STATIC) $(CURDIR)/$(BUILD_STATIC)/prefix static

# The benchmarks compile where `make bench` builds them, the optimised tree
# (its library's objects are those test-opt builds).
check-bench: deps-check configure-opt
	@cmake --build $(BUILD_OPT) -j $(JOBS) --target ovcore_bench
	@cmake -S . -B $(BUILD_NOBENCH) -G Ninja -DCMAKE_BUILD_TYPE=Release -DOVCORE_TESTS=OFF \
		-DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON -DCMAKE_DISABLE_FIND_PACKAGE_absl=ON \
		-DCMAKE_DISABLE_FIND_PACKAGE_Boost=ON >/dev/null
	@! ninja -C $(BUILD_NOBENCH) -t targets all | grep -q ovcore_bench
	@echo "check-bench: OK (compiled, not run)"

# The console host. On a terminal it reads what you type; without one (CI, a
# pipe) it runs the sample script once instead, so it never waits for input.
run: build-test
	@if [ -t 0 ]; then \
		echo "Sample script: type  Run sample.qlt  (its source is tools/sample.qlt)"; \
		$(BUILD_TEST)/tools/ovconsole; \
	else \
		echo "Input is not a terminal: running tools/sample.qlt through the console once"; \
		$(BUILD_TEST)/tools/ovconsole tools/sample.qlt; \
	fi

bench:
	@bash tools/install-deps.sh bench
	@$(MAKE) --no-print-directory configure-opt
	@cmake --build $(BUILD_OPT) -j $(JOBS) --target ovcore_bench
	@$(BUILD_OPT)/bench/ovcore_bench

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
