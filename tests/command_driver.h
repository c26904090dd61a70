#pragma once
// The real dispatcher over a bare state, for the tests of one subsystem's
// commands that run without the whole application: a command goes in as the
// page sends it, through the argument readers, and its one answer comes back
// as text.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "app/commands/dispatcher.h"
#include "app/runtime/task_runtime.h"
#include "app/state/app_state.h"
#include "core/json/parse.h"
#include "core/json/writer.h"
#include "tests/fake_window_shell.h"

namespace kelvo::testing {

class CommandDriver {
  public:
    // Commands that need the state are refused until state_set gives it.
    explicit CommandDriver(app::runtime::TaskRuntime& runtime) { services_.runtime = &runtime; }
    void state_set(app::state::AppState* state) { services_.state = state; }

    // "resolve <json>" or "reject <json>"; a call left unanswered past the
    // limit fails the test and says so.
    std::string call(app::shell::WindowShell& shell, std::string name, std::string_view args,
                     std::chrono::milliseconds limit) {
        auto record = send(shell, name, args);
        return answer(*record, name, limit);
    }

    // Delivers a call and returns at once, as the page goes on to its next
    // call before this one is answered.
    std::shared_ptr<CallRecord> send(app::shell::WindowShell& shell, const std::string& name,
                                     std::string_view args) {
        auto value = json::parse_value(args);
        EXPECT_TRUE(value) << args;
        std::shared_ptr<CallRecord> record;
        auto delivered = make_call(name, value ? std::move(*value) : json::Value(), record);
        EXPECT_TRUE(dispatcher_.invoke(delivered, shell)) << name;
        return record;
    }

    // The answer of a call sent earlier, as `call` gives it.
    static std::string answer(CallRecord& record, std::string_view name, std::chrono::milliseconds limit) {
        if (!record.wait_done(limit)) return std::string(name) + " was never answered";
        return record.resolved ? "resolve " + record.value : "reject " + json::write_compact(record.error);
    }

  private:
    app::commands::Services services_;
    app::commands::Dispatcher dispatcher_{services_};
};

}  // namespace kelvo::testing
