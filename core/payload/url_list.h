#pragma once
// The list of URLs a deep link delivery carries: a JSON array of strings,
// each an absolute URL.

#include <expected>
#include <string_view>
#include <vector>

#include "core/error/error.h"
#include "core/json/reader.h"
#include "core/text/url.h"

namespace kelvo::payload {

using UrlListResult = std::expected<std::vector<text::Url>, JsonError>;

// Reads the elements of an array the caller has opened, up to its ']'. The
// first element that is no string or no absolute URL fails the whole list.
UrlListResult url_list_from_json(json::Reader& in);

// A whole text holding one such array and nothing after it.
UrlListResult url_list_from_json_text(std::string_view text);

}  // namespace kelvo::payload
