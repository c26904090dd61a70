/*
 * Decides whether a window may call a command, from a fixed table built at compile time and a
 * single window label. A call goes through acl_check, which asks acl_allows; that lets names
 * without the plug-in prefix through and looks the others up in the table. Nothing here changes at
 * run time, so the functions need no lock and can be called in any order.
 */
#include "app/shell/acl.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

namespace kelvo::app::shell {

namespace {

// The one grant set, given to the window "main" for the application's own pages.
// Sorted by byte order so a lookup is a binary search.
constexpr auto granted = [] {
    // The size has to follow the list: one name too many does not compile, while one too few
    // leaves an empty view, which would sort to the front and appear among the granted commands.
    std::array<std::string_view, 100> names{
        "plugin:app|bundle_type",
        "plugin:app|identifier",
        "plugin:app|name",
        "plugin:app|register_listener",
        "plugin:app|remove_listener",
        "plugin:app|shell_version",
        "plugin:app|supports_multiple_windows",
        "plugin:app|version",
        "plugin:clipboard-manager|read_text",
        "plugin:clipboard-manager|write_text",
        "plugin:dialog|open",
        "plugin:dialog|save",
        "plugin:event|emit",
        "plugin:event|emit_to",
        "plugin:event|listen",
        "plugin:event|unlisten",
        "plugin:image|from_bytes",
        "plugin:image|from_path",
        "plugin:image|new",
        "plugin:image|rgba",
        "plugin:image|size",
        "plugin:menu|append",
        "plugin:menu|create_default",
        "plugin:menu|get",
        "plugin:menu|insert",
        "plugin:menu|is_checked",
        "plugin:menu|is_enabled",
        "plugin:menu|items",
        "plugin:menu|new",
        "plugin:menu|popup",
        "plugin:menu|prepend",
        "plugin:menu|remove",
        "plugin:menu|remove_at",
        "plugin:menu|set_accelerator",
        "plugin:menu|set_as_app_menu",
        "plugin:menu|set_as_help_menu_for_nsapp",
        "plugin:menu|set_as_window_menu",
        "plugin:menu|set_as_windows_menu_for_nsapp",
        "plugin:menu|set_checked",
        "plugin:menu|set_enabled",
        "plugin:menu|set_icon",
        "plugin:menu|set_text",
        "plugin:menu|text",
        "plugin:path|basename",
        "plugin:path|dirname",
        "plugin:path|extname",
        "plugin:path|is_absolute",
        "plugin:path|join",
        "plugin:path|normalize",
        "plugin:path|resolve",
        "plugin:path|resolve_directory",
        "plugin:resources|close",
        "plugin:tray|get_by_id",
        "plugin:tray|new",
        "plugin:tray|remove_by_id",
        "plugin:tray|set_icon",
        "plugin:tray|set_icon_as_template",
        "plugin:tray|set_icon_with_as_template",
        "plugin:tray|set_menu",
        "plugin:tray|set_show_menu_on_left_click",
        "plugin:tray|set_temp_dir_path",
        "plugin:tray|set_title",
        "plugin:tray|set_tooltip",
        "plugin:tray|set_visible",
        "plugin:webview|get_all_webviews",
        "plugin:webview|internal_toggle_devtools",
        "plugin:webview|webview_position",
        "plugin:webview|webview_size",
        "plugin:window|activity_name",
        "plugin:window|available_monitors",
        "plugin:window|close",
        "plugin:window|current_monitor",
        "plugin:window|cursor_position",
        "plugin:window|get_all_windows",
        "plugin:window|inner_position",
        "plugin:window|inner_size",
        "plugin:window|internal_toggle_maximize",
        "plugin:window|is_always_on_top",
        "plugin:window|is_closable",
        "plugin:window|is_decorated",
        "plugin:window|is_enabled",
        "plugin:window|is_focused",
        "plugin:window|is_fullscreen",
        "plugin:window|is_maximizable",
        "plugin:window|is_maximized",
        "plugin:window|is_minimizable",
        "plugin:window|is_minimized",
        "plugin:window|is_resizable",
        "plugin:window|is_visible",
        "plugin:window|minimize",
        "plugin:window|monitor_from_point",
        "plugin:window|outer_position",
        "plugin:window|outer_size",
        "plugin:window|primary_monitor",
        "plugin:window|scale_factor",
        "plugin:window|scene_identifier",
        "plugin:window|start_dragging",
        "plugin:window|theme",
        "plugin:window|title",
        "plugin:window|toggle_maximize",
    };
    // Runs during compilation, because the table is constexpr. A name added out of place above is
    // still found, since binary_search relies on this order.
    std::sort(names.begin(), names.end());
    return names;
}();

// Every grant names exactly this window.
constexpr std::string_view granted_window = "main";

}  // namespace

bool acl_is_plugin_command(std::string_view command) {
    // Only the prefix counts: "plugin:" alone, or with an unknown service behind it, is a plug-in
    // command too, and is then refused for want of a grant.
    return command.starts_with(plugin_prefix);
}

bool acl_allows(std::string_view command, std::string_view window_label) {
    // This has to come before the lookup: the program's own commands are not in the table and
    // would otherwise be refused.
    if (!acl_is_plugin_command(command)) return true;
    // Both matches are exact. "plugin:window|close" passes from "main" but not from "main2", and
    // "plugin:window|clos" passes from neither.
    return window_label == granted_window && std::binary_search(granted.begin(), granted.end(), command);
}

// Takes its verdict from acl_allows, so the refusal text and the yes-or-no answer cannot disagree.
std::optional<std::string> acl_check(std::string_view command, std::string_view window_label) {
    if (acl_allows(command, window_label)) return std::nullopt;
    // The text names the command but not the window, so a wrong label and a missing grant read the
    // same.
    return fmt::format("Command {} not allowed by ACL", command);
}

// The span points into the static table, so it stays valid for the whole run and the caller frees
// nothing.
std::span<const std::string_view> acl_granted_commands() {
    return granted;
}

}  // namespace kelvo::app::shell
