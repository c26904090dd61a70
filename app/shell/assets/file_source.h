#pragma once
// Where the application's own origin takes its files from: the brotli set
// embedded in the executable (the window) or a build folder read at start
// (the devhost). Both answer through asset_serve, so a page arrives the same
// way, with the same headers and policy, from either.

#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.h"

namespace kelvo::app::shell::assets {

class FileSource {
  public:
    virtual ~FileSource() = default;
    // The bytes of the file at exactly `key` ("/" + its path in the build
    // folder). NotFound when there is none; Io when it cannot be read whole.
    virtual Result<std::string> file_bytes(std::string_view key) const = 0;
    // What the page's script-src lists beside 'self': every script file's
    // hash, then the page's own inline-script hashes. Views into the source.
    virtual std::vector<std::string_view> script_hashes_for(std::string_view page) const = 0;
};

}  // namespace kelvo::app::shell::assets
