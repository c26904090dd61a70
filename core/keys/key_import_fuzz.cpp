// libFuzzer target: private key text as pasted into the keychain and as read
// from an imported host's key file. The first byte picks the call's options.
// Only no passphrase and the empty one are given, so the key derivations
// (slow by design, bounded only by the file's own parameters) do not run;
// the parsers before and after them do.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/keys/key_material.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t options = data[0];
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    std::optional<std::string_view> passphrase;
    if (options & 1) passphrase = std::string_view();
    (void)kelvo::keys::key_import_text(text, passphrase, (options & 2) != 0, "fuzz");
    if (options & 4) (void)kelvo::keys::key_from_import_file(text, "fuzz");
    return 0;
}
