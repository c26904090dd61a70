#pragma once
// Deep links not yet taken by the front-end. A link can arrive before the page
// has loaded and subscribed to "link-arrived", so links wait here until the
// page pulls them with `links_take`.

#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/window_shell.h"
#include "core/error/error.h"

namespace kelvo::app::links {

class Pending {
  public:
    void push(std::string link);
    // Takes every queued link, in arrival order, leaving the queue empty.
    std::vector<std::string> take();

  private:
    std::mutex mutex_;
    std::vector<std::string> links_;
};

// The links_take command: every link not yet taken, in arrival order.
Result<std::vector<std::string>> links_take(Pending& pending);

// Queues a link, tells the front-end and brings the main window forward.
void links_arrived(shell::WindowShell& shell, Pending& pending, std::string link);

// Restores, shows and focuses the main window, in that order.
void window_bring_forward(shell::WindowShell& shell);

// The argument as a `kelvo` link (scheme in lower case), or none when it is
// an ordinary argument. Whether it is a valid link is for links_from_message.
std::optional<std::string> link_text(std::string_view text);

// What a later launch hands to the running one: its links as a JSON array of
// strings, the payload a deep-link delivery carries.
std::string links_message(const std::vector<std::string>& links);

// The links of a hand-over, each as the URL parser writes it, or why they
// are refused: a text that is not UTF-8, not such an array, or holding an
// element that is no absolute URL or no `kelvo` link refuses all of them.
std::expected<std::vector<std::string>, std::string> links_from_message(std::string_view message);

}  // namespace kelvo::app::links
