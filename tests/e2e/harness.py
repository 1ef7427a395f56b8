"""Helpers for whole-program tests: a private HOME with its own D-Bus session
and an unlocked keyring, and runs of the built binary inside it."""

import atexit
import json
import os
import pathlib
import shutil
import signal
import subprocess
import tempfile
import threading
import time

CLI = os.environ["TOLVANE_CLI"]
FAKES = os.environ["TOLVANE_FAKES"]
# Runs go through this prefix when set: for the Windows program, wine and the
# test tool's "run" (tests/windows/test_tool.cpp), which sets the Windows-side
# environment that wine would otherwise fill in itself.
LAUNCHER = os.environ.get("TOLVANE_LAUNCHER", "").split()
WINDOWS = CLI.endswith(".exe")
# The usage line names the program by the file name it was started as.
PROGRAM = os.path.basename(CLI)
# What only one system's program has; the Windows twins are in test_windows.
LINUX_ONLY = "the Linux program's own behaviour"

PRIVATE_KEYRING = str(pathlib.Path(__file__).resolve().parents[2] / "scripts" / "private-keyring.sh")
WINE_PREFIX_SCRIPT = str(pathlib.Path(__file__).resolve().parents[2] / "scripts" / "wine-prefix.sh")

# Tests run many to a core (ctest -j 4×nproc): a run may end this many seconds
# after the waits the program promises. Upper bounds add it to those waits.
SCHEDULING_SLACK = 15


def windows_tool(*args) -> subprocess.CompletedProcess:
    """The Windows test tool's other commands (credential, forget, os-error)."""
    return subprocess.run([*LAUNCHER[:-1], *args], capture_output=True, timeout=60)


def os_error_text(code: int) -> str:
    """The program's text for a system error code, as the system words it."""
    if not WINDOWS:
        return "%s (os error %d)" % (os.strerror(code), code)
    return windows_tool("os-error", str(code)).stdout.decode().rstrip("\r\n")


def command(args, env, cli: str = CLI, launcher_options=()) -> list:
    """The argument list that runs `cli` (the built program by default) with
    `args` in `env`; `launcher_options` go to the launcher."""
    if not LAUNCHER:
        return [cli, *args]
    windows_env = []
    for name in ("APPDATA",):
        windows_env += ["--set", "%s=%s" % (name, env[name])] if name in env else ["--unset", name]
    return [*LAUNCHER, *launcher_options, *windows_env, "--", cli, *args]


def _own_wine_prefix():
    """A prefix of this test module's own (WINEPREFIX), copied from the one that
    scripts/wine-prefix.sh made (TOLVANE_WINE_TEMPLATE)."""
    template = os.environ.get("TOLVANE_WINE_TEMPLATE")
    if template:
        subprocess.run(["bash", WINE_PREFIX_SCRIPT, "--copy", template, os.environ["WINEPREFIX"]], check=True)


if LAUNCHER:
    # Wine maps Windows names to Unix ones through the locale; with none (a bare
    # container) a name with an é cannot be made. Every run inherits it.
    os.environ["LC_ALL"] = "C.UTF-8"
    _own_wine_prefix()
    # One wine server per test module, started before any sandbox so that it
    # and wine's own services carry none of their HOMEs (they would count as strays).
    subprocess.run(["/usr/lib/wine/wineserver", "-p"])  # 2 when one already runs
    # The first program also starts wine's services, which keep the standard
    # handles they inherit: never a pipe that a later read waits to see closed.
    subprocess.run([*LAUNCHER[:-1], "os-error", "0"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   stdin=subprocess.DEVNULL, timeout=120)
    atexit.register(lambda: subprocess.run(["/usr/lib/wine/wineserver", "-k"]))


# The Credential Manager lives in the wine prefix, one for the module's
# sandboxes. One alone starts without the program's entries; those alive side by
# side (test_faults_silence) share them, so none clears what another stored and
# the program has yet to read, and they must store the same.
_credentials = threading.Lock()
_live_windows_sandboxes = set()
_stored_secrets = {}  # user: (secret, the sandbox that stored it)


def clean_stderr(data: bytes) -> bytes:
    """Drops the session bus daemon's own noise from a run's stderr."""
    lines = data.splitlines(keepends=True)
    return b"".join(
        line for line in lines
        if not (line.startswith(b"dbus-daemon[") or b"Failed to set fd limit" in line))


def _environ_of(pid: int) -> bytes:
    try:
        with open(f"/proc/{pid}/environ", "rb") as f:
            return f.read()
    except OSError:
        return b""


def _pids_with_home(home) -> list:
    marker = b"HOME=" + str(home).encode() + b"\0"
    return [int(entry) for entry in os.listdir("/proc")
            if entry.isdigit() and int(entry) != os.getpid() and marker in _environ_of(int(entry))]


def _ancestry(pid: int) -> set:
    """`pid` and its ancestors: the daemons under the bus keeper belong to it."""
    chain = set()
    while pid > 1 and pid not in chain:
        chain.add(pid)
        try:
            with open(f"/proc/{pid}/stat", encoding="utf-8", errors="replace") as f:
                pid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            break
    return chain


class Sandbox:
    """A temporary HOME with its own session bus and keyring.

    The bus has no service activation, so nothing but the daemons started here
    can appear on it; on exit exactly those daemons are ended and the folder
    removed. `keyring=False` gives a bus without a secret service, on which
    every credential-store call fails. `cli` and `keyring_script` stand in for
    the built binary and scripts/private-keyring.sh."""

    def __init__(self, keyring: bool = True, cli: str = CLI, keyring_script: str = PRIVATE_KEYRING):
        self._keyring = keyring
        self._cli = cli
        self._keyring_script = keyring_script
        self._procs: list[subprocess.Popen] = []
        self.home: pathlib.Path
        self.env: dict

    def __enter__(self):
        self.home = pathlib.Path(tempfile.mkdtemp(prefix="tolvane-e2e-"))
        try:
            self._start()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def _start(self):
        if WINDOWS:
            self._start_windows()
            return
        run = self.home / "run"
        run.mkdir(mode=0o700)
        (self.home / ".local" / "share").mkdir(parents=True)
        env = {k: v for k, v in os.environ.items()
               if k not in ("TOLVANE_DEBUG", "APPDATA", "DBUS_SESSION_BUS_ADDRESS", "GNOME_KEYRING_CONTROL",
                            "XDG_CONFIG_HOME", "DISPLAY", "WAYLAND_DISPLAY")}
        env.update(HOME=str(self.home), XDG_DATA_HOME=str(self.home / ".local" / "share"),
                   XDG_RUNTIME_DIR=str(run), XDG_CACHE_HOME=str(self.home / ".cache"),
                   XDG_CONFIG_HOME=str(self.home / ".config"), NO_AT_BRIDGE="1")
        # The bus and keyring daemons run under scripts/private-keyring.sh, which
        # prints the bus address once the keyring (if any) is on the bus.
        args = ["bash", self._keyring_script] + ([] if self._keyring else ["--no-keyring"])
        keeper = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                  env=env)
        self._procs.append(keeper)
        address = keeper.stdout.readline().decode().strip()
        if not address:
            raise RuntimeError("the private session bus or keyring did not start")
        env["DBUS_SESSION_BUS_ADDRESS"] = address
        self.env = env

    def _start_windows(self):
        with _credentials:
            if not _live_windows_sandboxes:
                windows_tool("forget", "username.tolvane", "password.tolvane")
                _stored_secrets.clear()
            _live_windows_sandboxes.add(id(self))
        env = {k: v for k, v in os.environ.items() if k not in ("TOLVANE_DEBUG", "APPDATA")}
        env.update(HOME=str(self.home), APPDATA=str(self.home / ".config"))
        self.env = env

    def strays(self) -> list:
        """Processes that carry this sandbox's HOME but were not started by it:
        whatever a finished run left behind, as (pid, command line) pairs."""
        own = {proc.pid for proc in self._procs}
        found = []
        for pid in _pids_with_home(self.home):
            if not own.intersection(_ancestry(pid)):
                try:
                    with open(f"/proc/{pid}/cmdline", "rb") as f:
                        found.append((pid, f.read().replace(b"\0", b" ").decode(errors="replace").strip()))
                except OSError:
                    pass
        return found

    def __exit__(self, *exc):
        with _credentials:
            _live_windows_sandboxes.discard(id(self))
        for proc in reversed(self._procs):
            if proc.poll() is None:
                proc.terminate()
        for proc in self._procs:
            try:
                proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
            if proc.stdout:
                proc.stdout.close()
            if proc.stdin:
                proc.stdin.close()
        # Anything else that carries this sandbox's HOME was started from it.
        for pid in _pids_with_home(self.home):
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        shutil.rmtree(self.home, ignore_errors=True)
        return False

    def write_config(self, text, name="config.toml") -> pathlib.Path:
        path = self.home / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(text.encode() if isinstance(text, str) else text)
        return path

    def run(self, args, env=None, timeout: float = 60, **kwargs) -> subprocess.CompletedProcess:
        full_env = dict(self.env)
        if env:
            full_env.update(env)
        kwargs.setdefault("stdout", subprocess.PIPE)
        kwargs.setdefault("stderr", subprocess.PIPE)
        kwargs.setdefault("stdin", subprocess.DEVNULL)
        kwargs.setdefault("cwd", self.home)
        return subprocess.run(command(args, full_env, self._cli), env=full_env, timeout=timeout, **kwargs)

    def store_secret(self, user: str, secret) -> None:
        """Stores `secret`, text or (on Linux) exactly the bytes given."""
        if WINDOWS:
            with _credentials:
                stored, owner = _stored_secrets.get(user, (secret, id(self)))
                if stored != secret and owner != id(self) and owner in _live_windows_sandboxes:
                    raise RuntimeError("sandboxes side by side share the Credential Manager: "
                                       "they cannot store different %s secrets" % user)
                windows_tool("remember", f"{user}.tolvane", user, secret)
                _stored_secrets[user] = (secret, id(self))
            return
        subprocess.run(["secret-tool", "store", f"--label={user}.tolvane", "service", "tolvane", "username", user],
                       input=secret if isinstance(secret, bytes) else secret.encode(), env=self.env, check=True,
                       capture_output=True)

    def lookup_secret(self, user: str):
        if WINDOWS:
            found = windows_credential(f"{user}.tolvane")
            return bytes.fromhex(found["blob"]).decode("utf-16-le") if found else None
        found = subprocess.run(["secret-tool", "lookup", "service", "tolvane", "username", user],
                               env=self.env, capture_output=True)
        return found.stdout.decode() if found.returncode == 0 else None


def windows_credential(target: str):
    """The generic credential `target` of the Credential Manager as the test
    tool reads it (type, target, user, persist, blob in hex), or None."""
    found = windows_tool("credential", target)
    return json.loads(found.stdout) if found.returncode == 0 else None


def account_table(account=None, allow_live=None) -> str:
    """The [account] table of a configuration; empty when both are left out."""
    if account is None and allow_live is None:
        return ""
    text = "[account]\n"
    if account is not None:
        text += 'id = "%s"\n' % account
    if allow_live is not None:
        text += "allow_live = %s\n" % ("true" if allow_live else "false")
    return text


def timed_run(sandbox: Sandbox, config, args, env=None, timeout: float = 60):
    """Runs the program once in the sandbox with `--config config` and `args`:
    the finished process and how many seconds it took."""
    start = time.monotonic()
    completed = sandbox.run(["--config", str(config), *args], env=env, timeout=timeout)
    return completed, time.monotonic() - start


class Run:
    """One finished run: status, stdout, stderr (bus noise removed), how long it
    took, and what it left running (set by the caller once it has looked)."""

    def __init__(self, completed: subprocess.CompletedProcess, seconds: float):
        self.status = completed.returncode
        self.stdout = completed.stdout.decode("utf-8", "replace")
        self.stderr = clean_stderr(completed.stderr).decode("utf-8", "replace")
        self.seconds = seconds
        self.strays = []  # processes of the sandbox left behind by the run
