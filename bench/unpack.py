#!/usr/bin/env python3
"""Unpacking benchmark: the launcher's unpacking against `unzip -q` and
`bsdtar -xf` on the same 1 GiB zip of about 20,000 entries, then the
launcher's peak resident memory on that archive and on archives four times
larger: the same number of entries (memory must stay flat) and four times
as many (the zip reader keeps the central directory, about 250 bytes an
entry, in memory).

usage: unpack.py UNPACK_BENCH WORK_DIR [--scale-only]
"""
import json
import os
import random
import shutil
import subprocess
import sys
import time
import zipfile

GIB = 1 << 30


def make_archive(path, entries, target_bytes, seed):
    """Writes a game-like release: a bundle of folders, many small files, a
    few large ones; content part random, part repetitive, so that the
    archive itself is about `target_bytes`."""
    if os.path.exists(path):
        return
    rng = random.Random(seed)
    pool = os.urandom(8 << 20)
    text = (b"quillbay velmo level data; " * 4096)[: 4 << 20]
    files = entries - entries // 20
    dirs = entries - files
    # The mean size factor below is 8/7 and three quarters of each file is
    # random, so this lands the archive near `target_bytes`.
    per_file = int(target_bytes / files * 7 / 8 / 0.75)
    tmp = path + ".tmp"
    with zipfile.ZipFile(tmp, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
        for d in range(dirs):
            z.writestr(zipfile.ZipInfo(f"client.app/Contents/Resources/d{d:05}/"), b"")
        for f in range(files):
            # Sizes spread around the mean: most small, some large.
            size = int(per_file * rng.choice([0.2, 0.3, 0.5, 0.8, 1.0, 1.5, 3.7]))
            random_part = int(size * 0.75)
            start = rng.randrange(0, len(pool) - random_part) if random_part < len(pool) else 0
            data = pool[start : start + random_part] + text[: size - random_part]
            if len(data) < size:
                data += bytes(size - len(data))
            info = zipfile.ZipInfo(f"client.app/Contents/Resources/d{f % dirs:05}/f{f:06}.bin")
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 3
            info.external_attr = 0o100644 << 16
            z.writestr(info, data)
        exe = zipfile.ZipInfo("client.app/Contents/MacOS/Quillbay in Velmo")
        exe.create_system = 3
        exe.external_attr = 0o100755 << 16
        z.writestr(exe, b"#!/bin/sh\n")
    os.rename(tmp, path)


def timed(command, target):
    shutil.rmtree(target, ignore_errors=True)
    os.makedirs(target)
    subprocess.run(["sync"], check=True)
    start = time.monotonic()
    out = subprocess.run(command, check=True, capture_output=True, text=True)
    seconds = time.monotonic() - start
    shutil.rmtree(target, ignore_errors=True)
    return seconds, out.stdout


def ours(bench, archive, target):
    seconds, out = timed([bench, archive, target], target)
    return seconds, json.loads(out)


def main():
    bench, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    small = os.path.join(work, "bench-1g.zip")
    large = os.path.join(work, "bench-4g-20k.zip")
    many = os.path.join(work, "bench-4g.zip")
    target = os.path.join(work, "out")

    make_archive(small, 20000, GIB, 1)
    size = os.path.getsize(small)
    with zipfile.ZipFile(small) as z:
        count = len(z.infolist())
    print(f"archive: {size / GIB:.2f} GiB, {count} entries")

    # Paired rounds in rotating order: the machine's load changes from minute
    # to minute, so each round's ratios compare runs made side by side, and
    # the median of the rounds is reported.
    tools = {
        "launcher": lambda: ours(bench, small, target),
        "unzip -q": lambda: timed(["unzip", "-q", small, "-d", target], target),
        "bsdtar -xf": lambda: timed(["bsdtar", "-xf", small, "-C", target], target),
    }
    names = list(tools)
    rounds = []
    rss_small = 0
    for r in range(5):
        order = names[r % 3:] + names[: r % 3]
        times = {}
        for name in order:
            seconds, out = tools[name]()
            times[name] = seconds
            if name == "launcher":
                rss_small = max(rss_small, out["max_rss_kib"])
        rounds.append(times)
    median = lambda xs: sorted(xs)[len(xs) // 2]
    for name in names:
        s = median([t[name] for t in rounds])
        print(f"{name:12} median {s:6.2f} s  {size / s / (1 << 20):7.1f} MiB/s")
    to_unzip = median([t["launcher"] / t["unzip -q"] for t in rounds])
    to_bsdtar = median([t["launcher"] / t["bsdtar -xf"] for t in rounds])
    to_faster = median([t["launcher"] / min(t["unzip -q"], t["bsdtar -xf"]) for t in rounds])
    print(f"ratio launcher/unzip  (median of {len(rounds)} rounds): {to_unzip:.2f}")
    print(f"ratio launcher/bsdtar (median of {len(rounds)} rounds): {to_bsdtar:.2f}")
    print(f"ratio launcher/faster (median of {len(rounds)} rounds): {to_faster:.2f} (target <= 1.00)")
    print(f"peak RSS, 1x archive: {rss_small / 1024:.1f} MiB (target < 64 MiB)")

    for path, entries, seed in ((large, 20000, 3), (many, 80000, 2)):
        make_archive(path, entries, 4 * GIB, seed)
        s, report = ours(bench, path, target)
        rss = report["max_rss_kib"]
        print(f"4x archive, {entries} entries: {os.path.getsize(path) / GIB:.2f} GiB, unpacked in {s:.2f} s, "
              f"peak RSS {rss / 1024:.1f} MiB (ratio to 1x: {rss / rss_small:.2f})")


if __name__ == "__main__":
    main()
