#pragma once
// What a running transfer may leave behind if the program ends before its own
// clean-up has run: kept on the disk while it runs, and handed to the page at
// the next start when it was never cleared.

#include <string>
#include <vector>

#include "core/model/record_table.h"
#include "core/payload/payload_record.h"

namespace kelvo::payload {

// direction: "upload" or "download"; host: "address:port" of the server,
// empty when the session could not tell; source and target: the
// paths as the transfer named them (an upload's target is on the server, a
// download's on this computer).
#define KELVO_TRANSFER_NOTE_FIELDS(X)                \
    X(std::string, direction, "direction", Required) \
    X(std::string, host, "host", Required)           \
    X(std::string, source, "source", Required)       \
    X(std::string, target, "target", Required)
KELVO_RECORD_STRUCT(TransferNote, KELVO_TRANSFER_NOTE_FIELDS)

using TransferNotes = std::vector<TransferNote>;

}  // namespace kelvo::payload

KELVO_RECORD_TRAITS(kelvo::payload::TransferNote, "struct", "TransferNote", KELVO_TRANSFER_NOTE_FIELDS)
