#pragma once
// Deep links not yet taken by the front-end. A link can arrive before the page
// has loaded and subscribed to "link-arrived", so links wait here until the
// page pulls them with `links_take`.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/window_shell.h"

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

// Queues a link, tells the front-end and brings the main window forward.
void links_arrived(shell::WindowShell& shell, Pending& pending, std::string link);

// Restores, shows and focuses the main window, in that order.
void window_bring_forward(shell::WindowShell& shell);

// The text of a `kelvo` link as the program keeps it (scheme in lower case),
// or none when the text is no such link.
std::optional<std::string> link_text(std::string_view text);

}  // namespace kelvo::app::links
