#pragma once
// The updater: check the feed, download and verify a package, install it, and
// the process-wide slot a verified package waits in until the app ends. On
// Linux an update is the program file replaced in place by a signed newer copy
// of itself.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/state/platform.h"
#include "app/update/manifest.h"
#include "core/error/error.h"

namespace kelvo::app::update {

// The key and the program file come with the application's platform.
using state::update_package_limit;
using state::UpdateSettings;

// Whether an install can replace the program file: it is set and its folder is writable.
bool update_self_updating(const UpdateSettings& settings);

struct UpdateOffer {
    Manifest manifest;
    std::string current;
    // The feed address the manifest came from: the package must be on its server.
    std::string feed;
};

using ChunkFn = std::function<void(std::size_t length, std::optional<std::uint64_t> total)>;

class Updater {
  public:
    virtual ~Updater() = default;
    // Nothing when the feed has no newer release.
    virtual Result<std::optional<UpdateOffer>> check(const std::string& feed_url) = 0;
    // The package, verified against the key and the offer's version.
    virtual Result<std::vector<std::uint8_t>> download(const UpdateOffer& offer, const ChunkFn& on_chunk) = 0;
    // The verified bytes become the program file.
    virtual Result<void> install(std::span<const std::uint8_t> package) = 0;
};

// Over the cloud client trusting `ca_file` (the application's cloud server's;
// none: the system's store), into the settings' program file.
std::unique_ptr<Updater> updater_linux(UpdateSettings settings, std::optional<std::filesystem::path> ca_file);

// A new file beside the target (exclusive, 0755, synced) renamed over it.
// Once the rename is done the update is in place: a failed flush of the
// folder after it is only logged.
Result<void> program_file_replace(const std::filesystem::path& target, std::span<const std::uint8_t> bytes);

// Progress messages at most once per 80 ms of the clock given.
class ProgressGate {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    explicit ProgressGate(Clock clock = &std::chrono::steady_clock::now);
    // The count to send for this chunk, or none while the last message is recent.
    std::optional<std::uint64_t> chunk(std::size_t length);
    std::uint64_t received() const;

  private:
    Clock clock_;
    mutable std::mutex mutex_;
    std::uint64_t received_ = 0;
    std::chrono::steady_clock::time_point last_;
};

struct PendingPackage {
    UpdateOffer offer;
    std::vector<std::uint8_t> bytes;
};

// The one slot; its lock is held only to swap the content (and by the
// install at exit, when nothing else runs).
class PendingUpdate {
  public:
    void put(PendingPackage package);
    std::optional<PendingPackage> take();
    bool holds() const;
    std::mutex& mutex() { return mutex_; }
    std::optional<PendingPackage> take_locked();

  private:
    mutable std::mutex mutex_;
    std::optional<PendingPackage> slot_;
};

PendingUpdate& pending_update();

}  // namespace kelvo::app::update
