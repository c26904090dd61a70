#include "app/links/desktop_entry.h"

#include <unistd.h>

#include <chrono>
#include <optional>
#include <span>
#include <system_error>
#include <vector>

#include "app/runtime/process.h"
#include "core/files/atomic_write.h"
#include "core/files/read_file.h"
#include "core/text/home.h"

namespace kelvo::app::links {

namespace {

// xdg-mime answers at once; one that hangs (a desktop service it waits for)
// must not hold the program's start.
constexpr std::chrono::seconds run_limit{10};

// The program's standard output, or none when it could not run, failed or
// was still running after the limit.
std::optional<std::string> run(const std::vector<std::string>& args) {
    auto ran = runtime::process_run(args, {.search_path = true, .limit = run_limit});
    if (!ran || !ran->succeeded()) return std::nullopt;
    return std::move(ran->output);
}

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
}

}  // namespace

std::string desktop_exec_quote(std::string_view program) {
    // The desktop-entry rules quote an argument only when it holds a reserved
    // character. A bare path is also the only form xdg-open's generic method
    // reads: it keeps the quotes as part of the program's name.
    constexpr std::string_view reserved = " \t\n\r\"'\\><~|&;$*?#`()";
    const bool quote = program.empty() || program.find_first_of(reserved) != std::string_view::npos;
    std::string exec = quote ? "\"" : "";
    for (char c : program) {
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) exec += '\\';
        if (c == '%') exec += '%';
        exec += c;
    }
    if (quote) exec += '"';
    // The key file's own escaping comes on top of the Exec rules; a line break
    // written as it is would end the key and start another.
    std::string out;
    for (char c : exec) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

std::string desktop_entry_text(std::string_view program) {
    return "[Desktop Entry]\nType=Application\nName=Kelvo\nNoDisplay=true\nTerminal=false\n"
           "MimeType=x-scheme-handler/kelvo;\nExec=" +
           desktop_exec_quote(program) + " %u\n";
}

Result<std::filesystem::path> desktop_applications_dir() {
    return TRY(text::data_home()) / "applications";
}

std::string handler_program(const std::string& program, const std::filesystem::path& link_folder) {
    if (desktop_exec_quote(program) == program) return program;
    const auto link = link_folder / "kelvo";
    if (desktop_exec_quote(link.string()) != link.string()) return program;
    std::error_code ec;
    if (std::filesystem::read_symlink(link, ec) == program && !ec) return link.string();
    // Made beside it and renamed over it, so the link is never missing while
    // the desktop may follow it.
    auto temp = link;
    temp += ".new";
    std::filesystem::remove(temp, ec);
    if (::symlink(program.c_str(), temp.c_str()) != 0) return program;
    if (::rename(temp.c_str(), link.c_str()) != 0) {
        ::unlink(temp.c_str());
        return program;
    }
    return link.string();
}

Result<void> scheme_register(std::string_view program, const std::filesystem::path& link_folder) {
    auto current = run({"xdg-mime", "query", "default", "x-scheme-handler/kelvo"});
    const std::string holder = current ? trimmed(*current) : std::string();
    if (!holder.empty() && holder != handler_entry_name) return {};
    const auto dir = TRY(desktop_applications_dir());
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    const auto file = dir / handler_entry_name;
    const std::string text = desktop_entry_text(handler_program(std::string(program), link_folder));
    const auto old = files::file_read(file);
    if (!old || *old != text) {
        auto temp = file;
        temp += ".new";
        // Readable like any other entry: the desktop's own tools read it.
        const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        if (auto written = files::file_replace(file, temp, bytes, {.mode = 0644}); !written)
            return std::unexpected(Error::io("cannot write " + file.string() + ": " +
                                             std::system_category().message(written.error().code)));
    }
    if (holder != handler_entry_name &&
        !run({"xdg-mime", "default", std::string(handler_entry_name), "x-scheme-handler/kelvo"}))
        return std::unexpected(Error::io("xdg-mime could not make Kelvo the kelvo link handler"));
    return {};
}

}  // namespace kelvo::app::links
