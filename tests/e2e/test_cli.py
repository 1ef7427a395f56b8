"""The command line and the run sequence of the built program."""

import os
import re
import subprocess
import unittest

from dxtrade_fake import dx_setup
import harness
from harness import LINUX_ONLY, PROGRAM, WINDOWS, Sandbox, clean_stderr

NAME = PROGRAM.encode()
HELP_START = b"Halvorn Trader CLI\n\nUsage: " + NAME + b" [OPTIONS] <COMMAND>\n\nCommands:\n  status "
UNREACHABLE = 'base_url = "http://127.0.0.1:1"\n'


class CommandLine(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.box = Sandbox(keyring=False).__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.box.__exit__(None, None, None)

    def test_streams_and_statuses(self):
        cases = [
            # args, stdout starts with, stderr starts with, status
            ([], b"", HELP_START, 2),
            (["--help"], HELP_START, b"", 0),
            (["help", "probe-history"], b"Probe trade journal", b"", 0),
            (["-V"], b"tolvane-cli 0.9.144 (99cfe9f8)\n", b"", 0),
            (["-c", "config.toml"], b"", b"error: '" + NAME + b"' requires a subcommand", 2),
            (["status", "-c", "config.toml"], b"", b"error: unexpected argument '-c' found\n\nUsage: " + NAME + b" status\n", 2),
            (["--config"], b"", b"error: a value is required for '--config <CONFIG>'", 2),
            (["frobnicate"], b"", b"error: unrecognized subcommand 'frobnicate'", 2),
            # Not valid Unicode: bytes that are not UTF-8, or on Windows a lone surrogate.
            ([b"-c", b"@u16:0061d800" if WINDOWS else b"\xff\xfe", b"status"], b"",
             b"error: invalid UTF-8 was detected", 2),
        ]
        for args, out, err, status in cases:
            with self.subTest(args=args):
                done = self.box.run(args)
                self.assertEqual(done.returncode, status)
                self.assertTrue(done.stdout.startswith(out), done.stdout)
                self.assertTrue(clean_stderr(done.stderr).startswith(err), done.stderr)
                if not out:
                    self.assertEqual(done.stdout, b"")
        self.assertEqual(self.box.run([]).stderr, self.box.run(["--help"]).stdout)

    def test_write_errors_end_with_status_101(self):
        cases = [("closed pipe", "Broken pipe (os error 32)"), ("closed descriptor", "Bad file descriptor (os error 9)")]
        for name, text in cases:
            with self.subTest(name):
                if name == "closed pipe":
                    read_end, write_end = os.pipe()
                    os.close(read_end)
                    done = self.box.run(["--help"], stdout=write_end)
                    os.close(write_end)
                else:
                    done = subprocess.run(["sh", "-c", 'exec "$@" >&-', "sh", *harness.command(["--help"], self.box.env)],
                                          env=self.box.env, capture_output=True)
                self.assertEqual(done.returncode, 101)
                err = clean_stderr(done.stderr).decode()
                if WINDOWS:
                    # The system's own code and words for the failure.
                    found = re.fullmatch(r"failed printing to stdout: .* \(os error (\d+)\)\n", err)
                    self.assertTrue(found, err)
                    text = harness.os_error_text(int(found.group(1)))
                self.assertEqual(err, f"failed printing to stdout: {text}\n")

    def test_closed_stdout_stays_closed_through_a_connected_run(self):
        # The connection opens descriptors of its own; none of them may take the place of standard output.
        with dx_setup() as (box, _, config):
            done = box.run(["--config", str(config), "status"], stdout=None, preexec_fn=lambda: os.close(1))
        err = clean_stderr(done.stderr).decode()
        self.assertEqual(done.returncode, 101, err)
        self.assertIn("[connect] Final short locate: ", err)
        # EBADF, or on Windows ERROR_INVALID_HANDLE.
        closed = harness.os_error_text(6 if WINDOWS else 9)
        self.assertTrue(err.endswith("failed printing to stdout: %s\n" % closed), err)

    def test_bad_config_stops_before_connecting(self):
        done = self.box.run(["-c", "missing/config.toml", "accounts"])
        self.assertEqual(done.returncode, 1)
        self.assertEqual(clean_stderr(done.stderr),
                         b"Error loading config: config error: Config file not found: missing/config.toml. "
                         b"Copy config.example.toml to missing/config.toml\n")
        self.assertEqual(done.stdout, b"")

    def test_connect_failure_after_connecting_line(self):
        cases = [
            ("dxtrade", "[broker]\n" + UNREACHABLE),
            ("ibkr", '[broker]\nbroker_type = "ibkr"\n' + UNREACHABLE + 'gateway_address = "127.0.0.1:1"\n'),
        ]
        for name, text in cases:
            with self.subTest(name):
                path = self.box.write_config(text, name=f"{name}.toml")
                done = self.box.run(["--config", str(path), "status"])
                self.assertEqual(done.returncode, 1)
                lines = clean_stderr(done.stderr).decode().splitlines()
                self.assertEqual(lines[0], "Connecting to http://127.0.0.1:1...")
                self.assertTrue(lines[-1].startswith("Connection failed: "), lines)
                self.assertEqual(done.stdout, b"")

    @unittest.skipIf(WINDOWS, LINUX_ONLY)
    def test_default_config_path(self):
        self.box.write_config("[broker]\n" + UNREACHABLE, name="appdata/tolvane/config.toml")
        self.box.write_config("[broker]\n" + UNREACHABLE, name="tolvane/config.toml")
        self.box.write_config("[broker]\n" + UNREACHABLE, name=".config/tolvane/config.toml")
        appdata = str(self.box.home / "appdata")
        cases = [
            ({"APPDATA": appdata}, None, "Connecting to http://127.0.0.1:1..."),
            ({"APPDATA": ""}, None, "Connecting to http://127.0.0.1:1..."),  # relative to the current folder
            ({}, None, "Connecting to http://127.0.0.1:1..."),  # XDG_CONFIG_HOME of the sandbox
            ({"APPDATA": appdata + "/nowhere"}, None,
             f"Error loading config: config error: Config file not found: {appdata}/nowhere/tolvane/config.toml. "
             f"Copy config.example.toml to {appdata}/nowhere/tolvane/config.toml"),
            (None, ["APPDATA", "XDG_CONFIG_HOME", "HOME"], "Error loading config: config error: Cannot determine APPDATA directory"),
        ]
        for extra, removed, first_line in cases:
            with self.subTest(extra=extra, removed=removed):
                env = dict(self.box.env)
                env.update(extra or {})
                for name in removed or []:
                    env.pop(name, None)
                done = subprocess.run(harness.command(["orders"], env), env=env, cwd=self.box.home, capture_output=True)
                self.assertEqual(clean_stderr(done.stderr).decode().splitlines()[0], first_line)
                self.assertEqual(done.returncode, 1)


if __name__ == "__main__":
    unittest.main()
