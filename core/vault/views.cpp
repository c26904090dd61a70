/*
 * Turns views and a few stored records into compact JSON text. Each exported function hands its
 * argument to one shared template, where the argument's type selects the writer, so the output
 * format is decided by the put overloads and not here.
 */
#include "core/vault/views.h"

#include "core/model/codec_write.h"

namespace kelvo::model {

// Found by argument-dependent lookup from the record writers: the tag first,
// then the variant's members.
void put(std::string& out, const HostAuthView& auth) {
    out += "{\"kind\":";
    // The index selects the name, so the name table must keep the order of the variant's
    // alternatives: 0 inline, 1 identity.
    json::append_string(out, host_auth_kind_names[auth.index()]);
    std::visit([&](const auto& variant) { codec::put_members(out, variant, false); }, auth);
    out += '}';
}

}  // namespace kelvo::model

namespace kelvo::vault {

namespace {

// Starting capacity only; longer text makes the string grow.
constexpr std::size_t result_room = 128;

template <class T>
std::string write(const T& record) {
    std::string out;
    out.reserve(result_room);
    using model::put;
    using model::codec::put;
    // Unqualified, so overload resolution weighs both imported sets together with those found
    // through T's namespaces.
    put(out, record);
    return out;
}

}  // namespace

std::string vault_snapshot_to_json(const VaultSnapshot& snapshot) {
    return write(snapshot);
}
std::string ipc_host_view_to_json(const HostView& view) {
    return write(view);
}
// Here T is the variant itself, so an inline login starts with its kind tag.
std::string host_auth_view_to_json(const HostAuthView& view) {
    return write(view);
}
std::string ipc_host_os_to_json(const model::HostOs& os) {
    return write(os);
}
std::string ipc_port_forward_to_json(const model::PortForward& forward) {
    return write(forward);
}
std::string ipc_identity_view_to_json(const IdentityView& view) {
    return write(view);
}
std::string ipc_key_view_to_json(const KeyView& view) {
    return write(view);
}
std::string ipc_group_to_json(const model::Group& group) {
    return write(group);
}
std::string ipc_snippet_to_json(const model::Snippet& snippet) {
    return write(snippet);
}
std::string cloud_view_to_json(const CloudView& view) {
    return write(view);
}
std::string shared_credentials_to_json(const SharedCredentialsResult& result) {
    return write(result);
}

}  // namespace kelvo::vault
