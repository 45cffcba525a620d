# The two commands a newcomer needs: `make run` and `make test`. Both install
# what is missing (Debian packages), configure and build first: `make run`
# only what building and running the shell needs, in a tree of its own
# without the tests (build/run); `make test` everything, in build/linux.
BUILD_DIR      := build/linux
RUN_DIR        := build/run
WINDOWS_DIR    := build/windows
WEBVIEW2_SDK   ?=
JOBS           ?= $(shell nproc)
CMAKE_FLAGS    ?=

.PHONY: all deps configure build windows run run-deps run-configure test test-windows package clean bench bench-build bench-start bench-deps bench-trace fuzz fuzz-build fuzz-check sanitize asan tsan soak

all: build

deps:
	@sh tools/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DQUELMAR_WINDOWS_BUILD_DIR=$(abspath $(WINDOWS_DIR)) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) --parallel $(JOBS)

# The Windows shell, cross-compiled with mingw-w64: build/windows/quelmar.exe
# with WebView2Loader.dll. Configuring restores the WebView2 SDK from NuGet
# with `dotnet`; WEBVIEW2_SDK=<unpacked Microsoft.Web.WebView2 package> uses
# that one instead.
windows: deps
	@cmake -S . -B $(WINDOWS_DIR) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
	  -DCMAKE_BUILD_TYPE=Release $(if $(WEBVIEW2_SDK),-DQUELMAR_WEBVIEW2_SDK=$(WEBVIEW2_SDK)) >/dev/null
	@cmake --build $(WINDOWS_DIR) --parallel $(JOBS)

# A tree of its own, so that build/linux is never left configured without
# its tests; the tests' programs (Wine, mingw-w64, clang, ...) are not needed.
run-deps:
	@sh tools/install-deps.sh run

run-configure: run-deps
	@cmake -S . -B $(RUN_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUELMAR_TESTS=OFF $(CMAKE_FLAGS) >/dev/null

run: run-configure
	@cmake --build $(RUN_DIR) --parallel $(JOBS)
	@sh tools/run-shell.sh $(RUN_DIR)/quelmar

# The Windows tests run under Wine first; the Linux run's summary comes last.
test-windows: windows
	@cd $(WINDOWS_DIR) && ctest --output-on-failure --timeout 900

# The logic and its tests under sanitizers, without the windowed shell.
SANITIZE_FLAGS := -DQUELMAR_GUI=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
asan: deps
	@cmake -S . -B build/asan $(SANITIZE_FLAGS) -DQUELMAR_SANITIZE=address >/dev/null
	@cmake --build build/asan --parallel $(JOBS)
	@cd build/asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure --timeout 900 -j $(JOBS)

tsan: deps
	@cmake -S . -B build/tsan $(SANITIZE_FLAGS) -DQUELMAR_SANITIZE=thread >/dev/null
	@cmake --build build/tsan --parallel $(JOBS)
	@cd build/tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  ctest --output-on-failure --timeout 900 -j $(JOBS)

sanitize: asan tsan

# libFuzzer targets (clang) in build/fuzz. `make test` runs each for a fixed
# number of inputs and replays every seed and kept failure; `make fuzz` runs
# each FUZZ_SECONDS (the fuzz project's long runs, two at a time). Either
# fails, naming the folder of the inputs, when a target found a crash, a
# timeout or an out-of-memory; each run's output is in build/fuzz/logs/.
FUZZ_DIR     := build/fuzz
FUZZ_SECONDS ?= 60
fuzz-build: deps
	@CC=clang CXX=clang++ cmake -S fuzz -B $(FUZZ_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DQUELMAR_FUZZ_SECONDS=$(FUZZ_SECONDS) >/dev/null
	@cmake --build $(FUZZ_DIR) --parallel $(JOBS)

fuzz-check: fuzz-build
	@cd $(FUZZ_DIR) && ctest --output-on-failure -j $(JOBS)

fuzz: fuzz-build
	@cd $(FUZZ_DIR) && ctest -C long -L long --output-on-failure -j $(JOBS)

# The Python scripts run here import the shared test support (the end-to-end
# harness among it) by name, as ctest runs them.
TEST_PYTHON := PYTHONPATH=$(CURDIR)/tests/support /usr/bin/python3

# Figures beside their floors and the peers' (surf, pywebview), measured in
# one run; never fails on a figure. AGAINST=<git revision> measures the shell
# built from that revision too, turn about with this one (start-up and
# memory at start), built without tests in build/bench-against/<commit>.
BENCH_DIR := build/bench-release
AGAINST   ?=
AGAINST_COMMIT := $(if $(AGAINST),$(shell git rev-parse --short "$(AGAINST)^{commit}"))
AGAINST_DIR    := build/bench-against/$(AGAINST_COMMIT)
AGAINST_LABEL  := $(if $(filter $(AGAINST),$(AGAINST_COMMIT)),$(AGAINST),$(AGAINST) = $(AGAINST_COMMIT))
AGAINST_FLAGS   = $(if $(AGAINST),--against $(AGAINST_DIR)/build/quelmar --against-label "$(AGAINST_LABEL)")
START_RUNS ?= 7
bench-deps:
	@sh tools/install-deps.sh bench

bench-build: deps
	@cmake -S . -B $(BENCH_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUELMAR_BENCH=ON >/dev/null
	@cmake --build $(BENCH_DIR) --parallel $(JOBS) --target quelmar quelmar-backend-demo bench_programs
ifneq ($(AGAINST),)
	@test -n "$(AGAINST_COMMIT)" || { echo "AGAINST=$(AGAINST) is no revision of this repository"; exit 1; }
	@test -d $(AGAINST_DIR)/src || { mkdir -p $(AGAINST_DIR)/src && git archive $(AGAINST_COMMIT) | tar -x -C $(AGAINST_DIR)/src; }
	@cmake -S $(AGAINST_DIR)/src -B $(AGAINST_DIR)/build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUELMAR_TESTS=OFF >/dev/null
	@cmake --build $(AGAINST_DIR)/build --parallel $(JOBS) --target quelmar
endif

bench: bench-deps bench-build
	@$(TEST_PYTHON) bench/run_bench.py --build $(BENCH_DIR) --linux $(BUILD_DIR) --windows $(WINDOWS_DIR) $(AGAINST_FLAGS)

# Start-up and memory at start alone (a few minutes), START_RUNS times each,
# beside the floor program (and the shell at AGAINST).
bench-start: bench-build
	@$(TEST_PYTHON) bench/run_bench.py --build $(BENCH_DIR) --start-only --window-runs $(START_RUNS) $(AGAINST_FLAGS)

# Where start-up time goes: a shell built with its start-up trace points
# (build/bench-trace), step by step beside the floor program.
TRACE_DIR  := build/bench-trace
TRACE_RUNS ?= 7
bench-trace: deps
	@cmake -S . -B $(TRACE_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUELMAR_BENCH=ON -DQUELMAR_STARTUP_TRACE=ON >/dev/null
	@cmake --build $(TRACE_DIR) --parallel $(JOBS) --target quelmar bench_programs
	@$(TEST_PYTHON) bench/run_bench.py --build $(TRACE_DIR) --startup-trace $(TRACE_RUNS)

# The fault and soak runs of the real shell (about 6 minutes on an idle machine):
# start-and-close cycles, engines killed at random moments, shells ended by
# SIGTERM and SIGKILL, starts during the exit wait. Prints its figures; `make
# test` runs a short form.
SOAK_FLAGS ?= --cycles 200 --kills 10 --ends 50 --exit-starts 5
soak: build
	@$(TEST_PYTHON) tests/soak/soak.py --shell $(BUILD_DIR)/quelmar --demo-engine $(BUILD_DIR)/quelmar-backend \
	  --artifacts $(BUILD_DIR)/soak-artifacts $(SOAK_FLAGS)

# Sanitizer runs and short fuzz runs first; the Linux run's summary comes last.
# The Windows build has just been made, so the installer test may not skip.
test: build test-windows sanitize fuzz-check
	@cd $(BUILD_DIR) && QUELMAR_REQUIRE_WINDOWS_BUILD=1 ctest --output-on-failure --timeout 900 -j $(JOBS)

# The packages: build/linux/package/quelmar_<version>_amd64.deb (cpack) and
# build/windows/package/Quelmar-<version>-setup.exe (makensis).
package: build windows
	@cd $(BUILD_DIR) && cpack -G DEB
	@sh packaging/windows/build-installer.sh $(WINDOWS_DIR)

clean:
	rm -rf build
