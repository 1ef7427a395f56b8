"""What only the Windows program has: its configuration path from APPDATA, the
Credential Manager entries of a migration, console output as UTF-16, and the
reply decoders linked into it."""

import os
import pty
import re
import select
import subprocess
import termios
import unittest

import harness
from dxtrade_fake import run_cli
from harness import WINDOWS, Sandbox, clean_stderr, windows_credential

UNREACHABLE = '[broker]\nbase_url = "http://127.0.0.1:1"\n'
CREDENTIALS = 'username = "alice@example.com"\npassword = "p\u03a9ss \u2014 word"\n'
CRED_TYPE_GENERIC = 1
CRED_PERSIST_ENTERPRISE = 3


def first_line(done):
    return clean_stderr(done.stderr).decode().splitlines()[0]


@unittest.skipUnless(WINDOWS, "the Windows program's own behaviour")
class AppDataPath(unittest.TestCase):
    def test_default_path_joins_appdata_as_written(self):
        with Sandbox() as box:
            appdata = str(box.home / "roaming")
            box.write_config(UNREACHABLE, name="roaming/tolvane/config.toml")
            box.write_config(UNREACHABLE, name="tolvane/config.toml")
            found = "Connecting to http://127.0.0.1:1..."
            missing = ("Error loading config: config error: Config file not found: {0}. "
                       "Copy config.example.toml to {0}")
            cannot = "Error loading config: config error: Cannot determine APPDATA directory"
            cases = [
                (appdata, found),
                (appdata + "\\", found),  # no second separator after one that is there
                (appdata + "/", found),
                ("", found),  # relative: tolvane\config.toml in the current folder
                (appdata + "/nowhere", missing.format(appdata + "/nowhere\\tolvane\\config.toml")),
                (appdata + "/nowhere\\", missing.format(appdata + "/nowhere\\tolvane\\config.toml")),
                ("nowhere", missing.format("nowhere\\tolvane\\config.toml")),
                ("@u16:0061d800", cannot),  # not valid UTF-16
                (None, cannot),
            ]
            for value, expected in cases:
                with self.subTest(appdata=value):
                    env = dict(box.env)
                    if value is None:
                        env.pop("APPDATA")
                    else:
                        env["APPDATA"] = value
                    done = subprocess.run(harness.command(["orders"], env), env=env, cwd=box.home,
                                          capture_output=True, timeout=60)
                    self.assertEqual(first_line(done), expected)
                    self.assertEqual(done.returncode, 1)

    def test_the_rewrite_goes_to_the_path_that_was_read(self):
        with Sandbox() as box:
            path = box.write_config(UNREACHABLE + CREDENTIALS, name="roaming/tolvane/config.toml")
            env = dict(box.env, APPDATA=str(box.home / "roaming") + "/")
            done = subprocess.run(harness.command(["status"], env), env=env, cwd=box.home, capture_output=True,
                                  timeout=60)
            self.assertEqual(first_line(done), "Connecting to http://127.0.0.1:1...")
            self.assertNotIn(b"password", path.read_bytes())
            self.assertEqual(sorted(os.listdir(path.parent)), ["config.toml"])


@unittest.skipUnless(WINDOWS, "the Windows program's own behaviour")
class CredentialManager(unittest.TestCase):
    def test_migration_writes_generic_entries_of_the_fixed_form(self):
        with Sandbox() as box:
            path = box.write_config(UNREACHABLE + CREDENTIALS)
            box.run(["-c", str(path), "status"])
            for user, secret in (("username", "alice@example.com"), ("password", "p\u03a9ss \u2014 word")):
                with self.subTest(user=user):
                    entry = windows_credential(user + ".tolvane")
                    self.assertIsNotNone(entry)
                    self.assertEqual(entry["type"], CRED_TYPE_GENERIC)
                    self.assertEqual(entry["target"], user + ".tolvane")
                    self.assertEqual(entry["user"], user)
                    self.assertEqual(entry["persist"], CRED_PERSIST_ENTERPRISE)
                    # UTF-16 little-endian, without a terminating zero.
                    self.assertEqual(bytes.fromhex(entry["blob"]), secret.encode("utf-16-le"))
            # A second migration replaces the secrets.
            path.write_text(UNREACHABLE + 'username = "bob"\npassword = "other"\n')
            box.run(["-c", str(path), "status"])
            self.assertEqual(box.lookup_secret("username"), "bob")
            self.assertEqual(box.lookup_secret("password"), "other")


def run_on_console(command, env, cwd):
    """Runs `command` with a pseudo-terminal as its standard handles, which wine
    turns into a Windows console: everything the terminal received."""
    leader, follower = pty.openpty()
    proc = subprocess.Popen(command, stdin=follower, stdout=follower, stderr=follower, env=env, cwd=cwd)
    os.close(follower)
    received = b""
    while True:
        ready, _, _ = select.select([leader], [], [], 30)
        if not ready:
            break
        try:
            data = os.read(leader, 4096)
        except OSError:
            break
        if not data:
            break
        received += data
    os.close(leader)
    return proc.wait(timeout=30), received


@unittest.skipUnless(WINDOWS, "the Windows program's own behaviour")
class Console(unittest.TestCase):
    def test_console_gets_the_same_text_as_a_pipe_under_any_code_page(self):
        # Written as UTF-8 bytes, the text would reach a console set to code page
        # 437 as mojibake; written as UTF-16 it shows as it is.
        args = ["\u03a9mega\u2014"]
        with Sandbox() as box:
            piped = box.run(args)
            self.assertEqual(piped.returncode, 2)
            self.assertIn("'\u03a9mega\u2014'".encode(), piped.stderr)
            command = harness.command(args, box.env, launcher_options=["--code-page", "437"])
            status, received = run_on_console(command, box.env, box.home)
        self.assertEqual(status, 2)
        # Wine's console draws with escape sequences and CR LF of its own.
        shown = re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", received).replace(b"\r", b"")
        self.assertEqual(shown, clean_stderr(piped.stderr))


@unittest.skipUnless(WINDOWS, "the Windows program's own behaviour")
class ReplyEncodings(unittest.TestCase):
    def test_encoded_start_page_and_login_reply_read_as_plain_ones(self):
        plain = run_cli(["status"])
        self.assertEqual(plain.status, 0, plain.stderr)
        for coding in ("gzip", "br", "zstd"):
            with self.subTest(coding=coding):
                run = run_cli(["status"], scenario="encoded-" + coding)
                self.assertEqual(run.status, 0, run.stderr)
                self.assertEqual(run.stdout, plain.stdout)
                self.assertEqual(run.paths(), plain.paths())

    def test_broken_brotli_page_ends_the_run_as_on_linux(self):
        run = run_cli(["status"], scenario="page-br-broken")
        self.assertEqual(run.status, 1)
        self.assertEqual(run.stdout, "")
        self.assertTrue(run.stderr.endswith(
            "Connection failed: IO error: compressed reply body does not decode: PADDING_2\n"), run.stderr)
        self.assertEqual(run.paths(), [("GET", "/")])


if __name__ == "__main__":
    unittest.main()
