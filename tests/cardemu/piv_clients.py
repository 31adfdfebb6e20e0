"""Standard PIV clients against the emulated PIV card (PivTestCard.h) through a real pcscd and the
vpcd reader: yubico-piv-tool and OpenSC's PKCS#11 module with its PIV driver. A misreading of the
PIV interface that the emulator shares with the product shows here.

Usage: piv_clients.py CARDEMU_VPCD FIXTURES_DIR CARD   (CARD "piv" for T=1, "piv-t0" for T=0, "ebadge"
for the PIV application of the e-Badge card, or one of the field shapes "piv-ac", "piv-noapt",
"piv-short", "piv-short-t0", "piv-atrinfo", "piv-gzip", "piv-global", "piv-retired", or the card with secure
messaging "piv-sm", used in clear; a name ending in "-t0" is a T=0 card)
The vpcd port is $VPCD_PORT when set, else the driver's default.
"""

import os
import shutil
import subprocess
import sys
import tempfile

READER = "Virtual PCD 00 00"
OPENSC = "/usr/lib/x86_64-linux-gnu/opensc-pkcs11.so"
# The test settings of the emulated card.
PIN = "123456"
PUK = "12345678"
NEW_PIN = "750913"
WRONG_PIN = "917253"

failures = []


def run(args, stdin=None, env=None):
    p = subprocess.run(args, input=stdin, capture_output=True, env=env, timeout=120)
    return p.returncode, p.stdout.decode(errors="replace") + p.stderr.decode(errors="replace")


def check(name, ok, detail=""):
    print(("ok   " if ok else "FAIL ") + name)
    if not ok:
        failures.append(name)
        if detail:
            print("     " + detail.strip().replace("\n", "\n     "))


def piv(*args):
    return run(["yubico-piv-tool", "-r", READER] + list(args))


def p11(*args):
    return run(["pkcs11-tool", "--module", OPENSC] + list(args))


def openssl(*args, env=None):
    return run(["openssl"] + list(args), env=env)


class Card:
    """cardemu-vpcd holding the card in the reader while the clients run."""

    def __init__(self, tool, fixtures, name):
        # The secure-messaging card keeps its own fixtures (its channel key and certificates);
        # its PIV keys and certificates are those of the others.
        args = [tool, "--card", name] + ([] if name == "piv-sm" else ["--fixtures", fixtures])
        if os.environ.get("VPCD_PORT"):
            args += ["--port", os.environ["VPCD_PORT"]]
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def command(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        return self.proc.stdout.readline().strip()

    def close(self):
        try:
            self.command("quit")
        except BrokenPipeError:
            pass
        self.proc.wait(timeout=30)


def main():
    tool, fixtures, name = sys.argv[1:4]
    work = tempfile.mkdtemp(prefix="piv-clients-")
    f = lambda n: os.path.join(work, n)  # noqa: E731
    for slot, base in (("9a", "9a-rsa2048"), ("9c", "9c-p256"), ("9d", "9d-p384")):
        openssl("x509", "-inform", "DER", "-in", os.path.join(fixtures, base + "-cert.der"), "-out", f(slot + ".pem"))
        openssl("x509", "-in", f(slot + ".pem"), "-pubkey", "-noout", "-out", f(slot + "-pub.pem"))

    card = Card(tool, fixtures, name)
    answer = card.command("insert")
    if answer != "inserted":
        print("FAIL the card is not in the reader: " + answer)
        return 1
    try:
        t1 = not name.endswith("-t0")
        # yubico-piv-tool connects asking for T=1 alone, so it cannot reach a T=0-only card.
        if t1:
            status(name)
        opensc(f)
        if t1:
            yubico(f)
    finally:
        card.close()
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print("%d failed: %s" % (len(failures), ", ".join(failures)))
        return 1
    return 0


def status(name):
    rc, out = piv("-a", "status")
    if name == "piv-gzip":
        # Debian's yubico-piv-tool shows no compressed certificate ("Invalid cert data"); OpenSC
        # reads them below.
        check("status lists the CHUID, the four slots and the PIN counter",
              rc == 0 and "CHUID:\t3019d4e739da" in out and out.count("Slot 9") == 4 and "PIN tries left:\t3" in out,
              out)
        return
    check("status lists the CHUID, the certificates and the PIN counter",
          rc == 0 and "CHUID:\t3019d4e739da" in out and "CN=Corvex PIV Authentication" in out
          and "Algorithm:\tECCP384" in out and "PIN tries left:\t3" in out, out)


def yubico(f):
    rc, out = piv("-a", "verify-pin", "-P", WRONG_PIN)
    check("a wrong PIN is refused with the tries left", rc != 0 and "2 tries left" in out, out)
    rc, out = piv("-a", "verify-pin", "-P", PIN)
    check("verify-pin", rc == 0 and "Successfully verified PIN" in out, out)
    rc, out = piv("-a", "change-pin", "-P", PIN, "-N", NEW_PIN)
    check("change-pin", rc == 0, out)
    rc, out = piv("-a", "verify-pin", "-P", PIN)
    check("the old PIN no longer verifies", rc != 0, out)
    rc, out = piv("-a", "verify-pin", "-P", NEW_PIN)
    check("the new PIN verifies", rc == 0, out)
    rc, out = piv("-a", "unblock-pin", "-P", PUK, "-N", PIN)
    check("unblock-pin with the PUK sets the PIN", rc == 0, out)
    rc, out = piv("-a", "status")
    check("the counter is back at 3", "PIN tries left:\t3" in out, out)

    # Longer than one short answer: PUT DATA chained, the answer in 61xx pieces or extended.
    payload = bytes((i * 7 + 3) & 0xFF for i in range(1500))
    with open(f("object.bin"), "wb") as fh:
        fh.write(payload)
    rc, out = piv("-a", "write-object", "--id", "0x5fc10d", "-i", f("object.bin"), "--format", "binary")
    check("write-object of 1500 bytes", rc == 0, out)
    rc, out = piv("-a", "read-object", "--id", "0x5fc10d", "--format", "binary", "-o", f("back.bin"))
    back = open(f("back.bin"), "rb").read() if os.path.exists(f("back.bin")) else b""
    check("read-object gives them back", rc == 0 and back == payload, out)

    rc, out = piv("-a", "verify-pin", "-P", PIN, "-a", "test-signature", "-s", "9a", "-i", f("9a.pem"))
    check("test-signature RSA-2048 (9A)", rc == 0 and "Successful RSA verification" in out, out)
    rc, out = piv("-a", "verify-pin", "-P", PIN, "-a", "test-signature", "-s", "9c", "-i", f("9c.pem"))
    check("test-signature P-256 (9C)", rc == 0 and "Successful ECDSA verification" in out, out)
    rc, out = piv("-a", "verify-pin", "-P", PIN, "-a", "test-decipher", "-s", "9d", "-i", f("9d.pem"))
    check("test-decipher ECDH P-384 (9D)", rc == 0 and "Successfully performed ECDH" in out, out)

    rc, out = piv("-a", "generate", "-s", "9c", "-A", "ECCP256", "-o", f("gen-9c.pem"))
    rc2, text = openssl("pkey", "-pubin", "-in", f("gen-9c.pem"), "-noout", "-text")
    check("generate P-256 in 9C answers a public key", rc == 0 and rc2 == 0 and "prime256v1" in text, out + text)

    # A self-signed certificate of a key made on the card. yubico-piv-tool's own selfsign
    # never reaches the card with Debian's OpenSSL 3, so the signature comes through OpenSC's
    # module under OpenSSL's PKCS#11 engine; OpenSC learns the new public key from a first
    # certificate that carries it.
    rc, out = piv("-a", "generate", "-s", "9a", "-A", "RSA2048", "-o", f("gen-9a.pem"))
    check("generate RSA-2048 in 9A", rc == 0, out)
    openssl("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", f("carrier-key.pem"))
    openssl("req", "-new", "-key", f("carrier-key.pem"), "-subj", "/CN=carrier", "-out", f("carrier.csr"))
    rc, out = openssl("x509", "-req", "-in", f("carrier.csr"), "-signkey", f("carrier-key.pem"),
                      "-force_pubkey", f("gen-9a.pem"), "-out", f("carrier.pem"))
    rc2, out2 = piv("-a", "import-certificate", "-s", "9a", "-i", f("carrier.pem"))
    check("import-certificate", rc == 0 and rc2 == 0, out + out2)
    with open(f("engine.cnf"), "w") as fh:
        fh.write("openssl_conf = init\n[init]\nengines = engines\n[engines]\npkcs11 = pkcs11\n"
                 "[pkcs11]\nengine_id = pkcs11\nMODULE_PATH = %s\ninit = 0\n" % OPENSC)
    env = dict(os.environ, OPENSSL_CONF=f("engine.cnf"))
    rc, out = openssl("req", "-new", "-x509", "-days", "30", "-engine", "pkcs11", "-keyform", "engine",
                      "-key", "pkcs11:id=%01;type=private;pin-value=" + PIN, "-subj", "/CN=Generated on card",
                      "-sha256", "-out", f("selfsigned.pem"), env=env)
    rc2, out2 = openssl("verify", "-CAfile", f("selfsigned.pem"), f("selfsigned.pem"))
    check("self-signed certificate of the generated key verifies", rc == 0 and rc2 == 0, out + out2)
    rc, out = piv("-a", "import-certificate", "-s", "9a", "-i", f("selfsigned.pem"))
    rc2, out2 = piv("-a", "verify-pin", "-P", PIN, "-a", "test-signature", "-s", "9a", "-i", f("selfsigned.pem"))
    check("test-signature with the generated key", rc == 0 and rc2 == 0 and "Successful RSA verification" in out2,
          out + out2)


def opensc(f):
    rc, out = p11("-O")
    check("pkcs11-tool -O lists the PIV objects",
          rc == 0 and "Certificate for Digital Signature" in out and "Certificate for Key Management" in out
          and "Card Holder Unique Identifier" in out, out)
    with open(f("data.bin"), "wb") as fh:
        fh.write(b"signed through OpenSC's PIV driver")
    rc, out = p11("--login", "--pin", WRONG_PIN, "--sign", "-m", "ECDSA-SHA256", "--id", "02",
                  "-i", f("data.bin"), "-o", f("bad.sig"))
    check("a wrong PIN fails the login", rc != 0 and "CKR_PIN_INCORRECT" in out, out)
    rc, out = p11("--login", "--pin", PIN, "--sign", "-m", "ECDSA-SHA256", "--id", "02", "--signature-format",
                  "openssl", "-i", f("data.bin"), "-o", f("ec.sig"))
    rc2, out2 = openssl("dgst", "-sha256", "-verify", f("9c-pub.pem"), "-signature", f("ec.sig"), f("data.bin"))
    check("login and an ECDSA P-256 signature (9C) that OpenSSL verifies", rc == 0 and rc2 == 0, out + out2)
    rc, out = p11("--login", "--pin", PIN, "--sign", "-m", "SHA256-RSA-PKCS", "--id", "01",
                  "-i", f("data.bin"), "-o", f("rsa.sig"))
    rc2, out2 = openssl("dgst", "-sha256", "-verify", f("9a-pub.pem"), "-signature", f("rsa.sig"), f("data.bin"))
    check("login and an RSA-2048 signature (9A) that OpenSSL verifies", rc == 0 and rc2 == 0, out + out2)


if __name__ == "__main__":
    sys.exit(main())
