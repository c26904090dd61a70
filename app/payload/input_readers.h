#pragma once
// Readers of the command input records: each takes the JSON value of one
// command argument (or of one element of a list argument) and gives the
// record or the decoder's failure message, which the command layer frames as
// the argument's rejection. A record comes as a JSON object (keys met in byte
// order, unknown keys skipped) or as a JSON array of its values in declaration
// order. Texts are taken exactly as sent; checking and normalising is the
// vault's and the handlers' work.

#include <cstddef>
#include <string_view>

#include "core/json/content.h"
#include "core/json/value.h"
#include "core/payload/argument_records.h"
#include "core/payload/prompt_reply.h"
#include "core/payload/tagged_input.h"
#include "core/vault/catalogue_inputs.h"

namespace kelvo::app::payload {

using kelvo::payload::Decoded;

using kelvo::payload::AiAsk;
using kelvo::payload::FileVersion;
using kelvo::payload::ForwardTarget;
using kelvo::payload::FoundForward;
using kelvo::payload::FoundHost;
using vault::GroupInput;
using vault::HostAuthInput;
using vault::HostInput;
using vault::IdentityInput;
using vault::PortForwardInput;
using vault::PortForwardInputs;
using vault::SecretInput;
using vault::SnippetInput;

// Object or array; any other value fails with "invalid type: ..., expected struct X".
#define KELVO_INPUT_READERS(T, prefix)                              \
    Decoded<T> prefix##_from_value(const json::Value& value);       \
    Decoded<T> prefix##_from_value_map(const json::Object& object); \
    Decoded<T> prefix##_from_value_seq(const json::Array& array);

KELVO_INPUT_READERS(HostInput, host_input)
KELVO_INPUT_READERS(PortForwardInput, port_forward_input)
KELVO_INPUT_READERS(GroupInput, group_input)
KELVO_INPUT_READERS(IdentityInput, identity_input)
KELVO_INPUT_READERS(SnippetInput, snippet_input)
KELVO_INPUT_READERS(ForwardTarget, forward_target)
KELVO_INPUT_READERS(FoundForward, found_forward)
KELVO_INPUT_READERS(FoundHost, found_host)
KELVO_INPUT_READERS(FileVersion, file_version)
KELVO_INPUT_READERS(AiAsk, ai_ask)

#undef KELVO_INPUT_READERS

// SecretInput: adjacently tagged ({"action": ..., "value": ...}) or the
// two-element array [action, value]; anything else fails expecting
// "adjacently tagged enum SecretInput".
Decoded<SecretInput> secret_input_from_value(const json::Value& value);
Decoded<SecretInput> secret_input_from_content(json::Content content);

// The action named by the first element of the array form: a text only.
// 0 keep, 1 clear, 2 set.
Decoded<std::size_t> secret_input_action_id(const json::Value& name);

// How a member of a SecretInput object counts.
enum class SecretInputKey { Tag, Content, Other };
SecretInputKey secret_input_key_id(std::string_view key);

// HostAuthInput: internally tagged by "kind" ("inline" / "identity").
Decoded<HostAuthInput> host_auth_input_from_value(const json::Value& value);
// The variant named by a `kind` value: 0 inline, 1 identity.
Decoded<std::size_t> host_auth_tag_from_value(const json::Value& tag);

// The reply to a connection prompt; read in core, where the session takes it.
using kelvo::payload::prompt_reply_from_value;
using kelvo::payload::PromptReply;

}  // namespace kelvo::app::payload
