"""Runs of tolvane-cli against the simulated TWS gateway (tests/fakes)."""

import json
import os
import subprocess
import time

import harness
from fake_process import FakeProcess
from harness import FAKES, Sandbox, account_table, timed_run

GATEWAY = os.path.join(FAKES, "tws_gateway.py")


def closed_port():
    """A local port that nothing listens on."""
    out = subprocess.run(["/usr/bin/python3", GATEWAY, "--closed-port"], capture_output=True, check=True)
    return int(out.stdout.decode().split()[-1])


class FakeGateway(FakeProcess):
    """The simulated gateway on 127.0.0.1 with one scenario (and an optional
    script of overrides); its log in `folder`."""

    def __init__(self, folder, scenario="happy", script=None):
        super().__init__(os.path.join(folder, "tws-%s.log" % scenario))
        self.folder = folder
        self.scenario = scenario
        self.script = script

    def arguments(self):
        args = ["tws_gateway.py", "--port", "0", "--log", self.log_path, "--scenario", self.scenario]
        if self.script is not None:
            path = os.path.join(self.folder, "tws-script.json")
            with open(path, "w", encoding="utf-8") as f:
                json.dump(self.script, f)
            args += ["--script", path]
        return args

    @property
    def address(self):
        return "127.0.0.1:%d" % self.port

    def settled_log(self, timeout=5.0):
        """The log once every connection has ended: a client that exits right
        after its last request may leave the gateway still reading it."""
        deadline = time.monotonic() + timeout
        while True:
            log = self.log()
            events = [e.get("event") for e in log]
            if events.count("connect") == events.count("disconnect") or time.monotonic() >= deadline:
                return log
            time.sleep(0.02)


def config_text(address=None, client_id=None, account=None, allow_live=None):
    text = '[broker]\nbroker_type = "ibkr"\nbase_url = "tws://gateway"\n'
    if address is not None:
        text += 'gateway_address = "%s"\n' % address
    if client_id is not None:
        text += "client_id = %d\n" % client_id
    return text + account_table(account, allow_live)


class Run(harness.Run):
    """One finished run with the gateway's log."""

    def __init__(self, completed, log, address, seconds):
        super().__init__(completed, seconds)
        self.log = log
        self.address = address

    def requests(self, name=None):
        return [e for e in self.log if e["event"] == "request" and (name is None or e.get("name") == name)]

    def request_names(self):
        return [e.get("name") for e in self.requests()]

    def client_ids(self):
        return [e["client_id"] for e in self.requests() if "client_id" in e]

    def connect_lines(self, client_id=2001, server_version=176):
        return ("Connecting to tws://gateway...\n[ibkr] connecting to %s with client_id=%d\n"
                "[ibkr] connected successfully (server_version=%d)\n" % (self.address, client_id, server_version))


def run_cli(args, scenario="happy", script=None, address=None, client_id=None, account=None, allow_live=None,
            env=None, timeout=90):
    """Runs tolvane-cli once in a fresh sandbox against a fresh gateway. `address`
    replaces the gateway's own; "" leaves gateway_address out of the configuration."""
    with Sandbox(keyring=False) as sandbox:
        with FakeGateway(str(sandbox.home), scenario, script) as gateway:
            target = gateway.address if address is None else address
            config = sandbox.write_config(config_text(target or None, client_id, account, allow_live))
            completed, seconds = timed_run(sandbox, config, args, env, timeout)
            run = Run(completed, gateway.settled_log(), target or "127.0.0.1:4002", seconds)
            run.strays = sandbox.strays()
            return run
