/*
 * Joins envelope texts into one JSON list, unchecked; an empty batch gives [].
 */
#include "app/shell/gtk/delivery_script.h"

namespace kelvo::app::shell::gtk {

std::string delivery_argument_text(std::span<const std::string> envelopes) {
    std::size_t size = 2;
    for (const auto& e : envelopes) size += e.size() + 1;
    std::string out;
    out.reserve(size);
    out += '[';
    for (const auto& e : envelopes) {
        // Anything beyond the opening bracket means an envelope came before.
        if (out.size() > 1) out += ',';
        out += e;
    }
    out += ']';
    return out;
}

}  // namespace kelvo::app::shell::gtk
