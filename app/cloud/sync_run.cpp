#include "app/cloud/sync_run.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/payload/import_payloads.h"
#include "app/state/cloud_steps.h"
#include "core/cloud/client.h"
#include "core/cloud/keys.h"
#include "core/cloud/wire.h"
#include "core/error/log.h"
#include "core/known_hosts/known_hosts.h"
#include "core/model/tagged.h"

namespace kelvo::app::cloud {

namespace {

using kelvo::cloud::CloudClient;
using kelvo::cloud::Method;
namespace cl = kelvo::cloud;

// The trusted keys of this device, or none when known_hosts.json could not be
// read: an empty copy would delete every synced host key everywhere.
std::optional<model::KnownHosts> trusted_keys(state::AppState& state) {
    auto& shared = *state.known_hosts();
    std::lock_guard lock(shared.mutex);
    if (shared.store.unreadable) return std::nullopt;
    return shared.store.hosts;
}

// A page's host-key changes into this device's known hosts, under the
// store's lock for the whole list. A failed save is only a warning: the
// store in memory keeps the change.
void mirror_host_keys(state::AppState& state, const std::vector<sync::HostKeyChange>& changes) {
    if (changes.empty()) return;
    auto& shared = *state.known_hosts();
    std::lock_guard lock(shared.mutex);
    auto& store = shared.store;
    // An unreadable file is left exactly as it is.
    if (store.unreadable) return;
    auto save = [&] {
        if (auto saved = known_hosts::known_hosts_save(store); !saved)
            log_write(LogLevel::Warn, "sync", "cannot save the known hosts: " + error_message(saved.error()));
    };
    auto drop = [&](std::string_view host, std::uint16_t port) {
        auto before = store.hosts.size();
        std::erase_if(store.hosts, [&](const model::KnownHost& e) {
            return known_hosts::known_host_belongs(e, host, port);
        });
        return store.hosts.size() != before;
    };
    for (const auto& change : changes) {
        if (const auto* removal = std::get_if<sync::HostKeyRemoval>(&change)) {
            if (drop(removal->host, removal->port)) save();
        } else {
            const auto& entry = std::get<sync::HostKeyUpsert>(change).entry;
            drop(entry.host, entry.port);
            store.hosts.push_back(entry);
            save();
        }
    }
}

payload::SyncConflict conflict_payload(const sync::SyncConflict& conflict) {
    return {static_cast<payload::ConflictResolution>(conflict.resolution),
            std::string(model::item_kind_name(conflict.item)), conflict.name};
}

struct Run {
    state::AppState& state;
    std::string_view copy_suffix;
    CloudClient client;
    cl::VaultKey key;
    payload::SyncSummary summary;

    // Pages until one says there are no more.
    Result<void> pull() {
        for (;;) {
            auto account = TRY(state::state_cloud_account(state));
            if (!account) return std::unexpected(Error::of(ErrorKind::NotSignedIn));
            const std::uint64_t since = account->cursor;
            auto body = TRY(cl::cloud_send(
                client, {Method::Get, "/v1/sync?since=" + std::to_string(since), std::nullopt}));
            auto page = TRY(cl::read_reply<cl::PullResponse>(body));
            // Without this a server repeating one page would hold the lock forever.
            if (page.more && page.cursor <= since)
                return std::unexpected(Error::cloud("unexpected answer: the page cursor did not move"));
            std::vector<sync::PulledItem> items;
            items.reserve(page.items.size());
            for (auto& wire : page.items) {
                auto blob = TRY(cl::decode_server_b64(wire.blob, "item"));
                items.push_back(
                    {wire.id, wire.rev, wire.deleted, std::vector<std::uint8_t>(blob.begin(), blob.end())});
            }
            auto applied =
                TRY(state::state_sync_apply(state, items, page.cursor, page.more, key.span(), copy_suffix));
            mirror_host_keys(state, applied.host_key_changes);
            summary.pulled += applied.pulled;
            for (const auto& conflict : applied.conflicts)
                summary.conflicts.push_back(conflict_payload(conflict));
            if (!page.more) return {};
        }
    }

    // True when there was nothing left to push (the run is over).
    Result<bool> push() {
        auto changes = TRY(state::state_sync_outgoing(state, key.span()));
        if (changes.empty()) return true;
        std::vector<payload::PushItem> items;
        items.reserve(changes.size());
        for (const auto& change : changes)
            items.push_back({change.id, change.base_rev, change.deleted, change.blob});
        json::Array list;
        payload::sync_push_items_to_values(items, list);
        json::Object body;
        body["changes"] = json::Value(std::move(list));
        cl::CloudRequest request{Method::Post, "/v1/sync", json::Value(std::move(body))};
        // A second copy of a push that landed builds on revisions the first
        // moved on: every change is refused, the bookkeeping stays, and the
        // next pull brings back what this device already holds. So a push
        // whose answer was lost may go out again.
        request.repeatable = true;
        auto text = TRY(cl::cloud_send(client, request));
        auto reply = TRY(cl::read_reply<cl::PushResponse>(text));
        std::vector<vault::PushOutcome> outcomes;
        outcomes.reserve(reply.results.size());
        for (const auto& result : reply.results) {
            if (result.status == "ok") {
                outcomes.emplace_back(vault::PushAccepted{result.id, result.rev});
                ++summary.pushed;
            } else {
                outcomes.emplace_back(vault::PushRefused{result.id, result.item && !result.item->is_null()});
            }
        }
        TRY(state::state_sync_pushed(state, changes, outcomes));
        return false;
    }
};

struct Started {
    std::string token;
    bool asked = false;  // a request was sent, so a refusal came from the server
};

Result<payload::SyncSummary> run_steps(state::AppState& state, std::string_view copy_suffix,
                                       Started& started) {
    auto account = TRY(state::state_cloud_account(state));
    if (!account) return std::unexpected(Error::of(ErrorKind::NotSignedIn));
    if (account->revoked) return std::unexpected(Error::of(ErrorKind::DeviceRevoked));
    started.token = account->token;
    auto client = TRY(cl::cloud_client_new(account->server, state.platform().cloud.ca_file, account->token));
    auto again = TRY(state::state_cloud_account(state));
    if (!again) return std::unexpected(Error::of(ErrorKind::NotSignedIn));
    auto key = TRY(cl::stored_vault_key(*again));
    if (auto trusted = trusted_keys(state)) TRY(state::state_sync_host_keys(state, std::move(*trusted)));

    Run run{state, copy_suffix, std::move(client), std::move(key), {}};
    started.asked = true;
    for (int round = 0; round < sync_round_limit; ++round) {
        TRY(run.pull());
        if (TRY(run.push())) {
            run.summary.pending = 0;
            TRY(state::state_sync_finish(state));
            return std::move(run.summary);
        }
    }
    run.summary.pending = TRY(state::state_sync_pending(state));
    TRY(state::state_sync_finish(state));
    return std::move(run.summary);
}

}  // namespace

Result<payload::SyncSummary> sync_run(state::AppState& state, std::string_view copy_suffix) {
    Started started;
    auto result = run_steps(state, copy_suffix, started);
    if (!result && result.error().kind() == ErrorKind::DeviceRevoked && started.asked)
        if (auto marked = state::state_cloud_revoked(state, started.token); !marked)
            return std::unexpected(std::move(marked).error());
    return result;
}

}  // namespace kelvo::app::cloud
