/*
 * Reduces connection settings to one 64-bit value for comparison. Feed first lays the fields out
 * as a single byte string, then siphash13 mixes it in 8-byte words. The order and framing of the
 * fields are part of the result, so changing either changes every hash.
 */
#include "core/probes/settings_hash.h"

#include <cstring>
#include <optional>
#include <string>

namespace kelvo::probes {
namespace {

std::uint64_t rotl(std::uint64_t x, int b) {
    return (x << b) | (x >> (64 - b));
}

struct SipState {
    std::uint64_t v0 = 0x736f6d6570736575ull;
    std::uint64_t v1 = 0x646f72616e646f6dull;
    std::uint64_t v2 = 0x6c7967656e657261ull;
    std::uint64_t v3 = 0x7465646279746573ull;

    void round() {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }
    void compress(std::uint64_t m) {
        v3 ^= m;
        round();
        v0 ^= m;
    }
};

// Built byte by byte, so neither alignment nor the machine's byte order matters; n must not exceed
// 8, or the shift would pass 63 bits.
std::uint64_t load_le(const unsigned char* p, std::size_t n) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < n; ++i) value |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    return value;
}

// The fed bytes, in order; the hash is taken over all of them at the end.
struct Feed {
    std::string bytes;
    // The end byte keeps neighbours apart: "ab", "c" and "a", "bc" would otherwise feed the same
    // bytes. 0xFF does not occur in valid UTF-8.
    void text(std::string_view t) {
        bytes += t;
        bytes += '\xFF';
    }
    void u64(std::uint64_t v) {
        for (int i = 0; i < 8; ++i) bytes += static_cast<char>((v >> (8 * i)) & 0xFF);
    }
    void u16(std::uint16_t v) {
        bytes += static_cast<char>(v & 0xFF);
        bytes += static_cast<char>(v >> 8);
    }
    void optional_text(const std::optional<std::string>& t) {
        u64(t ? 1 : 0);
        if (t) text(*t);
    }
};

}  // namespace

std::uint64_t siphash13(std::string_view input) {
    SipState s;  // keys zero: the initial words are the constants themselves
    const auto* data = reinterpret_cast<const unsigned char*>(input.data());
    const std::size_t whole = input.size() / 8 * 8;
    for (std::size_t at = 0; at < whole; at += 8) s.compress(load_le(data + at, 8));
    // For 11 bytes, whole is 8, the last 3 fill the low 24 bits and the length 11 goes into the
    // top byte. At most 7 bytes remain, so the two never overlap.
    std::uint64_t last =
        load_le(data + whole, input.size() - whole) | (static_cast<std::uint64_t>(input.size()) << 56);
    s.compress(last);
    s.v2 ^= 0xFF;
    for (int i = 0; i < 3; ++i) s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::uint64_t connection_settings_hash(const ssh::StatsTarget& target) {
    Feed feed;
    feed.text(target.address);
    feed.u16(target.port);
    feed.text(target.credentials.username);
    feed.optional_text(target.credentials.password);
    if (const auto& key = target.credentials.key) {
        feed.text(key->private_key);
        feed.optional_text(key->passphrase);
    }
    return siphash13(feed.bytes);
}

}  // namespace kelvo::probes
