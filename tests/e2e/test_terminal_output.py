"""What reaches a terminal: texts from the server carry no raw control
character to it, while files and pipes get every byte as the server sent it."""

import os
import subprocess
import termios
import threading
import unittest
from concurrent.futures import ThreadPoolExecutor

from dxtrade_fake import dx_setup
from harness import clean_stderr

# As the "control-text" scenario of the simulated server sends them.
ACCOUNT_ID = "DEMO-\x1b]52;c;aGk=\x07\x1b]0;owned\x07\r\x1b[2K\x7f\u009b31m-1".encode()
ACCOUNT_NAME = "Name\x1b]0;title\x07\r\x1b[2Kspoof\u0085\nType:\tPaper".encode()
SWITCH_BODY = "refused\x1b]0;t\x07\r\x1b[2K\u009d\n\tforged".encode()
SERVER_TEXTS = (ACCOUNT_ID, ACCOUNT_NAME, SWITCH_BODY)


def escaped(data: bytes) -> bytes:
    """The terminal form: each such character as \\u{hex} (valid UTF-8 input); line
    feeds and tabs too, inside the server's texts, where they are not the program's."""
    def escape(text: bytes, layout: str) -> bytes:
        out = []
        for ch in text.decode():
            code = ord(ch)
            if (code < 0x20 and ch not in layout) or 0x7F <= code <= 0x9F:
                out.append("\\u{%x}" % code)
            else:
                out.append(ch)
        return "".join(out).encode()
    for text in SERVER_TEXTS:
        data = data.replace(text, escape(text, ""))
    return escape(data, "\n\t")


def has_raw_control(data: bytes) -> bool:
    # Continuation bytes of other characters may be 80..9F: look at characters, not bytes.
    return any((ord(c) < 0x20 and c not in "\n\t") or 0x7F <= ord(c) <= 0x9F for c in data.decode())


class PtyCapture:
    """A pseudo-terminal whose output is kept as written: no LF to CR LF."""

    def __init__(self):
        self.master, self.slave = os.openpty()
        attrs = termios.tcgetattr(self.slave)
        attrs[1] &= ~termios.OPOST
        termios.tcsetattr(self.slave, termios.TCSANOW, attrs)
        self._chunks = []
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        while True:
            try:
                data = os.read(self.master, 65536)
            except OSError:  # EIO once no one holds the terminal side
                return
            if not data:
                return
            self._chunks.append(data)

    def collect(self) -> bytes:
        os.close(self.slave)
        self._reader.join(10)
        os.close(self.master)
        return b"".join(self._chunks)


def run_accounts(stdout_pty: bool, stderr_pty: bool):
    """One `accounts` run against the control-text scenario; gives (stdout, stderr)
    with the server's address replaced by <url>, so that runs compare."""
    with dx_setup("control-text", account=None) as (box, server, config):
        out_pty = PtyCapture() if stdout_pty else None
        err_pty = PtyCapture() if stderr_pty else None
        try:
            done = box.run(["--config", str(config), "accounts"],
                           stdout=out_pty.slave if out_pty else subprocess.PIPE,
                           stderr=err_pty.slave if err_pty else subprocess.PIPE)
        finally:
            out = out_pty.collect() if out_pty else None
            err = err_pty.collect() if err_pty else None
        url = server.url.encode()
    assert done.returncode == 0, (done.returncode, done.stderr)
    out = done.stdout if out is None else out
    err = clean_stderr(done.stderr if err is None else err)
    return out.replace(url, b"<url>"), err.replace(url, b"<url>")


class ServerTextOnATerminal(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with ThreadPoolExecutor(3) as pool:
            pipes = pool.submit(run_accounts, False, False)
            out_terminal = pool.submit(run_accounts, True, False)
            err_terminal = pool.submit(run_accounts, False, True)
            cls.pipes = pipes.result()
            cls.out_terminal = out_terminal.result()
            cls.err_terminal = err_terminal.result()

    def test_pipes_get_the_server_bytes_unchanged(self):
        out, err = self.pipes
        self.assertEqual(out, b"=== Accounts ===\n  " + ACCOUNT_ID + b" (" + ACCOUNT_NAME + b") - Paper STOCK, OPTION *\n")
        self.assertIn(b"[auth] switch_account got 403 for account " + ACCOUNT_ID + b": " + SWITCH_BODY + b"\n", err)

    def test_a_terminal_gets_no_raw_control_character(self):
        pipe_out, pipe_err = self.pipes
        for name, terminal, pipe in [("stdout", self.out_terminal[0], pipe_out),
                                     ("stderr", self.err_terminal[1], pipe_err)]:
            with self.subTest(name):
                self.assertTrue(has_raw_control(pipe))
                self.assertFalse(has_raw_control(terminal), terminal)
                self.assertEqual(terminal, escaped(pipe))
        self.assertIn(b"  DEMO-\\u{1b}]52;c;aGk=\\u{7}\\u{1b}]0;owned\\u{7}\\u{d}\\u{1b}[2K\\u{7f}\\u{9b}31m-1 "
                      b"(Name\\u{1b}]0;title\\u{7}\\u{d}\\u{1b}[2Kspoof\\u{85}\\u{a}Type:\\u{9}Paper) - Paper STOCK, OPTION *\n",
                      self.out_terminal[0])
        self.assertIn(b"\\u{9d}\\u{a}\\u{9}forged\n", self.err_terminal[1])

    def test_each_stream_is_judged_on_its_own(self):
        # The stream that stays a pipe in a run with a terminal beside it is unchanged.
        pipe_out, pipe_err = self.pipes
        self.assertEqual(self.out_terminal[1], pipe_err)
        self.assertEqual(self.err_terminal[0], pipe_out)


if __name__ == "__main__":
    unittest.main()
