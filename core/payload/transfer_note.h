#pragma once
// What a running transfer may leave behind if the program ends before its own
// clean-up has run: kept on the disk while it runs, and handed to the page at
// the next start when it was never cleared.

#include <string>
#include <vector>

#include "core/model/record_table.h"
#include "core/payload/payload_record.h"

namespace kelvo::payload {

// One thing a transfer makes on its way. on: "server" or "local"; what:
// "temporary" (a file or folder of its own beside the target, named before it
// is made), "incomplete" (the target folder itself, which may hold only
// part of the files) or "partial" (the unfinished copies of a folder's files
// in flight, anywhere below the folder `path`, named as `pattern` says),
// "rest" (the temporary folder holding the files an archive upload's cut
// finish had not yet moved into the target); "unsent", a working copy of
// an edit in another program that holds edits never sent back, kept; or
// "held", the whole new version of a file that was being written in place
// (and may be cut), kept on the server.
#define KELVO_TRANSFER_LEFT_FIELDS(X)      \
    X(std::string, on, "on", Required)     \
    X(std::string, path, "path", Required) \
    X(std::string, what, "what", Required) \
    X(std::string, pattern, "pattern", Defaulted)
KELVO_RECORD_STRUCT(TransferLeft, KELVO_TRANSFER_LEFT_FIELDS)

using TransferLefts = std::vector<TransferLeft>;

// direction: "upload" or "download"; host: "address:port" of the server,
// empty when the session could not tell; host_id: the saved host the session
// was opened for, empty when none; source and target: the paths as the
// transfer named them (an upload's target is on the server, a download's on
// this computer); left: what it makes on its way; closed: the transfer was
// stopped because Kelvo was closed, and its own clean-up ran; tag: the
// transfer's own tag, which its upload temporaries carry in their names and
// its download partial files as a mark.
#define KELVO_TRANSFER_NOTE_FIELDS(X)                \
    X(std::string, direction, "direction", Required) \
    X(std::string, host, "host", Required)           \
    X(std::string, source, "source", Required)       \
    X(std::string, target, "target", Required)       \
    X(std::string, host_id, "host_id", Defaulted)    \
    X(TransferLefts, left, "left", Defaulted)        \
    X(bool, closed, "closed", Defaulted)             \
    X(std::string, tag, "tag", Defaulted)
KELVO_RECORD_STRUCT(TransferNote, KELVO_TRANSFER_NOTE_FIELDS)

using TransferNotes = std::vector<TransferNote>;

}  // namespace kelvo::payload

KELVO_RECORD_TRAITS(kelvo::payload::TransferLeft, "struct", "TransferLeft", KELVO_TRANSFER_LEFT_FIELDS)
KELVO_RECORD_TRAITS(kelvo::payload::TransferNote, "struct", "TransferNote", KELVO_TRANSFER_NOTE_FIELDS)
