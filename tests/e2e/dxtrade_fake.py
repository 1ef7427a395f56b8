"""Runs of tolvane-cli against the simulated DXtrade server (tests/fakes)."""

import contextlib
import json
import os

import harness
from fake_process import FakeProcess
from harness import Sandbox, account_table, timed_run

CSRF_TOKEN = "c5f1e0d2-csrf-7a9b"  # what the simulated start page carries
USERNAME = "demo"
PASSWORD = "demo-pass-\u00e9\"x"


class FakeDxServer(FakeProcess):
    """The simulated server on 127.0.0.1 with one scenario; its log in `folder`."""

    def __init__(self, folder, scenario="happy"):
        super().__init__(os.path.join(folder, "dxtrade-%s.log" % scenario))
        self.scenario = scenario

    def arguments(self):
        return ["dxtrade_server.py", "--port", "0", "--log", self.log_path, "--scenario", self.scenario,
                "--username", USERNAME, "--password", PASSWORD]

    @property
    def url(self):
        return "http://127.0.0.1:%d" % self.port

    def requests(self, path=None):
        return [e for e in self.log() if e["kind"] == "http" and (path is None or e["path"] == path)]

    def ws_messages(self):
        return [e["data"] for e in self.log() if e["kind"] == "ws-message"]


def config_text(url, account=None, allow_live=None, credentials=False):
    text = '[broker]\nbase_url = "%s/"\n' % url
    if credentials:
        text += 'username = "%s"\npassword = %s\n' % (USERNAME, json.dumps(PASSWORD))
    return text + account_table(account, allow_live)


@contextlib.contextmanager
def dx_setup(scenario="happy", account="DEMO-1", allow_live=None, store_credentials=True):
    """A fresh sandbox (holding the demo credentials unless told otherwise), a
    fresh server and a configuration that names it: (sandbox, server, config path)."""
    with Sandbox() as sandbox:
        if store_credentials:
            sandbox.store_secret("username", USERNAME)
            sandbox.store_secret("password", PASSWORD)
        with FakeDxServer(str(sandbox.home), scenario) as server:
            yield sandbox, server, sandbox.write_config(config_text(server.url, account, allow_live))


class Run(harness.Run):
    """One finished run with the server's log."""

    def __init__(self, completed, server, seconds):
        super().__init__(completed, seconds)
        self.url = server.url
        self.log = server.log()

    def requests(self, path=None):
        return [e for e in self.log if e["kind"] == "http" and (path is None or e["path"] == path)]

    def paths(self):
        return [(e["method"], e["path"]) for e in self.requests()]

    def ws_messages(self):
        return [e["data"] for e in self.log if e["kind"] == "ws-message"]

    def secrets_seen(self):
        """Cookie values and the CSRF token the server handed out, plus the password."""
        values = {PASSWORD, CSRF_TOKEN}
        for entry in self.requests():
            cookie = header(entry, "Cookie") or ""
            for pair in cookie.split(";"):
                if "=" in pair and pair.split("=", 1)[1].strip():
                    values.add(pair.split("=", 1)[1].strip())
        return values

    def assert_no_secret_in_output(self, test):
        for secret in self.secrets_seen():
            test.assertNotIn(secret, self.stdout)
            test.assertNotIn(secret, self.stderr)


def run_cli(args, scenario="happy", account="DEMO-1", allow_live=None, store_credentials=True, env=None,
            timeout=90):
    """Runs tolvane-cli once in a fresh sandbox against a fresh server."""
    with dx_setup(scenario, account, allow_live, store_credentials) as (sandbox, server, config):
        completed, seconds = timed_run(sandbox, config, args, env, timeout)
        run = Run(completed, server, seconds)
        run.strays = sandbox.strays()
        return run


def header_names(entry):
    return [name for name, _ in entry["headers"]]


def header(entry, name):
    for key, value in entry["headers"]:
        if key.lower() == name.lower():
            return value
    return None
