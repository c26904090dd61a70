#include "app/update/updater.h"

#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "app/update/feed.h"
#include "app/update/signature.h"
#include "core/cloud/client.h"
#include "core/error/log.h"
#include "core/files/atomic_write.h"
#include "core/text/env.h"
#include "core/text/hex.h"

namespace kelvo::app::update {

namespace {

std::string platform_key() {
    return std::string(target_os) + "-" + std::string(target_arch);
}

Error too_large(std::uint64_t limit) {
    return Error::update(fmt::format("the update package is larger than {} MiB", limit >> 20));
}

// Another kind from the client becomes the updater's own text.
Error as_update(const Error& e, std::uint64_t limit = update_package_limit) {
    if (e.kind() == ErrorKind::Update) return e;
    if (e.kind() == ErrorKind::TooLarge) return too_large(limit);
    return Error::update(e.text().empty() ? error_message(e) : e.text());
}

std::string origin_of(const std::string& url) {
    auto scheme = url.find("://");
    if (scheme == std::string::npos) return url;
    auto path = url.find('/', scheme + 3);
    return path == std::string::npos ? url : url.substr(0, path);
}

// The package is hashed on a second core a little behind the download, so
// receiving and checking overlap instead of taking turns. The hasher reads
// only what was published to it; the buffer is let grow (and move) only once
// the hasher has caught up.
class CheckBehind {
  public:
    CheckBehind(PackageCheck& check, std::vector<std::uint8_t>& bytes)
        : check_(check), bytes_(bytes), thread_([this] { run(); }) {}
    CheckBehind(const CheckBehind&) = delete;
    CheckBehind& operator=(const CheckBehind&) = delete;
    ~CheckBehind() { finish(); }

    void append(std::string_view piece) {
        if (bytes_.capacity() - bytes_.size() < piece.size()) {
            caught_up();
            bytes_.reserve(std::max(bytes_.size() + piece.size(), bytes_.capacity() * 2));
        }
        const auto* first = reinterpret_cast<const std::uint8_t*>(piece.data());
        bytes_.insert(bytes_.end(), first, first + piece.size());
        // In steps, so the hasher wakes a few hundred times per 100 MiB, not per piece.
        if (bytes_.size() - published_ >= step) publish(false);
    }

    // Every byte appended is hashed when this returns.
    void finish() {
        if (!thread_.joinable()) return;
        publish(true);
        thread_.join();
    }

  private:
    static constexpr std::size_t step = 256 << 10;

    void publish(bool last) {
        std::lock_guard lock(mutex_);
        published_ = bytes_.size();
        data_ = bytes_.data();
        done_ = last;
        wake_.notify_all();
    }

    void caught_up() {
        publish(false);
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return hashed_ == published_; });
    }

    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return published_ > hashed_ || done_; });
            if (published_ == hashed_) return;
            const std::uint8_t* data = data_;
            const std::size_t from = hashed_, to = published_;
            lock.unlock();
            check_.add(std::span(data + from, to - from));
            lock.lock();
            hashed_ = to;
            wake_.notify_all();
        }
    }

    PackageCheck& check_;
    std::vector<std::uint8_t>& bytes_;
    std::mutex mutex_;
    std::condition_variable wake_;
    const std::uint8_t* data_ = nullptr;
    std::size_t published_ = 0;
    std::size_t hashed_ = 0;
    bool done_ = false;
    std::thread thread_;
};

class LinuxUpdater final : public Updater {
  public:
    LinuxUpdater(UpdateSettings settings, std::optional<std::filesystem::path> ca_file)
        : settings_(std::move(settings)), ca_file_(std::move(ca_file)) {}

    Result<std::optional<UpdateOffer>> check(const std::string& feed_url) override {
        const std::string url = update_feed_fill(feed_url);
        auto client =
            cloud::cloud_client_new(origin_of(url), ca_file_, std::nullopt, cloud::cloud_request_limit);
        if (!client) return std::unexpected(as_update(client.error()));
        cloud::CloudRequest request;
        request.url = url;
        request.accept = "application/json";
        // A manifest is small; a feed that sends megabytes is not one.
        request.max_body = 1 << 20;
        auto reply = client->transfer(request);
        if (!reply) return std::unexpected(as_update(reply.error()));
        if (reply->status == 204) return std::optional<UpdateOffer>{};
        if (reply->status < 200 || reply->status > 299)
            return std::unexpected(
                Error::update("the update feed answered " + cloud::status_line(reply->status)));
        auto manifest = manifest_parse(reply->body, platform_key());
        if (!manifest) return std::unexpected(manifest.error());
        auto newer = semver_compare(manifest->version, current_version);
        if (!newer || *newer <= 0) return std::optional<UpdateOffer>{};
        return std::optional<UpdateOffer>{
            UpdateOffer{std::move(*manifest), std::string(current_version), url}};
    }

    Result<std::vector<std::uint8_t>> download(const UpdateOffer& offer, const ChunkFn& on_chunk) override {
        // The package's address must be on the server the feed came from
        // (scheme, host and port): the client carries that server's trust
        // settings and nothing else. It, the key and the signature are
        // checked before a byte is fetched.
        if (!cloud::same_server(offer.manifest.url, offer.feed))
            return std::unexpected(Error::update("the update package is not on the update server"));
        auto key = public_key_parse(settings_.public_key);
        if (!key) return std::unexpected(key.error());
        auto signature = signature_parse(offer.manifest.signature);
        if (!signature) return std::unexpected(signature.error());
        auto client = cloud::cloud_client_new(origin_of(offer.manifest.url), ca_file_, std::nullopt,
                                              cloud::cloud_request_limit);
        if (!client) return std::unexpected(as_update(client.error()));
        std::vector<std::uint8_t> bytes;
        PackageCheck check(*key, *signature);
        CheckBehind behind(check, bytes);
        cloud::CloudRequest request;
        request.url = offer.manifest.url;
        request.accept = "application/octet-stream";
        request.max_body = settings_.package_limit;
        request.on_body = [&](std::string_view chunk, std::optional<std::uint64_t> total) {
            if (bytes.empty() && total) bytes.reserve(*total);
            behind.append(chunk);
            if (on_chunk) on_chunk(chunk.size(), total);
            return true;
        };
        auto reply = client->transfer(request);
        behind.finish();
        if (!reply) return std::unexpected(as_update(reply.error(), settings_.package_limit));
        if (reply->status < 200 || reply->status > 299)
            return std::unexpected(
                Error::update("Download request failed with status: " + cloud::status_line(reply->status)));
        auto verified = check.finish(bytes, update_signed_comment(offer.manifest.version));
        if (!verified) return std::unexpected(verified.error());
        return bytes;
    }

    Result<void> install(std::span<const std::uint8_t> package) override {
        if (!settings_.program_file)
            return std::unexpected(Error::update("This copy does not update itself."));
        return program_file_replace(*settings_.program_file, package);
    }

  private:
    UpdateSettings settings_;
    std::optional<std::filesystem::path> ca_file_;
};

}  // namespace

bool update_self_updating(const UpdateSettings& settings) {
    if (!settings.program_file) return false;
    auto folder = settings.program_file->parent_path();
    if (folder.empty()) folder = ".";
    return ::access(folder.c_str(), W_OK) == 0;
}

std::unique_ptr<Updater> updater_linux(UpdateSettings settings,
                                       std::optional<std::filesystem::path> ca_file) {
    return std::make_unique<LinuxUpdater>(std::move(settings), std::move(ca_file));
}

Result<void> program_file_replace(const std::filesystem::path& target, std::span<const std::uint8_t> bytes) {
    auto folder = target.parent_path();
    if (folder.empty()) folder = ".";
    if (sodium_init() < 0) return std::unexpected(Error::update("the update could not be written"));
    std::array<unsigned char, 8> tag{};
    randombytes_buf(tag.data(), tag.size());
    std::string name = "." + target.filename().string() + ".update-";
    for (auto b : tag) name += text::hex_lower[b & 15];
    const auto temp = folder / name;
    // Exclusive: the program's folder may be open to others, and a name
    // someone placed there must not be written through. 0755: the umask may
    // not take away what keeps a program file runnable.
    auto replaced = files::file_replace(target, temp, bytes, {.mode = 0755, .exclusive = true});
    if (replaced) return {};
    const auto [step, code] = replaced.error();
    if (step == files::ReplaceStep::Folder) {
        // The rename is done: the new program is in place and runs at the
        // next start. Only a power cut could still bring the old one back.
        log_write(LogLevel::Warn, "update",
                  "the folder of " + target.string() +
                      " could not be flushed to the disk after the update: " + std::strerror(code));
        return {};
    }
    const char* what = step == files::ReplaceStep::Open || step == files::ReplaceStep::Write
                           ? "the update could not be written beside"
                           : "the update could not replace";
    return std::unexpected(
        Error::update(std::string(what) + " " + target.string() + ": " + std::strerror(code)));
}

ProgressGate::ProgressGate(Clock clock) : clock_(std::move(clock)), last_(clock_()) {}

std::optional<std::uint64_t> ProgressGate::chunk(std::size_t length) {
    std::lock_guard lock(mutex_);
    received_ += length;
    const auto now = clock_();
    // A clock that went back counts as no time at all.
    const auto passed = now > last_ ? now - last_ : std::chrono::steady_clock::duration::zero();
    if (passed < std::chrono::milliseconds(80)) return std::nullopt;
    last_ = now;
    return received_;
}

std::uint64_t ProgressGate::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

void PendingUpdate::put(PendingPackage package) {
    std::lock_guard lock(mutex_);
    slot_ = std::move(package);
}

std::optional<PendingPackage> PendingUpdate::take() {
    std::lock_guard lock(mutex_);
    return take_locked();
}

std::optional<PendingPackage> PendingUpdate::take_locked() {
    auto out = std::move(slot_);
    slot_.reset();
    return out;
}

bool PendingUpdate::holds() const {
    std::lock_guard lock(mutex_);
    return slot_.has_value();
}

PendingUpdate& pending_update() {
    static PendingUpdate slot;
    return slot;
}

}  // namespace kelvo::app::update
