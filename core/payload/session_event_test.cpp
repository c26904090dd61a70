/*
 * Pins the JSON text of session events in three ways. A golden file holds whole messages for a
 * wide set of events, a second test spells out the enumeration names in the source, and a third
 * calls the nested writers on one shared buffer. Together they catch a renamed key, a shifted name
 * table and a writer that clears its output.
 */
#include "core/payload/session_event.h"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "tests/golden.h"

namespace kelvo::payload {
namespace {

using testing::GoldenCases;

// The names on the left are the keys of the golden cases, so renaming or adding one here has to be
// matched in payloads/session_event.json.
TEST(SessionEventJson, MatchesTheSharedGoldenFile) {
    // Two ready-made error bodies, one from an error kind alone and one with a connection message,
    // for the closed events that carry a failure.
    const auto refused = error_body_of(Error::of(ErrorKind::AuthFailed));
    const auto dropped = error_body_of(Error::connect("connection reset by peer"));
    // Many rows sit at an edge. One prompt id is 2^32 + 5, or 4294967301, which would shrink to 5
    // in 32 bits, and another is the largest 64-bit value. The banner mixes control characters,
    // quotes and multi-byte UTF-8. Among the closed events, exit status 0 and an absent status are
    // separate rows, since a zero must not be taken for "unknown".
    const std::pair<const char*, SessionEvent> cases[] = {
        {"stage_connecting", EventStage{SessionStage::Connecting}},
        {"stage_opening_shell", EventStage{SessionStage::OpeningShell}},
        {"stage_verifying_key", EventStage{SessionStage::VerifyingKey}},
        {"prompt_host_key_first_time",
         EventPrompt{1, PromptHostKey{"example.org", 22, "ssh-ed25519", "SHA256:abc", {}}}},
        {"prompt_host_key_changed", EventPrompt{(std::uint64_t{1} << 32) + 5,
                                                PromptHostKey{"10.0.0.1",
                                                              65535,
                                                              "ecdsa-sha2-nistp256",
                                                              "SHA256:new",
                                                              {{"ssh-ed25519", "SHA256:old", 1700000000000},
                                                               {"ssh-rsa", "SHA256:older", -1}}}}},
        {"prompt_id_max", EventPrompt{std::numeric_limits<std::uint64_t>::max(), PromptUsername{}}},
        {"prompt_username", EventPrompt{2, PromptUsername{}}},
        {"prompt_password_retry", EventPrompt{3, PromptPassword{"root", 2}}},
        {"prompt_key_passphrase_quoted_label", EventPrompt{4, PromptKeyPassphrase{"my \"work\" key\\1", 1}}},
        {"prompt_keyboard_interactive_empty", EventPrompt{5, PromptKeyboardInteractive{"", "", {}}}},
        {"prompt_keyboard_interactive",
         EventPrompt{
             6,
             PromptKeyboardInteractive{"2FA", "Answer both\r\n", {{"Password: ", false}, {"Code: ", true}}}}},
        {"banner_escapes", EventBanner{"Welcome\nto \"box\"\t\x01\x1f\x7f caf\xc3\xa9 \xe2\x82\xac\b\f\r"}},
        {"log_connecting", EventLog{LogConnecting{"example.org", 65535}}},
        {"log_reached", EventLog{LogReached{"[::1]:22"}}},
        {"log_host_key", EventLog{LogHostKey{"ssh-ed25519", "SHA256:abc", "new"}}},
        {"log_host_key_accepted", EventLog{LogHostKeyAccepted{}}},
        {"log_auth_offered", EventLog{LogAuthOffered{{"publickey", "password", "keyboard-interactive"}}}},
        {"log_auth_offered_none", EventLog{LogAuthOffered{{}}}},
        {"log_auth_not_required", EventLog{LogAuthNotRequired{}}},
        {"log_auth_unavailable", EventLog{LogAuthUnavailable{"password"}}},
        {"log_auth_trying_publickey", EventLog{LogAuthTrying{"publickey", "work (ssh-ed25519)", true}}},
        {"log_auth_trying_password_typed", EventLog{LogAuthTrying{"password", std::nullopt, false}}},
        {"log_auth_trying_keyboard_interactive",
         EventLog{LogAuthTrying{"keyboard-interactive", std::nullopt, true}}},
        {"log_auth_accepted", EventLog{LogAuthAccepted{"publickey"}}},
        {"log_auth_rejected_partial", EventLog{LogAuthRejected{"publickey", true, {"password"}}}},
        {"log_auth_rejected", EventLog{LogAuthRejected{"password", false, {}}}},
        {"log_waiting", EventLog{LogWaiting{"passphrase"}}},
        {"log_shell_opening", EventLog{LogShellOpening{}}},
        {"log_shell_ready", EventLog{LogShellReady{}}},
        {"connected", EventConnected{}},
        {"key_installed_added", EventKeyInstalled{false}},
        {"key_installed_present", EventKeyInstalled{true}},
        {"key_verified", EventKeyVerified{}},
        {"agent_used", EventAgentUsed{"deploy \"ci\""}},
        {"closed_exited", EventClosed{CloseReason::Exited, 0, std::nullopt}},
        {"closed_exited_unknown_status", EventClosed{CloseReason::Exited, std::nullopt, std::nullopt}},
        {"closed_exited_max_status",
         EventClosed{CloseReason::Exited, std::numeric_limits<std::uint32_t>::max(), std::nullopt}},
        {"closed_user", EventClosed{CloseReason::User, std::nullopt, std::nullopt}},
        {"closed_failed", EventClosed{CloseReason::Failed, std::nullopt, refused}},
        {"closed_lost", EventClosed{CloseReason::Lost, std::nullopt, dropped}},
        {"closed_lost_without_failure", EventClosed{CloseReason::Lost, std::nullopt, std::nullopt}},
    };
    GoldenCases golden;
    // session_event_to_json takes its event by value, so each row is copied and the const table
    // stays intact.
    for (const auto& [name, event] : cases) golden.emplace_back(name, session_event_to_json(event));
    // One comparison covers all collected cases, so the loop above has to finish first.
    EXPECT_TRUE(testing::golden_matches("payloads/session_event.json", golden));
}

// The front-end switches on these exact strings; a reordered enum would
// silently send the wrong stage or reason.
TEST(SessionEventJson, EnumerationsWriteTheirNames) {
    // Covers all six stages, whereas the golden table has just three of them. The expected text is
    // the whole event, which checks the "type" tag along with the stage name.
    const std::pair<SessionStage, const char*> stages[] = {
        {SessionStage::Connecting, R"({"type":"stage","stage":"connecting"})"},
        {SessionStage::Handshake, R"({"type":"stage","stage":"handshake"})"},
        {SessionStage::Authenticating, R"({"type":"stage","stage":"authenticating"})"},
        {SessionStage::OpeningShell, R"({"type":"stage","stage":"opening_shell"})"},
        {SessionStage::InstallingKey, R"({"type":"stage","stage":"installing_key"})"},
        {SessionStage::VerifyingKey, R"({"type":"stage","stage":"verifying_key"})"},
    };
    // EventStage converts to SessionEvent at the call, so this takes the same path as a real
    // message.
    for (const auto& [stage, text] : stages) EXPECT_EQ(session_event_to_json(EventStage{stage}), text);

    // The expected texts include the JSON quotes, because the writer appends a complete string
    // value.
    const std::pair<CloseReason, const char*> reasons[] = {
        {CloseReason::Exited, "\"exited\""},
        {CloseReason::User, "\"user\""},
        {CloseReason::Failed, "\"failed\""},
        {CloseReason::Lost, "\"lost\""},
    };
    for (const auto& [reason, text] : reasons) {
        // A fresh string for each reason: the writer appends, so a shared one would hold
        // "exited""user" on the second pass.
        std::string out;
        close_reason_entry_to_json(reason, out);
        EXPECT_EQ(out, text);
    }
}

// The nested writers append into the caller's text.
TEST(SessionEventJson, NestedWritersAppend) {
    // Starts with a bracket already in the buffer, so a writer that replaced the text instead of
    // appending would lose it.
    std::string out = "[";
    prompt_to_json(PromptUsername{}, out);
    out += ',';
    log_entry_to_json(LogShellReady{}, out);
    out += ',';
    // The braces build a KnownKey in field order: algorithm, fingerprint, added_at.
    known_key_to_json({"ssh-rsa", "SHA256:k", 7}, out);
    out += ',';
    prompt_line_to_json({"Code: ", true}, out);
    out += ',';
    session_stage_to_json(SessionStage::Handshake, out);
    out += ']';
    // The three raw literals join into one array text. It shows the shapes side by side: prompt
    // and log entry tagged, key and prompt line untagged, and the stage as a bare string.
    EXPECT_EQ(out, R"([{"kind":"username"},{"code":"shell_ready"},)"
                   R"({"algorithm":"ssh-rsa","fingerprint":"SHA256:k","added_at":7},)"
                   R"({"prompt":"Code: ","echo":true},"handshake"])");
}

}  // namespace
}  // namespace kelvo::payload
