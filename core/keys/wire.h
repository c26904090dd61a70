#pragma once
// The SSH wire encoding as key files use it: big-endian 32-bit numbers,
// length-prefixed strings and unsigned mpints. The writers append to any byte
// container, so secret fields go straight into wiping buffers.

#include <cstdint>
#include <span>
#include <string_view>

namespace kelvo::keys::wire {

struct Reader {
    std::string_view bytes;
    bool ok = true;

    std::uint32_t u32() {
        if (bytes.size() < 4) return fail(), 0;
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
        bytes.remove_prefix(4);
        return value;
    }
    std::string_view string() {
        const std::uint32_t length = u32();
        if (!ok || length > bytes.size()) return fail(), std::string_view{};
        auto value = bytes.substr(0, length);
        bytes.remove_prefix(length);
        return value;
    }
    // An mpint that must not be negative, without its leading zeros.
    std::string_view unsigned_mpint() {
        auto value = string();
        if (!value.empty() && (static_cast<unsigned char>(value.front()) & 0x80)) return fail(), std::string_view{};
        while (!value.empty() && value.front() == 0) value.remove_prefix(1);
        return value;
    }
    void fail() {
        ok = false;
        bytes = {};
    }
};

template <class Out>
void put_u32(Out& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<typename Out::value_type>((value >> shift) & 0xFF));
}

template <class Out>
void put_bytes(Out& out, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    for (std::size_t i = 0; i < size; ++i) out.push_back(static_cast<typename Out::value_type>(bytes[i]));
}

template <class Out>
void put_string(Out& out, const void* data, std::size_t size) {
    put_u32(out, static_cast<std::uint32_t>(size));
    put_bytes(out, data, size);
}

template <class Out>
void put_string(Out& out, std::string_view text) {
    put_string(out, text.data(), text.size());
}

// An unsigned number given big-endian without leading zeros: a zero byte goes
// in front when the top bit is set, so it does not read as negative.
template <class Out>
void put_mpint(Out& out, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    while (size > 0 && bytes[0] == 0) ++bytes, --size;
    const bool pad = size > 0 && (bytes[0] & 0x80);
    put_u32(out, static_cast<std::uint32_t>(size + (pad ? 1 : 0)));
    if (pad) out.push_back(0);
    put_bytes(out, bytes, size);
}

template <class Out, class Bytes>
void put_mpint(Out& out, const Bytes& bytes) {
    put_mpint(out, bytes.data(), bytes.size());
}

}  // namespace kelvo::keys::wire
