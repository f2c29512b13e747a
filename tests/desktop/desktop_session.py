"""A private desktop for one test: a runtime folder of mode 0700, a settings
folder, and the window host started on a display of its own, driven through
its standard input. Everything it starts it stops again."""
import os
import shutil
import subprocess
import tempfile
import time


class Failure(Exception):
    pass


def wait_for(what, done, seconds=20.0, step=None):
    """Waits until done() is true, running step() between looks; fails with
    `what` at the deadline."""
    deadline = time.monotonic() + seconds
    while True:
        value = done()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(f"timed out waiting for {what}")
        if step:
            step()
        else:
            time.sleep(0.02)


class Session:
    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="kestivar-desktop-")
        self.runtime = os.path.join(self.root, "runtime")
        os.mkdir(self.runtime, 0o700)
        os.chmod(self.runtime, 0o700)
        self.config = os.path.join(self.root, "config")
        os.mkdir(self.config)
        self.processes = []
        self.host = None
        self.lines = []

    def env(self, **extra):
        env = dict(os.environ)
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "WAYLAND_DEBUG"):
            env.pop(name, None)
        env.update(XDG_RUNTIME_DIR=self.runtime, XDG_CONFIG_HOME=self.config, HOME=self.root)
        env.update(extra)
        return env

    def start(self, argv, **kwargs):
        p = subprocess.Popen(argv, stdin=subprocess.DEVNULL, **kwargs)
        self.processes.append(p)
        return p

    def start_host(self, host, env, stderr=None):
        self.host = subprocess.Popen([host], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=stderr, env=env, text=True, bufsize=1)
        self.read_until("shown")

    def read_until(self, wanted, seconds=20.0):
        # The host answers every command at once; a silent host has hung.
        import selectors
        sel = selectors.DefaultSelector()
        sel.register(self.host.stdout, selectors.EVENT_READ)
        deadline = time.monotonic() + seconds
        while True:
            left = deadline - time.monotonic()
            if left <= 0 or not sel.select(left):
                raise Failure(f"the host did not say {wanted!r}; it said {self.lines}")
            line = self.host.stdout.readline()
            if not line:
                raise Failure(f"the host ended before saying {wanted!r} (exit {self.host.wait()})")
            self.lines.append(line.rstrip("\n"))
            if line.rstrip("\n") == wanted:
                return

    def command(self, text):
        self.host.stdin.write(text + "\n")
        self.host.stdin.flush()
        self.read_until("done " + text)

    def quit_host(self):
        self.command("quit")
        try:
            code = self.host.wait(timeout=20)
        except subprocess.TimeoutExpired:
            raise Failure("the host did not end after its close box")
        self.host = None
        if code != 0:
            raise Failure(f"the host ended with exit code {code}")

    def close(self):
        for p in ([self.host] if self.host else []) + list(reversed(self.processes)):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        shutil.rmtree(self.root, ignore_errors=True)


class Checks:
    """Collects the outcome of each check; the test fails if any failed."""

    def __init__(self):
        self.failed = 0

    def expect(self, name, ok, detail=""):
        print(("ok    " if ok else "FAIL  ") + name + ("" if ok else f": {detail}"), flush=True)
        if not ok:
            self.failed += 1
        return ok
