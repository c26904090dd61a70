/*
 * Turns the error of a forwarded connection into a failure code with optional detail, and stores
 * the latest one in the forward's shared state. forward_failure_of tries the error kind, then a
 * parsed channel refusal, then wording that suggests a lost connection, and otherwise keeps the
 * text as Other.
 */
#include <algorithm>
#include <array>
#include <cstdlib>

#include "core/ssh/forward/forward.h"
#include "core/text/time.h"

namespace kelvo::ssh::forward {
namespace {

// Indexed by the numeric value of FailureCode without a bounds check, so the order here must
// follow the enum.
constexpr std::array<std::string_view, 5> failure_code_names{"prohibited", "refused", "timeout", "closed",
                                                             "other"};

// The library words an open refusal as
// "Channel opening failure: channel <n> error (<reason>) <server's text>".
struct Refusal {
    unsigned long reason = 0;
    std::string description;
};

std::optional<Refusal> refusal_of(const std::string& text) {
    if (text.find("Channel opening failure") == std::string::npos) return std::nullopt;
    auto marker = text.find("error (");
    if (marker == std::string::npos) return std::nullopt;
    // Skips the 7 characters of "error (". For "error (2) no route" the number is 2 and the
    // description becomes "no route" once its leading space is removed.
    const char* start = text.c_str() + marker + 7;
    char* end = nullptr;
    unsigned long reason = std::strtoul(start, &end, 10);
    if (end == start || *end != ')') return std::nullopt;
    std::string rest(end + 1);
    if (!rest.empty() && rest.front() == ' ') rest.erase(0, 1);
    return Refusal{reason, std::move(rest)};
}

bool names_lost_connection(std::string_view text) {
    // The search is case-sensitive, hence both spellings of "disconnected".
    for (std::string_view word : {"disconnected", "Disconnected", "Socket error", "not connected",
                                  "closed by", "Connection closed", "Remote channel is closed"})
        if (text.find(word) != std::string_view::npos) return true;
    return false;
}

}  // namespace

std::string_view failure_code_name(FailureCode code) {
    return failure_code_names[static_cast<std::size_t>(code)];
}

void forward_record_failure(ForwardShared& shared, FailureCode code, std::optional<std::string> detail) {
    // Built before the lock is taken, so the mutex covers just the replacement of the previous
    // failure. A clock before 1970 is recorded as 0.
    ForwardFailure failure{code, std::move(detail), std::max<std::int64_t>(text::unix_millis(), 0)};
    std::lock_guard lock(shared.failure_mutex);
    shared.failure = std::move(failure);
}

std::pair<FailureCode, std::optional<std::string>> forward_failure_of(const Error& error) {
    if (error.kind() == ErrorKind::SessionClosed) return {FailureCode::Closed, std::nullopt};
    const std::string& text = error.text();
    // Must come before the lost-connection words: the server's own text could contain one, such as
    // "closed by", and a refusal would then be reported as Closed.
    if (auto refusal = refusal_of(text)) {
        switch (refusal->reason) {
            case 1:
                return {FailureCode::Prohibited, std::nullopt};
            case 2:
                return {FailureCode::Refused, std::nullopt};
            case 3:
            case 4:
                return {FailureCode::Other, text};
            default:
                // For other reason numbers the server's description is preferred, with the whole
                // library message as the fallback when it is empty.
                if (!refusal->description.empty()) return {FailureCode::Other, refusal->description};
                return {FailureCode::Other, text};
        }
    }
    if (names_lost_connection(text)) return {FailureCode::Closed, std::nullopt};
    return {FailureCode::Other, text};
}

}  // namespace kelvo::ssh::forward
