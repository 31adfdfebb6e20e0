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
USER_TOKEN = "pkcs11:token=Corvex%20Test%20Card%20%28User%20PIN%29"
LOGIN = ["--login", "--set-pin=" + USER_PIN]

CASES = [
    ("tokens, reader empty", None, ["--list-tokens"], 0, [], [NO_INIT, r"^Token \d+:"], None),
    ("tokens, plain ISO card", "iso", ["--list-tokens"], 0, [], [NO_INIT, r"^Token \d+:"], None),
    ("tokens, PKCS#15 card", "pkcs15", ["--list-tokens"], 0,
     [r"^Token 0:$", r"^\s+URL: pkcs11:.*token=Corvex%20Test%20Card%20%28User%20PIN%29$",
      r"^\s+Label: Corvex Test Card \(User PIN\)$", r"^\s+Manufacturer: Corvex$", r"^Token 1:$",
      r"^\s+Label: Corvex Test Card \(Signature PIN\)$"], [NO_INIT], None),
    ("certificates of the token by URI", "pkcs15", ["--list-all-certs", USER_TOKEN], 0,
     [r"^\s+URL: pkcs11:.*;id=%02;object=EC%20certificate;type=cert$",
      r"^\s+Type: X\.509 Certificate \(EC/ECDSA-SECP256R1\)$", r"^\s+Label: EC certificate$"], [NO_INIT], None),
    ("private key listed after login", "pkcs15", LOGIN + ["--list-privkeys", USER_TOKEN], 0,
     [r"^\s+URL: pkcs11:.*;object=EC%20key;type=private$", r"^\s+Type: Private key"], [NO_INIT], None),
    ("test signature by URI", "pkcs15", LOGIN + ["--test-sign", USER_TOKEN + ";object=EC%20key;type=private"], 0,
     [r"^Signing using ECDSA-SHA256\.\.\. ok$", r"^Verifying against private key parameters\.\.\. ok$",
      r"^Verifying against public key in the token\.\.\. ok$"], [NO_INIT], None),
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
