#pragma once
// The results of cloud_check and cloud_sync as the front-end reads them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/payload/import_payloads.h"
#include "core/error/error.h"

namespace kelvo::app::payload {

struct CloudStatus {
    std::string host;  // the server address without its scheme
    bool online = false;
    bool registration_open = false;
    std::optional<Error> error;  // none when online
};

struct SyncSummary {
    std::uint64_t pulled = 0;
    std::uint64_t pushed = 0;
    std::vector<SyncConflict> conflicts;
    std::uint64_t pending = 0;
};

// {"host","online","registration_open","error"}; error as {code,message,detail} or null.
std::string cloud_status_to_json(const CloudStatus& status);
// {"pulled","pushed","conflicts","pending"}
std::string sync_summary_to_json(const SyncSummary& summary);

}  // namespace kelvo::app::payload
