#pragma once
// The commands that hand the front-end what discovery finds: the scan of this
// computer, one picked file, a pasted text, and the Tailscale peers.

#include <string>
#include <string_view>
#include <vector>

#include <asio.hpp>

#include "app/import/discovery.h"
#include "app/payload/import_payloads.h"
#include "app/payload/reply_json.h"
#include "app/state/app_state.h"
#include "core/error/error.h"
#include "core/json/value.h"

namespace kelvo::app::import {

using payload::ImportSource;
using payload::JsonText;
using payload::TailscalePeer;

// Every source on this computer, compared with the vault; the discovery runs
// on the blocking pool.
asio::awaitable<Result<JsonText>> import_scan(state::AppState& state);
// The same with given places (tests).
asio::awaitable<Result<std::vector<ImportSource>>> import_scan_in(state::AppState& state,
                                                                  ImportPlaces places);

// Run on the thread that receives them: the file read, the includes and the
// vault read are all quick and local.
Result<JsonText> import_file(state::AppState& state, std::string path);
Result<JsonText> import_text(state::AppState& state, std::string text, std::string name);
// Invalid "cannot read the file: ..." for a missing, unreadable, special or non-UTF-8 file.
Result<ImportSource> import_read_file(state::AppState& state, std::string_view path,
                                      const ImportPlaces& places);
Result<ImportSource> import_parse_text(state::AppState& state, std::string_view text, std::string location,
                                       const ImportPlaces& places);

// Never fails: no program, a failing one or bad output give an empty list.
asio::awaitable<Result<JsonText>> tailscale_peers(state::AppState& state);
std::vector<TailscalePeer> tailscale_peers_of(std::string_view status);
TailscalePeer tailscale_peer_from_json(const json::Value& peer);

}  // namespace kelvo::app::import
