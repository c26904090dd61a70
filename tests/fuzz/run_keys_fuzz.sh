#!/usr/bin/env bash
# Builds the private-key fuzz target (key_import_text, key_from_import_file)
# with clang's libFuzzer and AddressSanitizer and runs it for a bounded time
# (FUZZ_SECONDS, default 60). Seeds are fresh keys in every form the tools on
# this machine make, so no key lives in the repository. Skips, with a note,
# when no suitable clang is installed.
#   tests/fuzz/run_keys_fuzz.sh [BUILD_DIR]
set -euo pipefail
fuzz_name=run_keys_fuzz
fuzz_dir=fuzz-keys
source "$(dirname "$0")/fuzz_common.sh"

mkdir -p "$build/seeds"
fuzz_sources_of "$root/core/keys/key_import_fuzz.cpp"
echo "run_keys_fuzz: building with $cxx"
"$cxx" "${flags[@]}" "${sources[@]}" "$root/core/keys/key_import_fuzz.cpp" \
  $(pkg-config --cflags --libs libssh libsodium libargon2 libcrypto icu-uc) -lfmt -o "$build/keys_fuzz"

# One seed per form; the first byte is the target's option byte.
seed() {  # name file
  { printf '\006'; cat "$2"; } > "$build/corpus/$1"
}
seeds=$build/seeds
rm -f "$seeds"/*
if command -v ssh-keygen >/dev/null; then
  ssh-keygen -q -t ed25519 -N '' -f "$seeds/ed25519" && seed openssh_ed25519 "$seeds/ed25519"
  ssh-keygen -q -t ecdsa -N 'pass phrase' -f "$seeds/ecdsa" && seed openssh_ecdsa_locked "$seeds/ecdsa"
  ssh-keygen -q -t rsa -b 1024 -m PEM -N '' -f "$seeds/pem" && seed pem_rsa "$seeds/pem"
  ssh-keygen -q -t ecdsa -m PKCS8 -N '' -f "$seeds/pkcs8" && seed pkcs8_ecdsa "$seeds/pkcs8"
fi
if command -v puttygen >/dev/null; then
  puttygen -t ed25519 -o "$seeds/v3.ppk" --new-passphrase /dev/null && seed ppk3 "$seeds/v3.ppk"
  puttygen -t ecdsa -o "$seeds/v2.ppk" --ppk-param version=2 --new-passphrase /dev/null && seed ppk2 "$seeds/v2.ppk"
fi
rm -f "$seeds"/*

fuzz_run "$build/keys_fuzz" 16384
