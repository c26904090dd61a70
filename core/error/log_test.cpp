#include "core/error/log.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace kelvo {
namespace {

// The level is read once per process, so each case runs in a child of its
// own, started afresh ("threadsafe" death tests re-execute the binary).
class LogTest : public testing::Test {
  protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// A line at each level, with KELVO_LOG as given (nullptr: unset).
void write_each_level(const char* setting) {
    if (setting)
        ::setenv("KELVO_LOG", setting, 1);
    else
        ::unsetenv("KELVO_LOG");
    log_write(LogLevel::Error, "area", "e");
    log_write(LogLevel::Warn, "area", "w");
    log_write(LogLevel::Info, "area", "i");
    log_write(LogLevel::Debug, "area", "d");
    std::exit(0);
}

TEST_F(LogTest, KelvoLogSetsTheMostDetailedLevelWritten) {
    const std::string error = "kelvo: error: area: e\n", warn = "kelvo: warn: area: w\n",
                      info = "kelvo: info: area: i\n", debug = "kelvo: debug: area: d\n";
    struct Case {
        const char* setting;
        std::string written;
    };
    const Case cases[] = {
        {nullptr, error + warn},
        {"", error + warn},
        {"off", ""},
        {"error", error},
        {"warn", error + warn},
        {"info", error + warn + info},
        {"debug", error + warn + info + debug},
        // A value that names no level keeps the default.
        {"verbose", error + warn},
        {"DEBUG", error + warn},
    };
    for (const auto& c : cases) {
        // The whole of standard error, anchored at both ends.
        EXPECT_EXIT(write_each_level(c.setting), testing::ExitedWithCode(0), "^" + c.written + "$")
            << "KELVO_LOG=" << (c.setting ? c.setting : "(unset)");
    }
}

void write_controls() {
    ::unsetenv("KELVO_LOG");
    log_write(LogLevel::Warn, "sync\n", "name \x1b]0;title\x07 and\r\nnext\x7f line");
    std::exit(0);
}

TEST_F(LogTest, ControlsAreWrittenVisiblyOnOneLine) {
    EXPECT_EXIT(write_controls(), testing::ExitedWithCode(0),
                R"(^kelvo: warn: sync\\x0a: name \\x1b]0;title\\x07 and\\x0d\\x0anext\\x7f line)"
                "\n$");
}

}  // namespace
}  // namespace kelvo
