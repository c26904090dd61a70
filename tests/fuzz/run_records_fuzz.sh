#!/usr/bin/env bash
# Builds the record readers' fuzz target with clang's libFuzzer and
# AddressSanitizer and runs it for a bounded time (FUZZ_SECONDS, default 60).
# Seeds: the JSON corpus. Skips, with a note, when no suitable clang is
# installed.
#   tests/fuzz/run_records_fuzz.sh [BUILD_DIR]
set -euo pipefail
fuzz_name=run_records_fuzz
fuzz_dir=fuzz-records
source "$(dirname "$0")/fuzz_common.sh"

fuzz_sources_of "$root/core/model/records_fuzz.cpp"
echo "run_records_fuzz: building with $cxx"
"$cxx" "${flags[@]}" "${sources[@]}" "$root/core/model/records_fuzz.cpp" \
  $(pkg-config --cflags --libs libsodium) -lfmt -o "$build/records_fuzz"

cp -n "$root"/tests/fuzz/json_corpus/* "$build/corpus/" 2>/dev/null || true
fuzz_run "$build/records_fuzz" 65536
