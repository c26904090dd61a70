/*
 * Reads the update manifest and ranks version texts by semantic versioning order. version_parse
 * checks the syntax and splits a version into parts, and semver_compare walks two such results
 * from the most significant part down. manifest_parse uses the same comparison to validate the
 * manifest's version, then picks the package's url and signature for one platform.
 */
#include "app/update/manifest.h"

#include <algorithm>
#include <vector>

#include "core/json/parse.h"

namespace kelvo::app::update {

namespace {

// The parts are views, so a Version must not outlive the text it was parsed from. An empty pre
// means a release.
struct Version {
    std::string_view core[3];
    std::vector<std::string_view> pre;
};

bool digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}
bool numeric_ok(std::string_view s) {
    return digits(s) && (s.size() == 1 || s[0] != '0');
}
bool ident_ok(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

// Keeps empty parts, so "1..2" gives three and an empty text gives one; ident_ok and numeric_ok
// then reject them.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    for (;;) {
        auto at = s.find(sep);
        parts.push_back(s.substr(0, at));
        if (at == std::string_view::npos) return parts;
        s.remove_prefix(at + 1);
    }
}

std::optional<Version> version_parse(std::string_view text) {
    // Build metadata is cut off first because it may contain a dash: in 1.0.0+a-b the dash must
    // not start a pre-release. It is checked for syntax and dropped, so it has no effect on the
    // order.
    auto plus = text.find('+');
    if (plus != std::string_view::npos) {
        for (auto id : split(text.substr(plus + 1), '.'))
            if (!ident_ok(id)) return std::nullopt;
        text = text.substr(0, plus);
    }
    Version v;
    auto dash = text.find('-');
    if (dash != std::string_view::npos) {
        v.pre = split(text.substr(dash + 1), '.');
        for (auto id : v.pre)
            if (!ident_ok(id) || (digits(id) && !numeric_ok(id))) return std::nullopt;
        text = text.substr(0, dash);
    }
    auto core = split(text, '.');
    if (core.size() != 3) return std::nullopt;
    for (int i = 0; i < 3; ++i) {
        if (!numeric_ok(core[i]) || core[i].size() > 18) return std::nullopt;
        v.core[i] = core[i];
    }
    return v;
}

// Numbers without leading zeros compare by length, then as text.
int numeric_cmp(std::string_view a, std::string_view b) {
    // 9 against 10 is settled by length, where text order would put 10 first; nothing is
    // converted, so a long pre-release number cannot overflow.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
}

const std::string* text_member(const json::Value& v, std::string_view key) {
    const json::Value* m = v.find(key);
    return m && m->is_string() ? &m->as_string() : nullptr;
}

}  // namespace

std::optional<int> semver_compare(std::string_view a, std::string_view b) {
    auto x = version_parse(a);
    auto y = version_parse(b);
    if (!x || !y) return std::nullopt;
    for (int i = 0; i < 3; ++i)
        if (int c = numeric_cmp(x->core[i], y->core[i])) return c;
    // With equal cores a release ranks above its pre-releases: 1.0.0 against 1.0.0-rc.1 gives 1.
    if (x->pre.empty() || y->pre.empty())
        return x->pre.empty() == y->pre.empty() ? 0 : x->pre.empty() ? 1 : -1;
    for (std::size_t i = 0; i < std::min(x->pre.size(), y->pre.size()); ++i) {
        // A numeric identifier ranks below one with letters, and two numeric ones compare by
        // value: beta.2 is below beta.11.
        const bool xn = digits(x->pre[i]), yn = digits(y->pre[i]);
        int c = xn && yn ? numeric_cmp(x->pre[i], y->pre[i])
                : xn     ? -1
                : yn     ? 1
                         : (x->pre[i] < y->pre[i]   ? -1
                            : x->pre[i] > y->pre[i] ? 1
                                                    : 0);
        if (c) return c;
    }
    // The shared identifiers are all equal here, so the longer list ranks higher: alpha is below
    // alpha.1.
    if (x->pre.size() == y->pre.size()) return 0;
    return x->pre.size() < y->pre.size() ? -1 : 1;
}

Result<Manifest> manifest_parse(std::string_view text, std::string_view platform) {
    auto value = json::parse_value(text);
    if (!value || !value->is_object())
        return std::unexpected(Error::update("the update feed's answer is not a manifest"));
    Manifest m;
    const std::string* version = text_member(*value, "version");
    if (!version) return std::unexpected(Error::update("the update manifest has no version"));
    // Comparing the version with itself yields nothing only when it does not parse.
    if (!semver_compare(*version, *version))
        return std::unexpected(Error::update("the update's version is not valid: " + *version));
    m.version = *version;
    if (const std::string* notes = text_member(*value, "notes")) m.notes = *notes;
    const json::Value* source = value.operator->();
    if (const json::Value* platforms = value->find("platforms"); platforms && platforms->is_object()) {
        const json::Value* entry = platforms->find(platform);
        // Once the platform has an object entry, both fields must come from it: a missing one is
        // an error and the top level is not tried.
        if (entry && entry->is_object()) source = entry;
    }
    const std::string* url = text_member(*source, "url");
    const std::string* signature = text_member(*source, "signature");
    if (!url || !signature)
        return std::unexpected(
            Error::update("the update manifest has no package for " + std::string(platform)));
    m.url = *url;
    m.signature = *signature;
    // Moved last, because source, url and signature point into value.
    m.whole = std::move(*value);
    return m;
}

}  // namespace kelvo::app::update
