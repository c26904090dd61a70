#!/usr/bin/env bash
# Builds the import parsers' fuzz target with clang's libFuzzer and
# AddressSanitizer and runs it for a bounded time (FUZZ_SECONDS, default 60).
# Skips, with a note, when no suitable clang is installed.
#   tests/fuzz/run_import_fuzz.sh [BUILD_DIR]
set -euo pipefail
fuzz_name=run_import_fuzz
fuzz_dir=fuzz-import
source "$(dirname "$0")/fuzz_common.sh"

fuzz_sources_of "$root/core/import/import_fuzz.cpp"
echo "run_import_fuzz: building with $cxx"
"$cxx" "${flags[@]}" "${sources[@]}" "$root/core/import/import_fuzz.cpp" \
  $(pkg-config --cflags --libs libsodium icu-uc) -lfmt -o "$build/import_fuzz"

cp -n "$root"/tests/fuzz/import_corpus/* "$build/corpus/" 2>/dev/null || true
fuzz_run "$build/import_fuzz" 16384
