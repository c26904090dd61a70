/*
 * Runs the session scripts over a live connection and turns their output into values. Each probe
 * goes through run_within, which sets the deadline, and hands the captured text to a reader. A
 * failed run returns early through TRY as an error, while output that a shell, directory or system
 * reader cannot use becomes an empty optional inside a successful result. Callers must therefore
 * check both layers.
 */
#include "core/probes/session_probes.h"

#include "core/probes/os_probe.h"
#include "core/probes/probe_text.h"

namespace kelvo::probes {

// Fields of /proc/PID/stat are taken after the last ") " so that blanks or
// parentheses in a command name cannot shift them: 1 state, 2 parent,
// 3 group, 4 session, 5 terminal, 6 the terminal's foreground group.
const std::string_view cwd_script = R"SH(found() { case $1 in /*) printf '%s\n' "$1"; exit 0 ;; esac; }
if [ -r /proc/self/stat ]; then
k_a=$PPID
for k_level in 1 2 3; do
k_sh=; k_job=
for k_f in /proc/[0-9]*/stat; do
read -r k_line 2>/dev/null < "$k_f" || continue
k_p=${k_f#/proc/}; k_p=${k_p%/stat}
set -- ${k_line##*) }
if [ "$2" = "$k_a" ] && [ "$k_p" != "$$" ] && [ "$5" != 0 ]; then k_sh=$k_p; k_job=$6; fi
done
if [ -n "$k_sh" ]; then
for k_p in "$k_job" "$k_sh"; do
if [ "$k_p" -gt 0 ] 2>/dev/null; then found "$(readlink "/proc/$k_p/cwd" 2>/dev/null)"; fi
done
exit 1
fi
read -r k_line 2>/dev/null < "/proc/$k_a/stat" || break
set -- ${k_line##*) }
k_a=$2
[ "$k_a" -gt 1 ] 2>/dev/null || break
done
exit 1
fi
k_pp=$PPID
k_gp=$(ps -o ppid= -p "$k_pp" 2>/dev/null | tr -d ' ')
for k_p in $(ps -axo pid=,ppid=,pgid=,tpgid=,tty= 2>/dev/null | awk -v a="$k_pp" -v g="$k_gp" -v me="$$" '
function scan(x,  i) { sh = ""; fg = ""; for (i = 1; i <= n; i++) if (pp[i] == x && pid[i] != me && pid[i] != a && tt[i] != "?" && tt[i] != "??" && tt[i] != "-") { sh = pid[i]; fg = tg[i] } }
{ n++; pid[n] = $1; pp[n] = $2; tg[n] = $4; tt[n] = $5 }
END { scan(a); if (sh == "" && g != "" && g + 0 > 1) scan(g); if (sh == "") exit 1; if (fg != "" && fg != sh && fg + 0 > 0) print fg; print sh }'); do
found "$(lsof -a -p "$k_p" -d cwd -Fn 2>/dev/null | sed -n 's/^n//p' | head -n 1)"
done
exit 1
)SH";

namespace {

Result<ssh::ExecOutput> run_within(ssh::Connection& connection, std::string_view script,
                                   std::chrono::milliseconds limit) {
    // The limit becomes a point in time here, so it covers the whole run, opening the channel
    // included, and does not start again with each read.
    return ssh::ssh_exec(connection, script, ssh::Clock::now() + limit);
}

// Spelled out as ASCII ranges because isalnum depends on the locale and is undefined for negative
// char values.
bool shell_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

}  // namespace

std::optional<std::string> shell_name_of(std::string_view text) {
    const std::string line = first_line_trimmed(text);
    auto slash = line.rfind('/');
    // "/usr/bin/zsh" gives "zsh" and a bare "fish" stays whole; "/bin/" leaves an empty name,
    // which is refused below, as is the blank line of an unset SHELL.
    std::string name = slash == std::string::npos ? line : line.substr(slash + 1);
    if (name.empty() || name.size() > shell_name_limit) return std::nullopt;
    for (char c : name)
        if (!shell_name_char(c)) return std::nullopt;
    return name;
}

std::optional<std::string> cwd_of(const ssh::ExecOutput& output) {
    // The script exits with 1 when it finds no terminal shell, which is an ordinary answer and not
    // an error.
    if (output.exit_status != 0u) return std::nullopt;
    std::string line = first_line_trimmed(ssh::exec_stdout_text(output));
    if (!line.starts_with('/')) return std::nullopt;
    return line;
}

Result<HostStats> probe_stats(ssh::Connection& connection, std::chrono::milliseconds limit) {
    auto output = TRY(run_within(connection, stats_script, limit));
    return parse_host_stats(ssh::exec_stdout_text(output));
}

Result<std::optional<std::string>> probe_shell(ssh::Connection& connection, std::chrono::milliseconds limit) {
    auto output = TRY(run_within(connection, shell_script, limit));
    return shell_name_of(ssh::exec_stdout_text(output));
}

Result<std::optional<std::string>> probe_cwd(ssh::Connection& connection, std::chrono::milliseconds limit) {
    // Unlike the other probes, this one passes on the whole output, because cwd_of needs the exit
    // status as well as the text.
    auto output = TRY(run_within(connection, cwd_script, limit));
    return cwd_of(output);
}

Result<std::optional<model::HostOs>> probe_os(ssh::Connection& connection, std::chrono::milliseconds limit) {
    auto output = TRY(run_within(connection, os_script, limit));
    return parse_remote_os(ssh::exec_stdout_text(output));
}

}  // namespace kelvo::probes
