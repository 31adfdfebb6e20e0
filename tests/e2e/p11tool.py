"""p11tool (GnuTLS) against the built library. GnuTLS loads modules through p11-kit, which passes
CKF_LIBRARY_CANT_CREATE_OS_THREADS | CKF_OS_LOCKING_OK to C_Initialize: the library then runs
without threads of its own. Each row runs p11tool with a card in the vpcd reader or none and
checks its exit code, the lines it prints in order and lines it must not print."""
import re
import sys

from e2e import USER_PIN, Checks, Env, Reader, missing_in_order, run

NO_INIT = r"initialization error"

# name, card (as in pkcs11_tool.py), arguments, exit code, patterns in order, forbidden patterns,
# and what the row waits for (None: it runs).
CASES = [
    ("tokens, reader empty", None, ["--list-tokens"], 0, [], [NO_INIT, r"^Token \d+:"], None),
    ("tokens, plain ISO card", "iso", ["--list-tokens"], 0, [], [NO_INIT, r"^Token \d+:"], None),
]


def main():
    env = Env(sys.argv[1])
    tool = [env.client("p11tool"), "--provider", env.library]
    checks = Checks()
    with Reader(env) as reader:
        for name, card, args, code, patterns, forbidden, waits_for in CASES:
            if waits_for:
                checks.pending(name, waits_for)
                continue
            reader.put(card)
            rc, out = run(tool + args)
            missing = missing_in_order(out, patterns)
            bad = [p for p in forbidden if re.search(p, out, re.M)]
            checks.check(name, rc == code and missing is None and not bad,
                         f"exit {rc} (want {code}); no line for {missing}; holds {bad}\n{out}")
    checks.finish()


main()
