/*
 * Turns the loose texts of import sources into numbers, pieces and host records. The splitting
 * functions return views into the caller's text, so that text must outlive what they return.
 */
#include "core/import/found_host.h"

namespace kelvo::imports {

std::optional<std::uint32_t> import_decimal(std::string_view text, std::uint32_t max) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Testing after each digit keeps value at most max, so below 2^32, before the next step;
        // the 64-bit product cannot overflow however long the text is.
        if (value > max) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

std::uint16_t import_port(std::string_view text) {
    auto port = import_decimal(text, 65535);
    return port ? static_cast<std::uint16_t>(*port) : 22;
}

FoundHost found_host_of(std::string label, std::string address, std::uint16_t port, std::string username) {
    FoundHost host;
    host.label = std::move(label);
    host.address = std::move(address);
    host.port = port;
    host.username = std::move(username);
    return host;
}

std::vector<std::string_view> import_split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find(separator, start);
        // With no separator left, end - start is still larger than the rest, and substr cuts it at
        // the end of the text.
        parts.push_back(text.substr(start, end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

void import_replace_all(std::string& text, std::string_view from, std::string_view to) {
    // An empty text is found at every position, so the loop below would not end.
    if (from.empty()) return;
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

UserAndAddress import_split_user(std::string_view host_name) {
    const std::size_t at = host_name.rfind('@');
    if (at == std::string_view::npos) return {std::nullopt, host_name};
    return {host_name.substr(0, at), host_name.substr(at + 1)};
}

}  // namespace kelvo::imports
