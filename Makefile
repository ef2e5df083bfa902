# Thin wrapper around CMake.
#   make run [FILE=path]   build a release binary and start it (without FILE: the sample file)
#   make test              build under ASan/UBSan and run every test
#   make fuzz              build and run the fuzz target for a fixed time
BUILD      ?= build
TEST_BUILD ?= build-test
FILE       ?= samples/sample.bin
JOBS       ?= $(shell nproc)
MAKEFLAGS  += --no-print-directory

.PHONY: all build run test fuzz bench clean

all: build

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DKIV_TESTS=OFF >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target kiv

run: build
	./$(BUILD)/kiv $(FILE)

test:
	cmake -S . -B $(TEST_BUILD) -DCMAKE_BUILD_TYPE=Debug -DKIV_SANITIZE=ON -DKIV_TESTS=ON >/dev/null
	cmake --build $(TEST_BUILD) -j $(JOBS)
	cd $(TEST_BUILD) && ctest --output-on-failure -j $(JOBS)

fuzz:
	./tests/fuzz/run

bench: build
	./bench/run

clean:
	rm -rf $(BUILD) $(TEST_BUILD) build-*
