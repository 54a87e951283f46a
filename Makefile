# The two commands of the README: `make run` and `make test`. Both set up the machine first.
JOBS      ?= $(shell nproc)
BUILD     ?= build
GENERATOR := -G Ninja

.PHONY: setup build run test test-unit test-asan test-tsan bench clean format-check

setup:
	@bash scripts/setup

# The tests point the program's version check at a server on 127.0.0.1 through VELTRA_TEST_*
# variables; only the builds made for them have those hooks. The program `make run` builds (and
# what `cmake --install` then installs) reads no such variable.
TEST_HOOKS ?= OFF

build: setup
	cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTRA_TEST_HOOKS=$(TEST_HOOKS)
	cmake --build $(BUILD) -j $(JOBS)

run: build
	@bash scripts/demo

# Everything: the format check, the normal build with every test, then the unit tests and the
# journey of the real window (tests/gui/*sanitized_test.cpp) under ASan+UBSan, and the concurrency
# tests under TSan.
test: TEST_HOOKS = ON
test: format-check build
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure
	$(MAKE) --no-print-directory test-asan test-tsan

test-asan:
	cmake -S . -B build-asan $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DVELTRA_SANITIZE=address -DVELTRA_BUILD_BENCH=OFF \
	  -DVELTRA_TEST_HOOKS=ON
	cmake --build build-asan -j $(JOBS) --target unit_tests sanitized_tests
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir build-asan -j $(JOBS) -L '^(unit|sanitized)$$' --output-on-failure

test-tsan:
	cmake -S . -B build-tsan $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTRA_SANITIZE=thread -DVELTRA_BUILD_BENCH=OFF \
	  -DVELTRA_TEST_HOOKS=ON
	cmake --build build-tsan -j $(JOBS) --target concurrency_tests
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$(CURDIR)/tests/tsan.supp \
	  ctest --test-dir build-tsan -j $(JOBS) -L concurrency --output-on-failure

# Every tracked C++ source as the root .clang-format writes it (scripts/format-check --fix rewrites).
format-check: setup
	@bash scripts/format-check

bench: build
	cmake --build $(BUILD) -j $(JOBS) --target benches

clean:
	rm -rf build build-asan build-tsan
