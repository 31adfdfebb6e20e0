"""The PIV card of the bench through the built library: pkcs11-tool, p11tool, NSS certutil and
p11-kit list its tokens and certificates, and after login the keys and certificates pair up by
CKA_ID as they do through OpenSC's PIV driver on the same card (labels and identifiers differ).
The PIV clients run from a clients directory of their own in the default configuration: the
bench card announces no secure channel, and none is set up."""
import os
import re
import sys

from e2e import Checks, Reader, missing_in_order, nss_database, own_env, p11kit_list_modules, run

PIN = "123456"
OPENSC = "/usr/lib/x86_64-linux-gnu/opensc-pkcs11.so"
PIN_TOKEN = "NPIVP SmartCard (PIN)"
SIGNATURE_TOKEN = "NPIVP SmartCard (Signature PIN)"


def piv_env(paths, fresh=True):
    """The PIV clients directory; fresh: made anew (else the one a parent test made)."""
    return own_env(paths, "piv", {}, fresh)


def objects(output):
    """(kind, key type, CKA_ID, certificate serial) of each object block pkcs11-tool prints."""
    found = []
    current = None
    for line in output.splitlines():
        m = re.match(r"^(Private Key|Public Key|Certificate) Object;\s*(\w+)?", line)
        if m:
            current = {"kind": m.group(1), "type": (m.group(2) or "").upper(), "id": None, "serial": None}
            found.append(current)
        elif current and re.match(r"^\s+ID:", line):
            current["id"] = line.split(":", 1)[1].strip()
        elif current and re.match(r"^\s+serial:", line):
            current["serial"] = line.split(":", 1)[1].strip()
        elif not line.startswith(" "):
            current = None
    return found


def pairing(blocks):
    """The certificates by serial, each with the type of the private key that shares its CKA_ID."""
    keys = {b["id"]: b["type"] for b in blocks if b["kind"] == "Private Key"}
    return sorted({(b["serial"], keys.get(b["id"])) for b in blocks if b["kind"] == "Certificate"})


def listing(tool, slots, login):
    out_all = ""
    for slot in slots:
        args = ["--slot-index", str(slot), "-O"] + (["--login", "--pin", PIN] if login else [])
        rc, out = run(tool + args)
        if rc != 0:
            return None, out
        out_all += out
    return objects(out_all), out_all


def main():
    env, missing = piv_env(sys.argv[1])
    checks = Checks()
    if missing:
        checks.check("clients present", False, " ".join(missing))
        checks.finish()
    ours = [env.client("pkcs11-tool"), "--module", env.library]
    opensc = [env.client("pkcs11-tool"), "--module", OPENSC]
    with Reader(env) as reader:
        reader.put("piv")
        rc, out = run(ours + ["-L", "-O", "-M"])
        missing = missing_in_order(out, [
            r"^\s+token label\s+: " + re.escape(PIN_TOKEN) + "$", r"^\s+token model\s+: PIV$",
            r"^\s+hardware version\s+: 2\.42$", r"^\s+serial num\s+: 4356585049560001$", r"^\s+pin min/max\s+: 6/8$",
            r"^\s+token label\s+: " + re.escape(SIGNATURE_TOKEN) + "$",
            r"^\s+RSA-PKCS, keySize=\{1024,4096\}", r"^\s+ECDSA-SHA512, keySize=\{512,521\}",
            r"^Certificate Object; type = X\.509 cert", r"^\s+label:\s+X\.509 Certificate for PIV Authentication$",
            r"^\s+ID:\s+9a$", r"^Data object", 
            # pkcs11-tool reads the DER of CKA_OBJECT_ID as bare content octets: 06 0A comes out
            # as "0.6.10".
            r"^\s+app_id:\s+0\.6\.10\.96\.840\.1\.101\.3\.7\.2\.48\.0$"])
        checks.check("pkcs11-tool -L -O -M: the PIV tokens, mechanisms and public objects",
                     rc == 0 and missing is None, f"exit {rc}; no line for {missing}\n{out}")

        mine, out = listing(ours, [0, 2], True)
        theirs, out2 = listing(opensc, [0], True)
        ok = mine is not None and theirs is not None
        checks.check("after login: four private keys, RSA 9A and EC 9C, 9D, 9E", ok and sorted(
            {(b["id"], b["type"]) for b in mine if b["kind"] == "Private Key"}) ==
            [("9a", "RSA"), ("9c", "EC"), ("9d", "EC"), ("9e", "EC")], out)
        checks.check("keys and certificates pair up as through OpenSC's PIV driver",
                     ok and pairing(mine) == pairing(theirs) and len(pairing(mine)) == 4,
                     f"ours {pairing(mine) if mine else out}\nOpenSC {pairing(theirs) if theirs else out2}")

        token = "pkcs11:token=" + PIN_TOKEN.replace(" ", "%20").replace("(", "%28").replace(")", "%29")
        rc, out = run([env.client("p11tool"), "--provider", env.library, "--login", "--set-pin=" + PIN, "--list-all",
                       token])
        checks.check("p11tool --list-all <token>: the certificates", rc == 0 and missing_in_order(out, [
            r"^\s+Type: X\.509 Certificate \(RSA-2048\)$", r"^\s+Label: X\.509 Certificate for PIV Authentication$",
            r"^\s+ID: 9a$"]) is None, f"exit {rc}\n{out}")

        db = nss_database(env, "nssdb")
        rc, out = run([env.client("certutil"), "-d", db, "-L", "-h", PIN_TOKEN])
        checks.check("certutil -L -h <token>: the card's certificates", rc == 0 and missing_in_order(out, [
            r"^Certificate Nickname", "^" + re.escape(PIN_TOKEN) + r":X\.509 Certificate for PIV Authentication\s",
            "^" + re.escape(PIN_TOKEN) + r":X\.509 Certificate for Key Management\s"]) is None, f"exit {rc}\n{out}")

        argv, extra = p11kit_list_modules(env)
        rc, out = run(argv, env=extra)
        checks.check("p11-kit list-modules: the PIV tokens", rc == 0 and missing_in_order(out, [
            r"^corvex: " + re.escape(env.library) + "$", r"^\s+token: " + re.escape(PIN_TOKEN) + "$",
            r"^\s+token: " + re.escape(SIGNATURE_TOKEN) + "$"]) is None, f"exit {rc}\n{out}")
    checks.finish()


if __name__ == "__main__":
    main()
