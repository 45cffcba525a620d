# The two commands a newcomer needs: `make run` and `make test`. Both install
# what is missing (Debian packages), configure and build first.
BUILD_DIR      := build/linux
JOBS           ?= $(shell nproc)
CMAKE_FLAGS    ?=

.PHONY: all deps configure build run test clean

all: build

deps:
	@sh tools/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) --parallel $(JOBS)

run: build
	@sh tools/run-shell.sh $(BUILD_DIR)/quelmar

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure --timeout 900 -j $(JOBS)

clean:
	rm -rf build
