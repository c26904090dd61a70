// The remote scripts of the folder archive transfers, as fixed texts with
// the quoted paths put in.

#include "core/transfer/archive_transfer.h"

#include <vector>

#include <fmt/format.h>

#include "core/text/utf8.h"
#include "core/text/white_space.h"

namespace kelvo::transfer {

// The temporary folder, which becomes the target when there is none, is
// made with the mode a folder made there gets, never more open than
// `mode` (mkdir -m alone would ignore the umask).
std::string upload_check_script(const std::string& target, const std::string& tmp, bool overwrite,
                                std::uint32_t mode) {
    const std::string t = shell_quote(target);
    return "command -v tar >/dev/null 2>&1 || exit 0\n"
           "if [ -e " +
           t + " ] || [ -L " + t + " ]; then [ " + (overwrite ? "1" : "0") + " = 1 ] && [ -d " + t +
           " ] || exit 3; fi\n"
           "mkdir -m \"$(printf %o $((0777 & ~0$(umask) & " +
           fmt::format("0{:o}", mode & 0777) + ")))\" " + shell_quote(tmp) +
           " || exit 5\n"
           "echo kelvo-archive-ok";
}

std::string upload_stream_command(const std::string& tmp) {
    return "cd " + shell_quote(tmp) + " && echo kelvo-pid:$$ >&2 && exec tar -xf -";
}

// Onto an existing folder every entry is moved into place by a rename, so
// a full disk or a killed server leaves each file old or new, never cut.
// The first walk only checks, so nothing has moved when one entry is
// refused: a file this account could not write, or a new one in a folder
// it could not write (exit 4), a folder over a file or a file over a
// folder (exit 1). The extracted files are flushed
// before the first rename. A file renamed over one of this account's takes
// that file's mode first (where stat tells it), as every replace keeps it.
// Where a rename would hand the file to this account (another's file or
// group) or the folder takes no new name, the file is written in place,
// the only way left: a plain cp keeps its inode, owner, group and mode,
// where -p would fail on another's file (its times) as an ordinary account
// and hand it to root in a root session. A walk that stops once files may
// have moved exits 6: the target then holds part of the new files, each
// whole, and the temporary folder the rest.
std::string upload_finish_script(const std::string& target, const std::string& tmp) {
    const std::string t = shell_quote(target), p = shell_quote(tmp);
    return "kelvo_walk() {\n"
           "for s in \"$2\"/* \"$2\"/.[!.]* \"$2\"/..?*; do\n"
           "[ -e \"$s\" ] || [ -L \"$s\" ] || continue\n"
           "t=\"$3/${s##*/}\"\n"
           "if [ ! -e \"$t\" ] && [ ! -w \"$3\" ]; then echo \"$3: permission denied\" >&2; return 4; fi\n"
           "if [ -d \"$s\" ] && [ ! -L \"$s\" ]; then\n"
           "if [ -d \"$t\" ]; then kelvo_walk \"$1\" \"$s\" \"$t\" || return $?\n"
           "elif [ -e \"$t\" ] || [ -L \"$t\" ]; then echo \"$t: a file stands where a folder goes\" >&2; "
           "return 1\n"
           "elif [ \"$1\" = put ]; then mv \"$s\" \"$t\" || return 1; fi\n"
           "elif [ -d \"$t\" ]; then echo \"$t: a folder stands where a file goes\" >&2; return 1\n"
           "elif [ -e \"$t\" ]; then\n"
           "[ -w \"$t\" ] || { echo \"$t: permission denied\" >&2; return 4; }\n"
           "if [ \"$1\" = put ]; then\n"
           "if [ ! -L \"$t\" ] && [ -O \"$t\" ] && [ -G \"$t\" ] && [ -w \"$3\" ]; then\n"
           "m=$(stat -c %a -- \"$t\" 2>/dev/null) && chmod \"$m\" \"$s\" 2>/dev/null\n"
           "mv -f \"$s\" \"$t\" || return 1\n"
           "else cp \"$s\" \"$t\" || return 1; rm -f \"$s\"; fi\n"
           "fi\n"
           "elif [ \"$1\" = put ]; then mv -f \"$s\" \"$t\" || return 1\n"
           "fi\n"
           "done\n"
           "return 0\n"
           "}\n"
           "kelvo_flush() { find \"$1\" -type f -exec sync -- {} + 2>/dev/null || sync; }\n"
           "if [ -d " +
           t + " ]; then kelvo_walk check " + p + " " + t + " || exit $?; kelvo_flush " + p +
           "; kelvo_walk put " + p + " " + t +
           " || exit 6\n"
           "else kelvo_flush " +
           p + "; mv " + p + " " + t +
           " || exit 1; fi\n"
           "rm -rf " +
           p +
           "\n"
           "echo kelvo-archive-ok";
}

std::string upload_rest_script(const std::string& tmp) {
    return "echo kelvo-archive-ok\n"
           "find " +
           shell_quote(tmp) + " -type f | wc -l";
}

std::string upload_cleanup_script(const std::string& tmp, std::optional<std::uint32_t> pid) {
    std::string prefix = "sleep 1\n";
    if (pid) {
        const std::string n = std::to_string(*pid);
        prefix = "tar_alive() { case \"$(ps -p " + n +
                 " -o comm= 2>/dev/null)\" in *tar*) return 0;; esac; return 1; }\n"
                 "i=0; while tar_alive && [ $i -lt 10 ]; do sleep 1; i=$((i+1)); done\n"
                 "tar_alive && kill " +
                 n + " 2>/dev/null && sleep 1\n";
    }
    const std::string p = shell_quote(tmp);
    return prefix + "rm -rf " + p + "\nsleep 1\nrm -rf " + p;
}

std::string download_check_script(const std::string& remote) {
    return "command -v tar >/dev/null 2>&1 || exit 0\n"
           "[ -d " +
           shell_quote(remote) +
           " ] || exit 4\n"
           "echo kelvo-archive-ok";
}

// Apart from the check: a slow du on a big tree must not fail the transfer,
// only leave its total unknown. The final "/" makes du measure what a link
// to a folder leads to, as the check and the stream do, not the link.
std::string download_size_script(const std::string& remote) {
    return "echo kelvo-archive-ok\n"
           "du -sk " +
           shell_quote(remote) + "/ 2>/dev/null";
}

std::string download_stream_command(const std::string& remote) {
    return "cd " + shell_quote(remote) + " && COPYFILE_DISABLE=1 exec tar -cf - .";
}

std::uint64_t download_total_of(std::string_view stdout_text) {
    const std::string text = text::utf8_lossy(stdout_text);
    const auto lines = lines_after_marker(text);
    if (lines.empty()) return 0;
    std::string_view word = text::text_trim_start(lines.front());
    std::size_t end = 0;
    while (end < word.size()) {
        const auto step = text::utf8_decode_at(word, end);
        if (text::text_is_white_space(step.c)) break;
        end += step.length;
    }
    word = word.substr(0, end);
    if (word.starts_with('+')) word.remove_prefix(1);
    if (word.empty()) return 0;
    std::uint64_t value = 0;
    for (char c : word) {
        if (c < '0' || c > '9') return 0;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return 0;
        value = value * 10 + digit;
    }
    if (value > UINT64_MAX / 1024) return UINT64_MAX;
    return value * 1024;
}

void collect_error_output(ssh::CollectedOutput& collected, std::string_view bytes) {
    if (collected.error_output.size() < 65536) collected.error_output.append(bytes);
}

}  // namespace kelvo::transfer
