#pragma once
// An SSH session's events as lines of the program's log (area "ssh"): the
// steps the page's connection log shows at info, stage changes and the rest
// at debug, each line led by the session's id ("session 3: shell opened"),
// so that the lines of sessions side by side can be told apart. Every event
// a session sends passes here, so the log and the page never tell two
// stories.

#include <cstdint>
#include <string_view>

#include "core/error/log.h"

#include "core/payload/session_event.h"

namespace kelvo::app::sessions {

// Writes the event's line, if it has one. Prompt texts and the banner are
// left out: they carry what a server or a user wrote, and answers to prompts
// never come as events. A failure's detail is left out too; a drop's cause
// (the library's word, escaped as every log text is) is the line's point.
void log_session_event(std::uint64_t session, const payload::SessionEvent& event);

// Any other line of a session: "session N: TEXT" in the area "ssh".
void log_session_line(std::uint64_t session, LogLevel level, std::string_view text);

}  // namespace kelvo::app::sessions
