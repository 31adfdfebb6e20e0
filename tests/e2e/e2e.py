"""Shared harness of the end-to-end tests: where the built library, the card tool and the run
directory are, the emulated card in the vpcd reader, client runs, and a table of named checks.

The library reads its configuration beside the executable that loads it and never from the
environment, so the system's client programs run as copies in one clients directory that holds
the test configuration (log at the highest level into the run's log directory).
"""

import json
import os
import re
import shutil
import subprocess
import sys
import time

# The PINs of the cards of tests/cardemu/VpcdCards.h: the PKCS#15 test card's (Pkcs15TestCard.h)
# and the plain ISO card's; a wrong PIN the clients try.
USER_PIN = "123456"
SO_PIN = "87654321"
ISO_CARD_PIN = "648219"
WRONG_PIN = "917253"

# Where p11-kit finds the system's module files.
P11KIT_SYSTEM_MODULES = "/usr/share/p11-kit/modules"

# The programs the tests run, copied into the clients directory.
CLIENTS = {
    "pkcs11-tool": "pkcs11-tool",
    "p11-kit": "p11-kit",
    "modutil": "modutil",
    "certutil": "certutil",
    "p11tool": "p11tool",
    "openssl": "openssl",
    "python3": "/usr/bin/python3",
}


class Env:
    def __init__(self, paths_file):
        with open(paths_file) as f:
            paths = json.load(f)
        self.library = paths["library"]
        self.card_tool = paths["card_tool"]
        self.run_dir = paths["run_dir"]
        self.build_dir = paths.get("build_dir")
        self.source_dir = paths.get("source_dir")
        self.cmake = paths.get("cmake", "cmake")
        self.reader = paths.get("reader", "Virtual PCD 00 00")
        self.clients_dir = os.path.join(self.run_dir, "clients")
        self.log_dir = os.path.join(self.run_dir, "logs")

    def client(self, name):
        return os.path.join(self.clients_dir, name)

    def prepare(self):
        """Fresh clients directory, configuration and empty log directory."""
        shutil.rmtree(self.run_dir, ignore_errors=True)
        os.makedirs(self.clients_dir)
        os.makedirs(self.log_dir, mode=0o700)
        missing = []
        for name, program in CLIENTS.items():
            found = shutil.which(program)
            if found is None:
                missing.append(program)
                continue
            shutil.copy2(os.path.realpath(found), self.client(name))
        with open(os.path.join(self.clients_dir, "corvex.cfg"), "w") as f:
            f.write('<Settings Type="Settings" Version="1.0">\n'
                    f'  <Property Name="LogPath">{self.log_dir}</Property>\n'
                    '  <Property Name="LogLevel">6</Property>\n'
                    '</Settings>\n')
        return missing


def own_env(paths, name, properties, fresh=True):
    """The clients directory of a run of its own (run_dir/name) whose configuration adds these
    properties; fresh: made anew (else the one a parent test made). The environment and the
    clients that are missing."""
    env = Env(paths)
    env.run_dir = os.path.join(env.run_dir, name)
    env.clients_dir = os.path.join(env.run_dir, "clients")
    env.log_dir = os.path.join(env.run_dir, "logs")
    if not fresh:
        return env, []
    missing = env.prepare()
    config = os.path.join(env.clients_dir, "corvex.cfg")
    with open(config) as f:
        text = f.read()
    added = "".join(f'  <Property Name="{k}">{v}</Property>\n' for k, v in properties.items())
    with open(config, "w") as f:
        f.write(text.replace("</Settings>", added + "</Settings>"))
    return env, missing


def run(argv, timeout=120, env=None, input=None):
    """Runs a client; returns (exit code, standard output and error together)."""
    merged = dict(os.environ)
    merged.update(env or {})
    try:
        p = subprocess.run(argv, input=input, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           text=True, errors="replace", timeout=timeout, env=merged)
    except subprocess.TimeoutExpired as e:
        out = e.stdout.decode(errors="replace") if isinstance(e.stdout, bytes) else (e.stdout or "")
        return -1, out + f"\n[timed out after {timeout} s]"
    return p.returncode, p.stdout


class Card:
    """The cardemu-vpcd tool: one emulated card ("pkcs15" or "iso"), inserted and removed on
    request."""

    def __init__(self, env, name):
        argv = [env.card_tool, "--reader", env.reader, "--card", name]
        # A private pcscd names the port of its vpcd reader.
        if os.environ.get("VPCD_PORT"):
            argv += ["--port", os.environ["VPCD_PORT"]]
        self._p = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def send(self, command):
        """Sends a command without waiting; expect() reads its answer."""
        self._p.stdin.write(command + "\n")
        self._p.stdin.flush()

    def expect(self, answer):
        line = self._p.stdout.readline().strip()
        if not line.startswith(answer):
            raise RuntimeError(f"cardemu-vpcd: {line or 'no answer'} (want {answer})")
        return line

    def _ask(self, command, answer):
        self.send(command)
        return self.expect(answer)

    def insert(self):
        self._ask("insert", "inserted")

    def remove(self):
        self._ask("remove", "removed")

    def clear(self):
        """Zeroes the card's counts and its command log."""
        self._ask("clear", "cleared")

    def log(self):
        """The commands since the last clear, one line each (see cardemu-vpcd's log command)."""
        n = int(self._ask("log", "log ").split()[1])
        return [self._p.stdout.readline().strip() for _ in range(n)]

    def file(self, *fids):
        """The content of the EF at that path of four-digit file identifiers; None when the card
        has none there."""
        self.send("file " + " ".join(fids))
        line = self._p.stdout.readline().strip()
        return bytes.fromhex(line[4:].strip()) if line.startswith("file") else None

    def close(self):
        if self._p.poll() is None:
            try:
                self._p.stdin.write("quit\n")
                self._p.stdin.flush()
                self._p.wait(timeout=20)
            except (BrokenPipeError, subprocess.TimeoutExpired):
                self._p.kill()
                self._p.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class Reader:
    """The vpcd reader: empty, or holding one emulated card by name (the names of cardemu-vpcd)."""

    def __init__(self, env):
        self._env = env
        self._card = None
        self.name = None

    def put(self, name):
        """Makes the reader hold that card (None: empty); a different card replaces the old one."""
        if name == self.name:
            return
        if self._card:
            self._card.close()
            self._card = None
            self.name = None
        if name:
            card = Card(self._env, name)
            try:
                card.insert()
            except RuntimeError:
                card.close()
                raise
            self._card = card
            self.name = name

    @property
    def card(self):
        """The Card in the reader (None when empty)."""
        return self._card

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.put(None)


def nss_database(env, name):
    """A fresh NSS database in the run directory with the built library added; its sql: argument."""
    db = os.path.join(env.run_dir, name)
    shutil.rmtree(db, ignore_errors=True)
    os.makedirs(db)
    modutil = [env.client("modutil"), "-dbdir", "sql:" + db, "-force"]
    run(modutil + ["-create"])
    run(modutil + ["-add", "corvex", "-libfile", env.library])
    return "sql:" + db


def p11kit_list_modules(env):
    """p11-kit list-modules seeing a module file for the built library only: as root the system's
    module directory is replaced in a mount namespace of its own, otherwise the user's
    configuration is. Returns the command and its extra environment."""
    home = os.path.join(env.run_dir, "p11-kit")
    shutil.rmtree(home, ignore_errors=True)
    p11kit = env.client("p11-kit")
    if os.geteuid() == 0:
        modules = os.path.join(home, "modules")
        os.makedirs(modules)
        argv = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                f'mount --bind "$0" {P11KIT_SYSTEM_MODULES} && exec "$1" list-modules', modules, p11kit]
        extra = {}
    else:
        modules = os.path.join(home, ".config", "pkcs11", "modules")
        os.makedirs(modules)
        argv = [p11kit, "list-modules"]
        extra = {"HOME": home, "XDG_CONFIG_HOME": os.path.join(home, ".config")}
    with open(os.path.join(modules, "corvex.module"), "w") as f:
        f.write(f"module: {env.library}\n")
    return argv, extra


def wait_for(condition, seconds=20):
    """Polls condition until it holds or the time is up."""
    end = time.monotonic() + seconds
    while not condition() and time.monotonic() < end:
        time.sleep(0.2)


def missing_in_order(output, patterns):
    """The first pattern no line matches, each searched after the line of the one before; None
    when all match."""
    lines = output.splitlines()
    at = 0
    for p in patterns:
        while at < len(lines) and not re.search(p, lines[at]):
            at += 1
        if at == len(lines):
            return p
        at += 1
    return None


class Checks:
    """Named checks of one test; the closing line counts them and the exit code follows."""

    def __init__(self):
        self.passed = 0
        self.failed = 0

    def check(self, name, ok, detail=""):
        if ok:
            self.passed += 1
            print(f"ok      {name}")
        else:
            self.failed += 1
            print(f"FAILED  {name}")
            if detail:
                print("        " + str(detail).replace("\n", "\n        "))
        return ok

    def pending(self, name, waits_for):
        print(f"pending {name} (waits for {waits_for})")

    def finish(self):
        print(f"{self.passed} passed, {self.failed} failed")
        sys.exit(1 if self.failed or not self.passed else 0)
