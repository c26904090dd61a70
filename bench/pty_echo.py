#!/usr/bin/env python3
"""The peer of the key-to-echo benchmark: `ssh -tt` on a PTY, as a terminal
runs it. Reads commands on standard input, one JSON line each, and answers
each with one JSON line:

  {"keys": "abc"}   each key written to the PTY alone, once the one before
                    it came back; answers {"ms": [...]}, write to echo read
  {"line": "..."}   written as it stands (a line cleared, a prompt set);
                    answers {} once `until` (default: nothing) came back

    bench/pty_echo.py SSH-ARGUMENTS...
"""

import json
import os
import pty
import select
import sys
import time

WAIT_S = 30


def read_until(fd, wanted, seen):
    """Reads the PTY until `wanted` has come after what was `seen`."""
    deadline = time.monotonic() + WAIT_S
    while wanted not in seen:
        left = deadline - time.monotonic()
        if left <= 0:
            raise TimeoutError(f"no echo of {wanted!r} within {WAIT_S} s; the PTY showed {seen[-200:]!r}")
        ready, _, _ = select.select([fd], [], [], left)
        if ready:
            seen += os.read(fd, 65536)
    return seen


def main():
    pid, fd = pty.fork()
    if pid == 0:
        os.execvp("ssh", ["ssh", "-tt", *sys.argv[1:]])
    for text in sys.stdin:
        command = json.loads(text)
        if "keys" in command:
            times = []
            for key in command["keys"].encode():
                start = time.perf_counter()
                os.write(fd, bytes([key]))
                read_until(fd, bytes([key]), b"")
                times.append((time.perf_counter() - start) * 1000)
            answer = {"ms": times}
        else:
            os.write(fd, command["line"].encode())
            read_until(fd, command.get("until", "").encode(), b"")
            answer = {}
        print(json.dumps(answer), flush=True)
    os.kill(pid, 9)
    os.waitpid(pid, 0)


main()
