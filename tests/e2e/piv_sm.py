"""The PIV card with secure messaging (cardemu-vpcd --card piv-sm) through the built library and
pkcs11-tool (PIV signatures through the library come with the PIV key operations): the token takes the OPACITY channel the card announces, checked against the test PIV
root (PivTrustAnchors), and the log-in crosses the reader only protected (the card counts the
secrets it got in clear: none); a tampered response MAC fails the log-in, and a card that stops
announcing its suite while a PyKCS11 process holds its token is refused (a downgrade), still with
no secret in clear. Against a root the card's signer does not chain to, the channel cannot be set
up: the log says why commands are refused, and C_Login answers CKR_DEVICE_ERROR. (Two processes
on one session at once: tests/opacity OpacityPcscd.)
OpenSC's PIV driver (Debian 12, 0.23) is run against the same card as an independent terminal.
"""
import os
import re
import subprocess
import sys

from e2e import Card, Checks, Env, run

PIN = "123456"
OPENSC = "/usr/lib/x86_64-linux-gnu/opensc-pkcs11.so"
HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "data", "cardemu", "piv-sm", "root-ca.pem")
# A certificate that is no root of the card's signer.
OTHER_ROOT = os.path.join(HERE, "..", "data", "cardemu", "piv", "9a-rsa2048-cert.der")


def sm_env(paths, root=ROOT, name="piv-sm"):
    env = Env(paths)
    env.run_dir = os.path.join(env.run_dir, name)
    env.clients_dir = os.path.join(env.run_dir, "clients")
    env.log_dir = os.path.join(env.run_dir, "logs")
    missing = env.prepare()
    config = os.path.join(env.clients_dir, "corvex.cfg")
    with open(config) as f:
        text = f.read()
    with open(config, "w") as f:
        f.write(text.replace("</Settings>", f'  <Property Name="PivTrustAnchors">{os.path.realpath(root)}</Property>\n'
                             '  <Property Name="AllowUI">false</Property>\n</Settings>'))
    return env, missing


def counts(card):
    card.send("sm")
    line = card.expect("protected")
    m = re.match(r"protected (\d+) plain (\d+) secrets (\d+)", line)
    return tuple(int(g) for g in m.groups())


def main():
    env, missing = sm_env(sys.argv[1])
    checks = Checks()
    tool = env.client("pkcs11-tool")
    if "pkcs11-tool" in missing:
        checks.check("pkcs11-tool installed", False)
        checks.finish()
    with Card(env, "piv-sm") as card:
        card.insert()
        rc, out = run([tool, "--module", env.library, "-L"])
        checks.check("a token for the card", rc == 0 and "token label" in out, out)
        rc, out = run([tool, "--module", env.library, "--login", "--pin", PIN, "-O"])
        checks.check("log-in and private objects over OPACITY", rc == 0 and "Private Key Object" in out, out)
        protected, _, secrets = counts(card)
        checks.check("commands came protected", protected > 0, str(protected))
        checks.check("no secret in clear", secrets == 0, str(secrets))

        rc, out = run([tool, "--module", env.library, "--login", "--pin", PIN, "-O"])
        checks.check("a later process logs in", rc == 0 and "Private Key Object" in out, out)
        checks.check("still no secret in clear", counts(card)[2] == 0)

        card.send("tamper on")
        card.expect("tamper on")
        rc, out = run([tool, "--module", env.library, "--login", "--pin", PIN, "-O"])
        checks.check("a tampered response MAC fails the log-in", rc != 0 or "Private Key Object" not in out, out)
        card.send("tamper off")
        card.expect("tamper off")
        rc, out = run([tool, "--module", env.library, "--login", "--pin", PIN, "-O"])
        checks.check("after the tampering a log-in works again", rc == 0 and "Private Key Object" in out, out)

        # The card known to use the channel stops announcing it: a downgrade, not another card.
        here = os.path.dirname(os.path.abspath(__file__))
        script = os.path.abspath(__file__)
        p = subprocess.Popen([env.client("python3"), script, "--inner", env.library], cwd=here,
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                             env=dict(os.environ, PYTHONPATH=here, PYTHONDONTWRITEBYTECODE="1"))
        first = p.stdout.readline().strip()
        checks.check("PyKCS11 logs in over OPACITY", first == "login ok", first)
        card.send("downgrade on")
        card.expect("downgrade on")
        p.stdin.write("again\n")
        p.stdin.flush()
        second = p.stdout.readline().strip()
        p.wait(timeout=60)
        checks.check("after a downgrade the log-in is refused", second.startswith("refused"), second)
        checks.check("no secret in clear after tampering and downgrade", counts(card)[2] == 0)
        card.send("downgrade off")
        card.expect("downgrade off")

        # OpenSC as an independent terminal: whether its PIV driver sets up the card's channel.
        if os.path.exists(OPENSC):
            card.send("sm clear")
            card.expect("cleared")
            rc, out = run(["pkcs11-tool", "--module", OPENSC, "--login", "--pin", PIN, "-O"])
            protected, plain, secrets = counts(card)
            print(f"OpenSC against piv-sm: rc {rc}, protected {protected}, plain {plain}, secrets in clear {secrets}")
            checks.check("OpenSC's PIV driver reaches the card", plain > 0, out)

        # A channel that cannot be set up: the token is refused, and says so. The card comes anew,
        # so that no session of it is in the shared cache.
        card.remove()
        card.insert()
        other, _ = sm_env(sys.argv[1], OTHER_ROOT, "piv-sm-refused")
        before = counts(card)
        rc, out = run([other.client("pkcs11-tool"), "--module", other.library, "--login", "--pin", PIN, "-O"])
        checks.check("without the channel C_Login answers CKR_DEVICE_ERROR", rc != 0 and "CKR_DEVICE_ERROR" in out, out)
        logs = ""
        for name in os.listdir(other.log_dir):
            with open(os.path.join(other.log_dir, name), errors="replace") as f:
                logs += f.read()
        checks.check("the library log gives the reason of the refusal",
                     "OPACITY channel not available" in logs and "refused" in logs, logs[-2000:])
        after = counts(card)
        checks.check("no secret in clear without the channel", after[2] == before[2], f"{before} {after}")
        card.remove()
    checks.finish()


def inner(library):
    """Under the clients' python: log in, wait for a line, log in again on the same token."""
    import PyKCS11
    p11 = PyKCS11.PyKCS11Lib()
    p11.load(library)
    slot = p11.getSlotList(tokenPresent=True)[0]
    session = p11.openSession(slot, PyKCS11.CKF_SERIAL_SESSION)
    session.login(PIN)
    session.logout()
    print("login ok", flush=True)
    sys.stdin.readline()
    try:
        session.login(PIN)
        print("logged in", flush=True)
    except PyKCS11.PyKCS11Error as e:
        print(f"refused {e}", flush=True)


if __name__ == "__main__":
    if sys.argv[1] == "--inner":
        inner(sys.argv[2])
    else:
        main()
