"""The Linux credential store against keyrings that do not answer at once: a
Secret Service whose prompts never complete, and a real gnome-keyring started
without unlocking."""

import contextlib
import os
import subprocess
import time
import unittest

import harness
from harness import CLI, FAKES, LINUX_ONLY, SCHEDULING_SLACK, WINDOWS, Sandbox, clean_stderr

SECRETS = "org.freedesktop.secrets"
CREDENTIALS = '[broker]\nbase_url = "http://127.0.0.1:1"\nusername = "alice"\npassword = "s3cret"\n'
NO_CREDENTIALS = '[broker]\nbase_url = "http://127.0.0.1:1"\n'
FAILED_LOOKUP = (b"Connecting to http://127.0.0.1:1...\n"
                 b"Connection failed: config error: Failed to load username from keyring: ")
LOCKED = (b"The keyring holds a matching entry but is locked and could not be unlocked; outside a desktop session, "
          b"run the program inside dbus-run-session with the keyring started unlocked: "
          b"printf %s \"$KEYRING_PASSWORD\" | gnome-keyring-daemon --unlock --components=secrets\n")


def wait_for_name(box: Sandbox, present: bool) -> None:
    for _ in range(400):
        owner = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:" + SECRETS],
                               env=box.env, capture_output=True, timeout=10).stdout
        if (b"boolean true" in owner) == present:
            return
        time.sleep(0.05)
    raise RuntimeError("the secret service did not %s the bus" % ("join" if present else "leave"))


def relock(box: Sandbox) -> subprocess.Popen:
    """Restarts the sandbox's gnome-keyring without unlocking it, as after a
    login that did not unlock it; the sandbox ends it with the rest."""
    for pid in harness._pids_with_home(box.home):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if b"gnome-keyring-daemon" in f.read():
                    os.kill(pid, 15)
        except OSError:
            pass
    wait_for_name(box, present=False)
    daemon = subprocess.Popen(["gnome-keyring-daemon", "--foreground", "--components=secrets"], env=box.env,
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_for_name(box, present=True)
    return daemon


@contextlib.contextmanager
def stuck_keyring():
    """A sandbox whose Secret Service never completes a prompt (tests/fakes/
    secret_service.py); gives the sandbox and the file the service logs its
    calls to."""
    with Sandbox(keyring=False) as box:
        log = box.home / "calls.log"
        fake = subprocess.Popen(["/usr/bin/python3", os.path.join(FAKES, "secret_service.py"), str(log)],
                                env=box.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
        try:
            if fake.stdout.readline() != b"ready\n":
                raise RuntimeError("the scripted secret service did not start")
            yield box, log
        finally:
            fake.terminate()
            fake.wait()
            fake.stdout.close()


@unittest.skipIf(WINDOWS, LINUX_ONLY)
class StuckKeyring(unittest.TestCase):
    def test_calls_that_never_return_end_within_their_bound_and_are_left_behind(self):
        tests = os.path.join(os.path.dirname(CLI), "tolvane_tests")
        with stuck_keyring() as (box, log):
            started = time.monotonic()
            done = subprocess.run([tests, "--gtest_filter=SecretServiceBound.*"], capture_output=True,
                                  env=dict(box.env, TOLVANE_KEYRING_STUCK="1"), timeout=60)
            took = time.monotonic() - started
            self.assertEqual(done.returncode, 0, done.stdout.decode() + done.stderr.decode())
            self.assertIn(b"[  PASSED  ] 1 test", done.stdout)
            self.assertNotIn(b"SKIPPED", done.stdout)
            # Two bounds of 1.5 s; the blocked calls do not hold the program's end.
            self.assertLess(took, 3 + SCHEDULING_SLACK)
            calls = log.read_text().split()
            # Each call reached its prompt; the first one's cancellation
            # dismissed it before the second began (the second's may come too
            # late for the program's end).
            self.assertEqual(calls.count("Prompt"), 2, calls)
            self.assertLess(calls.index("Dismiss"), calls.index("CreateCollection"), calls)

    def test_the_program_ends_at_the_bound_as_a_failed_lookup(self):
        # The program always waits the full 60 s.
        with stuck_keyring() as (box, _):
            path = box.write_config(NO_CREDENTIALS)
            started = time.monotonic()
            done = box.run(["-c", str(path), "status"], timeout=60 + 2 * SCHEDULING_SLACK)
            took = time.monotonic() - started
            self.assertEqual(done.returncode, 1)
            self.assertEqual(clean_stderr(done.stderr), FAILED_LOOKUP + b"The keyring gave no answer within 60 s; "
                             b"it may be waiting for a prompt to be answered, such as an unlock dialog\n")
            self.assertGreaterEqual(took, 60)
            self.assertLess(took, 60 + SCHEDULING_SLACK)


@unittest.skipIf(WINDOWS, LINUX_ONLY)
class LockedKeyring(unittest.TestCase):
    def test_a_locked_keyring_says_so_and_keeps_the_file(self):
        with Sandbox() as box:
            box.store_secret("username", "old-user")
            box.store_secret("password", "old-pass")
            self.addCleanup(relock(box).wait)
            # No prompt can be shown here: the unlock is refused at once.
            done = box.run(["-c", str(box.write_config(NO_CREDENTIALS)), "status"], timeout=30)
            self.assertEqual(done.returncode, 1)
            self.assertEqual(clean_stderr(done.stderr), FAILED_LOOKUP + LOCKED)

            # Storing into it is refused the same way, though libsecret reports
            # it done: the file keeps both credentials.
            path = box.write_config(CREDENTIALS)
            moved = box.run(["-c", str(path), "status"], timeout=30)
            self.assertEqual(moved.returncode, 1)
            self.assertEqual(clean_stderr(moved.stderr), FAILED_LOOKUP + LOCKED)
            self.assertEqual(path.read_text(), CREDENTIALS)

    def test_an_entry_missing_from_a_locked_keyring_keeps_its_text(self):
        with Sandbox() as box:
            box.store_secret("password", "old-pass")
            self.addCleanup(relock(box).wait)
            done = box.run(["-c", str(box.write_config(NO_CREDENTIALS)), "status"], timeout=30)
            self.assertEqual(done.returncode, 1)
            self.assertEqual(clean_stderr(done.stderr), FAILED_LOOKUP + b"No matching entry found in secure storage\n")


if __name__ == "__main__":
    unittest.main()
