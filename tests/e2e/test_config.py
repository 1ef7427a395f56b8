"""Configuration loading of the built program: credential migration into a
real keyring, the rewritten file, and malformed files."""

import os
import shutil
import subprocess
import tempfile
import traceback
import unittest

import harness
from harness import CLI, LINUX_ONLY, PRIVATE_KEYRING, WINDOWS, Sandbox, clean_stderr

ORIGINAL = """# my trading setup
theme = "night"

[broker]
base_url = "http://127.0.0.1:1"   # unreachable on purpose
username = "alice@example.com"
password = 'p"a\\ss word'
unknown_key = 1

[account]
id = "ACC-7"

[[hotkeys]]
key = "F1"
action = "limit_buy"
quantity = 3
"""

REWRITTEN = b"""theme = "night"

[broker]
broker_type = "dxtrade"
base_url = "http://127.0.0.1:1"

[account]
id = "ACC-7"
allow_live = false

[tui]
refresh_ms = 100

[[hotkeys]]
key = "F1"
action = "limit_buy"
quantity = 3.0
"""


def as_unprivileged(body):
    """Runs body(cli, keyring_script) in a forked child with the rights of
    nobody, so that file modes bind it even when the tests run as root. Gives
    the child's failure report, empty when body() passed.

    The checkout may sit where nobody cannot enter (root's home folder is
    mode 700), so the child gets its own copies of the binary and the keyring
    script in a folder open to it."""
    if os.geteuid() != 0:
        body(CLI, PRIVATE_KEYRING)
        return ""
    tools = tempfile.mkdtemp(prefix="tolvane-tools-")
    try:
        os.chmod(tools, 0o755)
        cli = shutil.copy(CLI, tools)
        keyring_script = shutil.copy(PRIVATE_KEYRING, tools)
        return _in_child_as_nobody(lambda: body(cli, keyring_script), tools)
    finally:
        shutil.rmtree(tools, ignore_errors=True)


def _in_child_as_nobody(body, folder):
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(read_end)
        status = 0
        try:
            os.chdir(folder)  # the current folder may be closed to nobody too
            os.setgroups([])
            os.setgid(65534)
            os.setuid(65534)
            body()
        except BaseException:
            os.write(write_end, traceback.format_exc().encode())
            status = 1
        os._exit(status)
    os.close(write_end)
    with os.fdopen(read_end, "rb") as pipe:
        report = pipe.read().decode(errors="replace")
    _, status = os.waitpid(pid, 0)
    if status != 0 and not report:
        report = f"child ended with wait status {status}"
    return report


def item_count(box, user):
    found = subprocess.run(["secret-tool", "search", "--all", "service", "tolvane", "username", user],
                           env=box.env, capture_output=True)
    return found.stdout.count(b"\nlabel = ") + found.stdout.startswith(b"label = ")


class Migration(unittest.TestCase):
    def test_credentials_move_into_the_keyring_and_leave_the_file(self):
        with Sandbox() as box:
            box.store_secret("username", "old-user")
            box.store_secret("password", "old-pass")
            path = box.write_config(ORIGINAL)
            done = box.run(["-c", str(path), "status"])
            self.assertEqual(done.returncode, 1)
            self.assertTrue(clean_stderr(done.stderr).startswith(b"Connecting to http://127.0.0.1:1...\n"), done.stderr)
            self.assertEqual(box.lookup_secret("username"), "alice@example.com")
            self.assertEqual(box.lookup_secret("password"), 'p"a\\ss word')
            # The entries are replaced, not duplicated (the Credential Manager
            # keeps one entry per target name by design).
            if not WINDOWS:
                self.assertEqual(item_count(box, "username"), 1)
                self.assertEqual(item_count(box, "password"), 1)
            self.assertEqual(path.read_bytes(), REWRITTEN)

            # The next run reads the same settings and changes nothing.
            again = box.run(["-c", str(path), "status"])
            self.assertEqual(again.returncode, 1)
            self.assertEqual(path.read_bytes(), REWRITTEN)
            self.assertEqual(box.lookup_secret("password"), 'p"a\\ss word')

    def test_a_second_hard_link_loses_the_secrets_too(self):
        with Sandbox() as box:
            path = box.write_config(ORIGINAL)
            other = box.home / "backup.toml"
            os.link(path, other)
            done = box.run(["-c", str(path), "status"])
            self.assertEqual(done.returncode, 1)
            self.assertEqual(box.lookup_secret("password"), 'p"a\\ss word')
            self.assertEqual(path.read_bytes(), REWRITTEN)
            self.assertEqual(other.read_bytes(), REWRITTEN)
            self.assertTrue(os.path.samefile(path, other))

    @unittest.skipIf(WINDOWS, LINUX_ONLY)
    def test_a_writable_file_in_a_locked_folder_is_rewritten(self):
        def body(cli, keyring_script):
            with Sandbox(cli=cli, keyring_script=keyring_script) as box:
                folder = box.home / "locked"
                path = box.write_config(ORIGINAL, name="locked/config.toml")
                folder.chmod(0o555)
                try:
                    done = box.run(["-c", str(path), "status"])
                    self.assertEqual(done.returncode, 1, done.stderr)
                    self.assertEqual(box.lookup_secret("username"), "alice@example.com")
                    self.assertEqual(path.read_bytes(), REWRITTEN)
                    self.assertEqual(os.listdir(folder), ["config.toml"])
                finally:
                    folder.chmod(0o755)

        self.assertEqual(as_unprivileged(body), "")

    def test_incomplete_credentials_are_never_stored(self):
        cases = [
            'username = "alice"\n',
            'username = "alice"\npassword = ""\n',
            'password = "p"\n',
        ]
        with Sandbox() as box:
            for extra in cases:
                with self.subTest(extra=extra):
                    text = '[broker]\nbase_url = "http://127.0.0.1:1"\n' + extra
                    path = box.write_config(text)
                    done = box.run(["-c", str(path), "accounts"])
                    self.assertEqual(done.returncode, 1)
                    self.assertEqual(path.read_text(), text)
                    self.assertIsNone(box.lookup_secret("username"))
                    self.assertIsNone(box.lookup_secret("password"))

    @unittest.skipIf(WINDOWS, LINUX_ONLY)
    def test_without_a_credential_store_the_file_keeps_its_credentials(self):
        with Sandbox(keyring=False) as box:
            path = box.write_config(ORIGINAL)
            done = box.run(["-c", str(path), "status"])
            self.assertEqual(done.returncode, 1)
            self.assertTrue(clean_stderr(done.stderr).startswith(b"Connecting to http://127.0.0.1:1...\n"), done.stderr)
            self.assertEqual(path.read_text(), ORIGINAL)


class SecretService(unittest.TestCase):
    @unittest.skipIf(WINDOWS, LINUX_ONLY)
    def test_store_client_against_the_keyring(self):
        tests = os.path.join(os.path.dirname(CLI), "tolvane_tests")
        with Sandbox() as box:
            done = subprocess.run([tests, "--gtest_filter=SecretServiceStore.*"], capture_output=True,
                                  env=dict(box.env, TOLVANE_KEYRING_SANDBOX="1"), timeout=60)
            self.assertEqual(done.returncode, 0, done.stdout.decode())
            self.assertIn(b"[  PASSED  ] 2 tests", done.stdout)
            self.assertNotIn(b"SKIPPED", done.stdout)


class MalformedFiles(unittest.TestCase):
    def test_every_bad_file_ends_with_a_message_and_status_1(self):
        cases = [
            ("utf16", "config error: Failed to read {p}: stream did not contain valid UTF-8\n",
             '[broker]\nbase_url = "x"\n'.encode("utf-16")),
            ("invalid_utf8", "config error: Failed to read {p}: stream did not contain valid UTF-8\n",
             b'[broker]\nbase_url = "\xff"\n'),
            ("empty", "config error: Failed to parse {p}: missing field `broker`\n\n", b""),
            ("long_line", "config error: Failed to parse {p}: TOML parse error at line 3, column 15\n",
             b'[broker]\nbase_url = "' + b"x" * 10_000_000 + b'"\nbroker_type = "IBKR"\n'),
            ("deep_nesting", "config error: Failed to parse {p}: TOML parse error at line 1, column ",
             b"theme = " + b"[" * 200_000 + b"\n"),
            ("nul_byte", "config error: Failed to parse {p}: TOML parse error at line 1, column 1",
             b"\0[broker]\n"),
        ]
        with Sandbox(keyring=False) as box:
            for name, expected, data in cases:
                with self.subTest(name):
                    path = box.write_config(data, name=f"{name}.toml")
                    done = box.run(["-c", str(path), "status"])
                    self.assertEqual(done.returncode, 1)
                    err = clean_stderr(done.stderr).decode(errors="replace")
                    self.assertTrue(err.startswith("Error loading config: " + expected.format(p=path)), err[:300])
                    self.assertEqual(done.stdout, b"")
            # A file without end is refused once it passes the size limit.
            done = box.run(["-c", "/dev/zero", "status"])
            self.assertEqual(done.returncode, 1)
            self.assertEqual(clean_stderr(done.stderr),
                             b"Error loading config: config error: Failed to read /dev/zero: file is larger than 64 MiB\n")
            folder = box.home / "folder"
            folder.mkdir()
            done = box.run(["-c", str(folder), "status"])
            # Opening a folder as a file: EISDIR, or on Windows ERROR_ACCESS_DENIED.
            self.assertEqual(clean_stderr(done.stderr),
                             f"Error loading config: config error: Failed to read {folder}: "
                             f"{harness.os_error_text(5 if WINDOWS else 21)}\n".encode())

    def test_no_credential_in_a_parse_error(self):
        # Errors are pasted into tickets: neither the line nor the message may carry the secret.
        secret = "Qz9Jx7Wv"
        cases = [
            ("bad_escape", f'[broker]\nbase_url = "x"\npassword = "{secret}\\q"\n', "line 3, column 22"),
            ("duplicate", f'[broker]\nbase_url = "x"\nusername = "a"\nusername = "{secret}"\n', "line 4, column 1"),
            ("integer", 'broker = { base_url = "x", password = 98765432 }\n', "line 1, column 39"),
            # Where the statement breaks off before the credential, or the text is read otherwise than it looks.
            ("missing_comma", f'broker = {{ base_url = "x" password = "{secret}" }}\n', "line 1, column 27"),
            ("lone_cr", f'[broker]\rbase_url = "x"\rpassword = "{secret}"\r', "line 1, column 10"),
            # Only the mark at the very start is skipped: a second one is a stray character.
            ("two_byte_order_marks", '\ufeff\ufeffbroker = { base_url = "x", password = 98765432 }\n',
             "line 1, column 1"),
            # A construct left open elsewhere: the parser stops at the end of the file, on the password's line.
            ("open_string_in_another_table",
             f'[account]\nid = """acc1\n\n[broker]\nbase_url = "x"\npassword = "{secret}"', "line 6, column 22"),
            # A positional array broken before its credentials.
            ("positional_missing_comma", f'broker = ["dxtrade", "x" "gw", 1, "alice", "{secret}"]\n',
             "line 1, column 26"),
            # A slip earlier on the line, then the credential without `=`.
            ("slip_then_no_equals", f'[broker]\nbase_url = "x"\nclient_id = 1 password: "{secret}"\n',
             "line 3, column 15"),
        ]
        with Sandbox(keyring=False) as box:
            for name, text, place in cases:
                with self.subTest(name):
                    path = box.write_config(text, name=f"{name}.toml")
                    done = box.run(["-c", str(path), "status"])
                    self.assertEqual(done.returncode, 1)
                    err = clean_stderr(done.stderr)
                    self.assertTrue(err.startswith(b"Error loading config: config error: Failed to parse "), err)
                    self.assertIn(f"TOML parse error at {place}\n".encode(), err)
                    value = b"98765432" if "98765432" in text else secret.encode()
                    shown = err.replace(str(path).encode(), b"")  # a temporary folder's name may hold anything
                    for i in range(len(value) - 1):
                        self.assertNotIn(value[i:i + 2], shown)


if __name__ == "__main__":
    unittest.main()
