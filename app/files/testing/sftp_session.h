#pragma once
// What the file command tests share: a session of the harness's key user
// registered in a bare state, whose SFTP subsystem is the logging proxy; a
// remote folder the key user owns; and running a command body to its answer.

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <asio.hpp>

#include "app/runtime/task_runtime.h"
#include "app/sessions/session_sftp.h"
#include "app/state/app_state.h"
#include "app/state/session_registry.h"
#include "core/error/error.h"
#include "core/files/unique_fd.h"
#include "core/json/parse.h"
#include "core/json/writer.h"
#include "core/ssh/auth.h"
#include "core/ssh/connect.h"
#include "core/ssh/known_hosts_store.h"
#include "tests/build_paths.h"
#include "tests/command_driver.h"
#include "tests/fake_window_shell.h"
#include "tests/key_user_files.h"
#include "tests/ssh_connection_kit.h"
#include "tests/sshd_harness.h"
#include "tests/temp_dir.h"
#include "tests/text_file.h"

namespace kelvo::app::files::testing {

namespace fs = std::filesystem;

using kelvo::testing::read_text_file;
using kelvo::testing::write_text_file;

// A Unix socket left at `path` (nobody listens on it).
inline void make_socket(const fs::path& path) {
    const kelvo::files::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM, 0));
    ASSERT_GE(fd.get(), 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
}

// Runs one command body on the runtime and waits (bounded) for its answer.
template <class T>
Result<T> run_body(runtime::TaskRuntime& runtime, asio::awaitable<Result<T>> body,
                   std::chrono::seconds limit = std::chrono::seconds(60)) {
    auto promise = std::make_shared<std::promise<Result<T>>>();
    auto future = promise->get_future();
    asio::co_spawn(runtime.io(), std::move(body), [promise](std::exception_ptr failed, Result<T> result) {
        if (failed) result = std::unexpected(Error::io("the body threw"));
        promise->set_value(std::move(result));
    });
    if (future.wait_for(limit) != std::future_status::ready) {
        ADD_FAILURE() << "the command body did not answer within " << limit.count() << " s";
        return std::unexpected(Error::of(ErrorKind::Timeout));
    }
    return future.get();
}

// A text as a JSON string, for arguments written by hand.
inline std::string json_string(std::string_view text) {
    std::string out;
    json::append_string(out, text);
    return out;
}

class RemoteFilesTest : public kelvo::testing::SshdTest {
  protected:
    kelvo::testing::SshdOptions sshd_options() const override {
        kelvo::testing::SshdOptions options;
        options.sftp_subsystem =
            std::string(kelvo::testing::sftp_proxy_program()) + " " + proxy_dir.path().string();
        return options;
    }

    void SetUp() override {
        own(proxy_dir.path(), 0777);
        SshdTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        own(remote_dir.path(), 0755);
        state = std::make_unique<state::AppState>(data_dir.path() / "data", platform());
        ssh::SharedKnownHostsStore store(state->known_hosts());
        connection =
            ssh::testing::connect_and_login(sshd().port(), store, ssh::testing::key_user_credentials(sshd()));
        ASSERT_TRUE(connection);
        shared->connection = connection;
        id =
            state->session_add(std::make_shared<state::SessionHandle>(state::SessionHandle{nullptr, shared}));
        driver.state_set(state.get());
    }
    void TearDown() override {
        if (connection) connection->disconnect();
    }

    // What the state is built with: the system's, unless a test puts its own in.
    virtual state::Platform platform() const { return state::platform_system(); }

    // Hands a path to the key user (root made it).
    void own(const fs::path& path, mode_t mode) const { kelvo::testing::give_to_key_user(path, mode); }
    void own_tree(const fs::path& root) const { kelvo::testing::give_tree_to_key_user(root); }

    fs::path remote(std::string_view name) const { return remote_dir.path() / name; }
    void script(std::string_view rules) const { write_text_file(proxy_dir.path() / "script", rules); }
    std::vector<std::string> log() const {
        std::vector<std::string> lines;
        std::istringstream in(read_text_file(proxy_dir.path() / "log"));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // The log lines of one request kind ("remove", "read" ...), whole.
    std::vector<std::string> log_of(std::string_view kind) const {
        std::vector<std::string> out;
        for (auto& line : log())
            if (line == kind || line.starts_with(std::string(kind) + " ")) out.push_back(line);
        return out;
    }
    std::size_t log_size() const { return log().size(); }

    // One command as the page sends it, through the dispatcher and its
    // argument readers: "resolve <json>" or "reject <json>".
    std::string command(std::string name, std::string_view args) {
        return driver.call(shell, std::move(name), args, std::chrono::seconds(60));
    }

    kelvo::testing::TempDir proxy_dir{"kelvo-sftp-proxy"};
    kelvo::testing::TempDir remote_dir{"kelvo-remote"};
    kelvo::testing::TempDir data_dir{"kelvo-files-data"};
    runtime::TaskRuntime runtime{2, 2};
    std::unique_ptr<state::AppState> state;
    std::shared_ptr<ssh::SessionShared> shared = std::make_shared<ssh::SessionShared>();
    std::shared_ptr<ssh::Connection> connection;
    std::uint64_t id = 0;
    kelvo::testing::CommandDriver driver{runtime};
    kelvo::testing::FakeWindowShell shell;
};

}  // namespace kelvo::app::files::testing
