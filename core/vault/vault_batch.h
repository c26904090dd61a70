#pragma once
// Many vault operations as one change. While a batch is open on this thread
// each operation edits the document as usual but leaves vault.bin alone, and
// commit() writes it once. Ended uncommitted, or when that write fails, the
// batch puts the document back, so the file and memory hold what was there
// before the batch or everything it did, never a part (a process killed in
// between included). The operations run on the batch's thread, under the
// caller's vault lock, as every vault operation does.

#include "core/error/error.h"
#include "core/model/records.h"
#include "core/vault/vault.h"

namespace kelvo::vault {

class VaultBatch {
  public:
    explicit VaultBatch(Vault& vault);
    VaultBatch(const VaultBatch&) = delete;
    VaultBatch& operator=(const VaultBatch&) = delete;
    ~VaultBatch();

    // Writes the document; a failed write gives its error (the destructor
    // then puts the document back).
    Result<void> commit();

    // Whether a batch open on this thread holds back the writes of `vault`.
    static bool holds(const Vault& vault);

  private:
    Vault& vault_;
    model::VaultData copy_;
    const Vault* outer_;  // the batch this one was opened inside, if any
    bool done_ = false;
};

}  // namespace kelvo::vault
