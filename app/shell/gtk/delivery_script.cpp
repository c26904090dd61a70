#include "app/shell/gtk/delivery_script.h"

namespace kelvo::app::shell::gtk {

std::string envelope_delivery_script(std::span<const std::string> envelopes) {
    std::size_t size = 64;
    for (const auto& e : envelopes) size += e.size() + 48;
    std::string out;
    out.reserve(size);
    out += "(function(k){if(!k||typeof k.receive!=='function')return;";
    // One failing receiver must not cost the envelopes after it in the batch.
    for (const auto& e : envelopes) {
        out += "try{k.receive(";
        out += e;
        out += ")}catch(x){console.error(x)}";
    }
    out += "})(window.__KELVO__);";
    return out;
}

}  // namespace kelvo::app::shell::gtk
