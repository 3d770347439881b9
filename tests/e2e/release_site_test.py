#!/usr/bin/env python3
"""The local release site (`release_site.py serve`, which the demo runs) takes
its nginx with it on every way out, so that the port is free for the next run.

    release_site_test.py
"""

import os
import signal
import socket
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent))
import harness  # noqa: E402
import release_site  # noqa: E402

SCRIPT = Path(__file__).with_name("release_site.py")


def port_is_free(port: int) -> bool:
    with socket.socket() as s:
        try:
            s.bind(("127.0.0.1", port))
            return True
        except OSError:
            return False


def nginx_running(state_dir: Path) -> bool:
    pid_file = state_dir / "nginx.pid"
    if not pid_file.exists():
        return False
    try:
        os.kill(int(pid_file.read_text().strip()), 0)
        return True
    except (ProcessLookupError, ValueError):
        return False


class ReleaseSiteServe(unittest.TestCase):
    def setUp(self):
        self.dir = Path(tempfile.mkdtemp(prefix="quillbay-site-"))
        self.port = harness.free_port()
        self.process = None

    def tearDown(self):
        if self.process and self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        # Never leave a server behind, even when the test fails.
        pid_file = self.dir / "nginx" / "nginx.pid"
        if nginx_running(self.dir / "nginx"):
            # SIGTERM: the master ends its workers too.
            os.kill(int(pid_file.read_text().strip()), signal.SIGTERM)
            harness.wait_for(lambda: not nginx_running(self.dir / "nginx"), 10, "the stray nginx to end")
        harness.remove_tree(self.dir)

    def serve(self):
        self.process = subprocess.Popen([sys.executable, str(SCRIPT), "serve", "--dir", str(self.dir),
                                         "--port", str(self.port)],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def assert_gone(self):
        self.assertFalse(nginx_running(self.dir / "nginx"), "nginx outlived the release site")
        harness.wait_for(lambda: port_is_free(self.port), 5, "the port to be free")

    def test_an_archive_that_cannot_be_made_stops_the_server(self):
        # The archive's temporary name is taken by a folder: writing it fails,
        # as on a full disk, after nginx has started.
        archive = release_site.archive_path(self.dir / "site", "1.0.0")
        archive.with_name(archive.name + ".part").mkdir(parents=True)
        self.serve()
        _, err = self.process.communicate(timeout=60)
        self.assertNotEqual(self.process.returncode, 0)
        self.assertIn("IsADirectoryError", err)
        self.assertTrue((self.dir / "nginx" / "nginx.conf").exists(), "the server was never started")
        self.assert_gone()

    def test_a_signal_stops_the_server(self):
        self.serve()
        line = self.process.stdout.readline()
        self.assertIn(f"https://127.0.0.1:{self.port}/", line)
        self.assertFalse(port_is_free(self.port))
        self.process.send_signal(signal.SIGTERM)
        self.assertEqual(self.process.wait(30), 0)
        self.assert_gone()


if __name__ == "__main__":
    unittest.main(verbosity=2)
