#!/usr/bin/env bash
# The whole test suite: installs what is missing, then builds and runs every test in the
# plain build, under AddressSanitizer+UBSan and under ThreadSanitizer.
# LW_SANITIZERS="address thread" (default) picks the sanitizer passes; set it empty to skip them.
# Then every libFuzzer target runs LW_FUZZ_SECONDS (default 15) over its seeds; 0 skips that.
# Warnings fail every build here. The tests mostly wait on sockets and timers, so ctest runs
# LW_TEST_JOBS of them at once (default four per core).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
sanitizers=${LW_SANITIZERS-address thread}
export LW_WERROR=ON
jobs=${LW_TEST_JOBS:-$(($(nproc) * 4))}

run_pass() {  # run_pass NAME DIR SANITIZER
  local start=$SECONDS
  echo "=== $1: building"
  scripts/build.sh "$2" "$3"
  echo "=== $1: built in $((SECONDS - start)) s; testing"
  # A test that fails is run once more and its first failure stays in the log: eight
  # sanitized processes at once on two cores can starve a child program past a test's own
  # bound (seen once: a simulated server stopping in over 20 s under ThreadSanitizer), and
  # one such stall should not hide the rest of a run. A fault that fails twice still fails.
  ctest --test-dir "$2" --output-on-failure -j "$jobs" --repeat until-pass:2
  echo "=== $1: done in $((SECONDS - start)) s"
}

run_pass plain build ""
for san in $sanitizers; do
  case $san in
    address) TSAN_OPTIONS= ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 run_pass "address+undefined" build-asan address ;;
    thread) TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" run_pass thread build-tsan thread ;;
    *) echo "unknown sanitizer: $san" >&2; exit 2 ;;
  esac
done
fuzz_seconds=${LW_FUZZ_SECONDS-15}
if [ -n "$fuzz_seconds" ] && [ "$fuzz_seconds" != 0 ]; then
  start=$SECONDS
  echo "=== fuzz: building, then $fuzz_seconds s per target"
  scripts/fuzz.sh "$fuzz_seconds"
  echo "=== fuzz: done in $((SECONDS - start)) s"
fi
