/*
 * Recognises links among launch arguments, passes them between launches as JSON and queues them
 * for the page. Text accepted by `link_text` can be packed by `links_message`, and
 * `links_from_message` parses and checks such a message. `links_arrived` fills the mutex-guarded
 * queue that `links_take` empties; the event between them carries no link.
 */
#include "app/links/pending.h"

#include "app/shell/event_emit.h"
#include "core/json/messages.h"
#include "core/json/writer.h"
#include "core/payload/url_list.h"
#include "core/text/case.h"
#include "core/text/utf8.h"

namespace kelvo::app::links {

void Pending::push(std::string link) {
    std::lock_guard lock(mutex_);
    links_.push_back(std::move(link));
}

std::vector<std::string> Pending::take() {
    std::vector<std::string> out;
    std::lock_guard lock(mutex_);
    // The swap under the lock puts a concurrent push either in this batch or in the next, so no
    // link is lost or returned twice.
    out.swap(links_);
    return out;
}

Result<std::vector<std::string>> links_take(Pending& pending) {
    return pending.take();
}

void window_bring_forward(shell::WindowShell& shell) {
    shell.window_op("main", shell::WindowOp::Unminimize);
    shell.window_op("main", shell::WindowOp::Show);
    shell.window_op("main", shell::WindowOp::Focus);
}

void links_arrived(shell::WindowShell& shell, Pending& pending, std::string link) {
    // Queued before the event goes out, so a page that pulls at once finds the link.
    pending.push(std::move(link));
    shell::event_emit<payload::LinkArrived>(shell);
    window_bring_forward(shell);
}

std::optional<std::string> link_text(std::string_view text) {
    constexpr std::string_view scheme = "kelvo:";
    // A bare `kelvo:` is refused too, since something must follow the scheme.
    if (text.size() <= scheme.size() ||
        !text::ascii_equal_ignoring_case(text.substr(0, scheme.size()), scheme))
        return std::nullopt;
    std::string out(text);
    for (std::size_t i = 0; i < scheme.size(); ++i) out[i] = text::ascii_lower(out[i]);
    // A link never holds blanks or control characters; such text is an ordinary argument.
    for (unsigned char c : text)
        if (c <= 0x20 || c == 0x7f) return std::nullopt;
    return out;
}

std::string links_message(const std::vector<std::string>& links) {
    std::string out;
    json::Writer writer(out);
    writer.begin_array();
    for (const auto& link : links) writer.string(link);
    writer.end_array();
    return out;
}

std::expected<std::vector<std::string>, std::string> links_from_message(std::string_view message) {
    // Checked before the JSON reader, whose complaint would name a column, not the cause.
    if (!text::utf8_valid(message)) return std::unexpected("the link is not valid UTF-8");
    auto urls = kelvo::payload::url_list_from_json_text(message);
    if (!urls) return std::unexpected(urls.error().message);
    std::vector<std::string> links;
    for (auto& url : *urls) {
        if (url.scheme() != "kelvo") {
            std::string reason = "not a kelvo link: ";
            // Quoted as JSON, so quotes or control characters in the URL stay escaped in the
            // message.
            json::append_quoted(reason, url.href);
            return std::unexpected(reason);
        }
        links.push_back(std::move(url.href));
    }
    return links;
}

}  // namespace kelvo::app::links
