// The restart: a forked child execs a probe shell that reports its arguments
// and its open descriptors; only 0-2 may survive.
#include "app/application/restart.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "core/files/unique_fd.h"

namespace kelvo::app::application {
namespace {

TEST(Restart, ExecsWithoutArgumentsOrInheritedDescriptors) {
    int script[2], report[2];
    ASSERT_EQ(::pipe(script), 0);
    ASSERT_EQ(::pipe(report), 0);
    files::UniqueFd script_read(script[0]), script_write(script[1]), report_read(report[0]),
        report_write(report[1]);
    pid_t child = ::fork();
    if (child == 0) {
        ::dup2(script[0], 0);
        ::dup2(report[1], 1);
        // What a running app holds: a socket and a plain file, neither marked close-on-exec.
        (void)::socket(AF_UNIX, SOCK_STREAM, 0);
        (void)::open("/dev/null", O_RDONLY);
        (void)restart_exec("/bin/sh");
        ::_exit(127);
    }
    script_read.reset();
    report_write.reset();
    // No pipeline: while one runs the shell itself holds a pipe end, which the
    // listing would show under load.
    const std::string probe = "echo \"args=$#\"; ls -m /proc/$$/fd\n";
    ASSERT_EQ(::write(script_write.get(), probe.data(), probe.size()), static_cast<ssize_t>(probe.size()));
    script_write.reset();
    std::string out;
    char buf[512];
    for (ssize_t n; (n = ::read(report_read.get(), buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<std::size_t>(n));
    report_read.reset();
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_EQ(out, "args=0\n0, 1, 2\n");
}

TEST(Restart, AMissingProgramReturnsAnError) {
    pid_t child = ::fork();
    if (child == 0) ::_exit(restart_exec("/nonexistent/kelvo") ? 1 : 0);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace kelvo::app::application
