"""pkcs11-tool (OpenSC) against the built library: each row runs it with a card in the vpcd
reader or none, and checks its exit code and the lines it prints, in order. The signature rows
sign with the card's key and verify with openssl against the card's public key."""
import hashlib
import os
import re
import sys

from e2e import USER_PIN, WRONG_PIN, Checks, Env, Reader, missing_in_order, run

SLOT0 = r"^Slot 0 \(0x1\): Virtual PCD 00 00$"
LOGIN = ["--login", "--pin", USER_PIN]
# The card's second token: the RSA key, under the PIN the card names for signatures.
SIGNATURE_TOKEN = ["--token-label", "Corvex Test Card (Signature PIN)"]

# name, card in the reader (None: empty; "iso": a plain ISO card no card service knows;
# "pkcs15": the PKCS#15 test card; "veritra": the maker's card), the runs (one argument list, or a
# list of them run in order, each with that exit code), exit code, patterns the last run matches in
# order, and what the row waits for (None: it runs).
CASES = [
    # Without a card pkcs11-tool ends -I with "No slot with a token was found" and exit code 1.
    ("library info", "iso", ["-I"], 0,
     [r"^Cryptoki version 3\.1$", r"^Manufacturer\s+Varnel$", r"^Library\s+Corvex PKCS#11 Library \(ver 2\.7\)$"],
     None),
    ("slots, reader empty", None, ["-L"], 0, [r"^Available slots:$", SLOT0, r"^\s+\(empty\)$"], None),
    ("slots, plain ISO card", "iso", ["-L"], 0, [SLOT0, r"^\s+\(token not recognized\)$"], None),
    ("mechanisms, plain ISO card", "iso", ["-M"], 1,
     [r"C_GetMechanismList failed: rv = CKR_TOKEN_NOT_RECOGNIZED"], None),
    ("slots, PKCS#15 card", "pkcs15", ["-L"], 0,
     [SLOT0, r"^\s+token label\s+: Corvex Test Card \(User PIN\)$", r"^\s+token manufacturer\s+: Corvex$",
      r"^\s+token flags\s+:.*\btoken initialized\b", r"^\s+token label\s+: Corvex Test Card \(Signature PIN\)$"],
     None),
    ("mechanisms, PKCS#15 card", "pkcs15", ["-M"], 0,
     [r"^Supported mechanisms:$", r"^\s+RSA-PKCS,", r"^\s+SHA256-RSA-PKCS,",
      r"^\s+SHA256-RSA-PKCS-PSS,.*\bhw\b", r"^\s+ECDSA,"], None),
    ("objects, PKCS#15 card", "pkcs15", ["-O"], 0,
     [r"^Public Key Object; EC", r"^\s+ID:\s+02$", r"^Certificate Object; type = X\.509 cert$",
      r"^\s+subject:\s+DN: CN=Corvex Test User EC$"], None),
    ("login and objects, PKCS#15 card", "pkcs15", LOGIN + ["-O"], 0,
     [r"^Private Key Object; EC$", r"^\s+Usage:\s+sign$"], None),
    ("login and objects of the signature token", "pkcs15", SIGNATURE_TOKEN + LOGIN + ["-O"], 0,
     [r"^Private Key Object; RSA", r"^\s+ID:\s+01$", r"^Certificate Object; type = X\.509 cert$",
      r"^\s+subject:\s+DN: CN=Corvex Test User RSA$"], None),
    ("wrong PIN", "pkcs15", ["--login", "--pin", WRONG_PIN, "-O"], 1, [r"C_Login failed: rv = CKR_PIN_INCORRECT"],
     None),
    ("random numbers", "pkcs15", ["--generate-random", "32"], 0, [r"Using slot 0"], None),
    ("PIN change and back", "pkcs15",
     [LOGIN + ["--change-pin", "--new-pin", "271828"], ["--login", "--pin", "271828", "--change-pin", "--new-pin", USER_PIN],
      LOGIN + ["-O", "--type", "privkey"]], 0,
     [r"^Private Key Object; EC$"], None),
    ("key pair generation, PKCS#15 card", "pkcs15",
     LOGIN + ["--keypairgen", "--key-type", "EC:prime256v1", "--id", "09", "--label", "generated"], 0,
     [r"^Key pair generated:$"],
     None),
    # pkcs11-tool asks for a key neither sensitive nor extractable: a card key withheld all the same.
    ("secret key generation, maker's card", "veritra",
     LOGIN + ["--keygen", "--key-type", "AES:16", "--label", "tool AES"], 0,
     [r"^Key generated:$", r"^Secret Key Object; AES length 16$", r"^\s+Access:\s+never extractable, local$"],
     None),
]


# name, card, key type as pkcs11-tool lists it, mechanism, whether the card signs the SHA-256
# hash rather than the data, openssl's verification options, and what the row waits for.
# The card's PSS: a salt of the digest's length (-1), which openssl checks.
PSS = ["-sigopt", "rsa_padding_mode:pss", "-sigopt", "rsa_pss_saltlen:-1"]
SIGNATURES = [
    ("RSA PKCS#1 signature", "pkcs15", "RSA", "SHA256-RSA-PKCS", False, [],
     None),
    ("RSA-PSS signature", "pkcs15", "RSA", "SHA256-RSA-PKCS-PSS", False, PSS,
     None),
    ("ECDSA signature", "pkcs15", "EC", "ECDSA-SHA256", False, [],
     None),
]

# pkcs11-tool 0.23 deciphers through C_DecryptUpdate and C_DecryptFinal: the library collects the
# cryptogram and the card deciphers it once; pykcs11_rv.py checks C_Decrypt.


def decrypt_and_compare(tool, work):
    """openssl encrypts to the card's RSA key, the card deciphers; None when the text comes back."""
    tool = tool + SIGNATURE_TOKEN
    public, cipher, plain, text = (os.path.join(work, n) for n in ("rsa.der", "cipher", "plain", "text"))
    rc, out = run(tool + ["--read-object", "--type", "pubkey", "--id", "01", "--output-file", public])
    if rc != 0:
        return f"no RSA public key (exit {rc})\n{out}"
    content = os.urandom(40)
    with open(text, "wb") as f:
        f.write(content)
    rc, out = run(["openssl", "pkeyutl", "-encrypt", "-pubin", "-keyform", "DER", "-inkey", public, "-in", text,
                   "-out", cipher])
    if rc != 0:
        return f"openssl does not encrypt (exit {rc})\n{out}"
    rc, out = run(tool + LOGIN + ["--decrypt", "--id", "01", "--mechanism", "RSA-PKCS", "--input-file", cipher,
                                  "--output-file", plain])
    if rc != 0:
        return f"decryption failed (exit {rc})\n{out}"
    with open(plain, "rb") as f:
        back = f.read()
    return None if back == content else f"deciphered {back.hex()}, want {content.hex()}"


def sign_and_verify(tool, work, key_type, mechanism, hash_first, verify_options):
    """Signs with the first private key of the type; None when openssl verifies the signature
    and refuses it for other data, else what went wrong."""
    ids = []
    for token in ([], SIGNATURE_TOKEN):
        rc, out = run(tool + token + LOGIN + ["--list-objects", "--type", "privkey"])
        ids = re.findall(r"^Private Key Object; " + key_type + r"\b.*?^\s+ID:\s+(\S+)", out, re.M | re.S)
        if rc == 0 and ids:
            tool = tool + token
            break
    if not ids:
        return f"no {key_type} private key (exit {rc})\n{out}"
    login = LOGIN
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
        for name, card, runs, code, patterns, waits_for in CASES:
            if waits_for:
                checks.pending(name, waits_for)
                continue
            reader.put(card)
            for args in runs if isinstance(runs[0], list) else [runs]:
                rc, out = run(tool + args)
                if rc != code:
                    break
            missing = missing_in_order(out, patterns)
            checks.check(name, rc == code and missing is None,
                         f"{' '.join(args)}: exit {rc} (want {code}); no line for {missing}\n{out}")
        # A fresh card for the signatures: the rows above generated a key pair on this one.
        reader.put(None)
        for name, card, key_type, mechanism, hash_first, verify_options, waits_for in SIGNATURES:
            if waits_for:
                checks.pending(name, waits_for)
                continue
            reader.put(card)
            fault = sign_and_verify(tool, env.run_dir, key_type, mechanism, hash_first, verify_options)
            checks.check(name, fault is None, fault)
        reader.put("pkcs15")
        fault = decrypt_and_compare(tool, env.run_dir)
        checks.check("RSA decryption", fault is None, fault)
    checks.finish()


main()
