#pragma once
// The JSON forms of an error body: as a free value (the rejection of a failed
// command, keys sorted: code, detail, message) and written in declaration
// order into an enclosing payload (code, message, detail).

#include <string>

#include "core/error/error.h"
#include "core/json/value.h"
#include "core/json/writer.h"

namespace kelvo::json {

// {"code": text, "detail": text or null, "message": text}
Value error_body_to_json(const Error& error);

// Writes {"code":..,"message":..,"detail":..} as one value (after a key(), in an
// array, or at the top).
void error_body_fields_write(const ErrorBody& body, Writer& writer);
void error_body_fields_write(const ErrorBody& body, std::string& out);

}  // namespace kelvo::json
