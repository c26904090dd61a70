/*
 * Checks the text helpers on hand-built CollectedOutput values, so no connection is needed. The
 * cases pin down how marker lines, line ends, invalid bytes, missing exit statuses and over-long
 * messages are treated.
 */
#include "core/ssh/exec.h"

#include <gtest/gtest.h>

namespace kelvo::ssh {
namespace {

TEST(ExecOutputText, MarkerLinesAreDroppedAndLineEndsNormalised) {
    CollectedOutput collected{"kelvo-pid:42\r\ntar: oops\r\n\r\nlast", 2};
    auto output = exec_output_text(collected);
    EXPECT_EQ(output.stderr_bytes, "tar: oops\n\nlast");
    EXPECT_TRUE(output.stdout_bytes.empty());
    EXPECT_EQ(output.exit_status, 2u);
    // The final line end adds no empty last line.
    EXPECT_EQ(exec_output_text({"a\n", std::nullopt}).stderr_bytes, "a");
    EXPECT_EQ(exec_output_text({"bad \xff byte", 0}).stderr_bytes, "bad \xEF\xBF\xBD byte");
}

TEST(PidMarkerParse, FirstValidMarkerWins) {
    struct Case {
        const char* text;
        std::optional<std::uint32_t> expected;
    };
    // The pair 4294967296 and 4294967295 sits on either side of the 32-bit limit, and the third
    // entry shows an invalid marker being passed over for a valid one.
    const Case cases[] = {
        {"kelvo-pid: 77 \n", 77u},
        {"x kelvo-pid:5\n", std::nullopt},
        {"kelvo-pid:abc\nkelvo-pid:+12\n", 12u},
        {"kelvo-pid:4294967296\n", std::nullopt},
        {"kelvo-pid:4294967295", 4294967295u},
        {"KELVO-PID:5\n", std::nullopt},
        {"kelvo-pid:\nkelvo-pid:-\nkelvo-pid:+\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(pid_marker_parse({c.text, std::nullopt}), c.expected);
    }
}

TEST(ExecFailureError, ExitStatusDecides) {
    EXPECT_TRUE(exec_failure_error({"warning only", 0}).has_value());
    EXPECT_EQ(exec_failure_error({"", std::nullopt}).error(), Error::remote("exit status 1"));
    // The marker line goes first, then the trim removes the spaces around the message.
    EXPECT_EQ(exec_failure_error({"kelvo-pid:9\n  no space left \n", 2}).error(),
              Error::remote("no space left"));
    EXPECT_EQ(exec_failure_error({"", 4}).error(), Error::remote("exit status 4"));
    // 2,000 characters, not bytes.
    std::string long_text;
    // Each character takes two bytes, so the 2,100 characters are cut to 2,000, which is 4,000
    // bytes.
    for (int i = 0; i < 2100; ++i) long_text += "\xC3\xA9";
    auto error = exec_failure_error({long_text, 1}).error();
    EXPECT_EQ(error.text().size(), 4000u);
}

}  // namespace
}  // namespace kelvo::ssh
