#!/usr/bin/env python3
"""A local stand-in for the game's release hosts and the launcher's update host.

Makes a test CA and a server certificate, a small game release (a zip whose
executable is a shell script), the version file, an update manifest, and
serves all of it over HTTPS with nginx on 127.0.0.1. Used by the end-to-end
tests and by the demonstration that `scripts/run.sh` starts.

    release_site.py serve --dir DIR --port PORT [--version V]
                          [--random-bytes N --random-files N] [--archive-rate BYTES_PER_S]
"""

import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import time
import zipfile
from pathlib import Path

GAME_EXECUTABLE = "client.app/Contents/MacOS/Quillbay in Velmo"

# The game records what it was started with, then stays a moment so the
# launcher's hidden window can be observed, then exits.
GAME_SCRIPT = """#!/bin/sh
record="${QUILLBAY_GAME_RECORD:-$HOME/game-record.json}"
printf '{"token":"%s","token_set":%s,"cwd":"%s","argc":%d}\\n' \\
  "${QUILLBAY_PLAYTOKEN:-}" "$( [ -n "${QUILLBAY_PLAYTOKEN+x}" ] && echo true || echo false)" "$(pwd)" "$#" >> "$record"
sleep "${QUILLBAY_GAME_SECONDS:-%SECONDS%}"
"""


def game_runs(record: Path) -> list[dict]:
    """What the game recorded, one entry a run (none while it has not run)."""
    if not record.exists():
        return []
    return [json.loads(line) for line in record.read_text().splitlines() if line.strip()]


def run(*cmd, cwd=None):
    subprocess.run(cmd, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_certificates(folder: Path) -> None:
    """A CA of our own and a certificate for 127.0.0.1 and localhost signed by it."""
    folder.mkdir(parents=True, exist_ok=True)
    if (folder / "server.pem").exists() and (folder / "ca.pem").exists():
        return
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "3650",
        "-subj", "/CN=Quillbay test CA", "-keyout", "ca.key", "-out", "ca.pem",
        "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign",
        cwd=folder)
    run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1",
        "-keyout", "server.key", "-out", "server.csr", cwd=folder)
    (folder / "server.ext").write_text("subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                                       "extendedKeyUsage=serverAuth\n")
    run("openssl", "x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
        "-CAcreateserial", "-days", "3650", "-out", "server.pem", "-extfile", "server.ext", cwd=folder)


def make_game_zip(path: Path, seconds: float = 3, filler_files: int = 60, random_bytes: int = 0,
                  random_files: int = 1) -> None:
    """A release archive: the executable, a few folders and small files, and
    `random_bytes` of random data stored (not compressed) in `random_files`
    entries, so the archive is as big as asked and quick to make.

    Written beside the final name and moved there, so a server never hands
    out half an archive."""
    path.parent.mkdir(parents=True, exist_ok=True)
    part = path.with_name(path.name + ".part")
    with zipfile.ZipFile(part, "w", zipfile.ZIP_DEFLATED) as z:
        for folder in ("client.app/", "client.app/Contents/", "client.app/Contents/MacOS/",
                       "client.app/Contents/Resources/"):
            info = zipfile.ZipInfo(folder)
            info.external_attr = (0o40755 << 16) | 0x10
            z.writestr(info, "")
        info = zipfile.ZipInfo(GAME_EXECUTABLE)
        info.external_attr = 0o100644 << 16  # the launcher makes it executable
        info.compress_type = zipfile.ZIP_DEFLATED
        z.writestr(info, GAME_SCRIPT.replace("%SECONDS%", str(seconds)))
        for i in range(filler_files):
            info = zipfile.ZipInfo(f"client.app/Contents/Resources/data-{i:03}.txt")
            info.external_attr = 0o100644 << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, f"game data file {i}\n" * (50 + i))
        if random_bytes > 0:
            random_files = max(1, random_files)
            for i in range(random_files):
                size = random_bytes // random_files + (1 if i < random_bytes % random_files else 0)
                info = zipfile.ZipInfo(f"client.app/Contents/Resources/packs/{i // 100:03}/pack-{i:05}.bin")
                info.external_attr = 0o100644 << 16
                info.compress_type = zipfile.ZIP_STORED
                z.writestr(info, os.urandom(size))
    os.replace(part, path)


ARCHIVE_FOLDER = "/Quillbay-Velmo/releases/releases/download/"


def archive_path(root: Path, version: str) -> Path:
    return root / ARCHIVE_FOLDER.strip("/") / version / "darwin.zip"


def write_site(root: Path, version: str, game_seconds: float = 3, manifest: dict | None = None,
               random_bytes: int = 0, random_files: int = 1, with_archive: bool = True) -> Path:
    """Lays out the three hosts' files under one document root; the archive
    is made afresh each time (or left to the caller: with_archive=False)."""
    (root / "Quillbay-Velmo/releases/main").mkdir(parents=True, exist_ok=True)
    (root / "Quillbay-Velmo/releases/main/VERSION").write_text(version + "\n")
    archive = archive_path(root, version)
    if with_archive:
        make_game_zip(archive, game_seconds, random_bytes=random_bytes, random_files=random_files)
    (root / "launcher").mkdir(parents=True, exist_ok=True)
    if manifest is None:
        # The running version itself: no update.
        manifest = {"version": "0.1.3", "notes": "", "pub_date": "2026-01-01T00:00:00Z",
                    "platforms": {"linux-x86_64": {"url": "https://127.0.0.1/none.tar.gz", "signature": ""}}}
    (root / "launcher/latest.json").write_text(json.dumps(manifest))
    return archive


NGINX_CONF = """
worker_processes 1;
daemon off;
error_log {dir}/error.log warn;
pid {dir}/nginx.pid;
events {{ worker_connections 64; }}
http {{
  access_log {dir}/access.log;
  client_body_temp_path {dir}/tmp;
  proxy_temp_path {dir}/tmp;
  fastcgi_temp_path {dir}/tmp;
  uwsgi_temp_path {dir}/tmp;
  scgi_temp_path {dir}/tmp;
  types {{ application/json json; application/zip zip; text/plain txt; }}
  default_type application/octet-stream;
  server {{
    listen 127.0.0.1:{port} ssl;
    ssl_certificate {certs}/server.pem;
    ssl_certificate_key {certs}/server.key;
    root {root};
    location {archives} {{
      limit_rate {archive_rate};
    }}
  }}
}}
"""


class ReleaseServer:
    """nginx over HTTPS on 127.0.0.1:port serving `root`; with `archive_rate`
    (bytes per second) each download of a game archive goes no faster."""

    def __init__(self, state_dir: Path, root: Path, certs: Path, port: int, archive_rate: int = 0):
        self.dir = state_dir
        self.dir.mkdir(parents=True, exist_ok=True)
        (self.dir / "tmp").mkdir(exist_ok=True)
        # nginx reads a rate of 0 as no limit.
        (self.dir / "nginx.conf").write_text(
            NGINX_CONF.format(dir=self.dir, port=port, certs=certs, root=root, archives=ARCHIVE_FOLDER,
                              archive_rate=max(0, int(archive_rate))))
        self.port = port
        self.process = None

    def start(self):
        self.process = subprocess.Popen(["nginx", "-p", str(self.dir), "-c", str(self.dir / "nginx.conf")],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 10
        import socket
        while time.time() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError("nginx exited: " + (self.dir / "error.log").read_text(errors="replace"))
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=0.5).close()
                return self
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("nginx did not start listening")

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGQUIT)
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process = None

    def requests(self) -> list[str]:
        """The request lines served so far, e.g. 'GET /launcher/latest.json'."""
        log = self.dir / "access.log"
        if not log.exists():
            return []
        lines = []
        for line in log.read_text(errors="replace").splitlines():
            start = line.find('"')
            if start >= 0:
                request = line[start + 1:line.find('"', start + 1)]
                lines.append(" ".join(request.split(" ")[:2]))
        return lines


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    serve = sub.add_parser("serve", help="lay out a release site and serve it until interrupted")
    serve.add_argument("--dir", required=True, type=Path)
    serve.add_argument("--port", required=True, type=int)
    serve.add_argument("--version", default="1.0.0")
    serve.add_argument("--game-seconds", type=float, default=5)
    serve.add_argument("--random-bytes", type=int, default=0, help="random data stored in the archive")
    serve.add_argument("--random-files", type=int, default=1, help="entries the random data is spread over")
    serve.add_argument("--archive-rate", type=int, default=0, help="bytes per second per archive download")
    certs = sub.add_parser("certs", help="make the CA and server certificate in DIR")
    certs.add_argument("--dir", required=True, type=Path)
    args = parser.parse_args()

    if args.command == "certs":
        make_certificates(args.dir)
        return 0
    base = args.dir.resolve()
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT, signal.SIGTERM})
    make_certificates(base / "certs")
    # The site answers before the archive is made: nothing needs the archive
    # until Play is pressed. An archive of an earlier run goes first, so that
    # its appearing means this run's is complete.
    archive = archive_path(base / "site", args.version)
    archive.unlink(missing_ok=True)
    write_site(base / "site", args.version, args.game_seconds, with_archive=False)
    server = ReleaseServer(base / "nginx", base / "site", base / "certs", args.port, args.archive_rate)
    # Whatever ends this (a failed start, an archive that cannot be made, a
    # signal), nginx goes too and the port is free for the next run.
    try:
        server.start()
        make_game_zip(archive, args.game_seconds, random_bytes=args.random_bytes, random_files=args.random_files)
        print(f"release site on https://127.0.0.1:{args.port}/ (game version {args.version})", flush=True)
        signal.sigwait({signal.SIGINT, signal.SIGTERM})
    finally:
        server.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
