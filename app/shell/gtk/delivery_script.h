#pragma once
// The script that hands a batch of envelopes to the page's receiver. Free of GTK.

#include <span>
#include <string>

namespace kelvo::app::shell::gtk {

// Envelopes are delivered in order; a page that has no receiver yet drops them.
std::string envelope_delivery_script(std::span<const std::string> envelopes);

}  // namespace kelvo::app::shell::gtk
