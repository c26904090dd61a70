#pragma once
// A first key exchange that found no algorithm both sides have, told in the
// program's words: which kind of algorithm, and what the server offered.

#include <string>
#include <string_view>

namespace kelvo::ssh {

// The handshake's failure text: libssh's "no match for method" report
// becomes "the server and Kelvo share no <kind>; the server offers: <list>"
// (the protocol's marker names left out of the list); any other text stays
// as the library gave it.
std::string handshake_failure_text(std::string_view library_text);

}  // namespace kelvo::ssh
