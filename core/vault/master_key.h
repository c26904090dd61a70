#pragma once
// The 32-byte master key that seals vault.bin and history.bin, and the file
// that keeps it (master.key in the data folder: 32 raw bytes, nothing else).

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "core/error/error.h"

namespace kelvo::vault {

inline constexpr std::size_t master_key_size = 32;

// Key bytes that are zeroed whenever a copy goes away.
class MasterKey {
  public:
    MasterKey() = default;
    explicit MasterKey(std::span<const std::uint8_t, master_key_size> bytes);
    MasterKey(const MasterKey&) = default;
    MasterKey& operator=(const MasterKey&) = default;
    ~MasterKey();

    // A fresh key from the system's secure random generator.
    static MasterKey random();

    const std::uint8_t* data() const { return bytes_.data(); }
    std::uint8_t* data() { return bytes_.data(); }
    static constexpr std::size_t size() { return master_key_size; }
    std::span<const std::uint8_t, master_key_size> bytes() const { return bytes_; }

    // Constant-time comparison.
    bool operator==(const MasterKey& other) const;

  private:
    std::array<std::uint8_t, master_key_size> bytes_{};
};

// How the vault opener and the history loader reach the key.
class MasterKeyStore {
  public:
    virtual ~MasterKeyStore() = default;
    // No key (nullopt) when none is stored yet.
    virtual Result<std::optional<MasterKey>> load() = 0;
    virtual Result<void> store(const MasterKey& key) = 0;
};

// Missing file: no key. Any other read failure: Io. A file that is not exactly
// 32 bytes: KeyStore "stored key has an unexpected length".
Result<std::optional<MasterKey>> master_key_load(const std::filesystem::path& path);

// Written through the atomic writer (master.tmp, then a rename) with mode 0600,
// so a crash while the key is first created cannot leave a short key behind.
Result<void> master_key_store(const std::filesystem::path& path, const MasterKey& key);

// The one store: master.key at a fixed path.
class MasterKeyFile final : public MasterKeyStore {
  public:
    explicit MasterKeyFile(std::filesystem::path path) : path_(std::move(path)) {}

    Result<std::optional<MasterKey>> load() override { return master_key_load(path_); }
    Result<void> store(const MasterKey& key) override { return master_key_store(path_, key); }

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace kelvo::vault
