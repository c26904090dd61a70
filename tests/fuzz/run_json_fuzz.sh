#!/usr/bin/env bash
# Builds the JSON fuzz target with clang's libFuzzer and AddressSanitizer and
# runs it for a bounded time (FUZZ_SECONDS, default 60). Skips, with a note,
# when no suitable clang is installed. The record readers have their own run
# (run_records_fuzz.sh).
#   tests/fuzz/run_json_fuzz.sh [BUILD_DIR]
set -euo pipefail
fuzz_name=run_json_fuzz
fuzz_dir=fuzz
source "$(dirname "$0")/fuzz_common.sh"

fuzz_sources_of "$root/core/json/json_fuzz.cpp"
echo "run_json_fuzz: building with $cxx"
"$cxx" "${flags[@]}" "${sources[@]}" "$root/core/json/json_fuzz.cpp" \
  $(pkg-config --cflags --libs libsodium) -lfmt -o "$build/json_fuzz"

cp -n "$root"/tests/fuzz/json_corpus/* "$build/corpus/" 2>/dev/null || true
fuzz_run "$build/json_fuzz" 65536
