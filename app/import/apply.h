#pragma once
// Adding the hosts the user ticked in the import dialog to the vault: their
// key files as keychain keys, their folders as groups, each as a new host.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio.hpp>

#include "app/import/discovery.h"
#include "app/payload/import_payloads.h"
#include "app/payload/reply_json.h"
#include "app/state/app_state.h"
#include "core/error/error.h"
#include "core/import/found_host.h"
#include "core/model/records.h"

namespace kelvo::app::import {

using payload::ImportResult;

// Turns a key file's text into a keychain key labelled with the file name.
using KeyFileDecoder = std::function<Result<model::SshKey>(std::string_view text, std::string_view label)>;

struct ImportKeyFile {
    std::string path;                  // as the hosts name it
    std::string label;                 // its file name
    std::optional<model::SshKey> key;  // none: unreadable or not a key
};

// The hosts' key file paths sorted by their bytes, each once.
std::vector<std::string> import_key_paths(const imports::FoundHosts& hosts);

// Reads and decodes each path in order; a file that cannot be read (also a
// FIFO or device, which is never opened for reading) or decoded gives no key.
std::vector<ImportKeyFile> import_key_files_read(const std::vector<std::string>& paths,
                                                 const KeyFileDecoder& decode);

// Under one hold of the vault lock: every host is checked first (Invalid
// "\"label or address\": " and the vault's message, nothing written), then
// keys, groups and hosts are added and the vault is written once; any failure
// leaves the vault, on disk and in memory, as it was.
Result<ImportResult> state_import_apply(state::AppState& state, const imports::FoundHosts& hosts,
                                        std::vector<ImportKeyFile> keys);

// Reads the key files on the blocking pool, then applies.
asio::awaitable<Result<payload::JsonText>> import_apply(state::AppState& state, imports::FoundHosts hosts);
// The same with the key decoder given.
asio::awaitable<Result<ImportResult>> import_apply_with(state::AppState& state, imports::FoundHosts hosts,
                                                        KeyFileDecoder decode);

}  // namespace kelvo::app::import
