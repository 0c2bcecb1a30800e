#!/usr/bin/env bash
# Builds and runs every test: unit, kernel and conformance tests (with AddressSanitizer and
# UndefinedBehaviorSanitizer), then each fuzz target for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
jobs=$(nproc)
# Line tables are all a sanitizer report needs; full debug information doubles the build time.
flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")

cmake -S . -B build/test -G Ninja "${flags[@]}" -DQUILLSET_SANITIZE=ON -DQUILLSET_BENCH=ON \
  -DQUILLSET_WERROR=ON
cmake --build build/test
QUILLSET_REQUIRE_TOOLS=1 ctest --test-dir build/test --output-on-failure -j "$jobs"

# The fuzz targets run for a fixed time, not to a fixed amount of work: -O1 builds them much faster.
CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" -DQUILLSET_TESTS=OFF \
  -DQUILLSET_FUZZ=ON -DQUILLSET_WERROR=ON
cmake --build build/fuzz --target quillset_fuzzers
ctest --test-dir build/fuzz --output-on-failure -L fuzz -j "$jobs"
