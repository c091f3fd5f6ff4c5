#!/usr/bin/python3
"""Peak resident memory of a command and every process it forks, added up.

  peak_rss.py [--json FILE] -- command [args...]

rsync runs as three processes (sender, generator, receiver), so the peak of
one process (what GNU time -v reports: the largest ru_maxrss of the process
and its waited-for children) understates what it uses. This tool runs the
command under ptrace with only fork, vfork, clone and exit events switched on
(no system-call stops, so the command runs at full speed between events).
When a process reaches PTRACE_EVENT_EXIT it is stopped before its address
space is released, and its VmHWM from /proc/PID/status, the kernel's own
high-water mark of that process's resident set, is read exactly; no sampling
is involved. Threads share one address space and count once (per thread
group).

Prints (to standard error) one line per process and then "sum_kib N" and
"max_kib N" (the largest single process, close to what GNU time -v shows).
The command's own output passes through; its exit status becomes ours.

The sum counts pages shared between the processes (the program's text,
libraries, copy-on-write pages inherited at fork) once per process, so it is
an upper bound of the memory the processes held together at any instant.
"""

import ctypes
import json
import os
import signal
import sys

PTRACE_TRACEME = 0
PTRACE_CONT = 7
PTRACE_SETOPTIONS = 0x4200
PTRACE_GETEVENTMSG = 0x4201
PTRACE_O_TRACEFORK = 0x02
PTRACE_O_TRACEVFORK = 0x04
PTRACE_O_TRACECLONE = 0x08
PTRACE_O_TRACEEXEC = 0x10
PTRACE_O_TRACEEXIT = 0x40
PTRACE_EVENT_EXIT = 6
WALL = 0x40000000

libc = ctypes.CDLL(None, use_errno=True)
libc.ptrace.restype = ctypes.c_long
libc.ptrace.argtypes = (ctypes.c_long, ctypes.c_long, ctypes.c_void_p, ctypes.c_void_p)


def ptrace(request, pid, addr=0, data=0):
    result = libc.ptrace(request, pid, ctypes.c_void_p(addr), ctypes.c_void_p(data))
    if result == -1:
        err = ctypes.get_errno()
        raise OSError(err, f"ptrace({request}, {pid}): {os.strerror(err)}")
    return result


def read_status(pid):
    fields = {}
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                key, _, value = line.partition(":")
                fields[key] = value.strip()
    except OSError:
        pass
    return fields


def main(argv):
    json_path = None
    if argv[:1] == ["--json"]:
        json_path = argv[1]
        argv = argv[2:]
    if argv[:1] == ["--"]:
        argv = argv[1:]
    if not argv:
        sys.exit("usage: peak_rss.py [--json FILE] -- command [args...]")

    root = os.fork()
    if root == 0:
        try:
            ptrace(PTRACE_TRACEME, 0)
            os.execvp(argv[0], argv)
        finally:
            os._exit(127)

    _, status = os.waitpid(root, WALL)  # stopped by SIGTRAP after execve
    if not os.WIFSTOPPED(status):
        sys.exit(f"peak_rss: {argv[0]} did not start")
    ptrace(PTRACE_SETOPTIONS, root, 0,
           PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK | PTRACE_O_TRACECLONE
           | PTRACE_O_TRACEEXEC | PTRACE_O_TRACEEXIT)
    ptrace(PTRACE_CONT, root)

    peaks = {}      # thread group id -> (VmHWM in KiB, name)
    started = {root}
    live = 1
    exit_code = 1
    while live:
        pid, status = os.waitpid(-1, WALL)
        if os.WIFEXITED(status) or os.WIFSIGNALED(status):
            live -= 1
            if pid == root:
                exit_code = os.WEXITSTATUS(status) if os.WIFEXITED(status) else 128 + os.WTERMSIG(status)
            continue
        if not os.WIFSTOPPED(status):
            continue
        sig = os.WSTOPSIG(status)
        event = (status >> 16) & 0xFF
        deliver = 0
        if pid not in started:
            # First stop of a new child (or thread): it joins the traced set.
            started.add(pid)
            live += 1
            if sig != signal.SIGSTOP:
                deliver = sig
        elif sig == signal.SIGTRAP and event:
            if event == PTRACE_EVENT_EXIT:
                fields = read_status(pid)
                tgid = int(fields.get("Tgid", pid))
                hwm = int(fields.get("VmHWM", "0 kB").split()[0])
                name = fields.get("Name", "?")
                old = peaks.get(tgid, (0, name))
                peaks[tgid] = (max(old[0], hwm), name)
        elif sig == signal.SIGSTOP:
            pass  # a new child's initial stop seen after its parent's fork event
        else:
            deliver = sig
        try:
            ptrace(PTRACE_CONT, pid, 0, deliver)
        except OSError:
            pass  # the process died meanwhile (killed); its exit shows up next

    total = sum(kib for kib, _ in peaks.values())
    report = {
        "processes": [{"pid": p, "name": n, "hwm_kib": k} for p, (k, n) in sorted(peaks.items())],
        "sum_kib": total,
        "max_kib": max((k for k, _ in peaks.values()), default=0),
        "exit_code": exit_code,
    }
    for p in report["processes"]:
        print(f"process {p['pid']} {p['name']} hwm_kib {p['hwm_kib']}", file=sys.stderr)
    print(f"sum_kib {total}\nmax_kib {report['max_kib']}", file=sys.stderr)
    if json_path:
        with open(json_path, "w") as f:
            json.dump(report, f, indent=1)
    sys.exit(exit_code)


if __name__ == "__main__":
    main(sys.argv[1:])
