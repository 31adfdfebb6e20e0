"""pkcs11-tool (OpenSC) against the built library: each row runs it with a card in the vpcd
reader or none, and checks its exit code and the lines it prints, in order."""
import sys

from e2e import USER_PIN, Checks, Env, Reader, missing_in_order, run

SLOT0 = r"^Slot 0 \(0x1\): Virtual PCD 00 00$"

# name, card in the reader (None: empty; "iso": a plain ISO card no card service knows;
# "pkcs15": the PKCS#15 test card), arguments, exit code, patterns matched in order, and what the
# row waits for (None: it runs).
CASES = [
    # Without a card pkcs11-tool ends -I with "No slot with a token was found" and exit code 1.
    ("library info", "iso", ["-I"], 0,
     [r"^Cryptoki version 3\.1$", r"^Manufacturer\s+Varnel$", r"^Library\s+Corvex PKCS#11 Library \(ver 2\.7\)$"],
     None),
    ("slots, reader empty", None, ["-L"], 0, [r"^Available slots:$", SLOT0, r"^\s+\(empty\)$"], None),
    ("slots, plain ISO card", "iso", ["-L"], 0, [SLOT0, r"^\s+\(token not recognized\)$"], None),
    ("mechanisms, plain ISO card", "iso", ["-M"], 1,
     [r"C_GetMechanismList failed: rv = CKR_TOKEN_NOT_RECOGNIZED"], None),
    ("slots, PKCS#15 card", "pkcs15", ["-L"], 0, [SLOT0, r"^\s+token label\s+:", r"^\s+token flags\s+:"], "token"),
    ("mechanisms, PKCS#15 card", "pkcs15", ["-M"], 0,
     [r"^Supported mechanisms:$", r"^\s+RSA-PKCS", r"^\s+ECDSA"], "token"),
    ("objects, PKCS#15 card", "pkcs15", ["-O"], 0, [r"^Certificate Object", r"^Public Key Object"], "token"),
    ("login and objects, PKCS#15 card", "pkcs15", ["--login", "--pin", USER_PIN, "-O"], 0,
     [r"^Private Key Object"], "token"),
]


def main():
    env = Env(sys.argv[1])
    checks = Checks()
    with Reader(env) as reader:
        for name, card, args, code, patterns, waits_for in CASES:
            if waits_for:
                checks.pending(name, waits_for)
                continue
            reader.put(card)
            rc, out = run([env.client("pkcs11-tool"), "--module", env.library] + args)
            missing = missing_in_order(out, patterns)
            checks.check(name, rc == code and missing is None,
                         f"exit {rc} (want {code}); no line for {missing}\n{out}")
    checks.finish()


main()
