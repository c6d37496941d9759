"""Readings of a process and the processes below it from /proc, for the benchmarks."""

import os

CLK_TCK = os.sysconf("SC_CLK_TCK")


def descendants(root):
    """The process and every process below it, the root first."""
    parents = {}
    for d in os.listdir("/proc"):
        if d.isdigit():
            try:
                with open(f"/proc/{d}/stat") as f:
                    parents[int(d)] = int(f.read().rsplit(")", 1)[1].split()[1])
            except OSError:
                pass
    tree, todo = [root], [root]
    while todo:
        p = todo.pop()
        kids = [c for c, pp in parents.items() if pp == p]
        tree += kids
        todo += kids
    return tree


def reading(pid, pss=True):
    """name, rss_kib, pss_kib (0 unless asked: smaps_rollup walks every mapping), cpu_s, threads;
    raises OSError when the process is gone."""
    with open(f"/proc/{pid}/comm") as f:
        name = f.read().strip()
    out = {"pid": pid, "name": name, "rss_kib": 0, "pss_kib": 0, "threads": 0}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key == "VmRSS":
                out["rss_kib"] = int(rest.split()[0])
            elif key == "Threads":
                out["threads"] = int(rest)
    if pss:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                key, _, rest = line.partition(":")
                if key in ("Rss", "Pss"):
                    out[key.lower() + "_kib"] = int(rest.split()[0])
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    out["cpu_s"] = (int(fields[11]) + int(fields[12])) / CLK_TCK
    return out


def tree_readings(root, pss=True):
    """reading() of the root and every process below it that still runs."""
    out = []
    for p in descendants(root):
        try:
            out.append(reading(p, pss))
        except OSError:
            pass
    return out


def open_fds(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))
