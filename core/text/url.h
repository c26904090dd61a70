#pragma once
// Absolute URLs read the way browsers read them (the WHATWG URL parsing,
// without a base): the same link gives the same text here and in the page.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace kelvo::text {

struct Url {
    // The standard serialization: scheme (lower case), ':', the rest.
    std::string href;
    std::size_t scheme_length = 0;

    std::string_view scheme() const { return std::string_view(href).substr(0, scheme_length); }
};

// The URL, or the parser's reason ("relative URL without a base", "empty
// host", "invalid port number", "invalid domain character", "invalid IPv4
// address", "invalid IPv6 address", "invalid international domain name").
std::expected<Url, std::string> url_parse(std::string_view input);

}  // namespace kelvo::text
