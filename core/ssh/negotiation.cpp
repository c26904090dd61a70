#include "core/ssh/negotiation.h"

#include <array>
#include <utility>
#include <vector>

namespace kelvo::ssh {
namespace {

// libssh's names for the lists it compares, and ours; both directions of a
// cipher, MAC or compression list read the same to the user.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kinds{{
    {"kex algos", "key-exchange method"},
    {"server host key algo", "host-key type"},
    {"encryption ", "cipher"},
    {"mac algo ", "MAC"},
}};

constexpr std::string_view no_match = "no match for method ";

// Names in a key-exchange list that announce a protocol feature
// (strict key exchange, extension information) and are no method.
bool is_marker(std::string_view name) {
    return name.starts_with("kex-strict-") || name.starts_with("ext-info-");
}

}  // namespace

std::string handshake_failure_text(std::string_view library_text) {
    const auto at = library_text.find(no_match);
    if (at == std::string_view::npos) return std::string(library_text);
    std::string_view rest = library_text.substr(at + no_match.size());
    std::string_view kind;
    for (const auto& [theirs, ours] : kinds)
        if (rest.starts_with(theirs)) kind = ours;
    if (rest.starts_with("compression algo ")) kind = "compression method";
    const auto open = rest.find("server [");
    const auto close = open == std::string_view::npos ? open : rest.find(']', open);
    if (kind.empty() || close == std::string_view::npos) return std::string(library_text);
    std::string_view list = rest.substr(open + 8, close - open - 8);

    std::string offer;
    while (!list.empty()) {
        const auto comma = list.find(',');
        std::string_view name = list.substr(0, comma);
        list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
        if (name.empty() || is_marker(name)) continue;
        if (!offer.empty()) offer += ", ";
        offer += name;
    }
    if (offer.empty()) offer = "nothing";
    return "the server and Kelvo share no " + std::string(kind) + "; the server offers: " + offer;
}

}  // namespace kelvo::ssh
