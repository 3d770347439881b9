#!/usr/bin/env python3
"""The whole launcher end to end: the real binary under Xvfb against a local
HTTPS release site.

    play_flow_test.py <launcher binary> <site folder> <port>

The binary must be built with its hosts at 127.0.0.1:<port> and its extra CA
at <site folder>/certs/ca.pem (the debug preset does both).
"""

import json
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent))
import harness  # noqa: E402
import release_site  # noqa: E402

BINARY = SITE = PORT = None
VERSION = "1.4.2"
EXECUTABLE_FOLDER = "client.app/Contents/MacOS"
# Big enough, and served slowly enough, that the first install's download
# shows its progress for a few seconds.
RANDOM_BYTES = 4 << 20
ARCHIVE_RATE = 1 << 20

# The page's texts, read in the window through the inspector.
PROGRESS = ("(t => t.startsWith('Downloading... ') && t.includes('<br>') && "
            "{text: t, bar: document.querySelector('#progressBar progress').value})"
            "(document.querySelector('#progressBar .progress-info').innerHTML)")
BUTTON = "document.getElementById('playButton')"


def button_reads(text: str) -> str:
    """The Play button's state once its text is `text`."""
    return (f"(b => b.textContent === {json.dumps(text)} && {{text: b.textContent, shown: b.style.display !== 'none', "
            f"progressShown: document.getElementById('progressBar').style.display !== 'none'}})({BUTTON})")


class PlayFlow(unittest.TestCase):
    """Steps that build on each other: install, play again, offline, second copy."""

    @classmethod
    def setUpClass(cls):
        release_site.make_certificates(SITE / "certs")
        release_site.write_site(SITE / "site", VERSION, game_seconds=3, random_bytes=RANDOM_BYTES, random_files=4)
        cls.server = release_site.ReleaseServer(SITE / "nginx", SITE / "site", SITE / "certs", PORT,
                                                archive_rate=ARCHIVE_RATE).start()
        cls.display = harness.VirtualDisplay()
        cls.home = harness.temp_home("quillbay-e2e-")
        cls.record = cls.home / "game-record.json"

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.display.stop()
        harness.remove_tree(cls.home)

    def records(self):
        return release_site.game_runs(self.record)

    def wait_for_game_run(self, launcher, runs_before, token):
        """Waits for the game to start, checks the window is hidden meanwhile and back afterwards."""
        window = launcher.window()
        try:
            harness.wait_for(lambda: len(self.records()) > runs_before, 120, "the game to start")
        except AssertionError as e:
            served = self.server.requests() if self.server.process else []
            raise AssertionError(f"{e}\nlauncher stderr:\n{launcher.stderr()}\nserved: {served}") from None
        record = self.records()[-1]
        self.assertEqual(record["token"], token)
        self.assertEqual(record["token_set"], token != "")
        self.assertTrue(record["cwd"].endswith(EXECUTABLE_FOLDER), record["cwd"])
        self.assertEqual(record["argc"], 0)
        self.assertFalse(launcher.is_viewable(window), "the window should be hidden while the game runs")
        harness.wait_for(lambda: launcher.is_viewable(window), 30, "the window to come back after the game")

    def data(self):
        return self.home / "data" / "zud.ozazozuvuzore.vuduviro"

    def page_value(self, launcher, query, what):
        value = query.value()
        if not value:
            raise AssertionError(f"the page never showed {what}\nlauncher stderr:\n{launcher.stderr()}")
        return value

    def test_1_first_install_from_an_empty_data_directory_with_a_link(self):
        launcher = harness.Launcher(BINARY, self.display, self.home, ["vardlen://play?token=first-token_1"],
                                    inspect=True)
        try:
            progress = launcher.page(PROGRESS)
            self.wait_for_game_run(launcher, 0, "first-token_1")
            shown = self.page_value(launcher, progress, "the download's progress")
            self.assertRegex(shown["text"], r"^Downloading\.\.\. \d+(\.\d\d)?(b|kb|Mb)/s<br>\d+s Remaining$")
            self.assertTrue(0 < shown["bar"] < 100, shown)
            after = self.page_value(launcher, launcher.page(button_reads("Play Again?")), "Play Again?")
            self.assertEqual(after, {"text": "Play Again?", "shown": True, "progressShown": False})
        finally:
            launcher.stop()
        self.assertEqual((self.data() / "game.json").read_text(), json.dumps({"version": VERSION},
                                                                              separators=(",", ":")))
        self.assertEqual([p.name for p in (self.data() / "downloads").iterdir()], [],
                         "the archive is removed after a successful install")
        self.assertIn(f"GET /Quillbay-Velmo/releases/releases/download/{VERSION}/darwin.zip", self.server.requests())

    def test_2_second_play_with_a_current_record_downloads_nothing(self):
        served_before = len(self.server.requests())
        launcher = harness.Launcher(BINARY, self.display, self.home, ["vardlen://play?token=second"])
        try:
            self.wait_for_game_run(launcher, len(self.records()), "second")
        finally:
            launcher.stop()
        later = self.server.requests()[served_before:]
        self.assertIn("GET /Quillbay-Velmo/releases/main/VERSION", later)
        self.assertFalse([r for r in later if r.endswith("darwin.zip")], later)

    def test_3_offline_start_runs_the_installed_game(self):
        self.server.stop()
        try:
            launcher = harness.Launcher(BINARY, self.display, self.home, ["vardlen://play?token=offline"],
                                        inspect=True)
            try:
                # The text stays on the (hidden) button while the game runs.
                offline = launcher.page(f"{BUTTON}.textContent === 'No Internet Connection'")
                self.wait_for_game_run(launcher, len(self.records()), "offline")
                self.page_value(launcher, offline, "No Internet Connection on the Play button")
            finally:
                launcher.stop()
        finally:
            self.server.start()

    def test_4_a_second_copy_hands_its_link_to_the_running_one(self):
        launcher = harness.Launcher(BINARY, self.display, self.home)
        try:
            launcher.window()
            time.sleep(2)  # let the page finish its start-up and go idle
            runs = len(self.records())
            self.assertEqual(launcher.run_second_copy("vardlen://play?token=from-second-copy"), 0)
            self.wait_for_game_run(launcher, runs, "from-second-copy")
            self.assertIsNone(launcher.process.poll(), "the first copy keeps running")
        finally:
            launcher.stop()


if __name__ == "__main__":
    BINARY, SITE, PORT = Path(sys.argv[1]), Path(sys.argv[2]), int(sys.argv[3])
    unittest.main(argv=sys.argv[:1], verbosity=2)
