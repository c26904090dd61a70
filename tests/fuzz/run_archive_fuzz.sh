#!/usr/bin/env bash
# Builds the archive unpack fuzz target with clang's libFuzzer and
# AddressSanitizer and runs it for a bounded time (FUZZ_SECONDS, default 60).
# Seeds: the hostile streams in tests/fuzz/archive_corpus, plus streams of a
# small tree from each tar on this machine. Skips, with a note, when no
# suitable clang is installed.
#   tests/fuzz/run_archive_fuzz.sh [BUILD_DIR]
set -euo pipefail
fuzz_name=run_archive_fuzz
fuzz_dir=fuzz-archive
source "$(dirname "$0")/fuzz_common.sh"

fuzz_sources_of "$root/core/transfer/archive_unpack_fuzz.cpp"
echo "run_archive_fuzz: building with $cxx"
"$cxx" "${flags[@]}" "${sources[@]}" "$root/core/transfer/archive_unpack_fuzz.cpp" \
  $(pkg-config --cflags --libs libarchive libssh libsodium) -lfmt -o "$build/archive_fuzz"

cp -n "$root"/tests/fuzz/archive_corpus/* "$build/corpus/" 2>/dev/null || true
# The first byte of an input is its chunk size.
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/d/sub"
printf 'data' > "$tree/d/f"
printf '' > "$tree/d/sub/empty"
ln -s f "$tree/d/link"
ln "$tree/d/f" "$tree/d/hard"
for writer in "tar --format=gnu" "tar --format=pax" "bsdtar" "busybox tar"; do
  name=$(echo "$writer" | tr ' =-' '___')
  if command -v ${writer%% *} >/dev/null; then
    { printf '\007'; $writer -C "$tree/d" -cf - . 2>/dev/null; } > "$build/corpus/seed_$name" || true
  fi
done
fuzz_run "$build/archive_fuzz" 65536
