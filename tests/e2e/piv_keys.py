"""The PIV card's keys and PIN through the built library: pkcs11-tool signs with RSA PKCS#1 v1.5,
RSA-PSS and ECDSA, decrypts RSA and derives ECDH, each judged by plain openssl with the public key
of the card's certificate; p11tool --test-sign, NSS certutil -K and OpenSSL's pkcs11 engine sign;
then PyKCS11 gives the exact return value and token flags of the PIN rows (piv_pins.py),
generates, certifies and deletes a key with the card-management key (piv_admin.py), and reads a
template of each data object (piv_data.py).
Runs from the PIV clients directory (the default configuration: the bench card announces no channel)."""
import os
import subprocess
import sys

from e2e import Checks, Reader, missing_in_order, nss_database, run
from openssl_engine import configuration
from piv import PIN, PIN_TOKEN, SIGNATURE_TOKEN, piv_env


def uri(token):
    return "pkcs11:token=" + token.replace(" ", "%20").replace("(", "%28").replace(")", "%29")


class Keys:
    def __init__(self, env):
        self.env = env
        self.tool = [env.client("pkcs11-tool"), "--module", env.library]
        self.dir = os.path.join(env.run_dir, "keys")
        os.makedirs(self.dir, exist_ok=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def public_key(self, key_id, token):
        """The PEM public key of the card's certificate for the key."""
        der, pem = self.path(f"cert-{key_id}.der"), self.path(f"pub-{key_id}.pem")
        rc, out = run(self.tool + ["--token-label", token, "--read-object", "--type", "cert", "--id", key_id,
                                   "--output-file", der])
        if rc != 0:
            return None, out
        rc, out = run(["openssl", "x509", "-inform", "DER", "-in", der, "-noout", "-pubkey", "-out", pem])
        return (pem if rc == 0 else None), out

    def sign(self, key_id, token, mechanism, extra=()):
        data, signature = self.path("data"), self.path(f"sig-{key_id}-{mechanism}")
        with open(data, "wb") as f:
            f.write(os.urandom(100))
        rc, out = run(self.tool + ["--token-label", token, "--login", "--pin", PIN, "--sign", "--id", key_id,
                                   "--mechanism", mechanism, "--input-file", data, "--output-file", signature]
                      + list(extra))
        return (data, signature) if rc == 0 else (None, out)

    def verify(self, pem, data, signature, options=()):
        rc, out = run(["openssl", "dgst", "-sha256", "-verify", pem, "-signature", signature] + list(options) + [data])
        return rc == 0 and "Verified OK" in out, out


def signatures(checks, k):
    for key_id, token, mechanism, extra, options, what in [
            ("9a", PIN_TOKEN, "SHA256-RSA-PKCS", [], [], "RSA PKCS#1 v1.5 (9A)"),
            ("9a", PIN_TOKEN, "SHA256-RSA-PKCS-PSS", [],
             ["-sigopt", "rsa_padding_mode:pss", "-sigopt", "rsa_pss_saltlen:-2"], "RSA-PSS SHA-256 (9A)"),
            ("9c", SIGNATURE_TOKEN, "ECDSA-SHA256", ["--signature-format", "openssl"], [], "ECDSA P-256 (9C)"),
            ("9e", PIN_TOKEN, "ECDSA-SHA256", ["--signature-format", "openssl"], [], "ECDSA P-256 (9E)")]:
        pem, out = k.public_key(key_id, token)
        if not pem:
            checks.check(f"pkcs11-tool --sign {what}, verified by openssl", False, f"no public key\n{out}")
            continue
        data, signature = k.sign(key_id, token, mechanism, extra)
        if data is None:
            checks.check(f"pkcs11-tool --sign {what}, verified by openssl", False, signature)
            continue
        ok, out = k.verify(pem, data, signature, options)
        checks.check(f"pkcs11-tool --sign {what}, verified by openssl", ok, out)


def decryption(checks, k):
    pem, out = k.public_key("9a", PIN_TOKEN)
    plain, cryptogram, back = k.path("plain"), k.path("cryptogram"), k.path("back")
    with open(plain, "wb") as f:
        f.write(b"the card reads this back")
    rc, out2 = run(["openssl", "pkeyutl", "-encrypt", "-pubin", "-inkey", pem or "", "-in", plain, "-out", cryptogram])
    rc, out3 = run(k.tool + ["--token-label", PIN_TOKEN, "--login", "--pin", PIN, "--decrypt", "--id", "9a",
                             "--mechanism", "RSA-PKCS", "--input-file", cryptogram, "--output-file", back])
    ok = rc == 0 and os.path.exists(back) and open(back, "rb").read() == open(plain, "rb").read()
    checks.check("pkcs11-tool --decrypt RSA-PKCS (9A) of an openssl cryptogram", ok, f"{out}\n{out2}\n{out3}")


def agreement(checks, k):
    """ECDH with 9D (P-384): the card's secret equals openssl's from the peer's side."""
    pem, out = k.public_key("9d", PIN_TOKEN)
    peer, peer_pub, ours, theirs = (k.path(n) for n in ("peer.pem", "peer-pub.der", "ecdh-card", "ecdh-openssl"))
    run(["openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-384", "-out", peer])
    run(["openssl", "pkey", "-in", peer, "-pubout", "-outform", "DER", "-out", peer_pub])
    run(["openssl", "pkeyutl", "-derive", "-inkey", peer, "-peerkey", pem or "", "-out", theirs])
    rc, out2 = run(k.tool + ["--token-label", PIN_TOKEN, "--login", "--pin", PIN, "--derive", "--id", "9d",
                             "--mechanism", "ECDH1-DERIVE", "--input-file", peer_pub, "--output-file", ours])
    ok = rc == 0 and os.path.exists(ours) and os.path.exists(theirs) and \
        open(ours, "rb").read() == open(theirs, "rb").read()
    checks.check("pkcs11-tool --derive ECDH1-DERIVE (9D, P-384) equals openssl's secret", ok, f"{out}\n{out2}")


def other_clients(checks, env, k):
    rc, out = run([env.client("p11tool"), "--provider", env.library, "--login", "--set-pin=" + PIN, "--test-sign",
                   uri(PIN_TOKEN) + ";id=%9a;type=private"])
    checks.check("p11tool --test-sign with 9A", rc == 0 and "Verifying against public key in the token... ok" in out,
                 f"exit {rc}\n{out}")

    db = nss_database(env, "nssdb-keys")
    password = os.path.join(env.run_dir, "nss-pin")
    with open(password, "w") as f:
        f.write(PIN + "\n")
    rc, out = run([env.client("certutil"), "-d", db, "-K", "-h", PIN_TOKEN, "-f", password])
    checks.check("certutil -K -h <token>: the private keys", rc == 0 and missing_in_order(out, [
        r"<\s*\d+>\s+rsa\s", r"<\s*\d+>\s+ec\s"]) is None, f"exit {rc}\n{out}")

    openssl = env.client("openssl")
    conf = configuration(env, openssl)
    pem, _ = k.public_key("9e", PIN_TOKEN)
    data, signature = k.path("engine-data"), k.path("engine-signature")
    with open(data, "wb") as f:
        f.write(os.urandom(32))
    key = uri(PIN_TOKEN) + ";id=%9e;type=private;pin-value=" + PIN
    rc, out = run([openssl, "pkeyutl", "-engine", "pkcs11", "-keyform", "engine", "-inkey", key, "-sign", "-in", data, "-out", signature], env={"OPENSSL_CONF": conf})
    rc2, out2 = run(["openssl", "pkeyutl", "-verify", "-pubin", "-inkey", pem or "", "-in", data, "-sigfile", signature])
    checks.check("openssl pkeyutl -sign through the pkcs11 engine (9E), verified by openssl",
                 rc == 0 and rc2 == 0 and "Signature Verified Successfully" in out2, f"exit {rc}\n{out}\n{out2}")


def main():
    env, missing = piv_env(sys.argv[1])
    checks = Checks()
    if missing:
        checks.check("clients present", False, " ".join(missing))
        checks.finish()
    k = Keys(env)
    with Reader(env) as reader:
        reader.put("piv")
        signatures(checks, k)
        decryption(checks, k)
        agreement(checks, k)
        other_clients(checks, env, k)
    # The PIN rows in a fresh card of their own, under PyKCS11 from the clients directory.
    here = os.path.dirname(os.path.abspath(__file__))
    for script, what in [("piv_pins.py", "PyKCS11 PIN rows"), ("piv_admin.py", "PyKCS11 administration rows"),
                         ("piv_data.py", "PyKCS11 data-object templates")]:
        child = subprocess.run([env.client("python3"), os.path.join(here, script), sys.argv[1]],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=200)
        print(child.stdout)
        checks.check(f"{what} ({script})", child.returncode == 0, "see above")
    checks.finish()


if __name__ == "__main__":
    main()
