/*
 * Translates an attribute block to and from its wire form: a flags word, then just the fields it
 * names, with no tags. Reader and writer must therefore take the fields in the same order.
 */
#include "core/sftp/sftp_wire.h"

namespace kelvo::sftp {

std::optional<Attrs> attrs_read(WireReader& reader) {
    Attrs attrs;
    const std::uint32_t flags = reader.u32();
    if (flags & attr_size) attrs.size = reader.u64();
    if (flags & attr_uidgid) {
        attrs.uid = reader.u32();
        attrs.gid = reader.u32();
    }
    if (flags & attr_permissions) attrs.permissions = reader.u32();
    if (flags & attr_acmodtime) {
        attrs.atime = reader.u32();
        attrs.mtime = reader.u32();
    }
    if (flags & attr_extended) {
        const std::uint32_t count = reader.u32();
        // Each pair is at least eight bytes, so a count past that is a lie.
        if (reader.ok && count > reader.bytes.size() / 8) reader.ok = false;
        for (std::uint32_t i = 0; reader.ok && i < count; ++i) {
            reader.string();
            reader.string();
        }
    }
    // One check at the end is enough: after a short read, later reads return 0 and consume
    // nothing, so half-filled attrs never get out.
    if (!reader.ok) return std::nullopt;
    return attrs;
}

void attrs_write(std::string& out, const Attrs& attrs) {
    std::uint32_t flags = 0;
    if (attrs.size) flags |= attr_size;
    // One flag covers both ids, so a uid without a gid is dropped.
    if (attrs.uid && attrs.gid) flags |= attr_uidgid;
    if (attrs.permissions) flags |= attr_permissions;
    if (attrs.atime && attrs.mtime) flags |= attr_acmodtime;
    // Size plus permissions gives flags 0x5 and 4 + 8 + 4 = 16 bytes.
    put_u32(out, flags);
    if (flags & attr_size) put_u64(out, *attrs.size);
    if (flags & attr_uidgid) {
        put_u32(out, *attrs.uid);
        put_u32(out, *attrs.gid);
    }
    if (flags & attr_permissions) put_u32(out, *attrs.permissions);
    if (flags & attr_acmodtime) {
        put_u32(out, *attrs.atime);
        put_u32(out, *attrs.mtime);
    }
}

}  // namespace kelvo::sftp
