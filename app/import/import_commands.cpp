/*
 * Turns what discovery finds, or a file or text handed in, into the JSON replies of the import
 * commands. Disk discovery and the tailscale program run on the blocking pool inside work objects,
 * and the coroutine picks the result up afterwards. The scan, a picked file and a pasted text all
 * go through import_hosts_of with the app state, and an error there ends the command. A picked
 * file is just a read in front of the pasted-text route. The peer list takes a route of its own
 * that turns failures into an empty list.
 */
#include "app/import/import_commands.h"

// g++ 12 takes asio's coroutine frames, whose class-level new and delete are
// a matched aligned pair, for mismatched ones once a coroutine's start is
// inlined into another coroutine.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "app/import/read_text.h"
#include "app/import/scanned.h"
#include "app/import/tailscale_run.h"
#include "app/runtime/blocking.h"
#include "core/import/import_parse.h"
#include "core/import/sniff.h"
#include "core/import/ssh_config.h"
#include "core/import/tailscale.h"
#include "core/json/parse.h"
#include "core/text/case.h"

namespace kelvo::app::import {

namespace {

// Built outside the coroutines that await them (g++ 12).
struct ScanWork {
    // The work owns its places, so the pool thread reads nothing that lives in the coroutine's
    // frame.
    ImportPlaces places;
    std::vector<FoundSource> operator()() const { return import_scan_sources(places); }
};

struct TailscaleWork {
    std::vector<std::filesystem::path> programs;
    std::optional<std::string> operator()() const { return tailscale_status_json(programs); }
};

// Keeps the order of discovery. The first failing comparison discards the sources already built.
// With nothing found the loop never runs, so an unavailable vault then gives an empty list and no
// error.
Result<std::vector<ImportSource>> sources_of(state::AppState& state, std::vector<FoundSource> found,
                                             const ImportPlaces& places) {
    std::vector<ImportSource> sources;
    sources.reserve(found.size());
    for (auto& source : found) {
        auto hosts = TRY(import_hosts_of(state, source.kind, std::move(source.hosts), places));
        sources.push_back(ImportSource{source.kind, std::move(source.location), std::move(hosts)});
    }
    return sources;
}

}  // namespace

asio::awaitable<Result<std::vector<ImportSource>>> import_scan_in(state::AppState& state,
                                                                  ImportPlaces places) {
    // places is copied, not moved, because sources_of needs it again after the await.
    ScanWork work{places};
    auto found = co_await runtime::on_blocking<std::vector<FoundSource>>(std::move(work));
    // Empty here means that the pool task itself failed; a scan that finds nothing gives an empty
    // vector and goes on.
    if (!found) co_return std::unexpected(Error::invalid(runtime::background_task_failed));
    co_return sources_of(state, std::move(*found), places);
}

asio::awaitable<Result<JsonText>> import_scan(state::AppState& state) {
    auto sources = co_await import_scan_in(state, import_places_from_environment(state.platform().tailscale));
    if (!sources) co_return std::unexpected(std::move(sources).error());
    co_return JsonText{payload::import_sources_to_json(*sources)};
}

Result<ImportSource> import_parse_text(state::AppState& state, std::string_view text, std::string location,
                                       const ImportPlaces& places) {
    // The kind is decided by the content alone, so neither the location nor a file extension has a
    // say.
    const ImportSourceKind kind = imports::import_sniff(text);
    // Includes resolve against the user's .ssh folder wherever the text came from.
    FoundHosts found = kind == ImportSourceKind::OpenSsh
                           ? imports::import_ssh_config(text, include_resolver(places.home))
                           : imports::import_parse(kind, text);
    auto hosts = TRY(import_hosts_of(state, kind, std::move(found), places));
    return ImportSource{kind, std::move(location), std::move(hosts)};
}

Result<ImportSource> import_read_file(state::AppState& state, std::string_view path,
                                      const ImportPlaces& places) {
    auto text = read_import_text(std::filesystem::path(path));
    if (!text) return std::unexpected(Error::invalid("cannot read the file: " + text.error().text()));
    return import_parse_text(state, *text, std::string(path), places);
}

Result<JsonText> import_file(state::AppState& state, std::string path) {
    auto source =
        TRY(import_read_file(state, path, import_places_from_environment(state.platform().tailscale)));
    return JsonText{payload::import_source_to_json(source)};
}

// The name is only a label that comes back as the location; no file is opened by it.
Result<JsonText> import_text(state::AppState& state, std::string text, std::string name) {
    auto source = TRY(import_parse_text(state, text, std::move(name),
                                        import_places_from_environment(state.platform().tailscale)));
    return JsonText{payload::import_source_to_json(source)};
}

// A member that is missing or has the wrong type leaves its field empty or at its default, so one
// odd peer cannot spoil the list.
TailscalePeer tailscale_peer_from_json(const json::Value& peer) {
    TailscalePeer row;
    std::string_view dns = imports::json_text_member(peer, "DNSName").value_or("");
    while (dns.ends_with('.')) dns.remove_suffix(1);
    row.dns = text::text_lowercase(dns);
    row.name = text::text_lowercase(imports::json_text_member(peer, "HostName").value_or(""));
    if (const json::Value* ips = peer.find("TailscaleIPs"); ips && ips->is_array())
        for (const auto& ip : ips->as_array())
            if (ip.is_string()) row.ips.push_back(ip.as_string());
    if (const json::Value* online = peer.find("Online"); online && online->is_bool())
        row.online = online->as_bool();
    // Only an array with entries counts: [] and {"a":1} both leave ssh at its default.
    if (const json::Value* keys = peer.find("sshHostKeys"); keys && keys->is_array())
        row.ssh = !keys->as_array().empty();
    return row;
}

std::vector<TailscalePeer> tailscale_peers_of(std::string_view status) {
    auto value = json::parse_value(status);
    if (!value || !value->is_object()) return {};
    std::vector<TailscalePeer> peers;
    if (const json::Object* members = imports::tailscale_status_peers(*value))
        for (const auto& [name, peer] : *members) peers.push_back(tailscale_peer_from_json(peer));
    return peers;
}

asio::awaitable<Result<JsonText>> tailscale_peers(state::AppState& state) {
    TailscaleWork work{state.platform().tailscale};
    auto status = co_await runtime::on_blocking<std::optional<std::string>>(std::move(work));
    std::vector<TailscalePeer> peers;
    // The outer layer is empty when the pool task failed, the inner one when the program gave no
    // status.
    if (status && *status) peers = tailscale_peers_of(**status);
    co_return JsonText{payload::tailscale_peers_to_json(peers)};
}

}  // namespace kelvo::app::import
