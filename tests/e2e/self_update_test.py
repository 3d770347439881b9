#!/usr/bin/env python3
"""The launcher updates itself end to end: the real binary under Xvfb finds a
newer signed release on the local HTTPS site, replaces its own file with the
package's executable and restarts into it with its original arguments, less
the play link it was opened with (a link is delivered once), plus the play
request still pending, which the restarted launcher then plays.

    self_update_test.py <launcher binary> <site folder> <port>

The binary must be built with its update host at 127.0.0.1:<port>, its extra
CA at <site folder>/certs/ca.pem and the public half of tests/e2e/keys/
test-update.key as its update key (the debug preset does all three).
"""

import base64
import json
import shutil
import stat
import subprocess
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent))
import harness  # noqa: E402
import release_site  # noqa: E402

BINARY = SITE = PORT = None
KEYS = Path(__file__).parent / "keys"
PACKAGE_PATH = "/launcher/quillbay-launcher-0.2.0.tar.gz"

# The "new launcher": records how it was started, withdraws the release (so
# the launcher it runs does not update again), then runs a copy of the real
# launcher in its place with the same arguments.
NEW_LAUNCHER = """#!/bin/sh
record="${QB_RESTART_RECORD:?}"
{ printf '%s\\n' "$0"; for a in "$@"; do printf '%s\\n' "$a"; done; } > "$record.part"
mv "$record.part" "$record"
cp "${QB_NO_UPDATE_MANIFEST:?}" "${QB_SITE_MANIFEST:?}.part" && mv "$QB_SITE_MANIFEST.part" "$QB_SITE_MANIFEST"
exec "${QB_REAL_LAUNCHER:?}" "$@"
"""
# What the site serves once the release is withdrawn: the running version.
NO_UPDATE = {"version": "0.1.3", "platforms": {"linux-x86_64": {"url": "https://127.0.0.1/none.tar.gz",
                                                                 "signature": ""}}}


def make_package(path: Path, work: Path) -> None:
    """A gzip tar whose one file is the executable `quillbay-launcher`."""
    source = work / "package-src"
    source.mkdir(parents=True, exist_ok=True)
    executable = source / "quillbay-launcher"
    executable.write_text(NEW_LAUNCHER)
    executable.chmod(0o755)
    subprocess.run(["tar", "-C", str(source), "-czf", str(path), "quillbay-launcher"], check=True)


def sign(path: Path, secret_key: Path) -> str:
    """The manifest's form of a minisign signature: base64 of the .minisig text."""
    signature = path.with_name(path.name + ".minisig")
    subprocess.run(["minisign", "-S", "-s", str(secret_key), "-m", str(path), "-x", str(signature),
                    "-t", "quillbay launcher 0.2.0"], check=True, stdout=subprocess.DEVNULL)
    return base64.b64encode(signature.read_bytes()).decode()


def manifest(signature: str) -> dict:
    return {"version": "0.2.0", "notes": "End-to-end release", "pub_date": "2026-12-16T12:00:00Z",
            "platforms": {"linux-x86_64": {"url": f"https://127.0.0.1:{PORT}{PACKAGE_PATH}",
                                           "signature": signature},
                          "linux-aarch64": {"url": f"https://127.0.0.1:{PORT}{PACKAGE_PATH}",
                                            "signature": signature}}}


class SelfUpdate(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        release_site.make_certificates(SITE / "certs")
        cls.display = harness.VirtualDisplay()

    @classmethod
    def tearDownClass(cls):
        cls.display.stop()

    def setUp(self):
        self.home = harness.temp_home("quillbay-update-e2e-")
        # A copy of the launcher: the test replaces this file, not the build's.
        (self.home / "bin").mkdir()
        self.executable = self.home / "bin" / "quillbay-launcher"
        shutil.copy2(BINARY, self.executable)
        self.original = self.executable.read_bytes()
        # The copy that the new launcher runs: the real launcher again.
        (self.home / "real").mkdir()
        self.real = self.home / "real" / "quillbay-launcher"
        shutil.copy2(BINARY, self.real)
        self.no_update = self.home / "no-update.json"
        self.no_update.write_text(json.dumps(NO_UPDATE))
        self.record = self.home / "restart-record.txt"
        self.game_record = self.home / "game-record.json"
        self.package = SITE / "site" / PACKAGE_PATH.lstrip("/")
        self.package.parent.mkdir(parents=True, exist_ok=True)
        make_package(self.package, self.home)
        self.server = None

    def tearDown(self):
        if self.server:
            self.server.stop()
        # The site must not go on offering this release to later runs.
        for leftover in (SITE / "site" / "launcher" / "latest.json", self.package,
                         self.package.with_name(self.package.name + ".minisig")):
            leftover.unlink(missing_ok=True)
        harness.remove_tree(self.home)

    def serve(self, signature: str):
        release_site.write_site(SITE / "site", "1.0.0", manifest=manifest(signature))
        self.server = release_site.ReleaseServer(SITE / "nginx", SITE / "site", SITE / "certs", PORT).start()

    def start(self, *args):
        return harness.Launcher(self.executable, self.display, self.home, list(args),
                                extra_env={"QB_RESTART_RECORD": str(self.record),
                                           "QB_REAL_LAUNCHER": str(self.real),
                                           "QB_NO_UPDATE_MANIFEST": str(self.no_update),
                                           "QB_SITE_MANIFEST": str(SITE / "site" / "launcher" / "latest.json"),
                                           "QUILLBAY_GAME_RECORD": str(self.game_record)})

    def games_played(self) -> list[dict]:
        return release_site.game_runs(self.game_record)

    def test_a_newer_signed_release_replaces_the_launcher_and_it_restarts_into_it(self):
        self.serve(sign(self.package, KEYS / "test-update.key"))
        # The player's click on the website started the launcher; the page
        # checks for an update before it asks for the play request.
        launcher = self.start("first argument", "vardlen://play?token=once", "second")
        try:
            harness.wait_for(self.record.exists, 60, "the updated launcher to start")
            harness.wait_for(self.games_played, 120, "the restarted launcher to start the game")
            window = launcher.window()
            harness.wait_for(lambda: launcher.is_viewable(window), 60, "the window to come back after the game")
        finally:
            launcher.stop()
        lines = self.record.read_text().splitlines()
        self.assertEqual(Path(lines[0]).resolve(), self.executable.resolve())
        # The link it started with is gone; the request still pending comes last.
        self.assertEqual(lines[1:], ["first argument", "second", "vardlen://play?token=once"])
        self.assertEqual([game["token"] for game in self.games_played()], ["once"])
        self.assertEqual(self.executable.read_text(), NEW_LAUNCHER)
        self.assertEqual(stat.S_IMODE(self.executable.stat().st_mode), 0o755)
        self.assertEqual(sorted(p.name for p in self.executable.parent.iterdir()), ["quillbay-launcher"])
        self.assertNotIn("launcher update", launcher.stderr())
        requests = self.server.requests()
        self.assertIn("GET /launcher/latest.json", requests)
        self.assertIn("GET " + PACKAGE_PATH, requests)

    def test_a_release_signed_by_another_key_is_refused_and_the_launcher_goes_on(self):
        other = self.home / "other"
        other.mkdir()
        subprocess.run(["minisign", "-G", "-W", "-p", str(other / "k.pub"), "-s", str(other / "k.key")],
                       check=True, stdout=subprocess.DEVNULL)
        self.serve(sign(self.package, other / "k.key"))
        launcher = self.start()
        try:
            harness.wait_for(lambda: "launcher update failed: " in launcher.stderr(), 60,
                             "the refused update's line on standard error")
            launcher.window()  # still running, window shown
            self.assertIsNone(launcher.process.poll())
        finally:
            launcher.stop()
        failed = [line for line in launcher.stderr().splitlines() if line.startswith("launcher update")]
        self.assertEqual(len(failed), 1, launcher.stderr())
        self.assertFalse(self.record.exists())
        self.assertEqual(self.executable.read_bytes(), self.original)
        self.assertIn("GET " + PACKAGE_PATH, self.server.requests())


if __name__ == "__main__":
    BINARY, SITE, PORT = Path(sys.argv[1]).resolve(), Path(sys.argv[2]).resolve(), int(sys.argv[3])
    unittest.main(argv=[sys.argv[0]], verbosity=2)
