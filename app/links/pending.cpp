#include "app/links/pending.h"

#include "core/text/case.h"

namespace kelvo::app::links {

void Pending::push(std::string link) {
    std::lock_guard lock(mutex_);
    links_.push_back(std::move(link));
}

std::vector<std::string> Pending::take() {
    std::vector<std::string> out;
    std::lock_guard lock(mutex_);
    out.swap(links_);
    return out;
}

void window_bring_forward(shell::WindowShell& shell) {
    shell.window_op("main", shell::WindowOp::Unminimize);
    shell.window_op("main", shell::WindowOp::Show);
    shell.window_op("main", shell::WindowOp::Focus);
}

void links_arrived(shell::WindowShell& shell, Pending& pending, std::string link) {
    pending.push(std::move(link));
    shell.emit("link-arrived", json::Value());
    window_bring_forward(shell);
}

std::optional<std::string> link_text(std::string_view text) {
    constexpr std::string_view scheme = "kelvo:";
    if (text.size() <= scheme.size() || !text::ascii_equal_ignoring_case(text.substr(0, scheme.size()), scheme))
        return std::nullopt;
    std::string out(text);
    for (std::size_t i = 0; i < scheme.size(); ++i) out[i] = text::ascii_lower(out[i]);
    // A link never holds blanks or control characters; such text is an ordinary argument.
    for (unsigned char c : text)
        if (c <= 0x20 || c == 0x7f) return std::nullopt;
    return out;
}

}  // namespace kelvo::app::links
