/*
 * Presents PuTTY's session files as registry keys, so that code reading sessions through
 * RegistryKey can use them too. PuttyFileRegistry::open answers for the sessions key alone and
 * gives a SessionsFolder; its subkeys are file names, and asking for one reads that file into a
 * SessionFile, whose values are the lines of the form name=value. The folder is read again on each
 * call, so a listed file may be gone when it is asked for, which gives null.
 */
#include "app/import/putty_files.h"

#include <algorithm>
#include <set>

#include "app/import/discovery.h"
#include "app/import/read_text.h"
#include "core/text/lines.h"
#include "core/text/utf8.h"

namespace kelvo::app::import {

namespace {

class SessionFile : public RegistryKey {
  public:
    SessionFile(std::filesystem::path path, std::string text)
        : path_(std::move(path)), text_(std::move(text)) {}
    std::string location() const override { return import_path_text(path_); }
    std::vector<std::string> subkeys() override { return {}; }
    std::unique_ptr<RegistryKey> subkey(std::string_view) override { return nullptr; }
    std::vector<RegistryValue> values() override {
        std::vector<RegistryValue> values;
        std::set<std::string, std::less<>> seen;
        for (std::string_view line : text::text_lines(text_)) {
            // The first equals sign splits the line, so a value may contain more of them; a line
            // without one is skipped.
            const std::size_t equals = line.find('=');
            if (equals == std::string_view::npos) continue;
            std::string name(line.substr(0, equals));
            // PuTTY reads the first line of a name and ignores the others.
            if (!seen.insert(name).second) continue;
            // Bytes that are not valid UTF-8 are replaced, so one bad value does not cost the
            // whole session.
            values.push_back(
                registry_string_value(std::move(name), text::utf8_lossy(line.substr(equals + 1))));
        }
        return values;
    }

  private:
    std::filesystem::path path_;
    std::string text_;
};

class SessionsFolder : public RegistryKey {
  public:
    explicit SessionsFolder(std::filesystem::path dir) : dir_(std::move(dir)) {}
    std::string location() const override { return import_path_text(dir_); }
    std::vector<std::string> subkeys() override {
        std::vector<std::string> names;
        std::error_code ec;
        std::filesystem::directory_iterator it(dir_, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            // A separate error code, so an entry whose type cannot be read is skipped without
            // ending the walk.
            std::error_code type_error;
            if (it->is_regular_file(type_error)) names.push_back(it->path().filename().string());
        }
        // The registry lists subkeys by name.
        std::ranges::sort(names);
        return names;
    }
    std::unique_ptr<RegistryKey> subkey(std::string_view name) override {
        // The name is joined to the folder, and these forms would lead to the folder itself or out
        // of its direct entries.
        if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos)
            return nullptr;
        auto path = dir_ / std::string(name);
        auto text = read_regular_file(path);
        if (!text) return nullptr;
        return std::make_unique<SessionFile>(std::move(path), std::move(*text));
    }
    std::vector<RegistryValue> values() override { return {}; }

  private:
    std::filesystem::path dir_;
};

}  // namespace

std::unique_ptr<RegistryKey> PuttyFileRegistry::open(std::string_view path) {
    std::error_code ec;
    if (path != putty_sessions_key || !std::filesystem::is_directory(dir_, ec)) return nullptr;
    return std::make_unique<SessionsFolder>(dir_);
}

// An existing putty folder under config_home wins even if it has no sessions in it. The returned
// path need not exist; open() checks that.
std::filesystem::path putty_sessions_dir(const std::filesystem::path& home,
                                         const std::filesystem::path& config_home) {
    std::error_code ec;
    if (std::filesystem::is_directory(config_home / "putty", ec)) return config_home / "putty" / "sessions";
    return home / ".putty" / "sessions";
}

}  // namespace kelvo::app::import
