#!/usr/bin/env bash
# Builds the JSON fuzz target with clang's libFuzzer and AddressSanitizer and
# runs it for a bounded time (FUZZ_SECONDS, default 60). Skips, with a note,
# when no suitable clang is installed. FUZZ_JSON_ONLY=1 leaves the record
# readers out (the engine alone).
#   tests/fuzz/run_json_fuzz.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}/fuzz
seconds=${FUZZ_SECONDS:-60}

# libstdc++ 12's <expected> needs a clang that implements conditionally
# trivial special members (16 or later); it still reports the older concepts
# level, so the level is raised by hand.
cxx=""
for candidate in clang++-19 clang++-18 clang++-17 clang++-16; do
  if command -v "$candidate" >/dev/null; then cxx=$candidate; break; fi
done
if [ -z "$cxx" ]; then
  echo "run_json_fuzz: no clang++ 16 or later installed; skipped" >&2
  exit 0
fi

mkdir -p "$build" "$build/corpus"
sources=()
for f in "$root"/core/json/*.cpp "$root"/core/model/*.cpp "$root"/core/error/error.cpp; do
  case "$f" in *_test.cpp|*_fuzz.cpp) continue ;; esac
  sources+=("$f")
done

extra=()
if [ "${FUZZ_JSON_ONLY:-0}" = 1 ]; then
  extra=(-DKELVO_FUZZ_JSON_ONLY)
  sources=("$root"/core/json/*.cpp "$root"/core/error/error.cpp)
  sources=($(printf '%s\n' "${sources[@]}" | grep -v -E '_(test|fuzz)\.cpp$'))
fi

flags=(-std=c++2b "${extra[@]}" -O1 -g -fno-omit-frame-pointer -I"$root"
  -Wno-builtin-macro-redefined -Wno-macro-redefined -D__cpp_concepts=202002L
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
echo "run_json_fuzz: building with $cxx"
"$cxx" "${flags[@]}" "${sources[@]}" "$root/core/json/json_fuzz.cpp" \
  $(pkg-config --cflags --libs libsodium) -lfmt -o "$build/json_fuzz"

cp -n "$root"/tests/fuzz/json_corpus/* "$build/corpus/" 2>/dev/null || true
echo "run_json_fuzz: running for ${seconds}s"
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1} \
  "$build/json_fuzz" -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$build/" "$build/corpus"
