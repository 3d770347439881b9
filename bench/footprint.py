#!/usr/bin/env python3
"""Start-up time to the first painted page, and idle memory of the whole
process tree (web processes included), of the launcher against a bare
WebKitGTK window showing the same page from files, in the same run.

    footprint.py <quillbay-launcher> <bare_window> <ui folder> [runs]

Prints each measurement and the ratios launcher / bare (target: at most 1.1).
"""

import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "e2e"))
import harness  # noqa: E402


def descendants(pid: int) -> list[int]:
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                ppid = int(Path(f"/proc/{entry}/stat").read_text().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                continue
            children.setdefault(ppid, []).append(int(entry))
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children.get(p, []))
    return out


def tree_memory_kib(pid: int) -> tuple[int, int]:
    """(sum of PSS, sum of RSS) over the process and its descendants, in KiB."""
    pss = rss = 0
    for p in descendants(pid):
        try:
            for line in Path(f"/proc/{p}/smaps_rollup").read_text().splitlines():
                if line.startswith("Pss:"):
                    pss += int(line.split()[1])
                elif line.startswith("Rss:"):
                    rss += int(line.split()[1])
        except OSError:
            pass
    return pss, rss


def painted(display, title: str) -> bool:
    """True once the window's centre shows more than one colour."""
    wid = harness.xdotool(display, "search", "--onlyvisible", "--name", title).split()
    if not wid:
        return False
    out = subprocess.run(["import", "-window", wid[0], "-gravity", "center", "-crop", "400x300+0+0",
                          "-format", "%k", "info:"], env={**os.environ, **display.env()},
                         capture_output=True, text=True).stdout.strip()
    return out.isdigit() and int(out) > 1


def measure(cmd: list[str], title: str, display, home: Path) -> tuple[float, int, int]:
    env = {**os.environ, **display.env(), "HOME": str(home), "XDG_DATA_HOME": str(home / "data"),
           "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS": "1"}
    start = time.monotonic()
    proc = subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        harness.wait_for(lambda: painted(display, title), 60, f"{title} to paint", interval=0.02)
        first_paint = time.monotonic() - start
        time.sleep(5)  # idle
        pss, rss = tree_memory_kib(proc.pid)
    finally:
        proc.terminate()
        proc.wait(10)
    return first_paint, pss, rss


def main() -> int:
    launcher, bare, ui = Path(sys.argv[1]), Path(sys.argv[2]), Path(sys.argv[3]).resolve()
    runs = int(sys.argv[4]) if len(sys.argv) > 4 else 5
    display = harness.VirtualDisplay()
    results = {"launcher": [], "bare": []}
    try:
        for _ in range(runs):
            with tempfile.TemporaryDirectory() as home:
                results["launcher"].append(measure([str(launcher)], "^Quillbay Launcher$", display, Path(home)))
            with tempfile.TemporaryDirectory() as home:
                results["bare"].append(measure([str(bare), (ui / "index.html").as_uri()],
                                               "^Bare WebKitGTK window$", display, Path(home)))
    finally:
        display.stop()
    med = {k: [statistics.median(x[i] for x in v) for i in range(3)] for k, v in results.items()}
    for name, (paint, pss, rss) in med.items():
        print(f"{name:9} first paint {paint * 1000:7.0f} ms   idle PSS {pss / 1024:7.1f} MiB   RSS {rss / 1024:7.1f} MiB")
    print(f"ratio     first paint {med['launcher'][0] / med['bare'][0]:.2f}   "
          f"PSS {med['launcher'][1] / med['bare'][1]:.2f}   RSS {med['launcher'][2] / med['bare'][2]:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
