#!/usr/bin/env bash
# Installs everything, checks the formatting, builds and runs every test:
#   1. the main build (g++) with every test;
#   2. a Release build (g++ -O3) with the unit tests;
#   3. a clang-14 build with AddressSanitizer and UndefinedBehaviorSanitizer: the unit tests, then
#      every fuzz target for a bounded time (FUZZ_SECONDS, default 60);
#   4. a ThreadSanitizer build (g++) of the concurrency tests.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)

bash scripts/install-deps.sh

echo "== formatting: every C++ source as .clang-format says"
git -C "$root" ls-files -z '*.cpp' '*.hpp' '*.h' | xargs -0 clang-format --dry-run --Werror

configure_build() {  # dir, then extra cmake arguments
  local dir=$1; shift
  cmake -S "$root" -B "$dir" -G Ninja -DPLOVEX_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

echo "== main build and every test"
configure_build build
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== Release build (g++ -O3) and its unit tests"
configure_build build-release -DCMAKE_BUILD_TYPE=Release -DPLOVEX_TEST_KINDS=unit
ctest --test-dir build-release --output-on-failure -j "$jobs" -L unit -E "^unit_page"

echo "== clang-14 build with AddressSanitizer and UndefinedBehaviorSanitizer: unit tests and fuzzing"
configure_build build-fuzz -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DPLOVEX_SANITIZE=address,undefined -DPLOVEX_FUZZ=ON -DPLOVEX_TEST_KINDS=unit
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-fuzz --output-on-failure -j "$jobs" -L unit -E "^unit_page"
bash scripts/fuzz.sh build-fuzz "${FUZZ_SECONDS:-60}"

echo "== ThreadSanitizer build: concurrency tests"
configure_build build-tsan -DPLOVEX_SANITIZE=thread \
  -DPLOVEX_TEST_AREAS="runtime;state;config;server;commands"
# The 10,000-job leak check takes minutes under ThreadSanitizer; the main build runs it.
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tests/tsan.supp" \
  ctest --test-dir build-tsan --output-on-failure -j "$jobs" \
  -E '^component_server\.Limits\.TenThousandJobs'

echo "== all tests passed"
