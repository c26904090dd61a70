// Test-only: the GTK shell around the real application, showing a probe page
// that exercises the bridge and reports through the command `probe_report`
// (printed as one line "KELVO_PROBE <json>" on stdout). `probe_port` answers the
// loopback port the test listens on (KELVO_PROBE_LISTEN_PORT). `probe_channel` streams
// numbered messages into a page channel from a worker thread, then one batch of
// bytes. Everything else goes to the application. With KELVO_PROBE_FAIL_SETUP
// set, the set-up step fails; with KELVO_PROBE_CLOSE set, the page closes its
// window once it has reported.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/lib/application.h"
#include "app/shell/gtk/gtk_shell.h"
#include "core/json/writer.h"

namespace kelvo::shell::gtk::testing {
const assets::AssetSet& probe_assets();
}

namespace {

using namespace kelvo;

class ProbeApplication final : public app::Application {
  public:
    explicit ProbeApplication(std::unique_ptr<app::Application> inner) : inner_(std::move(inner)) {}
    ~ProbeApplication() override {
        for (auto& t : threads_) t.join();
    }

    bool invoke(shell::Call& call, shell::WindowShell& shell) override {
        if (call.command == "probe_report") {
            const auto& args = std::get<json::Value>(call.payload);
            std::printf("KELVO_PROBE %s\n", json::write_compact(args).c_str());
            std::fflush(stdout);
            call.reply->resolve(std::getenv("KELVO_PROBE_CLOSE") ? "true" : "false");
            return true;
        }
        if (call.command == "probe_port") {
            const char* port = std::getenv("KELVO_PROBE_LISTEN_PORT");
            call.reply->resolve(port ? port : "null");
            return true;
        }
        if (call.command == "probe_channel") {
            const auto& args = std::get<json::Value>(call.payload);
            const auto* channel = args.find("channel");
            const auto* count = args.find("count");
            if (!channel || !channel->is_string() || !count || count->type() != json::Value::Type::UInt) {
                call.reply->reject(json::Value("probe_channel needs channel and count"));
                return true;
            }
            auto id = static_cast<std::uint32_t>(std::stoul(channel->as_string().substr(12)));
            auto n = count->as_uint();
            threads_.emplace_back([&shell, id, n, reply = std::move(call.reply)] {
                for (std::uint64_t i = 0; i < n; ++i)
                    shell.channel_send(id, R"({"seq":)" + std::to_string(i) + "}");
                const std::vector<std::uint8_t> bytes{0, 1, 2, 250, 255};
                shell.channel_send_bytes(id, bytes);
                reply->resolve("true");
            });
            return true;
        }
        return inner_ && inner_->invoke(call, shell);
    }

    Result<void> setup(shell::WindowShell& shell) override {
        if (std::getenv("KELVO_PROBE_FAIL_SETUP"))
            return std::unexpected(Error::io("the probe was told to fail"));
        if (inner_) return inner_->setup(shell);
        return {};
    }

    void on_exit() override {
        if (inner_) inner_->on_exit();
    }

  private:
    std::unique_ptr<app::Application> inner_;
    std::vector<std::thread> threads_;
};

}  // namespace

int main(int argc, char** argv) {
    ProbeApplication probe(app::Application::create({}));
    return shell::gtk_shell_run(argc, argv, probe, shell::gtk::testing::probe_assets());
}
