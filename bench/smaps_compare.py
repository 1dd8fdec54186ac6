#!/usr/bin/env python3
"""Sums the smaps that `bench-run memory --smaps DIR` kept, per process and
per mapping, and prints where the shell's pages differ from the bare
program's: medians over the runs, in KiB, largest differences first.

    bench/smaps_compare.py DIR [--field Rss|Pss|Anonymous|Private_Dirty] [--top N]

A mapping is named by its file (its base name and whether it is code, read-only
or writable) or by its kind ([heap], [stack], [anon] and so on).
"""
import argparse
import collections
import os
import re
import statistics
import sys

HEADER = re.compile(r"^[0-9a-f]+-[0-9a-f]+ (\S+) \S+ \S+ \d+\s*(.*)$")


def mapping_name(perms, path):
    if not path:
        return "[anon]"
    if path.startswith("["):
        return re.sub(r":.*", "", path)
    kind = "x" if "x" in perms else ("w" if "w" in perms else "r")
    name = os.path.basename(path.replace(" (deleted)", ""))
    if path.startswith("/memfd:") or path.startswith("memfd:"):
        name = "memfd:" + path.split(":", 1)[1].split(" ")[0]
    return f"{name} ({kind})"


def read_smaps(file, field):
    out = collections.Counter()
    name = None
    with open(file, encoding="utf-8", errors="replace") as f:
        for line in f:
            m = HEADER.match(line)
            if m:
                name = mapping_name(m.group(1), m.group(2).strip())
                continue
            if name and line.startswith(field + ":"):
                out[name] += int(line.split()[1])
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("dir")
    ap.add_argument("--field", default="Rss")
    ap.add_argument("--top", type=int, default=25)
    args = ap.parse_args()

    # runs[who][role] = [Counter per run]
    runs = collections.defaultdict(lambda: collections.defaultdict(list))
    for file in sorted(os.listdir(args.dir)):
        m = re.match(r"^(shell|bare)-(\d+)-(.+)\.smaps$", file)
        if m:
            runs[m.group(1)][m.group(3)].append(read_smaps(os.path.join(args.dir, file), args.field))
    if not runs["shell"] or not runs["bare"]:
        sys.exit(f"{args.dir}: no shell-N-ROLE.smaps and bare-N-ROLE.smaps files")

    def median_of(samples, key):
        return statistics.median(s.get(key, 0) for s in samples)

    for role in sorted(set(runs["shell"]) | set(runs["bare"])):
        shell, bare = runs["shell"][role], runs["bare"][role]
        if not shell or not bare:
            continue
        keys = set().union(*shell, *bare)
        rows = [(k, median_of(shell, k), median_of(bare, k)) for k in keys]
        total_s = statistics.median(sum(s.values()) for s in shell)
        total_b = statistics.median(sum(s.values()) for s in bare)
        print(f"\n{role}: {args.field} {total_s:.0f} KiB (shell) against {total_b:.0f} (bare), "
              f"{total_s - total_b:+.0f}; {len(shell)} and {len(bare)} runs")
        rows.sort(key=lambda r: -abs(r[1] - r[2]))
        print(f"  {'mapping':<48}{'shell':>10}{'bare':>10}{'diff':>10}")
        for k, s, b in rows[: args.top]:
            if s == b:
                break
            print(f"  {k[:48]:<48}{s:>10.0f}{b:>10.0f}{s - b:>+10.0f}")


if __name__ == "__main__":
    main()
