# Shared start-up of the fuzz scripts, sourced after setting `fuzz_name` (the
# prefix of every note) and `fuzz_dir` (the folder under the build folder);
# the script's first argument, when given, is the build folder. Sets `root`,
# `build`, `seconds`, `cxx` and `flags`, and defines `fuzz_sources_of` and
# `fuzz_run`. Ends the script, with a note, when no suitable clang is installed.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${1:-$root/build}/$fuzz_dir
seconds=${FUZZ_SECONDS:-60}

# libstdc++ 12's <expected> needs a clang that implements conditionally
# trivial special members (16 or later); it still reports the older concepts
# level, so the level is raised by hand.
cxx=""
for candidate in clang++-19 clang++-18 clang++-17 clang++-16; do
  if command -v "$candidate" >/dev/null; then cxx=$candidate; break; fi
done
if [ -z "$cxx" ]; then
  echo "$fuzz_name: no clang++ 16 or later installed; skipped" >&2
  exit 0
fi

mkdir -p "$build" "$build/corpus"
flags=(-std=c++2b -O1 -g -fno-omit-frame-pointer -I"$root" -I"${1:-$root/build}/generated"
  -Wno-builtin-macro-redefined -Wno-macro-redefined -D__cpp_concepts=202002L
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)

# The sources a fuzz target links, into the array `sources`: each project
# header the given files include, followed from header to header, brings the
# sources of its name beside it. Derived, not listed, so a new include
# cannot leave a target unlinked.
#   fuzz_sources_of FILE...
fuzz_sources_of() {
  local -A seen=() added=()
  local queue=("$@") file inc src
  sources=()
  while [ ${#queue[@]} -gt 0 ]; do
    file=${queue[0]}
    queue=("${queue[@]:1}")
    [ -n "${seen[$file]:-}" ] && continue
    seen[$file]=1
    while IFS= read -r inc; do
      [ -f "$root/$inc" ] && queue+=("$root/$inc")
      # A header's sources: the one of its name and any of its name and a
      # part (reader.h: reader.cpp, reader_lex.cpp) without a header of
      # their own.
      for src in "$root/${inc%.h}.cpp" "$root/${inc%.h}"_*.cpp; do
        case "$src" in *_test.cpp | *_fuzz.cpp) continue ;; esac
        [ -f "$src" ] && [ -z "${added[$src]:-}" ] || continue
        [ "$src" != "$root/${inc%.h}.cpp" ] && [ -f "${src%.cpp}.h" ] && continue
        added[$src]=1
        sources+=("$src")
        queue+=("$src")
      done
    done < <(sed -n 's/^#include "\(core\/[^"]*\.h\)".*/\1/p' "$file")
  done
}

# Runs the built target on the corpus for the bounded time.
#   fuzz_run BINARY MAX_LEN
fuzz_run() {
  echo "$fuzz_name: running for ${seconds}s"
  ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1} \
    "$1" -max_total_time="$seconds" -max_len="$2" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build/" "$build/corpus"
}
