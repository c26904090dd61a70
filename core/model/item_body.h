#pragma once
// The plaintext of a sync item: {"kind":...,"data":...}. Written kind first;
// read with the two keys in either order (data met first is buffered until the
// kind is known), or as the two-element array of kind and data.

#include <string>
#include <string_view>

#include "core/json/value.h"
#include "core/model/records.h"
#include "core/model/records_json.h"

namespace kelvo::model {

// The text that is sealed and hashed: kind, then the record's compact form.
void item_body_write_json(const ItemBody& body, std::string& out);
// The JSON value form (the merge base kept in Synced).
json::Value item_body_to_value(const ItemBody& body);

// Reads a whole decrypted item: one body, then only white space.
Decoded<ItemBody> item_body_from_json_text(std::string_view text);
// Reads a JSON value, taken over (the merged value of the three-way merge).
Decoded<ItemBody> item_body_deserialize_value(json::Value value);

// The kind of the array form in a JSON value: a string naming the kind.
Decoded<ItemKind> item_kind_from_value(const json::Value& value);
// The kind of the object form in a JSON value: a string, or an object with
// exactly one key naming the kind and holding null.
Decoded<ItemKind> item_body_kind_from_value(const json::Value& value);

}  // namespace kelvo::model
