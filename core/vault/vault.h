#pragma once
// The open vault: the document, where it lives, and the key that seals it.
// Every change goes through one pattern: copy the document, edit it in place,
// rewrite vault.bin, and put the copy back when anything after the copy fails,
// so the document in memory always equals the last file written. A change
// small enough to undo by hand (saving one host) keeps just what it replaced.

#include <cstddef>
#include <filesystem>
#include <utility>

#include "core/error/error.h"
#include "core/model/records.h"
#include "core/vault/master_key.h"

namespace kelvo::vault {

struct Vault {
    model::VaultData data;
    std::filesystem::path path;  // vault.bin
    MasterKey key;
    // Room the JSON text of the last save needed, so the next save's buffer is
    // allocated once and no grown-out copy of the plaintext is left unwiped.
    std::size_t json_room = 0;
};

// The document of a new vault: version 1, every list empty, settings null, no
// cloud account, no sync bookkeeping.
model::VaultData vault_data_new();

// A complete, independent copy (the rollback copy).
inline model::VaultData vault_data_clone(const model::VaultData& data) {
    return data;
}

// Opens vault.bin at `path` with the key from `keys`:
//   no file, no key   -> a fresh random key is stored, a new document written;
//   no file, a key    -> a new document written with that key;
//   a file, no key    -> VaultKeyMissing (nothing is written);
//   a file and a key  -> VaultFormat / VaultDecrypt / Data, version >= 2 refused
//                        with VaultFormat.
// A vault.bin that exists is never replaced here.
Result<Vault> vault_open(const std::filesystem::path& path, MasterKeyStore& keys);

// Writes the document as compact JSON, seals it where it was written and
// replaces vault.bin. The plaintext is overwritten by its ciphertext, or wiped
// over the buffer's whole room when sealing fails.
Result<void> vault_save(Vault& vault);

// The rollback copy of one operation. Restores the copy when it goes out of
// scope uncommitted, so every early error return undoes the edit.
class VaultEdit {
  public:
    explicit VaultEdit(Vault& vault) : vault_(vault), copy_(vault_data_clone(vault.data)) {}
    VaultEdit(const VaultEdit&) = delete;
    VaultEdit& operator=(const VaultEdit&) = delete;
    ~VaultEdit() {
        if (!done_) vault_.data = std::move(copy_);
    }

    model::VaultData& data() { return vault_.data; }

    // Saves; a failed save puts the copy back and gives the save's error.
    Result<void> save() {
        auto saved = vault_save(vault_);
        if (!saved) return saved;
        done_ = true;
        copy_ = {};
        return {};
    }

  private:
    Vault& vault_;
    model::VaultData copy_;
    bool done_ = false;
};

}  // namespace kelvo::vault
