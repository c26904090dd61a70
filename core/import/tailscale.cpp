/*
 * Turns the JSON of a Tailscale status into a list of hosts, one per usable peer. The text is
 * parsed once, then each peer passes a system filter and a step that picks its address and label.
 * A peer that fails either is dropped alone and the rest still come through. Sorting comes last,
 * over the hosts that remain.
 */
#include "core/import/tailscale.h"

#include <algorithm>

#include "core/json/parse.h"
#include "core/text/case.h"
#include "core/text/white_space.h"

namespace kelvo::imports {

namespace {

// Tailscale's own apps on these systems run no SSH server to reach.
bool left_out_system(std::optional<std::string_view> os) {
    // The match is exact, case included, so "Android" stays in, as does a peer whose OS is missing
    // or not a string.
    return os && (*os == "android" || *os == "iOS" || *os == "tvOS");
}

}  // namespace

std::optional<std::string_view> json_text_member(const json::Value& object, std::string_view key) {
    const json::Value* member = object.find(key);
    if (!member || !member->is_string()) return std::nullopt;
    return std::string_view(member->as_string());
}

const json::Object* tailscale_status_peers(const json::Value& status) {
    const json::Value* peers = status.find("Peer");
    if (!peers || !peers->is_object()) return nullptr;
    return &peers->as_object();
}

std::optional<FoundHost> tailscale_peer_host(bool magic_dns, const json::Value& peer) {
    const std::string_view name = text::text_trim(json_text_member(peer, "HostName").value_or(""));
    // The dot that ends a full DNS name is cut: "gamma.tail.ts.net." becomes "gamma.tail.ts.net".
    // A name of dots alone ends up empty and counts as no name.
    std::string_view dns = text::text_trim(json_text_member(peer, "DNSName").value_or(""));
    while (dns.ends_with('.')) dns.remove_suffix(1);
    std::optional<std::string_view> ipv4;
    if (const json::Value* ips = peer.find("TailscaleIPs"); ips && ips->is_array())
        for (const auto& ip : ips->as_array())
            if (ip.is_string() && ip.as_string().find(':') == std::string::npos) {
                ipv4 = ip.as_string();
                break;
            }

    std::string_view address;
    if (magic_dns && !dns.empty())
        address = dns;
    else if (ipv4)
        address = *ipv4;
    else
        address = dns;
    if (address.empty()) return std::nullopt;

    // Without a host name the label is the DNS name up to its first dot, "v6only" for
    // "v6only.tail.ts.net"; with no dot it is the whole name.
    const std::string_view label = name.empty() ? dns.substr(0, dns.find('.')) : name;
    FoundHost host = found_host_of(std::string(label), std::string(address), 22, {});
    host.tags = {"tailscale"};
    return host;
}

FoundHosts import_tailscale_status(std::string_view text) {
    auto status = json::parse_value(text);
    if (!status || !status->is_object()) return {};
    // Stays false when the flag is missing or not a boolean, so IPv4 addresses are then preferred.
    bool magic_dns = false;
    if (const json::Value* tailnet = status->find("CurrentTailnet"))
        if (const json::Value* flag = tailnet->find("MagicDNSEnabled"); flag && flag->is_bool())
            magic_dns = flag->as_bool();

    FoundHosts hosts;
    if (const json::Object* peers = tailscale_status_peers(*status))
        for (const auto& [member, peer] : *peers) {
            if (left_out_system(json_text_member(peer, "OS"))) continue;
            if (auto host = tailscale_peer_host(magic_dns, peer)) hosts.push_back(std::move(*host));
        }
    // The sort must be stable: labels that differ only in case compare equal and keep the order
    // the peers were read in.
    std::ranges::stable_sort(hosts, [](const FoundHost& a, const FoundHost& b) {
        return text::text_order_lowercase(a.label, b.label);
    });
    return hosts;
}

}  // namespace kelvo::imports
