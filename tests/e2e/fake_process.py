"""A simulated server from tests/fakes run as a child: it prints "PORT n" once
it listens and writes its events to a JSON-lines log."""

import json
import os
import subprocess

from harness import FAKES


class FakeProcess:
    def __init__(self, log_path):
        self.log_path = log_path
        self.proc = None
        self.port = None

    def arguments(self):
        """The script in tests/fakes and its arguments."""
        raise NotImplementedError

    def __enter__(self):
        script, *args = self.arguments()
        self.proc = subprocess.Popen(["/usr/bin/python3", os.path.join(FAKES, script), *args],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
        line = self.proc.stdout.readline().decode()
        if not line.startswith("PORT "):
            self.proc.kill()
            raise RuntimeError("%s did not start: %s" % (script, self.proc.stderr.read().decode()))
        self.port = int(line.split()[1])
        return self

    def __exit__(self, *exc):
        self.proc.terminate()
        try:
            self.proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()
        self.proc.stderr.close()
        return False

    def log(self):
        if not os.path.exists(self.log_path):
            return []
        with open(self.log_path, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]
