"""The e-Badge card of the bench through the built library: pkcs11-tool lists its token, and
--change-pin runs under the card's PIN history: each run is a process of its own, so the history
one run writes to the card is the one the next run reads. A change back to a replaced PIN fails
with CKR_PIN_INVALID and leaves the PIN as it was; a change to a new PIN then succeeds. The
history key is the test key the configuration names."""
import os
import re
import subprocess
import sys

from e2e import Checks, Reader, missing_in_order, own_env, run

PIN = "123456"
# log_check.py looks for these in the logs.
FIRST = "537281"
SECOND = "864209"
TOKEN = "Orlan KWE SmartCard (PIN)"
HERE = os.path.dirname(os.path.abspath(__file__))
HISTORY_KEY = os.path.join(HERE, "..", "data", "framework-crypto", "ec-p384.pem")


def ebadge_env(paths, fresh=True):
    """The e-Badge clients directory: the history key and the e-Badge features (the card announces
    no secure channel); fresh: made anew (else the one ebadge.py made)."""
    return own_env(paths, "ebadge", {"EnableBadgeFeatures": "true",
                                     "PinHistoryKeyFile": os.path.realpath(HISTORY_KEY)}, fresh)


def main():
    env, missing = ebadge_env(sys.argv[1])
    checks = Checks()
    if missing:
        checks.check("clients present", False, " ".join(missing))
        checks.finish()
    tool = [env.client("pkcs11-tool"), "--module", env.library]
    with Reader(env) as reader:
        reader.put("ebadge")
        rc, out = run(tool + ["-L"])
        found = missing_in_order(out, [r"^\s+token label\s+: " + re.escape(TOKEN) + "$", r"^\s+token model\s+: PIV$",
                                       r"^\s+pin min/max\s+: 6/8$"])
        checks.check("pkcs11-tool -L: the e-Badge token", rc == 0 and found is None,
                     f"exit {rc}; no line for {found}\n{out}")

        def change(old, new):
            return run(tool + ["--change-pin", "--pin", old, "--new-pin", new])

        rc, out = change(PIN, FIRST)
        checks.check("--change-pin to a new PIN", rc == 0, f"exit {rc}\n{out}")
        rc, out = change(FIRST, PIN)
        checks.check("--change-pin back to the replaced PIN: CKR_PIN_INVALID",
                     rc != 0 and re.search(r"C_SetPIN failed: rv = CKR_PIN_INVALID", out) is not None,
                     f"exit {rc}\n{out}")
        rc, out = run(tool + ["--login", "--pin", FIRST, "-O"])
        checks.check("the refused change left the PIN as it was", rc == 0, f"exit {rc}\n{out}")
        rc, out = change(FIRST, SECOND)
        checks.check("--change-pin to another new PIN", rc == 0, f"exit {rc}\n{out}")
        rc, out = run(tool + ["--login", "--pin", SECOND, "-O"])
        checks.check("log-in with the new PIN", rc == 0, f"exit {rc}\n{out}")
        # The history check and the PIN information through PyKCS11, on the same card, in the copy
        # of the interpreter beside this run's configuration.
        child = subprocess.run([env.client("python3"), os.path.join(HERE, "ebadge_records.py"), sys.argv[1]],
                               env=dict(os.environ, PYTHONPATH=HERE))
        checks.check("PyKCS11 history check and PIN information (ebadge_records.py)", child.returncode == 0,
                     "see above")

        # A new card: its first change goes to the card with both PINs in the card's format and
        # writes the history, under which the next changes run.
        reader.put("ebadge-new")
        rc, out = change(PIN, FIRST)
        checks.check("new card: the first --change-pin", rc == 0, f"exit {rc}\n{out}")
        rc, out = change(FIRST, SECOND)
        checks.check("new card: the next change, under the history the first wrote", rc == 0, f"exit {rc}\n{out}")
        rc, out = change(SECOND, FIRST)
        checks.check("new card: back to a PIN the history holds: CKR_PIN_INVALID",
                     rc != 0 and re.search(r"C_SetPIN failed: rv = CKR_PIN_INVALID", out) is not None,
                     f"exit {rc}\n{out}")

    # Without the history key: the change goes on, and each token's log says once why no history
    # is checked or written.
    bare, missing = own_env(sys.argv[1], "ebadge-no-key", {"DisableSM": "true", "EnableBadgeFeatures": "true"})
    bare_tool = [bare.client("pkcs11-tool"), "--module", bare.library]
    with Reader(bare) as reader:
        reader.put("ebadge")
        rc, out = run(bare_tool + ["--change-pin", "--pin", PIN, "--new-pin", FIRST])
        checks.check("no history key: --change-pin", rc == 0, f"exit {rc}\n{out}")
    said = []
    for name in sorted(os.listdir(bare.log_dir)):
        with open(os.path.join(bare.log_dir, name), errors="replace") as f:
            said.append(sum(1 for line in f if "no PinHistoryKeyFile is configured" in line))
    checks.check("no history key: the log says so once per token", said == [1], str(said))
    checks.finish()


if __name__ == "__main__":
    main()
