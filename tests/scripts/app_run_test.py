#!/usr/bin/env python3
"""Starts the application the way a user does, on a terminal of its own (a pty).

  app_run_test.py make-run <source folder> <build folder>
      `make run` without a display prints the pairing link and the data port;
      Ctrl-C on the terminal quits the application in order ("App terminating"
      in its log) and make ends with status 0.
  app_run_test.py second-start <source folder> <build folder>
      A second start while one runs asks it to show its menu, says so and exits
      with status 0; the first keeps running.
"""
import os
import pty
import select
import signal
import subprocess
import sys
import tempfile
import time

# Generous: a cold `make run` checks the packages and the build before it starts.
START_SECONDS = 300
QUIT_SECONDS = 30


class Terminal:
    """A program on a pseudo-terminal, as in a terminal window: Ctrl-C is a byte typed."""

    def __init__(self, argv, env, cwd):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(cwd)
            os.execvpe(argv[0], argv, env)
        self.output = b""

    def read_until(self, needles, seconds):
        deadline = time.monotonic() + seconds
        while not all(n.encode() in self.output for n in needles):
            left = deadline - time.monotonic()
            if left <= 0 or not self._read(left):
                return False
        return True

    def _read(self, timeout):
        ready, _, _ = select.select([self.fd], [], [], timeout)
        if not ready:
            return False
        try:
            data = os.read(self.fd, 65536)
        except OSError:
            return False
        self.output += data
        return bool(data)

    def wait(self, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid == self.pid:
                while self._read(0.2):
                    pass
                return os.waitstatus_to_exitcode(status)
            self._read(0.2)
        return None

    def kill(self):
        try:
            os.killpg(os.getpgid(self.pid), signal.SIGKILL)
        except OSError:
            pass

    def text(self):
        return self.output.decode(errors="replace")


def environment(home):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    for name, sub in (("XDG_CONFIG_HOME", "config"), ("XDG_DATA_HOME", "data"), ("XDG_CACHE_HOME", "cache"),
                      ("XDG_RUNTIME_DIR", "runtime")):
        path = os.path.join(home, sub)
        os.makedirs(path, mode=0o700, exist_ok=True)
        env[name] = path
    # Without a session bus libdbus would fork one of its own (autolaunch) from the
    # application's bus thread; such a child of a threaded process can hang for good.
    env.setdefault("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + os.path.join(home, "no-session-bus"))
    return env


def logged(home, text):
    """Whether the application's log files under the data folder hold `text`."""
    for root, _, files in os.walk(os.path.join(home, "data")):
        for name in files:
            with open(os.path.join(root, name), errors="replace") as f:
                if text in f.read():
                    return True
    return False


def fail(message, *terminals):
    for t in terminals:
        sys.stderr.write("---- terminal output ----\n" + t.text() + "\n")
        t.kill()
    sys.stderr.write("FAILED: " + message + "\n")
    sys.exit(1)


def start_without_display(source, build, env):
    return Terminal(["make", "--no-print-directory", "run", "BUILD_DIR=" + build, "JOBS=2"], env, source)


def make_run(source, build):
    with tempfile.TemporaryDirectory() as home:
        env = environment(home)
        app = start_without_display(source, build, env)
        if not app.read_until(["pairing a new phone needs a desktop", "Pairing link: https://", "Data port: "],
                              START_SECONDS):
            fail("no pairing link on the terminal", app)
        time.sleep(1)  # the services are up; the quit must stop them
        os.write(app.fd, b"\x03")
        status = app.wait(QUIT_SECONDS)
        if status is None:
            fail("Ctrl-C did not end make run", app)
        if status != 0:
            fail("make run ended with status %d" % status, app)
        if "App terminating" not in app.text() and not logged(home, "App terminating"):
            fail("no \"App terminating\" in the log: the orderly quit did not run", app)


def second_start(source, build):
    with tempfile.TemporaryDirectory() as home:
        env = environment(home)
        first = start_without_display(source, build, env)
        if not first.read_until(["Pairing link: https://"], START_SECONDS):
            fail("the first start did not come up", first)
        second = Terminal([os.path.join(build, "src", "app", "vantorelle-desktop")], env, source)
        status = second.wait(QUIT_SECONDS)
        if status != 0:
            fail("the second start ended with status %s" % status, second, first)
        if "already running" not in second.text():
            fail("the second start did not say that it handed over", second, first)
        if not first.read_until(["SingleInstance: Another start asked to show the menu"], 10) and not logged(
                home, "SingleInstance: Another start asked to show the menu"):
            fail("the running instance did not hear the second start", first)
        if first.wait(0.5) is not None:
            fail("the first instance ended", first)
        os.write(first.fd, b"\x03")
        if first.wait(QUIT_SECONDS) != 0:
            fail("the first instance did not quit with status 0", first)


if __name__ == "__main__":
    case, source, build = sys.argv[1], os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3])
    {"make-run": make_run, "second-start": second_start}[case](source, build)
    print("passed")
