#include "core/import/found_host.h"

#include "core/text/utf8.h"
#include "core/text/white_space.h"

namespace kelvo::imports {

std::optional<std::uint32_t> import_decimal(std::string_view text, std::uint32_t max) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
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

std::vector<std::string_view> import_words(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t start = std::string_view::npos;
    for (std::size_t at = 0; at < text.size();) {
        const text::Utf8Step step = text::utf8_decode_at(text, at);
        const bool blank = step.valid && text::text_is_white_space(step.c);
        if (blank && start != std::string_view::npos) {
            words.push_back(text.substr(start, at - start));
            start = std::string_view::npos;
        } else if (!blank && start == std::string_view::npos) {
            start = at;
        }
        at += step.length;
    }
    if (start != std::string_view::npos) words.push_back(text.substr(start));
    return words;
}

UserAndAddress import_split_user(std::string_view host_name) {
    const std::size_t at = host_name.rfind('@');
    if (at == std::string_view::npos) return {std::nullopt, host_name};
    return {host_name.substr(0, at), host_name.substr(at + 1)};
}

}  // namespace kelvo::imports
