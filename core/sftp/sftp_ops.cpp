/*
 * Builds SFTP requests as byte payloads, sends them over a channel and turns each answer into a
 * value or an SftpFailure. The single requests share one path: path_payload lays out the first
 * field, the channel waits for the answer, and an expect_ function checks its type before reading
 * its body. SftpFile holds an open handle and uses the channel's split send and wait to keep up to
 * sftp_in_flight reads or writes outstanding. Its answers are taken oldest first, which keeps data
 * and progress in file order. The channel must outlive the file, which keeps only a pointer to it.
 */
#include "core/sftp/sftp_ops.h"

#include <algorithm>
#include <deque>
#include <utility>

#include "core/text/utf8.h"

namespace kelvo::sftp {

namespace {

// A reply of the wrong type is reported as SftpBroken, apart from the SftpStatus that carries a
// refusal the server put into words.
SftpFailure unexpected_reply(std::uint8_t type) {
    return SftpBroken{"the server sent an unexpected reply (type " + std::to_string(type) + ")"};
}

SftpFailure malformed(std::string_view what) {
    return SftpBroken{"the server sent a malformed " + std::string(what) + " reply"};
}

// A status answer as a failure; its text is the server's, made valid UTF-8
// because it travels on to the page.
SftpFailure status_failure(const SftpPacket& packet) {
    WireReader reader{packet.body};
    const std::uint32_t code = reader.u32();
    std::string message(reader.string());
    // One check covers both reads above, so a status cut short in its code or its message counts
    // as malformed.
    if (!reader.ok) return malformed("status");
    return SftpStatus{code, text::utf8_lossy(message)};
}

// Reads only the leading code and does not look at the packet's type, so callers compare the type
// with fxp::status first.
std::uint32_t status_code(const SftpPacket& packet) {
    WireReader reader{packet.body};
    return reader.u32();
}

// One length-prefixed string, the first field of the requests here; handles and extension names go
// through it as well as paths.
std::string path_payload(std::string_view path) {
    std::string payload;
    put_string(payload, path);
    return payload;
}

// Takes the channel's result whole, so a failure to get an answer passes through unchanged. Only a
// status with the code ok is success.
Op<void> expect_ok(Op<SftpPacket> answer) {
    if (!answer) return std::unexpected(std::move(answer.error()));
    if (answer->type != fxp::status) return std::unexpected(unexpected_reply(answer->type));
    if (status_code(*answer) != fx::ok) return std::unexpected(status_failure(*answer));
    return {};
}

Op<Attrs> expect_attrs(Op<SftpPacket> answer) {
    if (!answer) return std::unexpected(std::move(answer.error()));
    // Status is tested before the expected type, so a refusal keeps the server's code and text
    // instead of becoming an unexpected reply. Even a status of ok is a failure here, since it
    // brings no attributes.
    if (answer->type == fxp::status) return std::unexpected(status_failure(*answer));
    if (answer->type != fxp::attrs) return std::unexpected(unexpected_reply(answer->type));
    WireReader reader{answer->body};
    auto attrs = attrs_read(reader);
    if (!attrs) return std::unexpected(malformed("attributes"));
    return *attrs;
}

// The items of a NAME answer.
Op<std::vector<DirItem>> expect_names(Op<SftpPacket> answer) {
    if (!answer) return std::unexpected(std::move(answer.error()));
    if (answer->type == fxp::status) return std::unexpected(status_failure(*answer));
    if (answer->type != fxp::name) return std::unexpected(unexpected_reply(answer->type));
    WireReader reader{answer->body};
    const std::uint32_t count = reader.u32();
    // A name is at least twelve bytes: a count past that cannot be true.
    if (!reader.ok || count > reader.bytes.size() / 12) return std::unexpected(malformed("name"));
    std::vector<DirItem> items;
    // The check above bounds this allocation by the reply's own size: with 1,200 in bytes.size(),
    // a count over 100 has already been refused.
    items.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string name(reader.string());
        // Read only to move the reader on to the attributes that follow it.
        reader.string();  // the long listing line
        auto attrs = attrs_read(reader);
        if (!attrs) return std::unexpected(malformed("name"));
        items.push_back({std::move(name), *attrs});
    }
    return items;
}

// REALPATH and READLINK both answer with a name list of which only the first entry is used. An
// empty list is malformed, which also keeps front() valid.
Op<std::string> first_name(Op<SftpPacket> answer) {
    auto names = expect_names(std::move(answer));
    if (!names) return std::unexpected(std::move(names.error()));
    if (names->empty()) return std::unexpected(malformed("name"));
    return std::move(names->front().name);
}

Op<std::string> expect_handle(Op<SftpPacket> answer) {
    if (!answer) return std::unexpected(std::move(answer.error()));
    if (answer->type == fxp::status) return std::unexpected(status_failure(*answer));
    if (answer->type != fxp::handle) return std::unexpected(unexpected_reply(answer->type));
    WireReader reader{answer->body};
    std::string handle(reader.string());
    if (!reader.ok) return std::unexpected(malformed("handle"));
    return handle;
}

}  // namespace

Op<std::string> sftp_realpath(SftpChannel& channel, std::string_view path) {
    return first_name(channel.request(fxp::realpath, path_payload(path)));
}

Op<Attrs> sftp_stat(SftpChannel& channel, std::string_view path) {
    return expect_attrs(channel.request(fxp::stat, path_payload(path)));
}

Op<Attrs> sftp_lstat(SftpChannel& channel, std::string_view path) {
    return expect_attrs(channel.request(fxp::lstat, path_payload(path)));
}

Op<std::string> sftp_readlink(SftpChannel& channel, std::string_view path) {
    return first_name(channel.request(fxp::readlink, path_payload(path)));
}

// Once the folder is open, failures are kept in `failed` and leave the loop instead of returning,
// so the CLOSE below is sent on every path.
Op<std::vector<DirItem>> sftp_read_dir(SftpChannel& channel, std::string_view path) {
    auto handle = expect_handle(channel.request(fxp::opendir, path_payload(path)));
    if (!handle) return std::unexpected(std::move(handle.error()));
    std::vector<DirItem> items;
    const std::string handle_payload = path_payload(*handle);
    std::optional<SftpFailure> failed;
    for (;;) {
        auto answer = channel.request(fxp::readdir, handle_payload);
        // The end of the listing arrives as a status, and expect_names would turn it into a
        // failure, so it has to be caught first.
        if (answer && answer->type == fxp::status && status_code(*answer) == fx::eof) break;
        auto batch = expect_names(std::move(answer));
        if (!batch) {
            failed = std::move(batch.error());
            break;
        }
        // A server that answers an empty batch forever would never end the loop.
        if (batch->empty()) {
            failed = malformed("name");
            break;
        }
        for (auto& item : *batch) items.push_back(std::move(item));
    }
    auto closed = expect_ok(channel.request(fxp::close, handle_payload));
    // The reading failure wins over one from CLOSE, as it came first. A failed CLOSE alone also
    // discards the listing, even a complete one.
    if (failed) return std::unexpected(std::move(*failed));
    if (!closed) return std::unexpected(std::move(closed.error()));
    return items;
}

Op<void> sftp_mkdir_request(SftpChannel& channel, std::string_view path, const Attrs& attrs) {
    std::string payload = path_payload(path);
    attrs_write(payload, attrs);
    return expect_ok(channel.request(fxp::mkdir, payload));
}

Op<void> sftp_rename_request(SftpChannel& channel, std::string_view from, std::string_view to) {
    std::string payload = path_payload(from);
    put_string(payload, to);
    return expect_ok(channel.request(fxp::rename, payload));
}

// An extended request starts with the extension's name, followed by that extension's own fields,
// here the old path and then the new one.
Op<void> sftp_posix_rename_request(SftpChannel& channel, std::string_view from, std::string_view to) {
    std::string payload = path_payload("posix-rename@openssh.com");
    put_string(payload, from);
    put_string(payload, to);
    return expect_ok(channel.request(fxp::extended, payload));
}

Op<void> sftp_remove_request(SftpChannel& channel, std::string_view path) {
    return expect_ok(channel.request(fxp::remove, path_payload(path)));
}

Op<void> sftp_rmdir_request(SftpChannel& channel, std::string_view path) {
    return expect_ok(channel.request(fxp::rmdir, path_payload(path)));
}

Op<void> sftp_setstat_request(SftpChannel& channel, std::string_view path, const Attrs& attrs) {
    std::string payload = path_payload(path);
    attrs_write(payload, attrs);
    return expect_ok(channel.request(fxp::setstat, payload));
}

namespace {
constexpr std::uint64_t fallback_length = 32768;
}

// A stated limit of 0 counts as none: with a chunk of 0, read_all would ask for empty ranges and
// `next` would never advance.
std::uint64_t sftp_read_length(const SftpChannel& channel) {
    const auto& limits = channel.limits();
    if (limits && limits->max_read_len > 0) return limits->max_read_len;
    return fallback_length;
}

// Here a limit of 0 would give the source no room. The string_view form of write_all would then
// return 0 at once, which means the end, and report success with nothing written.
std::uint64_t sftp_write_length(const SftpChannel& channel) {
    const auto& limits = channel.limits();
    if (limits && limits->max_write_len > 0) return limits->max_write_len;
    return fallback_length;
}

Op<SftpFile> sftp_open_file(SftpChannel& channel, std::string_view path, std::uint32_t flags,
                            const Attrs& attrs) {
    std::string payload = path_payload(path);
    put_u32(payload, flags);
    attrs_write(payload, attrs);
    auto handle = expect_handle(channel.request(fxp::open, payload));
    if (!handle) return std::unexpected(std::move(handle.error()));
    return SftpFile(channel, std::move(*handle));
}

// The moved-from file loses its channel, so its destructor sends no second CLOSE for the handle
// that now belongs to the new object.
SftpFile::SftpFile(SftpFile&& other) noexcept
    : channel_(std::exchange(other.channel_, nullptr)), handle_(std::move(other.handle_)) {}

// Does nothing after close() or a move, both of which clear channel_. The send's result is dropped
// because a destructor has nobody to report it to.
SftpFile::~SftpFile() {
    if (channel_) (void)channel_->send(fxp::close, path_payload(handle_));
}

// The channel is cleared before the request, so a CLOSE that fails is not sent again by the
// destructor, and a second close() is a plain success. The other methods use channel_ unchecked
// and must not be called afterwards.
Op<void> SftpFile::close() {
    SftpChannel* channel = std::exchange(channel_, nullptr);
    if (!channel) return {};
    return expect_ok(channel->request(fxp::close, path_payload(handle_)));
}

Op<void> SftpFile::sync() {
    std::string payload = path_payload("fsync@openssh.com");
    put_string(payload, handle_);
    return expect_ok(channel_->request(fxp::extended, payload));
}

Op<std::size_t> SftpFile::read_at(std::uint64_t offset, char* out, std::size_t room) {
    std::string payload = path_payload(handle_);
    put_u64(payload, offset);
    // Asks for the smaller of the two limits: a room of 100,000 with no stated limit asks for
    // 32,768, so a caller wanting more must call again at the next offset.
    put_u32(payload, static_cast<std::uint32_t>(std::min<std::uint64_t>(room, sftp_read_length(*channel_))));
    auto answer = channel_->request(fxp::read, payload);
    if (!answer) return std::unexpected(std::move(answer.error()));
    if (answer->type == fxp::status) {
        if (status_code(*answer) == fx::eof) return 0;
        return std::unexpected(status_failure(*answer));
    }
    if (answer->type != fxp::data) return std::unexpected(unexpected_reply(answer->type));
    WireReader reader{answer->body};
    std::string_view data = reader.string();
    // Checked before the copy, since a server that sends more than `room` would otherwise write
    // past the caller's buffer.
    if (!reader.ok || data.size() > room) return std::unexpected(malformed("data"));
    std::copy(data.begin(), data.end(), out);
    return data.size();
}

namespace {

// A READ sent but not yet answered. The range is kept with it so that a short answer can be
// recognised and its missing part asked for.
struct InFlight {
    std::uint64_t offset;
    std::uint32_t length;
    SftpChannel::Pending pending;
};

}  // namespace

// Keeps a queue of READs for consecutive ranges: it tops the queue up, waits for the oldest,
// passes that data on and repeats until the queue is empty.
Op<std::uint64_t> SftpFile::read_all(std::uint64_t cap, const std::function<bool(std::string_view)>& sink,
                                     std::optional<std::uint64_t> expected) {
    const std::uint64_t chunk = sftp_read_length(*channel_);
    std::deque<InFlight> queue;
    std::uint64_t next = 0;       // the first offset not yet asked for
    std::uint64_t delivered = 0;  // bytes handed to the sink, all below this offset
    bool at_end = false;
    // With a size known, nothing is asked past it but one chunk, which finds
    // the end (or that the file grew) in the same round trip; a file that grew
    // is read on at full depth.
    std::uint64_t window = cap;
    // With a size of 100,000 and a chunk of 32,768 the window is 132,768: three full reads, one of
    // 1,696 at 98,304, then the probe at 100,000.
    if (expected && *expected < cap) window = std::min(cap, *expected + chunk);

    // Sends without waiting and leaves `next` alone, because it also serves to ask again for the
    // rest of a range already counted.
    auto ask = [&](std::uint64_t offset, std::uint64_t length) -> Op<InFlight> {
        std::string payload = path_payload(handle_);
        put_u64(payload, offset);
        put_u32(payload, static_cast<std::uint32_t>(length));
        auto sent = channel_->send(fxp::read, payload);
        if (!sent) return std::unexpected(std::move(sent.error()));
        return InFlight{offset, static_cast<std::uint32_t>(length), std::move(*sent)};
    };

    for (;;) {
        while (!at_end && queue.size() < sftp_in_flight && next < window) {
            std::uint64_t length = std::min(chunk, window - next);
            // The last read below the known size ends at it, so the probe
            // after it starts exactly at the end.
            if (expected && next < *expected) length = std::min(length, *expected - next);
            auto sent = ask(next, length);
            if (!sent) return std::unexpected(std::move(sent.error()));
            queue.push_back(std::move(*sent));
            next += length;
        }
        // Empty after the refill means the end was seen or the window is used up, with every range
        // in it delivered.
        if (queue.empty()) return delivered;
        InFlight front = std::move(queue.front());
        queue.pop_front();
        auto answer = channel_->wait(std::move(front.pending));
        if (!answer) return std::unexpected(std::move(answer.error()));
        if (answer->type == fxp::status) {
            if (status_code(*answer) != fx::eof) return std::unexpected(status_failure(*answer));
            // Everything asked for behind the end is answered the same way;
            // those answers are dropped with the queue.
            at_end = true;
            queue.clear();
            continue;
        }
        if (answer->type != fxp::data) return std::unexpected(unexpected_reply(answer->type));
        WireReader reader{answer->body};
        std::string_view data = reader.string();
        // More than was asked for would overlap the next queued range and reach the sink twice.
        if (!reader.ok || data.size() > front.length) return std::unexpected(malformed("data"));
        delivered += data.size();
        // The count was raised before the call, so it includes the chunk on which the sink said
        // stop.
        if (!data.empty() && !sink(data)) return delivered;
        if (expected && front.offset + data.size() > *expected) window = cap;
        // For example, 10,000 bytes for the range of 32,768 at 32,768 leave 22,768 to ask for at
        // 42,768. An empty data answer asks for the whole range again; only the end-of-file status
        // ends the file.
        if (data.size() < front.length) {
            // A short answer: the rest of this range goes first, so the data
            // still reaches the sink in offset order.
            auto rest = ask(front.offset + data.size(), front.length - data.size());
            if (!rest) return std::unexpected(std::move(rest.error()));
            queue.push_front(std::move(*rest));
        }
    }
}

// Fills the queue with WRITEs from the source, then waits for the oldest, until the source is
// drained or something fails and the queue has emptied.
Op<std::uint64_t> SftpFile::write_all(
    const std::function<std::expected<std::size_t, SftpFailure>(char*, std::size_t)>& source,
    const std::function<void(std::uint64_t)>& written) {
    const std::uint64_t chunk = sftp_write_length(*channel_);
    std::deque<std::pair<SftpChannel::Pending, std::uint64_t>> queue;
    // Each WRITE's packet is built whole and the source fills its data in
    // place: the bytes are copied once on their way to the channel.
    std::string head(sftp_request_head, '\0');
    put_string(head, handle_);
    const std::size_t offset_at = head.size();
    // Placeholders for offset and length, overwritten in each packet at offset_at once the source
    // has said how much it gave.
    put_u64(head, 0);
    put_u32(head, 0);
    std::uint64_t offset = 0;
    bool drained = false;
    std::optional<SftpFailure> failed;

    for (;;) {
        while (!drained && !failed && queue.size() < sftp_in_flight) {
            std::string packet;
            // Room for the largest packet is taken up front, so growing it after the head is
            // copied in needs no second allocation.
            packet.reserve(head.size() + chunk);
            packet = head;
            packet.resize(head.size() + chunk);
            auto got = source(packet.data() + head.size(), chunk);
            if (!got) {
                failed = std::move(got.error());
                break;
            }
            if (*got == 0) {
                drained = true;
                break;
            }
            // A source may give less than a full chunk; the packet is cut to that size and the
            // next WRITE starts right behind it. Only 0 means the end.
            packet.resize(head.size() + *got);
            std::string fields;
            put_u64(fields, offset);
            put_u32(fields, static_cast<std::uint32_t>(*got));
            std::copy(fields.begin(), fields.end(), packet.begin() + static_cast<std::ptrdiff_t>(offset_at));
            auto sent = channel_->send_packet(fxp::write, std::move(packet));
            if (!sent) {
                // Recorded rather than returned, as with a failing source, so the writes already
                // sent are still waited for below.
                failed = std::move(sent.error());
                break;
            }
            queue.emplace_back(std::move(*sent), *got);
            offset += *got;
        }
        if (queue.empty()) break;
        auto answer = expect_ok(channel_->wait(std::move(queue.front().first)));
        const std::uint64_t size = queue.front().second;
        queue.pop_front();
        // Nothing is reported after the first failure, so the sizes heard always add up to an
        // unbroken run of acknowledged bytes from offset 0.
        if (answer && !failed && written) written(size);
        // After a failure the writes still in flight are waited for, so none
        // lands after the caller has moved on.
        if (!answer && !failed) failed = std::move(answer.error());
    }
    if (failed) return std::unexpected(std::move(*failed));
    return offset;
}

// Feeds the bytes through the general form: 70,000 bytes in chunks of 32,768 go as 32,768, 32,768
// and 4,464, and the next call gives 0. Empty input sends no WRITE and returns 0.
Op<std::uint64_t> SftpFile::write_all(std::string_view bytes) {
    std::size_t at = 0;
    return write_all([&](char* out, std::size_t room) -> std::expected<std::size_t, SftpFailure> {
        const std::size_t n = std::min(room, bytes.size() - at);
        std::copy_n(bytes.data() + at, n, out);
        at += n;
        return n;
    });
}

}  // namespace kelvo::sftp
