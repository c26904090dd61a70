#include "app/import/tailscale_run.h"

#include <chrono>

#include "app/import/read_text.h"
#include "app/runtime/process.h"

namespace kelvo::app::import {

namespace {

// The program answers at once when its daemon runs; one that hangs is not waited for.
constexpr std::chrono::milliseconds run_limit{4000};

}  // namespace

std::optional<std::string> tailscale_status_json(const std::vector<std::filesystem::path>& programs) {
    const std::filesystem::path* program = nullptr;
    for (const auto& candidate : programs)
        if (regular_file_exists(candidate)) {
            program = &candidate;
            break;
        }
    if (!program) return std::nullopt;

    auto ran = runtime::process_run({program->string(), "status", "--json"},
                                    {.discard_errors = true, .limit = run_limit});
    if (!ran || !ran->succeeded()) return std::nullopt;
    return std::move(ran->output);
}

}  // namespace kelvo::app::import
