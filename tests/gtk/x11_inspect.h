#pragma once
// Test-only: what an X display shows of a program's windows, without Xlib's
// macros leaking into the tests.

#include <sys/types.h>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::app::shell::gtk::testing {

class XDisplay {
  public:
    explicit XDisplay(const std::string& name);
    ~XDisplay();
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;

    bool ok() const { return display_ != nullptr; }

    // A mapped top-level window with this title; searched until the deadline or
    // until keep_looking says no.
    std::optional<unsigned long> find_window(std::string_view title,
                                             std::chrono::steady_clock::time_point deadline,
                                             const std::function<bool()>& keep_looking);

    // How many mapped top-level windows have this title now.
    int count_windows(std::string_view title);

    // What the window asks of a window manager.
    struct Hints {
        bool has_motif_decorations = false;  // the decorations field is set
        long decorations = -1;
        int min_width = 0;
        int min_height = 0;
    };
    Hints hints(unsigned long window);

    // The whole screen, 8-bit red, green, blue per pixel.
    struct Image {
        int width = 0;
        int height = 0;
        std::vector<unsigned char> rgb;
    };
    Image capture();

    // Gives the window the keyboard focus and puts the pointer over it.
    void focus(unsigned long window);
    // Presses and releases one key, named as X names its keysym ("Escape",
    // "u", "BackSpace"), as a real keyboard would: through the XTEST
    // extension, so the server delivers it to the focused window like typing.
    // With ctrl, Control is held around it. False when the server has no such
    // key or no XTEST.
    bool key(const std::string& keysym, bool ctrl = false);

    // Types one character, as tools that type any text do: its keysym goes
    // on a key code the keyboard leaves empty, and that key is pressed and
    // released through XTEST. The key keeps the character until the next one
    // is typed (the window reads the new mapping before the press reaches
    // it) and is emptied again when this object ends. False without XTEST or
    // an empty key code.
    bool type_character(char32_t c);

    // Moves the pointer to (x, y) on the screen and clicks the button there
    // (1 left, 3 right) through XTEST. False without XTEST.
    bool click(int x, int y, unsigned button);

    // Drags a link from a client of this connection and drops it at (x, y) on
    // the screen over `window`, the way a browser drops one: the drag offers
    // the link as _NETSCAPE_URL only, speaking the drag-and-drop protocol
    // directly. Empty when the window took the drop and said it finished with
    // it, else what went wrong.
    std::string drop_link(unsigned long window, int x, int y, const std::string& url,
                          std::chrono::steady_clock::time_point deadline);

    // Where a window lies on the screen.
    struct Rect {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
    };
    // The mapped pop-up windows now (menus, tooltips): the top-level windows
    // that bypass the window manager, GTK's own off-screen ones left out.
    std::vector<Rect> popups();

  private:
    void* display_ = nullptr;
    unsigned char spare_key_ = 0;
};

// Windows coming and going on the display, as a starting program makes them:
// a process of its own maps and destroys top-level windows until this ends.
class WindowChurn {
  public:
    explicit WindowChurn(const std::string& display);
    ~WindowChurn();
    WindowChurn(const WindowChurn&) = delete;
    WindowChurn& operator=(const WindowChurn&) = delete;

    bool started() const { return pid_ > 0; }

  private:
    pid_t pid_ = -1;
};

}  // namespace kelvo::app::shell::gtk::testing
