#!/usr/bin/env bash
# Configures and builds the libFuzzer targets with clang 14 into build-fuzz (or $TOLVANA_FUZZ_BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${TOLVANA_FUZZ_BUILD_DIR:-build-fuzz}
cmake -S tests/fuzz -B "$build" -G Ninja \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
cmake --build "$build" -j"${TOLVANA_JOBS:-2}"
