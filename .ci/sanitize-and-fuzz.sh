#!/usr/bin/env bash
# CI, hostile-input stage: the whole test suite under ASan and UBSan in a
# build directory of its own, then a bounded fuzz run on the seed corpus.
# Any sanitizer report, failing test or fuzzer finding fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."

export DEBIAN_FRONTEND=noninteractive
if command -v apt-get >/dev/null 2>&1; then
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends \
    cmake g++ make libgtest-dev clang libclang-rt-14-dev libjpeg-turbo-progs \
    nlohmann-json3-dev python3 python3-jsonschema jq >/dev/null
fi
jobs=${QUORVEX_JOBS:-$(nproc)}  # QUORVEX_JOBS caps the build and test parallelism

# 1. The test suite, instrumented.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cmake -S . -B build-asan -DQUORVEX_SANITIZE=ON -DQUORVEX_WERROR=ON
cmake --build build-asan -j"$jobs"
ctest --test-dir build-asan --output-on-failure -j"$jobs"

# 2. About a minute of fuzzing from the seeds; libFuzzer exits non-zero on
# a crash, a sanitizer report, a leak, a timeout or a failed check.
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DQUORVEX_FUZZ=ON -DBUILD_TESTING=OFF -DQUORVEX_WERROR=ON
cmake --build build-fuzz -j"$jobs" --target scan_fuzz
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tests/fuzz/make_seed_corpus.sh "$work/seeds"
mkdir "$work/corpus" "$work/findings"
if ! build-fuzz/scan_fuzz -max_total_time=60 -timeout=10 -max_len=20000 -print_final_stats=1 \
    -artifact_prefix="$work/findings/" "$work/corpus" "$work/seeds"; then
  echo "fuzzing found a problem; the input that shows it, in hex:" >&2
  for f in "$work"/findings/*; do [ -f "$f" ] && { echo "$f" >&2; od -An -tx1 -v "$f" >&2; }; done
  exit 1
fi
