#!/usr/bin/env bash
# Runs every built libFuzzer target for SECONDS each and fails if any of them finds a crash, a
# leak, a sanitizer report or an input that hangs.
#
#     tests/fuzz/run-all.sh SECONDS
#
# Targets are the fuzz_* programs at the top of the fuzz build directory (tests/fuzz/build.sh
# makes them); fuzz_NAME starts from its seed corpus tests/fuzz/corpus/NAME/ (which must exist)
# and uses tests/fuzz/fuzz_NAME.dict when there is one. New inputs go to a scratch folder, so the
# checked-in corpus never changes; a failing input is kept as BUILD/artifacts/fuzz_NAME-crash-…
# and each run's output as BUILD/logs/fuzz_NAME.log. A one-line summary per target gives its
# executions and coverage.
#
# Environment: TOLVANA_FUZZ_BUILD_DIR (build-fuzz), TOLVANA_FUZZ_JOBS (targets run at once, 2).
set -uo pipefail
seconds=${1:?usage: tests/fuzz/run-all.sh SECONDS}
cd "$(dirname "$0")/../.."
build=${TOLVANA_FUZZ_BUILD_DIR:-build-fuzz}
jobs=${TOLVANA_FUZZ_JOBS:-2}

targets=()
for f in "$build"/fuzz_*; do
  [[ -f $f && -x $f ]] && targets+=("$f")
done
if ((${#targets[@]} == 0)); then
  echo "run-all.sh: no fuzz_* programs in $build (build them with tests/fuzz/build.sh)" >&2
  exit 1
fi
mkdir -p "$build/artifacts" "$build/logs"

# Leaks count as findings; toolkit-internal allocations are suppressed as in the sanitizer build.
export ASAN_OPTIONS="detect_leaks=1:print_stacktrace=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$PWD/tests/sanitizers/lsan.supp:print_suppressions=0"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

run_one() {
  local bin=$1 name corpus dict=()
  name=$(basename "$bin")
  corpus=tests/fuzz/corpus/${name#fuzz_}
  if [[ ! -d $corpus ]]; then
    echo "run-all.sh: $name has no seed corpus $corpus" >"$build/logs/$name.log"
    return 1
  fi
  [[ -f tests/fuzz/$name.dict ]] && dict=(-dict="tests/fuzz/$name.dict")
  mkdir -p "$scratch/$name"
  "$bin" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2560 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$name-" "${dict[@]}" "$scratch/$name" "$corpus" \
    >"$build/logs/$name.log" 2>&1 </dev/null
}

declare -A pids
running=0
for bin in "${targets[@]}"; do
  if ((running >= jobs)); then
    wait -n || true
    running=$((running - 1))
  fi
  run_one "$bin" &
  pids[$bin]=$!
  running=$((running + 1))
done

failed=0
passed=0
for bin in "${targets[@]}"; do
  name=$(basename "$bin")
  log=$build/logs/$name.log
  if wait "${pids[$bin]}"; then
    result=ok
    passed=$((passed + 1))
  else
    result=FAILED
    failed=$((failed + 1))
  fi
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  corp=$(grep -o 'corp: [0-9]*/[0-9]*[a-zA-Z]*' "$log" | tail -1 | cut -d' ' -f2)
  printf 'fuzz %-22s %-6s %10s execs %6s/s  cov %6s  ft %6s  corpus %s\n' \
    "$name" "$result" "${execs:-?}" "${rate:-?}" "${cov:-?}" "${ft:-?}" "${corp:-?}"
  if [[ $result != ok ]]; then
    echo "---- $log (last 60 lines) ----"
    tail -60 "$log"
    ls "$build/artifacts/$name-"* 2>/dev/null | sed 's/^/kept input: /'
  fi
done
echo "fuzz: $passed passed, $failed failed"
((failed == 0))
