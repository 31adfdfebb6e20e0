"""pkcs11-tool (OpenSC) against the built library: each row runs it with a card in the vpcd
reader or none, and checks its exit code and the lines it prints, in order. The signature rows
sign with the card's key and verify with openssl against the card's public key."""
import hashlib
import os
import re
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


# name, card, key type as pkcs11-tool lists it, mechanism, whether the card signs the SHA-256
# hash rather than the data, openssl's verification options, and what the row waits for.
PSS = ["-sigopt", "rsa_padding_mode:pss", "-sigopt", "rsa_pss_saltlen:auto"]
SIGNATURES = [
    ("RSA PKCS#1 signature", "pkcs15", "RSA", "SHA256-RSA-PKCS", False, [], "token"),
    ("RSA-PSS signature", "pkcs15", "RSA", "SHA256-RSA-PKCS-PSS", False, PSS, "token"),
    ("ECDSA signature", "pkcs15", "EC", "ECDSA", True, [], "token"),
]


def sign_and_verify(tool, work, key_type, mechanism, hash_first, verify_options):
    """Signs with the first private key of the type; None when openssl verifies the signature
    and refuses it for other data, else what went wrong."""
    login = ["--login", "--pin", USER_PIN]
    rc, out = run(tool + login + ["--list-objects", "--type", "privkey"])
    ids = re.findall(r"^Private Key Object; " + key_type + r"\b.*?^\s+ID:\s+(\S+)", out, re.M | re.S)
    if rc != 0 or not ids:
        return f"no {key_type} private key (exit {rc})\n{out}"
    data, hashed, signature, public = (os.path.join(work, n) for n in ("data", "hash", "signature", "public.der"))
    content = os.urandom(1000)
    with open(data, "wb") as f:
        f.write(content)
    with open(hashed, "wb") as f:
        f.write(hashlib.sha256(content).digest())
    extra = ["--signature-format", "openssl"] if key_type == "EC" else []
    rc, out = run(tool + login + ["--sign", "--id", ids[0], "--mechanism", mechanism, "--input-file",
                                  hashed if hash_first else data, "--output-file", signature] + extra)
    if rc != 0:
        return f"signing failed (exit {rc})\n{out}"
    rc, out = run(tool + ["--read-object", "--type", "pubkey", "--id", ids[0], "--output-file", public])
    if rc != 0:
        return f"no public key {ids[0]} (exit {rc})\n{out}"
    verify = ["openssl", "dgst", "-sha256", "-verify", public, "-keyform", "DER"] + verify_options + \
        ["-signature", signature]
    rc, out = run(verify + [data])
    if rc != 0 or "Verified OK" not in out:
        return f"openssl does not verify the signature (exit {rc})\n{out}"
    with open(data, "wb") as f:
        f.write(content[:-1] + bytes([content[-1] ^ 1]))
    rc, out = run(verify + [data])
    if rc == 0:
        return "openssl verifies the signature over other data too\n" + out
    return None


def main():
    env = Env(sys.argv[1])
    tool = [env.client("pkcs11-tool"), "--module", env.library]
    checks = Checks()
    with Reader(env) as reader:
        for name, card, args, code, patterns, waits_for in CASES:
            if waits_for:
                checks.pending(name, waits_for)
                continue
            reader.put(card)
            rc, out = run(tool + args)
            missing = missing_in_order(out, patterns)
            checks.check(name, rc == code and missing is None,
                         f"exit {rc} (want {code}); no line for {missing}\n{out}")
        for name, card, key_type, mechanism, hash_first, verify_options, waits_for in SIGNATURES:
            if waits_for:
                checks.pending(name, waits_for)
                continue
            reader.put(card)
            fault = sign_and_verify(tool, env.run_dir, key_type, mechanism, hash_first, verify_options)
            checks.check(name, fault is None, fault)
    checks.finish()


main()
