#pragma once
// How envelopes reach the page's receiver. Free of GTK.
//
// Every batch goes through one function whose text never changes, called
// with the batch as its argument: the web view compiles it once. A script
// written per batch with the envelopes in its text was compiled anew each
// time, and the view kept those sources (output included) long after they ran.

#include <span>
#include <string>
#include <string_view>

namespace kelvo::app::shell::gtk {

// The argument's name: the batch as the JSON text of a list of envelopes (the
// web view passes numbers, strings and dictionaries as arguments, no lists).
inline constexpr std::string_view delivery_argument = "envelopes";

// The function's body. Envelopes are handed over in order; a page that has no
// receiver yet drops them, and one failing receiver does not cost the
// envelopes after it.
inline constexpr std::string_view delivery_function_body =
    "const k = window.__KELVO__;"
    "if (!k || typeof k.receive !== 'function') return;"
    "for (const e of JSON.parse(envelopes)) { try { k.receive(e); } catch (x) { console.error(x); } }";

// The argument for a batch of envelopes (each a JSON text): their list.
std::string delivery_argument_text(std::span<const std::string> envelopes);

}  // namespace kelvo::app::shell::gtk
