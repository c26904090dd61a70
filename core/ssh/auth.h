#pragma once
// Logging in: "none" first, the stored key, the stored password, then up to
// three typed attempts; encrypted keys unlocked with passphrase prompts.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.h"
#include "core/keys/key_text.h"
#include "core/ssh/connection.h"
#include "core/ssh/credentials.h"
#include "core/ssh/session_context.h"

namespace kelvo::ssh {

// The server's remaining methods (libssh reports them as a set, so they come
// in a fixed order, not in the server's).
struct AuthAnswer {
    bool success = false;
    bool partial = false;
    std::vector<std::string> remaining;
};

// Returns the accepted user name. With `accepted`, also what the server took,
// so that a further connection to it can sign in without asking anyone: the
// user name, and the key (with the passphrase that opened it) or the
// password that got in, typed ones included. Answers to other questions are
// not kept.
Result<std::string> ssh_authenticate(Connection& connection, const ConnectCredentials& credentials,
                                     const SessionContext& context, ConnectCredentials* accepted = nullptr);

// KeyEncrypted for a key that needs a (different) passphrase, Key otherwise.
Result<keys::KeyHandle> load_private_key(std::string_view text, std::optional<std::string_view> passphrase);

// Decodes the stored key, asking up to three times for its passphrase; the
// passphrase that opened it (none for a plain key) goes to `opened_with`.
Result<keys::KeyHandle> unlock_private_key(const ConnectKey& key, const SessionContext& context,
                                           std::optional<std::string>* opened_with = nullptr);

Result<AuthAnswer> auth_keyboard_interactive(Connection& connection, const std::string& user,
                                             std::optional<std::string> stored_password,
                                             const SessionContext& context);

}  // namespace kelvo::ssh
