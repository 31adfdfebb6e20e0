"""OpenSSL through libengine-pkcs11-openssl: the engine loads the built library from an OpenSSL
configuration of this run, and `openssl pkeyutl -sign -engine pkcs11 -keyform engine` signs with
the card's key, verified with plain openssl against the card's public key. Then `openssl dgst
-sha256 -engine pkcs11 -keyform engine -sign` with every signing key of the PIV card's PIN token (RSA
and EC) and of the IAS-ECC card: with the engine made OpenSSL's default, the library's own
cryptography still lists and computes the keys' public values. (The PIV key that needs the PIN
before each use is left out: libp11 has no PIN for its context-specific log-in without a prompt.)"""
import os
import re
import sys

from e2e import USER_PIN, Checks, Env, Reader, run

USER_TOKEN = "pkcs11:token=Corvex%20Test%20Card%20%28User%20PIN%29"


def configuration(env, openssl):
    """An OpenSSL configuration whose pkcs11 engine loads the built library."""
    rc, out = run([openssl, "version", "-e"])
    found = re.search(r'ENGINESDIR: "([^"]+)"', out)
    engine = os.path.join(found.group(1) if found else "", "pkcs11.so")
    path = os.path.join(env.run_dir, "openssl-engine.cnf")
    with open(path, "w") as f:
        f.write("openssl_conf = openssl_init\n[openssl_init]\nengines = engine_section\n"
                "[engine_section]\npkcs11 = pkcs11_section\n[pkcs11_section]\nengine_id = pkcs11\n"
                f"dynamic_path = {engine}\nMODULE_PATH = {env.library}\ninit = 0\n")
    return path


def sign_and_verify(env, openssl, extra):
    data, signature, public = (os.path.join(env.run_dir, n) for n in ("engine-data", "engine-signature", "ec.der"))
    with open(data, "wb") as f:
        f.write(os.urandom(32))
    key = USER_TOKEN + ";object=EC%20key;type=private;pin-value=" + USER_PIN
    rc, out = run([openssl, "pkeyutl", "-engine", "pkcs11", "-keyform", "engine", "-inkey", key, "-sign", "-in", data,
                   "-out", signature], env=extra)
    if rc != 0:
        return f"signing failed (exit {rc})\n{out}"
    rc, out = run([env.client("pkcs11-tool"), "--module", env.library, "--read-object", "--type", "pubkey", "--id",
                   "02", "--output-file", public])
    if rc != 0:
        return f"no public key (exit {rc})\n{out}"
    rc, out = run(["openssl", "pkeyutl", "-verify", "-pubin", "-keyform", "DER", "-inkey", public, "-in", data,
                   "-sigfile", signature])
    return None if rc == 0 and "Signature Verified Successfully" in out else f"not verified (exit {rc})\n{out}"


def uri(token, ident, pin):
    """The private key's PKCS#11 URI: token label, CKA_ID, the PIN."""
    quoted = "".join(c if c.isalnum() else "%{:02X}".format(ord(c)) for c in token)
    ident = "".join("%" + ident[i:i + 2] for i in range(0, len(ident), 2))
    return f"pkcs11:token={quoted};id={ident};type=private;pin-value={pin}"


def signing_keys(env, token):
    """(CKA_ID hex, key type) of each private key of the token that signs, as pkcs11-tool lists them
    after a log-in."""
    rc, out = run([env.client("pkcs11-tool"), "--module", env.library, "--token-label", token, "--login",
                   "--pin", TOKEN_PINS[token], "--list-objects", "--type", "privkey"])
    keys, current = [], None
    for line in out.splitlines():
        m = re.match(r"^Private Key Object; (RSA|EC)", line)
        if m:
            current = {"type": m.group(1)}
            keys.append(current)
        elif current is not None:
            m = re.match(r"^\s+ID:\s+([0-9a-f]+)", line)
            if m:
                current["id"] = m.group(1)
            m = re.match(r"^\s+Usage:\s+(.*)", line)
            if m:
                current["sign"] = "sign" in m.group(1)
    return [(k["id"], k["type"]) for k in keys if k.get("sign") and "id" in k]


def dgst_sign_and_verify(env, openssl, extra, token, ident):
    name = f"dgst-{token[:6].strip().replace(' ', '')}-{ident}"
    data, signature, public = (os.path.join(env.run_dir, name + n) for n in (".data", ".sig", ".pub"))
    with open(data, "wb") as f:
        f.write(os.urandom(64))
    rc, out = run([openssl, "dgst", "-sha256", "-engine", "pkcs11", "-keyform", "engine", "-sign",
                   uri(token, ident, TOKEN_PINS[token]), "-out", signature, data], env=extra)
    if rc != 0:
        return f"signing failed (exit {rc})\n{out}"
    rc, out = run([env.client("pkcs11-tool"), "--module", env.library, "--token-label", token, "--read-object",
                   "--type", "pubkey", "--id", ident, "--output-file", public])
    if rc != 0:
        return f"no public key (exit {rc})\n{out}"
    rc, out = run(["openssl", "dgst", "-sha256", "-verify", public, "-keyform", "DER", "-signature", signature, data])
    return None if rc == 0 and "Verified OK" in out else f"not verified (exit {rc})\n{out}"


# The tokens whose signing keys go through `openssl dgst`, with their PINs.
TOKEN_PINS = {"NPIVP SmartCard (PIN)": "123456", "Corvex IAS-ECC (User PIN)": "1234"}
DGST_CARDS = [("piv", ["NPIVP SmartCard (PIN)"], {"RSA", "EC"}),
              ("iasecc", ["Corvex IAS-ECC (User PIN)"], {"RSA", "EC"})]


def main():
    env = Env(sys.argv[1])
    openssl = env.client("openssl")
    extra = {"OPENSSL_CONF": configuration(env, openssl)}
    checks = Checks()
    with Reader(env) as reader:
        reader.put("pkcs15")
        rc, out = run([openssl, "engine", "-t", "pkcs11"], env=extra)
        checks.check("the engine loads the library", rc == 0 and "[ available ]" in out, f"exit {rc}\n{out}")
        fault = sign_and_verify(env, openssl, extra)
        checks.check("pkeyutl -sign with the card's EC key, verified by openssl", fault is None, fault)
        for card, tokens, types in DGST_CARDS:
            reader.put(card)
            seen = set()
            for token in tokens:
                for ident, kind in signing_keys(env, token):
                    seen.add(kind)
                    fault = dgst_sign_and_verify(env, openssl, extra, token, ident)
                    checks.check(f"{card}: dgst -sign -engine pkcs11 with {token} key {ident} ({kind}), verified",
                                 fault is None, fault)
            checks.check(f"{card}: RSA and EC keys signed through the engine", seen == types, str(sorted(seen)))
    checks.finish()


if __name__ == "__main__":
    main()
