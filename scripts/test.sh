#!/usr/bin/env bash
# Sets up and runs every test: installs what is missing, then builds and runs the whole suite three
# times: warnings as errors, under AddressSanitizer+UndefinedBehaviorSanitizer, and under
# ThreadSanitizer. Exits non-zero on the first failure. TONEHALL_QUICK=1 runs only the first pass.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
jobs=$(nproc)

run_pass() {  # name, extra cmake arguments...
  local dir="build-test-$1"
  shift
  echo "== tests: $dir" >&2
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DTONEHALL_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  ctest --test-dir "$dir" --output-on-failure -j"$jobs"
}

run_pass plain
if [ "${TONEHALL_QUICK:-0}" != 1 ]; then
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_pass asan -DTONEHALL_SANITIZE=address,undefined
  # ThreadSanitizer needs a fixed address layout on recent kernels.
  TSAN_OPTIONS=halt_on_error=1 setarch "$(uname -m)" -R bash -c "$(declare -f run_pass); jobs=$jobs; run_pass tsan -DTONEHALL_SANITIZE=thread"
fi
echo "all tests passed" >&2
