#pragma once
// Running another program: started without a shell from its argument list,
// in a process group of its own with default signal handling, standard input
// on /dev/null. Either waited for, with its output captured and a time limit,
// or left to run while a thread of its own reaps it.

#include <chrono>
#include <string>
#include <vector>

#include "core/error/error.h"

namespace kelvo::app::runtime {

struct ProcessOptions {
    // Look argv[0] up on PATH; otherwise it is taken as named, never searched for.
    bool search_path = false;
    // Standard error to /dev/null rather than ours.
    bool discard_errors = false;
    // How long process_run waits before it ends the program's whole group.
    std::chrono::milliseconds limit{10'000};
};

struct ProcessEnd {
    bool exited = false;  // by exit, not by a signal
    int code = 0;         // the exit status, when it exited
    std::string output;   // what it wrote to standard output

    bool succeeded() const { return exited && code == 0; }
};

// Runs argv (argv[0] the program) to its end. Io when an argument holds a NUL
// or the program cannot start (with the system's reason); Timeout when it is
// still running after the limit, once its group is killed and it is reaped.
Result<ProcessEnd> process_run(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// Starts argv and returns at once, standard output and error shared with ours.
Result<void> process_start_detached(const std::vector<std::string>& argv, const ProcessOptions& options = {});

}  // namespace kelvo::app::runtime
