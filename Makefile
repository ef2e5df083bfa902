# Thin wrapper around CMake.
#   make run [FILE=path]   build a release binary and start it (without FILE: the sample file)
#   make test              build under ASan/UBSan and run every test
#   make fuzz              build and run the fuzz target for a fixed time
#   make install           install the binary and the man page under PREFIX (default
#                          /usr/local), below DESTDIR when given
#   make format-check      check the C++ files against .clang-format (make format applies it)
#   make static            build with clang and -Werror, then run clang-tidy (.ci/static)
BUILD      ?= build
TEST_BUILD ?= build-test
FILE       ?= samples/sample.bin
JOBS       ?= $(shell nproc)
PREFIX     ?= /usr/local
MAKEFLAGS  += --no-print-directory

.PHONY: all build run test fuzz bench install format format-check static clean

all: build

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DKIV_TESTS=OFF >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target kiv

run: build
	./$(BUILD)/kiv "$(FILE)"

test:
	cmake -S . -B $(TEST_BUILD) -DCMAKE_BUILD_TYPE=Debug -DKIV_SANITIZE=ON -DKIV_TESTS=ON >/dev/null
	cmake --build $(TEST_BUILD) -j $(JOBS)
	cd $(TEST_BUILD) && ctest --output-on-failure -j $(JOBS)

install: build
	cmake -S . -B $(BUILD) -DCMAKE_INSTALL_PREFIX="$(PREFIX)" >/dev/null
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD)

format-check:
	./.ci/format-check

static:
	./.ci/static

format:
	./.ci/format-check --fix

fuzz:
	./tests/fuzz/run

bench: build
	./bench/run

clean:
	rm -rf $(BUILD) $(TEST_BUILD) build-*
