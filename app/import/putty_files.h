#pragma once
// PuTTY on this system keeps each saved session in a file of its own, named
// by the session's percent-encoded name and holding "key=value" lines. This
// reader shows that folder as PuTTY's sessions key; the other programs' keys
// do not exist here.

#include <filesystem>
#include <memory>
#include <string_view>

#include "app/import/registry.h"

namespace kelvo::app::import {

class PuttyFileRegistry : public RegistryReader {
  public:
    explicit PuttyFileRegistry(std::filesystem::path sessions_dir) : dir_(std::move(sessions_dir)) {}
    std::unique_ptr<RegistryKey> open(std::string_view path) override;

  private:
    std::filesystem::path dir_;
};

// Where PuTTY keeps them: $XDG_CONFIG_HOME/putty/sessions when that putty
// folder exists, else ~/.putty/sessions. `config_home` is XDG_CONFIG_HOME or
// its default ~/.config.
std::filesystem::path putty_sessions_dir(const std::filesystem::path& home,
                                         const std::filesystem::path& config_home);

}  // namespace kelvo::app::import
