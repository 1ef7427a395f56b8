"""Runs that never touch credentials load no keyring library."""

import os
import subprocess
import tempfile
import unittest

from harness import CLI

KEYRING_LIBRARIES = (b"libsecret-1", b"libglib-2.0", b"libgio-2.0", b"libgobject-2.0")


class NoKeyringLibraries(unittest.TestCase):
    def test_help_version_and_configuration_error(self):
        with tempfile.TemporaryDirectory() as home:
            broken = os.path.join(home, "broken.toml")
            with open(broken, "w") as f:
                f.write("broker = [\n")
            env = {"PATH": "/usr/bin:/bin", "HOME": home, "LD_DEBUG": "libs"}
            for args in (["--help"], ["--version"], ["-c", broken, "status"]):
                with self.subTest(args=args):
                    done = subprocess.run([CLI] + args, env=env, capture_output=True, timeout=30)
                    self.assertIn(b"calling init", done.stderr)  # the loader's trace is there
                    for library in KEYRING_LIBRARIES:
                        self.assertNotIn(library, done.stderr)


class NoIcu(unittest.TestCase):
    def test_upper_case_needs_no_icu(self):
        env = {"PATH": "/usr/bin:/bin", "LD_DEBUG": "libs"}
        done = subprocess.run([CLI, "--version"], env=env, capture_output=True, timeout=30)
        self.assertIn(b"calling init", done.stderr)
        self.assertNotIn(b"libicu", done.stderr)


if __name__ == "__main__":
    unittest.main()
