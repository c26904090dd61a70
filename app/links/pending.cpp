#include "app/links/pending.h"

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
    if (text.size() <= scheme.size()) return std::nullopt;
    std::string out(text);
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        char c = out[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != scheme[i]) return std::nullopt;
        out[i] = c;
    }
    // A link never holds blanks or control characters; such text is an ordinary argument.
    for (unsigned char c : text)
        if (c <= 0x20 || c == 0x7f) return std::nullopt;
    return out;
}

}  // namespace kelvo::app::links
