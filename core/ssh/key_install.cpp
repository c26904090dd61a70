/*
 * Installs a public key in a server account and proves it with a login that offers only that key.
 * key_install_run builds a shell script, runs it over a first connection, reads the marker it
 * prints, then closes that connection and opens a second one for the key login. Both connections
 * are registered with KeyInstallCancel, so another thread can drop the one in use.
 * KeyInstallHandle runs all this on a detached thread and shares the state with it through
 * Running.
 */
#include "core/ssh/key_install.h"

#include <condition_variable>
#include <vector>

#include <fmt/format.h>

#include "core/ssh/auth.h"
#include "core/ssh/exec.h"
#include "core/ssh/text_helpers.h"
#include "core/text/white_space.h"
#include "core/text/words.h"

namespace kelvo::ssh {
namespace {

// The key body goes between the first two pieces and the whole new line between the last two, each
// time inside single quotes. umask 077 makes a new authorized_keys private, and ${HOME:?} ends the
// script when HOME is unset or empty.
constexpr std::string_view script_head =
    "umask 077\n"
    "dir=\"${HOME:?}/.ssh\"\n"
    "file=\"$dir/authorized_keys\"\n"
    "settle() {\n"
    "  chmod go-w \"$dir\" \"$file\" 2>/dev/null\n"
    "  if command -v restorecon >/dev/null 2>&1; then restorecon \"$dir\" \"$file\" >/dev/null 2>&1; fi\n"
    "  return 0\n"
    "}\n"
    "if [ ! -d \"$dir\" ]; then\n"
    "  mkdir -p \"$dir\" && chmod 700 \"$dir\" || { echo \"cannot create $dir\" >&2; exit 2; }\n"
    "fi\n"
    "if [ -f \"$file\" ]; then\n"
    "  awk -v key='";
// awk exits 0 when the body directly follows a key type anywhere in a line, so entries with
// options in front count too: in "no-pty ssh-ed25519 AAAA" field 3 matches. Status 1 means not
// found and goes on to append; any other status stops the script. The tail test adds a line feed
// when the last byte is not one, or the new key would join the previous entry.
constexpr std::string_view script_middle =
    "' '\n"
    "    /^[[:space:]]*#/ { next }\n"
    "    { for (i = 2; i <= NF; i++) if ($i == key && $(i - 1) ~ /^(ssh-|ecdsa-|sk-)/) found = 1 }\n"
    "    END { exit !found }' \"$file\" 2>/dev/null\n"
    "  case $? in\n"
    "    0) settle; echo KELVO_KEY_PRESENT; exit 0 ;;\n"
    "    1) ;;\n"
    "    *) echo \"cannot read $file\" >&2; exit 3 ;;\n"
    "  esac\n"
    "fi\n"
    "if [ -s \"$file\" ] && [ \"$(tail -c 1 \"$file\" | wc -l)\" -eq 0 ]; then\n"
    "  printf '\\n' >> \"$file\" || { echo \"cannot write $file\" >&2; exit 3; }\n"
    "fi\n"
    "printf '%s\\n' '";
constexpr std::string_view script_tail =
    "' >> \"$file\" || { echo \"cannot write $file\" >&2; exit 3; }\n"
    "settle\n"
    "echo KELVO_KEY_ADDED\n";

// An edit to any piece must update its size here as well.
static_assert(script_head.size() == 368 && script_middle.size() == 459 && script_tail.size() == 87);

// A watchdog that gives the connection up when the limit passes first.
class Watchdog {
  public:
    Watchdog(std::shared_ptr<Connection> connection, std::chrono::milliseconds limit)
        : thread_([this, connection = std::move(connection), limit] {
              std::unique_lock lock(mutex_);
              if (!done_cv_.wait_for(lock, limit, [&] { return done_; })) {
                  // Both steps run under the mutex, so fired() cannot answer while a drop is in
                  // progress.
                  fired_ = true;
                  connection->drop();
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        done_cv_.notify_all();
        thread_.join();
    }
    bool fired() {
        std::lock_guard lock(mutex_);
        return fired_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable done_cv_;
    bool done_ = false;
    bool fired_ = false;
    // Must stay the last member: the thread starts in the initializer and uses the mutex, the
    // condition variable and done_ at once.
    std::thread thread_;
};

// Dropping a connection surfaces as some other error; once the flag is set, Cancelled takes its
// place.
Error cancelled_or(const KeyInstallCancel& cancel, Error error) {
    return cancel.cancelled() ? Error::of(ErrorKind::Cancelled) : std::move(error);
}

}  // namespace

Result<std::string> public_key_line(std::string_view public_key, std::string_view comment) {
    auto words = text::text_words(public_key);
    const Error malformed = Error::invalid("the public key is malformed");
    if (words.size() < 2) return std::unexpected(malformed);
    const std::string_view type = words[0];
    const std::string_view body = words[1];
    // Both words end up inside the script's single quotes, so this check comes before anything is
    // built from them. Words after the second, such as the key's own comment, are ignored.
    if (!key_text_charset_ok(type, "-@.") || !key_text_charset_ok(body, "+/="))
        return std::unexpected(malformed);
    std::string line =
        fmt::format("{} {} {}", type, body, key_comment_sanitize(text::text_first_characters(comment, 64)));
    // An empty comment would otherwise leave a space after the body.
    line.resize(text::text_trim_end(line).size());
    std::string script;
    script.reserve(script_head.size() + body.size() + script_middle.size() + line.size() +
                   script_tail.size());
    script += script_head;
    script += body;
    script += script_middle;
    script += line;
    script += script_tail;
    return script;
}

void KeyInstallCancel::cancel() {
    // The flag is set before current_ is read, while use() stores the connection before it reads
    // the flag, so a connection registered during a cancel is dropped by one side or the other.
    cancelled_ = true;
    std::shared_ptr<Connection> current;
    {
        std::lock_guard lock(mutex_);
        current = current_;
    }
    if (current) current->drop();
}

void KeyInstallCancel::use(std::shared_ptr<Connection> connection) {
    std::lock_guard lock(mutex_);
    current_ = std::move(connection);
    if (cancelled_ && current_) current_->drop();
}

Result<void> key_install_run(const KeyInstallRequest& request, HostKeyStore& known_hosts,
                             const SessionContext& context, KeyInstallCancel& cancel,
                             const ConnectOptions& given) {
    const std::string script = TRY(public_key_line(request.public_key, request.comment));
    ConnectOptions options = given;
    // Registers the connection through the callback, so a cancel need not wait for ssh_connect to
    // return it.
    options.started = [&cancel](const std::shared_ptr<Connection>& connection) { cancel.use(connection); };
    const auto& target = request.target;

    context.stage(SessionStage::Connecting);
    auto first = ssh_connect(target.address, target.port, known_hosts, context, options);
    if (!first) return std::unexpected(cancelled_or(cancel, first.error()));
    cancel.use(*first);
    context.stage(SessionStage::Authenticating);
    auto user = ssh_authenticate(**first, target.credentials, context);
    if (!user) return std::unexpected(cancelled_or(cancel, user.error()));

    context.stage(SessionStage::InstallingKey);
    Result<ExecOutput> run = [&] {
        Watchdog watchdog(*first, key_install_script_limit);
        auto output = ssh_exec(**first, script);
        // The watchdog's drop also disturbs the command, so its verdict goes before whatever
        // ssh_exec returned.
        if (watchdog.fired()) return Result<ExecOutput>(std::unexpected(Error::of(ErrorKind::Timeout)));
        return output;
    }();
    if (!run) return std::unexpected(cancelled_or(cancel, run.error()));
    (*first)->disconnect();
    cancel.use(nullptr);
    first->reset();

    const std::string out = exec_stdout_text(*run);
    bool already_present = false;
    // The markers decide, not the exit status; output with neither one is a failure. From here on
    // the key is in the file, and a later error does not take it out again.
    if (out.find(key_present_marker) != std::string::npos)
        already_present = true;
    else if (out.find(key_added_marker) == std::string::npos)
        return std::unexpected(remote_failure(*run));
    if (context.events) context.events->key_installed(already_present);

    context.stage(SessionStage::VerifyingKey);
    auto second = ssh_connect(target.address, target.port, known_hosts, context, options);
    if (!second) return std::unexpected(cancelled_or(cancel, second.error()));
    cancel.use(*second);
    auto key = unlock_private_key(request.key, context);
    if (!key) return std::unexpected(cancelled_or(cancel, key.error()));
    // libssh chooses the RSA signature hash from the server's announced
    // algorithms itself.
    auto accepted = (*second)->run<bool>([&](ssh_session session) -> Result<bool> {
        int rc = ssh_userauth_publickey(session, user->c_str(), key->get());
        if (rc == SSH_AUTH_ERROR) return std::unexpected(Error::ssh(ssh_get_error(session)));
        // Only full success counts: a denied or partial answer gives false and ends as
        // KeyNotAccepted.
        return rc == SSH_AUTH_SUCCESS;
    });
    if (accepted && *accepted) (*second)->mark_authenticated();
    (*second)->disconnect();
    cancel.use(nullptr);
    if (!accepted) return std::unexpected(cancelled_or(cancel, accepted.error()));
    if (!*accepted) return std::unexpected(Error::of(ErrorKind::KeyNotAccepted));
    if (context.events) context.events->key_verified();
    return {};
}

// What the installation's thread shares with its handle; the thread keeps it
// alive until it has reported the outcome.
struct KeyInstallHandle::Running {
    SessionContext context;
    KeyInstallCancel cancel;
};

std::unique_ptr<KeyInstallHandle> KeyInstallHandle::start(KeyInstallRequest request,
                                                          std::shared_ptr<HostKeyStore> known_hosts,
                                                          SessionContext context, Done done) {
    std::unique_ptr<KeyInstallHandle> handle(new KeyInstallHandle());
    auto running = std::make_shared<Running>();
    running->context = std::move(context);
    // A fresh SessionShared replaces the caller's, so close() clears only this installation's
    // prompts.
    running->context.shared = std::make_shared<SessionShared>();
    running->context.interactive = true;
    handle->running_ = running;
    std::thread([running, request = std::move(request), known_hosts = std::move(known_hosts),
                 done = std::move(done)]() mutable {
        Result<void> outcome = key_install_run(request, *known_hosts, running->context, running->cancel);
        // A cancel wins even over a run that had already succeeded.
        if (running->cancel.cancelled()) outcome = std::unexpected(Error::of(ErrorKind::Cancelled));
        session_prompts_clear(*running->context.shared);
        if (done) done(std::move(outcome));
    }).detach();
    return handle;
}

const std::shared_ptr<SessionShared>& KeyInstallHandle::shared() const {
    return running_->context.shared;
}

void KeyInstallHandle::close() {
    // The cancel comes first, so that a prompt released by the next line already finds the flag
    // set and its error becomes Cancelled.
    running_->cancel.cancel();
    session_prompts_clear(*running_->context.shared);
}

KeyInstallHandle::~KeyInstallHandle() {
    close();
}

}  // namespace kelvo::ssh
