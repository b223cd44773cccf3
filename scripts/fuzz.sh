#!/usr/bin/env bash
# fuzz.sh [SECONDS] - builds the libFuzzer targets of fuzz/ with clang into build-fuzz and runs
# each for SECONDS (default 10) over a copy of its seed corpus in fuzz/corpus/<target>/.
# Fails when a target crashes, leaks or breaks one of its checks; the input that did it is
# kept as build-fuzz/artifacts/<target>-crash-... (replay: build-fuzz/bin/<target> FILE).
# LW_FUZZ_TARGETS="fuzz_a fuzz_b" runs only those; LW_FUZZ_DIR picks another build directory.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}
dir=${LW_FUZZ_DIR:-build-fuzz}

# clang and its libFuzzer runtime come on top of the usual packages.
scripts/install-deps.sh clang libclang-rt-14-dev

# Built like the sanitizer builds: -O1, line tables, assertions on.
cmake -S . -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Check -DLW_FUZZ=ON -DLW_BUILD_BENCH=OFF \
  -DLW_SANITIZE= ${LW_WERROR:+-DLW_WERROR="$LW_WERROR"} >/dev/null
cmake --build "$dir" -j "$(nproc)" --target lw_fuzz

targets=${LW_FUZZ_TARGETS:-$(cd fuzz && ls fuzz_*.cpp | sed 's/\.cpp$//')}
mkdir -p "$dir/artifacts" "$dir/logs"
passed=0
failed=0
for t in $targets; do
  work="$dir/corpus/$t"
  rm -rf "$work"
  mkdir -p "$work"
  cp -r "fuzz/corpus/$t/." "$work/" 2>/dev/null || true
  log="$dir/logs/$t.log"
  if ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$dir/bin/$t" -max_total_time="$seconds" -timeout=20 -print_final_stats=1 \
      -artifact_prefix="$dir/artifacts/$t-" "$work" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    echo "fuzz: $t: ${runs:-?} runs in ${seconds} s, no finding"
    passed=$((passed + 1))
  else
    echo "fuzz: $t: FAILED; the end of $log:"
    tail -40 "$log"
    failed=$((failed + 1))
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
