"""OpenSSL through libengine-pkcs11-openssl: the engine loads the built library from an OpenSSL
configuration of this run, and `openssl pkeyutl -sign -engine pkcs11 -keyform engine` signs with
the card's key, verified with plain openssl against the card's public key."""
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
    checks.finish()


if __name__ == "__main__":
    main()
