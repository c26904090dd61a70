#pragma once
// The byte layout of SFTP version 3 packets: big-endian numbers, strings with
// a length in front, and the attribute block (extended pairs skipped).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo::sftp {

namespace fxp {
inline constexpr std::uint8_t init = 1, version = 2, open = 3, close = 4, read = 5, write = 6, lstat = 7,
                              fstat = 8, setstat = 9, fsetstat = 10, opendir = 11, readdir = 12, remove = 13,
                              mkdir = 14, rmdir = 15, realpath = 16, stat = 17, rename = 18, readlink = 19,
                              symlink = 20, status = 101, handle = 102, data = 103, name = 104, attrs = 105,
                              extended = 200, extended_reply = 201;
}  // namespace fxp

namespace fx {
inline constexpr std::uint32_t ok = 0, eof = 1, no_such_file = 2, permission_denied = 3, failure = 4;
}  // namespace fx

inline constexpr std::uint32_t attr_size = 0x1, attr_uidgid = 0x2, attr_permissions = 0x4,
                               attr_acmodtime = 0x8, attr_extended = 0x80000000u;

// The truncating flag (0x10) is sftp_replace.cpp's alone: a file is replaced
// through a temporary, never cut open.
inline constexpr std::uint32_t open_read = 0x1, open_write = 0x2, open_append = 0x4, open_create = 0x8,
                               open_exclusive = 0x20;

// File-type bits of a mode value.
inline constexpr std::uint32_t mode_type_mask = 0170000, mode_link = 0120000, mode_dir = 0040000,
                               mode_regular = 0100000;

inline void put_u32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}
inline void put_u64(std::string& out, std::uint64_t value) {
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}
inline void put_string(std::string& out, std::string_view text) {
    put_u32(out, static_cast<std::uint32_t>(text.size()));
    out += text;
}

// Reads fields from the front of a byte view; `ok` turns false (and stays
// so) once a field runs past the end.
struct WireReader {
    std::string_view bytes;
    bool ok = true;

    std::uint64_t number(int width) {
        if (!ok || bytes.size() < static_cast<std::size_t>(width)) {
            ok = false;
            return 0;
        }
        std::uint64_t value = 0;
        for (int i = 0; i < width; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
        bytes.remove_prefix(static_cast<std::size_t>(width));
        return value;
    }
    std::uint32_t u32() { return static_cast<std::uint32_t>(number(4)); }
    std::uint64_t u64() { return number(8); }
    std::string_view string() {
        std::uint32_t length = u32();
        if (!ok || bytes.size() < length) {
            ok = false;
            return {};
        }
        std::string_view text = bytes.substr(0, length);
        bytes.remove_prefix(length);
        return text;
    }
};

// What an attribute block says; a field the server left out is none.
struct Attrs {
    std::optional<std::uint64_t> size;
    std::optional<std::uint32_t> uid, gid;
    std::optional<std::uint32_t> permissions;
    std::optional<std::uint32_t> atime, mtime;

    // The whole file-type field decides: a socket (0140000) or a block
    // device (0060000) shares a bit with a folder but is none.
    bool is_dir() const { return has_type(mode_dir); }
    bool is_link() const { return has_type(mode_link); }
    bool is_regular() const { return has_type(mode_regular); }
    bool has_type(std::uint32_t type) const { return permissions && (*permissions & mode_type_mask) == type; }
};

// Extended pairs are read past and dropped.
std::optional<Attrs> attrs_read(WireReader& reader);
void attrs_write(std::string& out, const Attrs& attrs);

}  // namespace kelvo::sftp
