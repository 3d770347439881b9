"""Running the real launcher under Xvfb and looking at its window from outside."""

import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

PAGE_EVAL = Path(__file__).with_name("page_eval.py")


def wait_for(predicate, timeout: float, what: str, interval: float = 0.1):
    deadline = time.time() + timeout
    while time.time() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(interval)
    raise AssertionError(f"timed out after {timeout:.0f} s waiting for {what}")


class VirtualDisplay:
    """An Xvfb server on a display number it picks itself."""

    def __init__(self, size="1280x800x24"):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", size, "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as f:
            number = f.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.display = f":{number}"

    def env(self) -> dict:
        return {"DISPLAY": self.display}

    def stop(self):
        self.process.terminate()
        self.process.wait(10)


def free_port() -> int:
    """A TCP port on 127.0.0.1 that was free a moment ago."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class PageQuery:
    """page_eval.py in the background: evaluates an expression in the page
    until it gives a truthy value or 15 s pass."""

    def __init__(self, port: int, expression: str):
        self.process = subprocess.Popen([sys.executable, str(PAGE_EVAL), str(port), expression],
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)

    def value(self, timeout: float = 30):
        """The first truthy value, or None."""
        output, _ = self.process.communicate(timeout=timeout)
        try:
            return json.loads(output.strip().splitlines()[-1]) if self.process.returncode == 0 else None
        except (ValueError, IndexError):
            return None


class Launcher:
    """One run of the launcher binary with its own HOME and data directory;
    with `inspect`, its page can be read through WebKit's remote inspector."""

    def __init__(self, binary: Path, display: VirtualDisplay, home: Path, args=(), extra_env=None, inspect=False):
        env = dict(os.environ)
        env.update(display.env())
        env["HOME"] = str(home)
        env["XDG_DATA_HOME"] = str(home / "data")
        env.pop("XDG_RUNTIME_DIR", None)  # the single-instance socket then lives in the data directory
        # WebKit's web-process sandbox cannot start as root inside a container.
        env["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1"
        self.inspector_port = None
        if inspect:
            self.inspector_port = free_port()
            env["WEBKIT_INSPECTOR_HTTP_SERVER"] = f"127.0.0.1:{self.inspector_port}"
        env.update(extra_env or {})
        self.env = env
        self.display = display
        self.binary = binary
        self.stderr_path = home / f"launcher-{time.time_ns()}.stderr"
        with open(self.stderr_path, "wb") as stderr:
            self.process = subprocess.Popen([str(binary), *args], env=env, stdout=subprocess.DEVNULL,
                                            stderr=stderr)

    def run_second_copy(self, *args, timeout=20) -> int:
        """Starts another copy with `args` and returns its exit status."""
        # The inspector's port is the first copy's.
        env = {k: v for k, v in self.env.items() if k != "WEBKIT_INSPECTOR_HTTP_SERVER"}
        return subprocess.run([str(self.binary), *args], env=env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=timeout).returncode

    def page(self, expression: str) -> PageQuery:
        """Starts polling the page for `expression`; PageQuery.value() waits for it."""
        assert self.inspector_port, "the launcher was started without the inspector"
        return PageQuery(self.inspector_port, expression)

    def stderr(self) -> str:
        return self.stderr_path.read_text(errors="replace")

    def window(self, timeout=30) -> str:
        """The id of the launcher's window once it exists."""
        def find():
            if self.process.poll() is not None:
                raise AssertionError(f"launcher exited with {self.process.returncode}: {self.stderr()}")
            out = xdotool(self.display, "search", "--name", "^Quillbay Launcher$")
            return out.split()[0] if out.split() else None
        return wait_for(find, timeout, "the launcher's window")

    def is_viewable(self, window_id: str) -> bool:
        info = subprocess.run(["xwininfo", "-id", window_id], env={**os.environ, **self.display.env()},
                              capture_output=True, text=True).stdout
        return "IsViewable" in info

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def xdotool(display: VirtualDisplay, *args) -> str:
    return subprocess.run(["xdotool", *args], env={**os.environ, **display.env()}, capture_output=True,
                          text=True).stdout


def screenshot(display: VirtualDisplay, path: Path, window_id: str | None = None):
    subprocess.run(["import", "-window", window_id or "root", str(path)],
                   env={**os.environ, **display.env()}, check=True, capture_output=True)


def temp_home(prefix: str) -> Path:
    path = Path(tempfile.mkdtemp(prefix=prefix))
    return path


def remove_tree(path: Path):
    shutil.rmtree(path, ignore_errors=True)
