/*
 * Binds the name of each front-end command to the function that serves it, and finds an entry by
 * name. An entry is built at compile time from the name, the body, the context values and the
 * named arguments. The wrapper around it (sync, async or async_at_delivery) decides how the
 * dispatcher starts it: on the delivering thread with the answer given before invoke returns, in a
 * spawned task, or at delivery with the answer to follow. Dispatcher::invoke calls command_find,
 * which searches an index built over the table on first use, and then runs the entry. Nothing here
 * changes after that.
 */
#include "app/commands/command_table.h"

#include <array>
#include <vector>

#include "app/agents/agent_commands.h"
#include "app/catalogue/catalogue_commands.h"
#include "app/catalogue/key_commands.h"
#include "app/cloud/cloud_commands.h"
#include "app/files/external_edit.h"
#include "app/files/file_commands.h"
#include "app/files/transfer_commands.h"
#include "app/import/apply.h"
#include "app/import/import_commands.h"
#include "app/links/pending.h"
#include "app/local/local_terminal.h"
#include "app/sessions/forward_commands.h"
#include "app/sessions/key_install_command.h"
#include "app/sessions/live_session_commands.h"
#include "app/sessions/probe_commands.h"
#include "app/sessions/session_commands.h"
#include "app/sessions/session_open.h"
#include "app/sessions/ssh_session.h"
#include "app/system/system_commands.h"
#include "app/update/update_commands.h"
#include "core/text/home.h"

namespace kelvo::app::commands {

namespace {

// name, body, then the context values and arguments in reading order.
constexpr std::array table{
    sync<"agent_info", Fn<agents::agent_info>, Agents>(),
    sync<"agent_listen", Fn<agents::agent_listen>, App, State, Agents, Bool<"on">>(),
    sync<"agent_reply", Fn<agents::agent_reply>, Agents, U64<"id">, Text<"text">, Bool<"error">>(),
    async<"ai_suggest", Fn<cloud::ai_suggest>, State, Rec<"ask", "AiAsk">>(),
    sync<"app_status", Fn<system::app_status>, App, State>(),
    async<"cloud_change_email", Fn<cloud::cloud_change_email>, App, State, Text<"password">, Text<"email">>(),
    async<"cloud_check", Fn<cloud::cloud_check>, State>(),
    async<"cloud_delete_account", Fn<cloud::cloud_delete_account>, App, State, Text<"password">>(),
    async<"cloud_devices", Fn<cloud::cloud_devices>, App, State>(),
    async<"cloud_revoke_device", Fn<cloud::cloud_revoke_device>, State, Text<"deviceId">>(),
    async<"cloud_sign_in", Fn<cloud::cloud_sign_in>, App, State, Text<"email">, Text<"password">>(),
    async<"cloud_sign_out", Fn<cloud::cloud_sign_out>, App, State>(),
    async<"cloud_sign_up", Fn<cloud::cloud_sign_up>, App, State, Text<"email">, Text<"password">>(),
    async<"cloud_sync", Fn<cloud::cloud_sync>, App, State, Text<"copySuffix">>(),
    async<"disk_encryption", Fn<system::disk_encryption>>(),
    async<"external_discard", Fn<files::external_discard>, Runtime, State, Path<"dir">>(),
    async<"forward_start", Fn<sessions::forward_start>, State, U64<"id">, Id<"forwardId">,
          Rec<"target", "ForwardTarget">>(),
    sync<"forward_port_taken", Fn<sessions::forward_port_taken>, U16<"port">>(),
    sync<"forward_status", Fn<sessions::forward_status>, State, U64<"id">>(),
    sync<"forward_stop", Fn<sessions::forward_stop>, State, U64<"id">, Id<"forwardId">>(),
    sync<"group_delete", Fn<catalogue::group_delete>, State, Id<"id">>(),
    sync<"group_save", Fn<catalogue::group_save>, State, Rec<"input", "GroupInput">>(),
    sync<"history_clear", Fn<catalogue::history_clear>, State, OptId<"hostId">>(),
    sync<"history_frequent", Fn<catalogue::history_frequent>, State, Count<"limit">>(),
    sync<"history_record", Fn<catalogue::history_record>, State, Id<"hostId">, Text<"command">>(),
    sync<"history_suggest", Fn<catalogue::history_suggest>, State, Id<"hostId">, Text<"typed">,
         Count<"limit">>(),
    sync<"host_assign_key", Fn<catalogue::host_assign_key>, State, Id<"hostId">, Id<"keyId">>(),
    sync<"host_delete", Fn<catalogue::host_delete>, State, Id<"id">>(),
    sync<"host_duplicate", Fn<catalogue::host_duplicate>, State, Id<"id">, Text<"suffix">>(),
    sync<"host_gather_credentials", Fn<catalogue::host_gather_credentials>, State, Id<"id">, Text<"label">>(),
    sync<"host_move", Fn<catalogue::host_move>, State, Id<"id">, OptId<"groupId">>(),
    sync<"host_password", Fn<catalogue::host_password>, State, Id<"id">>(),
    sync<"host_pin", Fn<catalogue::host_pin>, State, Id<"id">, Bool<"pinned">>(),
    sync<"host_save", Fn<catalogue::host_save>, State, Rec<"input", "HostInput">>(),
    sync<"host_set_forwards", Fn<catalogue::host_set_forwards>, State, Id<"id">,
         RecList<"forwards", "PortForwardInput">>(),
    sync<"host_shared_credentials", Fn<catalogue::host_shared_credentials>, State, Id<"id">>(),
    async<"host_stats", Fn<sessions::host_stats>, State, Id<"hostId">>(),
    sync<"identity_delete", Fn<catalogue::identity_delete>, State, Id<"id">>(),
    sync<"identity_password", Fn<catalogue::identity_password>, State, Id<"id">>(),
    sync<"identity_save", Fn<catalogue::identity_save>, State, Rec<"input", "IdentityInput">>(),
    async<"import_apply", Fn<import::import_apply>, State, RecList<"hosts", "FoundHost">>(),
    sync<"import_file", Fn<import::import_file>, State, Text<"path">>(),
    async<"import_scan", Fn<import::import_scan>, State>(),
    sync<"import_text", Fn<import::import_text>, State, Text<"text">, Text<"name">>(),
    sync<"key_delete", Fn<catalogue::key_delete>, State, Id<"id">>(),
    async<"key_generate", Fn<catalogue::key_generate>, Runtime, State, KeyKindArg<"kind">, Text<"label">>(),
    async<"key_import", Fn<catalogue::key_import>, Runtime, State, Text<"text">, OptText<"passphrase">,
          Bool<"savePassphrase">, Text<"label">>(),
    async<"key_install", Fn<sessions::key_install>, App, State, Id<"keyId">, Id<"hostId">, Chan<"events">>(),
    sync<"key_install_script", Fn<catalogue::key_install_script>, State, Id<"keyId">>(),
    sync<"key_rename", Fn<catalogue::key_rename>, State, Id<"id">, Text<"label">>(),
    sync<"key_set_sync", Fn<catalogue::key_set_sync>, State, Id<"id">, Bool<"sync">>(),
    sync<"known_host_forget", Fn<catalogue::known_host_forget>, State, Text<"host">, U16<"port">>(),
    sync<"known_hosts_list", Fn<catalogue::known_hosts_list>, State>(),
    sync<"links_take", Fn<links::links_take>, Pending>(),
    async<"local_chmod", Fn<files::local_chmod>, Path<"path">, U32<"mode">>(),
    async<"local_entries", Fn<files::local_entries>, Runtime, PathList<"paths">>(),
    sync<"local_home", Fn<text::local_home>>(),
    async<"local_list", Fn<files::local_list>, Runtime, Path<"path">>(),
    async<"local_mkdir", Fn<files::local_mkdir>, Runtime, Path<"dir">, Text<"name">>(),
    async<"local_open", Fn<files::local_open>, Runtime, State, Path<"path">, OptText<"app">>(),
    async<"local_rename", Fn<files::local_rename>, Runtime, Path<"path">, Text<"name">>(),
    async<"local_resolve", Fn<files::local_resolve>, Runtime, Path<"path">>(),
    async<"local_stamp", Fn<files::local_stamp>, Runtime, Path<"path">>(),
    sync<"local_terminal", Fn<local::local_terminal>, App, State, U32<"cols">, U32<"rows">, Chan<"events">,
         Chan<"output">>(),
    async<"local_trash", Fn<files::local_trash>, Runtime, State, PathList<"paths">>(),
    async<"local_write_text", Fn<files::local_write_text>, Runtime, State, Path<"path">, Text<"content">,
          OptBool<"replace">>(),
    sync<"menu_entry_install", Fn<system::menu_entry_install>>(),
    sync<"menu_entry_status", Fn<system::menu_entry_status>>(),
    sync<"menu_set_locale", Fn<system::menu_set_locale>, App, Text<"locale">>(),
    async<"open_link", Fn<files::open_link>, Runtime, App, State, Text<"url">>(),
    async<"open_network_privacy", Fn<system::open_network_privacy>>(),
    sync<"page_warn", Fn<system::page_warn>, Text<"text">>(),
    async<"script_check", Fn<sessions::script_check>, Text<"script">>(),
    sync<"session_ack", Fn<sessions::session_ack>, State, U64<"id">, Count<"bytes">>(),
    sync<"session_attach", Fn<sessions::session_attach>, State, U64<"id">, Chan<"events">, Chan<"output">>(),
    async<"session_check", Fn<sessions::session_check>, State, U64<"id">>(),
    sync<"session_close", Fn<sessions::session_close>, State, U64<"id">>(),
    sync<"session_close_all", Fn<sessions::session_close_all>, State, OptU64List<"keep">>(),
    async<"session_cwd", Fn<sessions::session_cwd>, State, U64<"id">>(),
    async<"session_open", Fn<sessions::session_open>, App, State, Id<"hostId">, U32<"cols">, U32<"rows">,
          Bool<"runStartup">, Chan<"events">, Chan<"output">>(),
    sync<"session_reply", Fn<sessions::session_reply>, State, U64<"id">, U64<"promptId">,
         ReplyArg<"reply">>(),
    sync<"session_resize", Fn<sessions::session_resize>, State, U64<"id">, U32<"cols">, U32<"rows">>(),
    async<"session_shell", Fn<sessions::session_shell>, State, U64<"id">>(),
    async<"session_stats", Fn<sessions::session_stats>, State, U64<"id">>(),
    async<"session_write", Fn<sessions::session_write_paced>, State, U64<"id">, Text<"data">>(),
    sync<"settings_save", Fn<catalogue::settings_save>, State, StoredJson<"settings">>(),
    async<"sftp_chmod", Fn<files::sftp_chmod>, State, U64<"id">, Path<"path">, U32<"mode">>(),
    async_at_delivery<"sftp_download", Fn<files::sftp_download>, State, U64<"id">, Path<"remote">,
                      Path<"localDir">, Bool<"overwrite">, U64<"transfer">, Chan<"progress">,
                      OptBool<"archive">>(),
    async<"sftp_home", Fn<files::sftp_home>, State, U64<"id">>(),
    async<"sftp_list", Fn<files::sftp_list>, State, U64<"id">, Path<"path">>(),
    async<"sftp_mkdir", Fn<files::sftp_mkdir>, State, U64<"id">, Path<"dir">, Text<"name">>(),
    async<"sftp_open_external", Fn<files::sftp_open_external>, Runtime, State, U64<"id">, Path<"path">,
          OptText<"app">>(),
    async<"sftp_read_text", Fn<files::sftp_read_text>, State, U64<"id">, Path<"path">>(),
    async<"sftp_remove", Fn<files::sftp_remove>, State, U64<"id">, Path<"path">>(),
    async<"sftp_rename", Fn<files::sftp_rename>, State, U64<"id">, Path<"path">, Text<"name">>(),
    async<"sftp_resolve", Fn<files::sftp_resolve>, State, U64<"id">, Path<"path">>(),
    async_at_delivery<"sftp_upload", Fn<files::sftp_upload>, State, U64<"id">, Path<"local">,
                      Path<"remoteDir">, Bool<"overwrite">, U64<"transfer">, Chan<"progress">,
                      OptBool<"archive">>(),
    async<"sftp_version", Fn<files::sftp_version>, State, U64<"id">, Path<"path">>(),
    async<"sftp_write_text", Fn<files::sftp_write_text>, State, U64<"id">, Path<"path">, Text<"content">,
          Bool<"crlf">, OptRec<"expected", "FileVersion">, OptText<"loaded">>(),
    sync<"share_join", Fn<cloud::share_join>, State, Text<"room">>(),
    async<"share_open", Fn<cloud::share_open>, App, State>(),
    sync<"snippet_delete", Fn<catalogue::snippet_delete>, State, Id<"id">>(),
    sync<"snippet_save", Fn<catalogue::snippet_save>, State, Rec<"input", "SnippetInput">>(),
    sync<"snippet_targets", Fn<catalogue::snippet_targets>, State, Id<"id">, IdList<"targets">>(),
    async<"tailscale_peers", Fn<import::tailscale_peers>, State>(),
    sync<"transfer_cancel", Fn<files::transfer_cancel>, State, U64<"transfer">>(),
    async<"update_check", Fn<update::update_check>, App, State>(),
    async<"update_install", Fn<update::update_install>, App, State, Chan<"progress">>(),
    sync<"update_reopen_take", Fn<update::update_reopen_take>, State>(),
    sync<"update_restart", Fn<update::update_restart>, App, State, OptText<"tabs">>(),
    sync<"vault_replace", Fn<catalogue::vault_replace>, State>(),
    sync<"vault_retry", Fn<system::vault_retry>, App, State>(),
    sync<"vault_snapshot", Fn<catalogue::vault_snapshot>, State>(),
};

// Stops the build when a command is added or removed and this number is left as it was. The
// dispatcher test repeats 113 and also counts 58 synchronous entries, which leaves 55 of the other
// kinds, so these numbers move together. Adding one sync command, for example, means 114 here and
// in the test, and 59 for the count there. The string in an entry is what a caller sends and need
// not match the function: session_write is served by session_write_paced.
static_assert(table.size() == 113);

// Names are 8 to 23 bytes long: a length test sends every other name away at
// once, and a name is compared only with the entries of its own length.
constexpr std::size_t longest = 23;

// Groups pointers into the table so that the position in the array is the length of the name.
// host_pin sits in bucket 8 and host_gather_credentials in bucket 23, while buckets 0 to 7, 21 and
// 22 stay empty because no name has those lengths. The pointers stay good for the whole run, as
// the table is a constant with static storage that is never moved or resized.
struct ByLength {
    // One slot more than the longest length, so that a name of exactly 23 bytes has a valid index.
    // With 23 slots the last index would be 22.
    std::array<std::vector<const CommandEntry*>, longest + 1> entries;
    // Runs once, when command_find is first called. The table cannot change, so the buckets never
    // need to be refreshed.
    ByLength() {
        // The length is used as an index without a range check, so longest must be raised before a
        // longer name enters the table: a 24-byte name has no bucket here. The dispatcher test
        // holds the names to 8 to 23 bytes. A bucket keeps the table's order, so if two entries
        // had the same name, the earlier one would be found.
        for (const auto& entry : table) entries[entry.name.size()].push_back(&entry);
    }
};

}  // namespace

// Gives a view of the whole table in its written order, with no copy made. The view may be kept
// for as long as the program runs. Its elements are the same objects that command_find points to,
// so the two can be compared by address, as the dispatcher test does.
std::span<const CommandEntry> command_table() {
    return table;
}

// Accepts text of any length, including none, and does no trimming or case folding: app_status is
// found, while APP_STATUS or the name with a space after it is not. The dispatcher takes nullptr
// to mean that the call is not its own and hands it back untouched. The result points into the
// table, so the caller must not free it.
const CommandEntry* command_find(std::string_view name) {
    // Built on the first call and then kept. The language makes other threads wait while the first
    // one builds it, and later calls only read it, so lookups need no lock.
    static const ByLength index;
    // Has to come before a bucket is picked, because the array ends at index 23. A 24-byte name
    // such as host_gather_credentialss returns here. No lower bound is needed: the 7-byte session,
    // or an empty name, picks a bucket that exists but holds nothing.
    if (name.size() > longest) return nullptr;
    // Walks one bucket from the front. For app_status, 10 bytes long, the entries agent_info and
    // ai_suggest are compared first and differ, and the third one matches.
    for (const CommandEntry* entry : index.entries[name.size()])
        if (entry->name == name) return entry;
    // Reached for an empty bucket as well as for one whose names all differ, such as host_pix
    // among the 8-byte names.
    return nullptr;
}

}  // namespace kelvo::app::commands
