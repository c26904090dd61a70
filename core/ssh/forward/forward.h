#pragma once
// Local port forwards: a listener on this computer's loopback addresses whose
// every accepted connection is carried through a live SSH connection as a
// "direct-tcpip" channel. Each listener has its own accept task and each
// carried connection its own task; all of them end when the forward's
// RunningForward is dropped.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/error/error.h"
#include "core/payload/argument_records.h"
#include "core/ssh/connection.h"
#include "core/ssh/forward/stop_signal.h"

namespace kelvo::ssh::forward {

using payload::ForwardTarget;

enum class FailureCode : std::uint8_t { Prohibited, Refused, Timeout, Closed, Other };
std::string_view failure_code_name(FailureCode code);

// The last failure of one of a forward's connections.
struct ForwardFailure {
    FailureCode code = FailureCode::Other;
    std::optional<std::string> detail;  // only for Other
    std::int64_t at = 0;                // Unix milliseconds, 0 before 1970

    bool operator==(const ForwardFailure&) const = default;
};

// Shared by the registry entry and every task of one forward. The counters
// are read without a lock so that status polling never meets the copiers.
struct ForwardShared {
    std::atomic<std::uint64_t> open{0};
    std::atomic<std::uint64_t> total{0};
    std::mutex failure_mutex;
    std::optional<ForwardFailure> failure;
};

struct ForwardStatus {
    std::uint16_t local_port = 0;
    std::uint64_t open = 0;
    std::uint64_t total = 0;
    std::optional<ForwardFailure> failure;

    bool operator==(const ForwardStatus&) const = default;
};

// What the registry keeps; dropping it stops the forward.
struct RunningForward {
    std::shared_ptr<ForwardShared> status;
    StopSender stop;
    std::uint16_t local_port = 0;  // the port actually bound
};

// The session's live connection, or SessionClosed when it is not connected
// (not yet, or no more). Asked once when the forward starts and again for
// every accepted connection.
using ConnectionSource = std::function<Result<std::shared_ptr<Connection>>()>;

// Listens on 127.0.0.1 (and ::1 on the same port when it can) and starts the
// accept tasks. Invalid for a target without destination, PortInUse when the
// port stays taken through the retries, Io for any other listening fault.
Result<RunningForward> forward_listen(ConnectionSource source, const ForwardTarget& target);

ForwardStatus forward_status_snapshot(const RunningForward& forward);

// Whether a listener elsewhere holds the port on 127.0.0.1, so that a forward
// could not listen there now: binds as a forward does (connections lingering
// in TIME_WAIT do not count) and lets go at once. A port this account may not
// bind (below 1024 without the right) is not taken.
bool local_port_taken(std::uint16_t port);

// Stamps the time and replaces the last failure.
void forward_record_failure(ForwardShared& shared, FailureCode code, std::optional<std::string> detail);

// How a failed channel open is shown: a code and, for Other, a text.
std::pair<FailureCode, std::optional<std::string>> forward_failure_of(const Error& error);

}  // namespace kelvo::ssh::forward
