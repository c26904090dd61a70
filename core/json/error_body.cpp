/*
 * Renders an error body either as a sorted Object, built from an Error, or through a Writer, where
 * the order of the calls is the order of the keys.
 */
#include "core/json/error_body.h"

namespace kelvo::json {

Value error_body_to_json(const Error& error) {
    ErrorBody body = error_body_of(error);
    Object members;
    members.emplace("code", Value(body.code));
    members.emplace("message", Value(std::move(body.message)));
    // A missing detail becomes null; a present but empty one stays an empty string.
    members.emplace("detail", body.detail ? Value(std::move(*body.detail)) : Value());
    return Value(std::move(members));
}

void error_body_fields_write(const ErrorBody& body, Writer& writer) {
    writer.begin_object();
    writer.key("code");
    writer.string(body.code);
    writer.key("message");
    writer.string(body.message);
    writer.key("detail");
    if (body.detail)
        writer.string(*body.detail);
    else
        writer.null();
    writer.end_object();
}

void error_body_fields_write(const ErrorBody& body, std::string& out) {
    Writer writer(out);
    error_body_fields_write(body, writer);
}

}  // namespace kelvo::json
