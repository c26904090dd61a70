#pragma once
// Record identifiers: 16-byte UUIDs. Stored text is always the hyphenated
// lower-case form; reading accepts the four common text forms.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace kelvo::model {

struct Uuid {
    std::array<std::uint8_t, 16> bytes{};

    // Ordering by the 16 bytes equals ordering by the hyphenated lower-case text.
    auto operator<=>(const Uuid&) const = default;
    bool operator==(const Uuid&) const = default;
};

// Parses 32 hex digits, the hyphenated 8-4-4-4-12 form, that form in braces or
// behind "urn:uuid:" (prefix in any case); hex digits in either case. On
// failure gives the reason that follows "UUID parsing failed: ".
std::expected<Uuid, std::string> uuid_parse(std::string_view text);

// 36 characters, lower-case, hyphens after the 8th, 12th, 16th and 20th digit.
std::string uuid_to_string(const Uuid& id);
// Appends the same 36 characters to out.
void uuid_append(std::string& out, const Uuid& id);
inline constexpr std::size_t uuid_text_size = 36;
// Writes them at out, which has room for uuid_text_size characters.
void uuid_write(char* out, const Uuid& id);

// A random version 4 UUID from the system's secure generator.
Uuid uuid_new_v4();

}  // namespace kelvo::model
