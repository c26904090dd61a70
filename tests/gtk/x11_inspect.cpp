/*
 * Drives and inspects an X display through plain Xlib calls. Window lookups walk the children of
 * the root window and filter them by title or by attributes, asking the server afresh each time.
 * Synthetic input goes through XTEST, and a link drag is played out as a conversation of client
 * messages and selection requests on the same connection. XDisplay holds that connection and the
 * one key code it borrows for typing, so its methods other than ok() need a successful open first.
 * WindowChurn is separate: it forks a process with its own connection that keeps making and
 * destroying windows until it is killed.
 */
#include "tests/gtk/x11_inspect.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

namespace kelvo::app::shell::gtk::testing {

namespace {

// Gives an empty string when the window has no name or has already gone. Xlib allocates the name,
// so it is copied out and then released with XFree.
std::string window_name(Display* x, Window w) {
    char* name = nullptr;
    std::string out;
    if (XFetchName(x, w, &name) && name) out = name;
    if (name) XFree(name);
    return out;
}

// Programs create and destroy windows all the time, so a window listed a moment
// ago may be gone when it is asked about. Xlib's default handler ends the
// process on that error; here the call just fails and the window is passed over.
int pass_over_errors(Display*, XErrorEvent*) {
    return 0;
}

}  // namespace

XDisplay::XDisplay(const std::string& name) : display_(XOpenDisplay(name.c_str())) {
    // Xlib keeps one error handler for the whole process, not one per connection, so this also
    // covers any other Display open in it. It is installed even when the open failed.
    XSetErrorHandler(pass_over_errors);
}

XDisplay::~XDisplay() {
    if (!display_) return;
    auto* x = static_cast<Display*>(display_);
    // Zero means type_character never borrowed a key. Otherwise the mapping has to be cleared
    // here, because it belongs to the server and would outlive this connection.
    if (spare_key_ != 0) {
        KeySym none[2] = {NoSymbol, NoSymbol};
        XChangeKeyboardMapping(x, spare_key_, 2, none, 1);
        XSync(x, False);
    }
    XCloseDisplay(x);
}

namespace {

// The mapped top-level windows that `wanted` picks, as the server has them now.
std::vector<Window> mapped_top_levels(Display* x,
                                      const std::function<bool(Window, const XWindowAttributes&)>& wanted) {
    std::vector<Window> found;
    Window root = DefaultRootWindow(x), parent = 0, *children = nullptr;
    unsigned count = 0;
    // Only direct children of the root are looked at, in the server's stacking order from bottom
    // to top. A failed query leaves the list empty.
    if (XQueryTree(x, root, &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes attrs{};
            // The attribute call fails for a window destroyed since the tree was read, and
            // `wanted` is then not called. IsViewable also rules out windows that exist but are
            // not mapped.
            if (XGetWindowAttributes(x, children[i], &attrs) && attrs.map_state == IsViewable &&
                wanted(children[i], attrs))
                found.push_back(children[i]);
        }
        if (children) XFree(children);
    }
    return found;
}

std::vector<Window> titled_windows(Display* x, std::string_view title) {
    return mapped_top_levels(x,
                             [&](Window w, const XWindowAttributes&) { return window_name(x, w) == title; });
}

}  // namespace

std::optional<unsigned long> XDisplay::find_window(std::string_view title,
                                                   std::chrono::steady_clock::time_point deadline,
                                                   const std::function<bool()>& keep_looking) {
    auto* x = static_cast<Display*>(display_);
    // Both conditions are tested before each look, so a deadline already past gives nullopt
    // without asking the server. With several matches the lowest in the stacking order is
    // returned.
    while (std::chrono::steady_clock::now() < deadline && keep_looking()) {
        if (auto found = titled_windows(x, title); !found.empty()) return found.front();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return std::nullopt;
}

int XDisplay::count_windows(std::string_view title) {
    return static_cast<int>(titled_windows(static_cast<Display*>(display_), title).size());
}

XDisplay::Hints XDisplay::hints(unsigned long window) {
    auto* x = static_cast<Display*>(display_);
    Hints out;
    Atom motif = XInternAtom(x, "_MOTIF_WM_HINTS", False);
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    // Reads at most five 32-bit units. The fields used below are the first, which holds flags, and
    // the third, which holds the decorations, hence the need for at least three items.
    if (XGetWindowProperty(x, window, motif, 0, 5, False, AnyPropertyType, &type, &format, &items, &after,
                           &data) == Success &&
        data && items >= 3) {
        // Xlib hands back 32-bit property items as an array of C long, which is 8 bytes each on
        // 64-bit Linux, so the data must be stepped through as long and not as a 32-bit type.
        auto* fields = reinterpret_cast<long*>(data);
        // Bit 2 of the flags says whether the decorations field means anything. The field is
        // copied either way, so callers need to check has_motif_decorations first.
        out.has_motif_decorations = (fields[0] & 2) != 0;
        out.decorations = fields[2];
    }
    if (data) XFree(data);
    XSizeHints size{};
    long supplied = 0;
    // Without PMinSize the minimum was not set by the program, and both values stay 0.
    if (XGetWMNormalHints(x, window, &size, &supplied) && (size.flags & PMinSize)) {
        out.min_width = size.min_width;
        out.min_height = size.min_height;
    }
    return out;
}

XDisplay::Image XDisplay::capture() {
    auto* x = static_cast<Display*>(display_);
    Image out;
    Window root = DefaultRootWindow(x);
    XWindowAttributes attrs{};
    // On failure the image comes back with zero width and height and no pixels, which is how a
    // caller can tell.
    if (!XGetWindowAttributes(x, root, &attrs)) return out;
    XImage* image = XGetImage(x, root, 0, 0, static_cast<unsigned>(attrs.width),
                              static_cast<unsigned>(attrs.height), AllPlanes, ZPixmap);
    if (!image) return out;
    out.width = attrs.width;
    out.height = attrs.height;
    out.rgb.reserve(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height) * 3);
    for (int row = 0; row < out.height; ++row) {
        for (int col = 0; col < out.width; ++col) {
            unsigned long pixel = XGetPixel(image, col, row);
            // The shifts fit a visual with 8 bits per channel and red in bits 16 to 23: pixel
            // 0x336699 is stored as 0x33, 0x66, 0x99. Rows run top to bottom without padding, so
            // the pixel at (col, row) starts at (row * width + col) * 3.
            out.rgb.push_back(static_cast<unsigned char>((pixel & image->red_mask) >> 16));
            out.rgb.push_back(static_cast<unsigned char>((pixel & image->green_mask) >> 8));
            out.rgb.push_back(static_cast<unsigned char>(pixel & image->blue_mask));
        }
    }
    XDestroyImage(image);
    return out;
}

void XDisplay::focus(unsigned long window) {
    auto* x = static_cast<Display*>(display_);
    XWindowAttributes attrs{};
    // The pointer goes to the middle of the window. The attributes give a position relative to the
    // parent, which equals the screen position for a child of the root.
    if (XGetWindowAttributes(x, window, &attrs))
        XTestFakeMotionEvent(x, DefaultScreen(x), attrs.x + attrs.width / 2, attrs.y + attrs.height / 2,
                             CurrentTime);
    XSetInputFocus(x, window, RevertToParent, CurrentTime);
    // Waits until the server has handled the requests, so input sent after this call finds the
    // focus already moved.
    XSync(x, False);
}

bool XDisplay::key(const std::string& keysym, bool ctrl) {
    auto* x = static_cast<Display*>(display_);
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(x, &event, &error, &major, &minor)) return false;
    const KeySym sym = XStringToKeysym(keysym.c_str());
    const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(x, sym);
    const KeyCode control = XKeysymToKeycode(x, XK_Control_L);
    // Checked before anything is pressed, so a false return never leaves Control held down. Key
    // code 0 stands for a keysym that is unknown or on no key.
    if (code == 0 || (ctrl && control == 0)) return false;
    if (ctrl) XTestFakeKeyEvent(x, control, True, CurrentTime);
    XTestFakeKeyEvent(x, code, True, CurrentTime);
    XTestFakeKeyEvent(x, code, False, CurrentTime);
    if (ctrl) XTestFakeKeyEvent(x, control, False, CurrentTime);
    XSync(x, False);
    return true;
}

bool XDisplay::type_character(char32_t c) {
    auto* x = static_cast<Display*>(display_);
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(x, &event, &error, &major, &minor)) return false;
    // The search runs only once per object. After the first character the key is no longer empty,
    // so it has to be remembered, not found again.
    if (spare_key_ == 0) {
        int first = 0, last = 0, per = 0;
        XDisplayKeycodes(x, &first, &last);
        KeySym* map = XGetKeyboardMapping(x, static_cast<KeyCode>(first), last - first + 1, &per);
        if (!map) return false;
        // Goes down from the highest key code and takes the first one with no keysym in any
        // column. The table has `per` entries for each code: with first 8 and per 7, code 10
        // starts at index 14.
        for (int code = last; code >= first && spare_key_ == 0; --code) {
            bool empty = true;
            for (int i = 0; i < per; ++i) empty = empty && map[(code - first) * per + i] == NoSymbol;
            if (empty) spare_key_ = static_cast<unsigned char>(code);
        }
        XFree(map);
        if (spare_key_ == 0) return false;
    }
    // Latin-1 keysyms are the code points themselves; the rest are 0x01000000 plus it.
    const KeySym sym = c < 0x100 ? static_cast<KeySym>(c) : static_cast<KeySym>(0x01000000 | c);
    // The same keysym fills the plain and the shifted column, so the character comes out the same
    // whether or not Shift is down.
    KeySym both[2] = {sym, sym};
    XChangeKeyboardMapping(x, spare_key_, 2, both, 1);
    // The new mapping must be in place at the server before the key is pressed, or the press would
    // carry the old meaning.
    XSync(x, False);
    XTestFakeKeyEvent(x, spare_key_, True, CurrentTime);
    XTestFakeKeyEvent(x, spare_key_, False, CurrentTime);
    XSync(x, False);
    return true;
}

bool XDisplay::click(int x_pos, int y_pos, unsigned button) {
    auto* x = static_cast<Display*>(display_);
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(x, &event, &error, &major, &minor)) return false;
    // XTEST button events happen wherever the pointer is, so the move has to come first.
    XTestFakeMotionEvent(x, DefaultScreen(x), x_pos, y_pos, CurrentTime);
    XTestFakeButtonEvent(x, button, True, CurrentTime);
    XTestFakeButtonEvent(x, button, False, CurrentTime);
    XSync(x, False);
    return true;
}

namespace {

// The next client message of `type` for `to`, answering the selection
// requests that come meanwhile with `link`; false at the deadline.
bool await_message(Display* x, Window to, Atom type, Atom link_type, const std::string& link,
                   std::chrono::steady_clock::time_point deadline, XClientMessageEvent& out) {
    for (;;) {
        // The queue is emptied before any waiting, since events Xlib has already read from the
        // socket would not wake poll. XPending also flushes requests still buffered.
        while (XPending(x)) {
            XEvent event;
            XNextEvent(x, &event);
            if (event.type == ClientMessage && event.xclient.window == to &&
                event.xclient.message_type == type) {
                out = event.xclient;
                return true;
            }
            // Events that are neither the awaited message nor a selection request are dropped
            // here, including client messages of other types.
            if (event.type != SelectionRequest) continue;
            const XSelectionRequestEvent& ask = event.xselectionrequest;
            XEvent answer{};
            answer.xselection.type = SelectionNotify;
            answer.xselection.requestor = ask.requestor;
            answer.xselection.selection = ask.selection;
            answer.xselection.target = ask.target;
            answer.xselection.time = ask.time;
            // None tells the requestor that the conversion was refused. It stays so for every
            // target but the link type.
            answer.xselection.property = None;
            if (ask.target == link_type) {
                // The data is written to the requestor's property before the notification goes
                // out, because the requestor reads the property as soon as it is notified.
                XChangeProperty(x, ask.requestor, ask.property, link_type, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(link.data()),
                                static_cast<int>(link.size()));
                answer.xselection.property = ask.property;
            }
            XSendEvent(x, ask.requestor, False, NoEventMask, &answer);
            XFlush(x);
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count();
        if (left <= 0) return false;
        pollfd p{ConnectionNumber(x), POLLIN, 0};
        // Sleeps until the socket has data, for at most 100 ms at a time, then looks at the queue
        // and the deadline again.
        poll(&p, 1, static_cast<int>(std::min<long long>(left, 100)));
    }
}

}  // namespace

std::string XDisplay::drop_link(unsigned long window, int x_pos, int y_pos, const std::string& url,
                                std::chrono::steady_clock::time_point deadline) {
    auto* x = static_cast<Display*>(display_);
    const auto atom = [&](const char* name) { return XInternAtom(x, name, False); };
    const Atom aware = atom("XdndAware"), selection = atom("XdndSelection"), enter = atom("XdndEnter"),
               position = atom("XdndPosition"), status = atom("XdndStatus"), drop = atom("XdndDrop"),
               leave = atom("XdndLeave"), finished = atom("XdndFinished"), copy = atom("XdndActionCopy"),
               link_type = atom("_NETSCAPE_URL");
    Atom kind = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* version = nullptr;
    if (XGetWindowProperty(x, window, aware, 0, 1, False, AnyPropertyType, &kind, &format, &count, &after,
                           &version) != Success ||
        count == 0) {
        if (version) XFree(version);
        return "the window takes no drops (no XdndAware)";
    }
    // Speaks the lower of version 5 and the version the window announces: a window at 4 gets 4,
    // one at 6 gets 5.
    const long protocol = std::min<long>(5, static_cast<long>(*reinterpret_cast<unsigned long*>(version)));
    XFree(version);

    // A tiny window that is never mapped. It stands for the drag's source: its id travels in each
    // message, so the replies come back to it, and it must own the selection before the target
    // asks for the data.
    const Window source = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(x, selection, source, CurrentTime);
    const auto send = [&](Atom type, long l1, long l2, long l3, long l4) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = type;
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(source);
        event.xclient.data.l[1] = l1;
        event.xclient.data.l[2] = l2;
        event.xclient.data.l[3] = l3;
        event.xclient.data.l[4] = l4;
        XSendEvent(x, window, False, NoEventMask, &event);
        XFlush(x);
    };
    // A browser's link: the address, then its title.
    const std::string link = url + "\n" + url;
    std::string failure;
    // The protocol version sits in the top byte, so 5 becomes 0x05000000. The clear lowest bit
    // says that the types offered all fit in this message; here there is one.
    send(enter, protocol << 24, static_cast<long>(link_type), 0, 0);
    // The web view answers each position once its page has looked at the drag;
    // the first answers may still refuse it.
    bool accepted = false;
    XClientMessageEvent answer{};
    // Each position waits for its status before the next is sent. On a timeout `answer` still
    // holds the last refusal, or zeros, so `accepted` stays false and `failure` ends the loop.
    while (!accepted && failure.empty()) {
        // Screen coordinates share one value, x in the upper 16 bits and y in the lower: (300,
        // 200) becomes 0x012C00C8.
        send(position, 0, (static_cast<long>(x_pos) << 16) | y_pos, CurrentTime, static_cast<long>(copy));
        if (!await_message(x, source, status, link_type, link, deadline, answer))
            failure = "the window never accepted the dragged link";
        accepted = (answer.data.l[1] & 1) != 0;
    }
    if (failure.empty()) {
        send(drop, 0, CurrentTime, 0, 0);
        // The selection is still served while waiting here, as the target may fetch the link only
        // after the drop. The source window must therefore live until this returns.
        if (!await_message(x, source, finished, link_type, link, deadline, answer))
            failure = "the window did not finish the drop";
    } else {
        // Reached only when no position was accepted; it tells the window that the drag is over
        // without a drop.
        send(leave, 0, 0, 0, 0);
    }
    XDestroyWindow(x, source);
    XSync(x, False);
    return failure;
}

std::vector<XDisplay::Rect> XDisplay::popups() {
    auto* x = static_cast<Display*>(display_);
    std::vector<Rect> found;
    // The predicate is used for its side effect: it records the rectangle and returns false, so
    // the returned list stays empty and is ignored.
    mapped_top_levels(x, [&](Window, const XWindowAttributes& attrs) {
        // A window entirely left of or above the screen is skipped: at x -100 with width 50 its
        // right edge is at -50. One that reaches even a pixel past both edges counts.
        if (attrs.override_redirect && attrs.x + attrs.width > 0 && attrs.y + attrs.height > 0)
            found.push_back({attrs.x, attrs.y, attrs.width, attrs.height});
        return false;
    });
    return found;
}

WindowChurn::WindowChurn(const std::string& display) {
    int ready[2];
    // On failure pid_ stays -1 and started() reports false. A failed fork ends the same way,
    // passing through the parent branch without the read.
    if (pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ != 0) {
        // Back once the child is at work (or gone): its first window is made.
        close(ready[1]);
        char byte = 0;
        // This blocks until the child writes its byte. With the parent's own write end closed, a
        // child that exits early makes read return 0, and it is then reaped and marked as not
        // started.
        if (pid_ > 0 && read(ready[0], &byte, 1) != 1) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        close(ready[0]);
        return;
    }
    // The child: its own connection and a ring of shown windows, the oldest
    // destroyed as each new one comes, until it is stopped.
    close(ready[0]);
    Display* x = XOpenDisplay(display.c_str());
    // The child leaves through _exit so that exit handlers and buffered output copied from the
    // parent are not run a second time.
    if (!x) _exit(1);
    Window ring[32] = {};
    for (unsigned long n = 0;; ++n) {
        // The slots are reused in turn, so from n = 32 on each new window replaces the one made 32
        // rounds before, and at most 32 exist at once.
        Window& slot = ring[n % 32];
        if (slot) XDestroyWindow(x, slot);
        slot = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 16, 16, 0, 0, 0);
        XStoreName(x, slot, "passing");
        XMapWindow(x, slot);
        // Each window waits for the server, so the churn never floods it.
        XSync(x, False);
        // Reports once, after the ring has wrapped: at n = 32 slot 0 has just been destroyed and
        // refilled, so windows are both coming and going when the constructor returns. The byte
        // sent is the string's terminating zero.
        if (n == 32 && write(ready[1], "", 1) != 1) _exit(1);
    }
}

WindowChurn::~WindowChurn() {
    // The guard matters beyond skipping work: kill with -1 would signal every process this one may
    // signal, and with 0 its whole process group.
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    // Collects the exit status so that no zombie remains. The child's windows go when the server
    // sees its connection close.
    waitpid(pid_, nullptr, 0);
}

}  // namespace kelvo::app::shell::gtk::testing
