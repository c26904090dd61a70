/*
 * Parses a JSON array of URL strings with a streaming reader; the whole-text form opens the array,
 * runs the shared element loop and then checks that nothing follows.
 */
#include "core/payload/url_list.h"

#include "core/json/messages.h"

namespace kelvo::payload {

UrlListResult url_list_from_json(json::Reader& in) {
    std::vector<text::Url> urls;
    while (TRY(in.next_element())) {
        // Checked before reading, so that a number or null gets the message that asks for a URL.
        if (TRY(in.peek_value()) != '"')
            return std::unexpected(in.invalid_type("a string representing an URL"));
        const std::string_view item = TRY(in.read_str());
        auto url = text::url_parse(item);
        if (!url) {
            std::string message = url.error() + ": ";
            json::append_quoted(message, item);
            return std::unexpected(in.error(message));
        }
        urls.push_back(std::move(*url));
    }
    return urls;
}

UrlListResult url_list_from_json_text(std::string_view text) {
    json::Reader in(text);
    TRY(in.expect_array("a sequence"));
    auto urls = TRY(url_list_from_json(in));
    TRY(in.end());
    return urls;
}

}  // namespace kelvo::payload
