"""PIV cards shaped like those of the field (cardemu-vpcd --card piv-ac, piv-noapt, piv-short,
piv-short-t0, piv-atrinfo, piv-gzip, piv-global, piv-retired, piv-6a80, piv-6a81, piv-nodisc, piv-61xx,
piv-sm, piv-field, piv-field-ext, piv-field-t0, piv-nochuid, piv-nochuid-6a80, piv-bigcert) through the
built library in its default configuration, with OpenSC's module beside it on
the same card: pkcs11-tool lists the tokens and the four keys with their certificates, logs in,
signs RSA-2048 (9A) and ECDSA P-256 with the PIN-always key (9C), each verified by openssl with
the certificate's public key (and so does OpenSC's module, then ours once more), decrypts an openssl RSA cryptogram and derives ECDH P-384 (9D), and
`pkcs11-tool --test` passes on each token. On the card whose EF.ATR/INFO offers extended lengths,
the signatures go in extended APDUs.

The cards that refuse the PIN status query (piv-nostatus-*) show both PINs initialised, refuse a
wrong PIN as incorrect, and log in and sign as the others do; a third argument "nosm" runs the
library with secure messaging disabled (DisableSM).

Usage: piv_field.py E2E_PATHS CARD [nosm]
"""
import re
import sys

from e2e import Checks, Reader, own_env, run
from piv import OPENSC, PIN, PIN_TOKEN, SIGNATURE_TOKEN
from piv_keys import Keys, agreement, decryption


def main():
    paths, card = sys.argv[1], sys.argv[2]
    nosm = len(sys.argv) > 3 and sys.argv[3] == "nosm"
    # The default configuration: nothing added (or secure messaging disabled).
    env, missing = own_env(paths, "piv-field-" + card + ("-nosm" if nosm else ""),
                           {"DisableSM": "true"} if nosm else {})
    checks = Checks()
    if missing:
        checks.check("clients present", False, " ".join(missing))
        checks.finish()
    k = Keys(env)
    with Reader(env) as reader:
        reader.put(card)
        rc, out = run(k.tool + ["-L"])
        checks.check("pkcs11-tool -L: both tokens", rc == 0 and PIN_TOKEN in out and SIGNATURE_TOKEN in out, out)

        if card.startswith("piv-nostatus"):
            # Each token's flags as pkcs11-tool -L prints them: the PIN there to be verified.
            initialised = [b for b in re.split(r"\nSlot ", out) if "token label" in b]
            checks.check("PIN status query refused: both tokens' PINs initialised",
                         len(initialised) == 2 and all("PIN initialized" in b for b in initialised), out)
            rc, out = run(k.tool + ["--token-label", PIN_TOKEN, "--login", "--pin", "654321", "-O"])
            checks.check("PIN status query refused: a wrong PIN is refused as incorrect",
                         rc != 0 and "CKR_PIN_INCORRECT" in out, out)

        found = set()
        text = ""
        for token in (PIN_TOKEN, SIGNATURE_TOKEN):
            rc, out = run(k.tool + ["--token-label", token, "--login", "--pin", PIN, "-O"])
            text += out
            kind = None
            for line in out.splitlines():
                m = re.match(r"^(Private Key|Certificate) Object", line)
                if m:
                    kind = m.group(1)
                elif kind and re.match(r"^\s+ID:", line):
                    found.add((kind, line.split(":", 1)[1].strip()))
                    kind = None
        wanted = {(kind, i) for kind in ("Private Key", "Certificate") for i in ("9a", "9c", "9d", "9e")}
        checks.check("after login: the keys 9A, 9C, 9D, 9E and their certificates", wanted <= found,
                     f"found {sorted(found)}\n{text}")

        if card == "piv-atrinfo":
            reader.card.clear()
        for key_id, token, mechanism, extra, what in [
                ("9a", PIN_TOKEN, "SHA256-RSA-PKCS", [], "RSA-2048 PKCS#1 v1.5 (9A)"),
                ("9c", SIGNATURE_TOKEN, "ECDSA-SHA256", ["--signature-format", "openssl"], "ECDSA P-256 (9C)")]:
            pem, out = k.public_key(key_id, token)
            data, signature = k.sign(key_id, token, mechanism, extra) if pem else (None, out)
            ok, out = k.verify(pem, data, signature) if data else (False, signature)
            checks.check(f"login and a signature {what}, verified by openssl", ok, out)

        if card == "piv-atrinfo":
            # Four processes: the extended lengths of EF.ATR/INFO, read at most once in each.
            sent = reader.card.log()
            shown = "\n".join(sent)
            checks.check("EF.ATR/INFO: GENERAL AUTHENTICATE in one extended APDU, not chained",
                         any(line.startswith("0087") and line.endswith(" ext") for line in sent)
                         and not any(line.startswith("1087") for line in sent), shown)
            checks.check("EF.ATR/INFO: read at most once per process",
                         sum(line.startswith("00A4080C 2F01") for line in sent) <= 4, shown)

        # OpenSC's module on the same card (its 9A key is its ID 01), then ours again on the card
        # OpenSC left.
        pem, out = k.public_key("9a", PIN_TOKEN)
        opensc = [env.client("pkcs11-tool"), "--module", OPENSC]
        data = k.path("opensc-data")
        with open(data, "wb") as f:
            f.write(b"signed by OpenSC beside Corvex")
        rc, out = run(opensc + ["--login", "--pin", PIN, "--sign", "--id", "01", "--mechanism", "SHA256-RSA-PKCS",
                                "--input-file", data, "--output-file", k.path("opensc-sig")])
        ok, detail = k.verify(pem, data, k.path("opensc-sig")) if rc == 0 and pem else (False, out)
        checks.check("OpenSC beside it: login and an RSA-2048 signature (9A), verified by openssl", ok, detail)
        data, signature = k.sign("9a", PIN_TOKEN, "SHA256-RSA-PKCS")
        ok, out = k.verify(pem, data, signature) if data and pem else (False, signature)
        checks.check("after OpenSC: login and a signature RSA-2048 (9A) again", ok, out)

        decryption(checks, k)
        agreement(checks, k)

        for token in (PIN_TOKEN, SIGNATURE_TOKEN):
            rc, out = run(k.tool + ["--token-label", token, "--login", "--pin", PIN, "--test"])
            checks.check(f"pkcs11-tool --test on {token}", rc == 0 and "No errors" in out, out)
    checks.finish()


if __name__ == "__main__":
    main()
