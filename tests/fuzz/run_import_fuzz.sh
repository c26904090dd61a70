#!/usr/bin/env bash
# Builds the import parsers' fuzz target with clang's libFuzzer and
# AddressSanitizer and runs it for a bounded time (FUZZ_SECONDS, default 60).
# Skips, with a note, when no suitable clang is installed.
#   tests/fuzz/run_import_fuzz.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}/fuzz-import
seconds=${FUZZ_SECONDS:-60}

# libstdc++ 12's <expected> needs clang 16 or later (see run_json_fuzz.sh).
cxx=""
for candidate in clang++-19 clang++-18 clang++-17 clang++-16; do
  if command -v "$candidate" >/dev/null; then cxx=$candidate; break; fi
done
if [ -z "$cxx" ]; then
  echo "run_import_fuzz: no clang++ 16 or later installed; skipped" >&2
  exit 0
fi

mkdir -p "$build" "$build/corpus"
sources=()
for f in "$root"/core/import/*.cpp "$root"/core/text/*.cpp "$root"/core/json/*.cpp "$root"/core/error/error.cpp; do
  case "$f" in *_test.cpp|*_fuzz.cpp) continue ;; esac
  sources+=("$f")
done

flags=(-std=c++2b -O1 -g -fno-omit-frame-pointer -I"$root"
  -Wno-builtin-macro-redefined -Wno-macro-redefined -D__cpp_concepts=202002L
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
echo "run_import_fuzz: building with $cxx"
"$cxx" "${flags[@]}" "${sources[@]}" "$root/core/import/import_fuzz.cpp" \
  $(pkg-config --cflags --libs libsodium icu-uc) -lfmt -o "$build/import_fuzz"

cp -n "$root"/tests/fuzz/import_corpus/* "$build/corpus/" 2>/dev/null || true
echo "run_import_fuzz: running for ${seconds}s"
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1} \
  "$build/import_fuzz" -max_total_time="$seconds" -max_len=16384 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$build/" "$build/corpus"
