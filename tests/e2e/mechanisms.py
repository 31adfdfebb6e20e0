"""Every mechanism a token announces does what its flags say, and nothing its flags leave out: a
table over C_GetMechanismList and C_GetMechanismInfo on each token of each emulated card with
keys, one call of the flag's C_*Init with a key of the mechanism's type for each of CKF_SIGN,
CKF_VERIFY, CKF_ENCRYPT, CKF_DECRYPT and CKF_DIGEST. An announced flag's C_*Init answers CKR_OK
(and an announced signature is made); a flag the mechanism lacks is refused. The keys are the
card's, so a key operation counts as announced only with CKF_HW.

Runs under the interpreter copy beside the test configuration."""
import hashlib
import os
import re
import sys

import PyKCS11
from PyKCS11 import LowLevel as C

from e2e import Checks, Env, Reader, run, wait_for

CARDS = [("pkcs15", "123456"), ("iasecc", "1234"), ("notary", "1234"), ("veritra", "123456"),
         ("piv", "123456"), ("ebadge", "123456")]
HASHES = {"SHA1": (C.CKM_SHA_1, C.CKG_MGF1_SHA1, 20), "SHA224": (C.CKM_SHA224, C.CKG_MGF1_SHA224, 28),
          "SHA256": (C.CKM_SHA256, C.CKG_MGF1_SHA256, 32), "SHA384": (C.CKM_SHA384, C.CKG_MGF1_SHA384, 48),
          "SHA512": (C.CKM_SHA512, C.CKG_MGF1_SHA512, 64)}
SHA3 = {"SHA3_224": 28, "SHA3_256": 32, "SHA3_384": 48, "SHA3_512": 64}
SHA256_DIGEST_INFO = bytes.fromhex("3031300d060960864801650304020105000420")
FLAGS = [("CKF_SIGN", C.CKF_SIGN), ("CKF_VERIFY", C.CKF_VERIFY), ("CKF_ENCRYPT", C.CKF_ENCRYPT),
         ("CKF_DECRYPT", C.CKF_DECRYPT), ("CKF_DIGEST", C.CKF_DIGEST)]


def name_of(m):
    return PyKCS11.CKM.get(m, hex(m))


def key_type_of(name):
    if "RSA" in name:
        return C.CKK_RSA
    if "ECDSA" in name:
        return C.CKK_EC
    if "AES" in name:
        return C.CKK_AES
    if "DES3" in name:
        return C.CKK_DES3
    if name.startswith("CKM_DES"):
        return C.CKK_DES
    return None


def hash_of(name):
    """The hash a PSS or OAEP mechanism names (SHA-256 for the bare ones)."""
    for h in sorted(HASHES, key=len, reverse=True):
        if f"_{h}_" in name or name.startswith(f"CKM_{h}_"):
            return HASHES[h]
    return HASHES["SHA256"]


def mechanism(m, name):
    """The mechanism with the parameters it needs; None when this table does not know them."""
    if any(s in name for s in SHA3) and ("PSS" in name or "OAEP" in name):
        return None
    if "PSS" in name:
        h, mgf, n = hash_of(name)
        return PyKCS11.RSA_PSS_Mechanism(m, h, mgf, n)
    if "OAEP" in name:
        h, mgf, _ = hash_of(name) if name != "CKM_RSA_PKCS_OAEP" else HASHES["SHA1"]
        return PyKCS11.RSAOAEPMechanism(h, mgf)
    if name.endswith("_CBC") or name.endswith("_CBC_PAD"):
        return PyKCS11.Mechanism(m, bytes(16 if "AES" in name else 8))
    if name.endswith("_GCM") or name.endswith("_CCM") or name.endswith("_CTR") or "DERIVE" in name:
        return None
    return PyKCS11.Mechanism(m, None)


def sign_input(name, modulus_bytes):
    """What a signature of the mechanism takes: a digest for the raw forms, a message otherwise."""
    if name == "CKM_RSA_X_509":
        return bytes([0]) + bytes([0x5A]) * (modulus_bytes - 1)
    if name == "CKM_RSA_PKCS_PSS":
        return hashlib.sha256(b"table").digest()
    if name == "CKM_RSA_PKCS":
        return SHA256_DIGEST_INFO + hashlib.sha256(b"table").digest()
    if name == "CKM_ECDSA":
        return hashlib.sha256(b"table").digest()
    return b"the mechanism table's message"


CURVE_BITS = {bytes.fromhex("06082a8648ce3d030107"): 256, bytes.fromhex("06052b81040022"): 384,
              bytes.fromhex("06052b81040023"): 521, bytes.fromhex("06052b81040021"): 224}
USE = {C.CKF_SIGN: (C.CKO_PRIVATE_KEY, C.CKA_SIGN), C.CKF_DECRYPT: (C.CKO_PRIVATE_KEY, C.CKA_DECRYPT),
       C.CKF_VERIFY: (C.CKO_PUBLIC_KEY, C.CKA_VERIFY), C.CKF_ENCRYPT: (C.CKO_PUBLIC_KEY, C.CKA_ENCRYPT)}


def keys(session):
    """The token's keys: (class, key type, handle, usage attributes, allowed mechanisms or None,
    modulus length or 0)."""
    found = []
    for cls in (C.CKO_PRIVATE_KEY, C.CKO_PUBLIC_KEY, C.CKO_SECRET_KEY):
        for h in session.findObjects([(C.CKA_CLASS, cls)]):
            kind = session.getAttributeValue(h, [C.CKA_KEY_TYPE])[0]
            uses = {}
            for a in (C.CKA_SIGN, C.CKA_VERIFY, C.CKA_ENCRYPT, C.CKA_DECRYPT):
                try:
                    uses[a] = bool(session.getAttributeValue(h, [a])[0])
                except PyKCS11.PyKCS11Error:
                    uses[a] = False
            try:
                allowed = list(session.getAttributeValue(h, [C.CKA_ALLOWED_MECHANISMS])[0] or []) or None
            except PyKCS11.PyKCS11Error:
                allowed = None
            modulus, bits = 0, 0
            if kind == C.CKK_RSA:
                modulus = len(bytes(session.getAttributeValue(h, [C.CKA_MODULUS])[0]))
                bits = modulus * 8
            elif kind == C.CKK_EC:
                bits = CURVE_BITS.get(bytes(session.getAttributeValue(h, [C.CKA_EC_PARAMS])[0]), 0)
            found.append((cls, kind, h, uses, allowed, modulus, bits))
    return found


def key_for(held, flag, kind, number, info):
    """A key of the type and of a size the mechanism takes, whose attributes allow the flag's use
    and whose allowed mechanisms (if it lists them) hold the mechanism: the key's own limits are
    not the mechanism's."""
    secret = kind in (C.CKK_AES, C.CKK_DES, C.CKK_DES3)
    cls, use = USE[flag]
    for k_cls, k_kind, h, uses, allowed, modulus, bits in held:
        if k_kind != kind or (k_cls != (C.CKO_SECRET_KEY if secret else cls)):
            continue
        if not uses.get(use) or (allowed is not None and number not in allowed):
            continue
        if not secret and bits and not info.ulMinKeySize <= bits <= info.ulMaxKeySize:
            continue
        return h, modulus
    return None, 0


def rv_of(call):
    try:
        call()
        return C.CKR_OK
    except PyKCS11.PyKCS11Error as e:
        return e.value


def init(session, flag, native, key):
    """One call of the flag's C_*Init; any operation it starts is ended again (a session closed
    and opened anew ends whatever is left)."""
    lib, h = session.lib, session.session
    junk = PyKCS11.ckbytelist(bytes(8))
    out = PyKCS11.ckbytelist()
    start, finish = {
        C.CKF_SIGN: (lambda: lib.C_SignInit(h, native, key), lambda: lib.C_Sign(h, junk, out)),
        C.CKF_VERIFY: (lambda: lib.C_VerifyInit(h, native, key), lambda: lib.C_Verify(h, junk, junk)),
        C.CKF_ENCRYPT: (lambda: lib.C_EncryptInit(h, native, key), lambda: lib.C_Encrypt(h, junk, out)),
        C.CKF_DECRYPT: (lambda: lib.C_DecryptInit(h, native, key), lambda: lib.C_Decrypt(h, junk, out)),
        C.CKF_DIGEST: (lambda: lib.C_DigestInit(h, native), lambda: lib.C_Digest(h, junk, out)),
    }[flag]
    rv = start()
    # The length, then the operation: either ends it.
    if rv == C.CKR_OK and finish() == C.CKR_OK:
        finish()
    return rv


def signs(session, native, key, data, pin):
    """C_SignInit, the context-specific log-in of a key that asks for it, C_Sign: the return value
    and the signature."""
    lib, h = session.lib, session.session
    rv = lib.C_SignInit(h, native, key)
    if rv == C.CKR_OK and session.getAttributeValue(key, [C.CKA_ALWAYS_AUTHENTICATE])[0]:
        rv = rv_of(lambda: session.login(pin, user_type=C.CKU_CONTEXT_SPECIFIC))
    out, data = PyKCS11.ckbytelist(), PyKCS11.ckbytelist(data)
    for _ in range(2):
        if rv == C.CKR_OK:
            rv = lib.C_Sign(h, data, out)
    return rv, bytes(out)


def der(tag, body):
    n = len(body)
    size = bytes([n]) if n < 0x80 else bytes([0x80 | ((n.bit_length() + 7) // 8)]) + n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([tag]) + size + body


def rsa_public_key(modulus, exponent):
    """SubjectPublicKeyInfo (DER) of an RSA public key."""
    def integer(b):
        b = bytes(b).lstrip(b"\0") or b"\0"
        return der(0x02, (b"\0" if b[0] & 0x80 else b"") + b)
    algorithm = der(0x30, bytes.fromhex("06092a864886f70d0101010500"))
    return der(0x30, algorithm + der(0x03, b"\0" + der(0x30, integer(modulus) + integer(exponent))))


def pss_verified(env, session, key, name, data, signature):
    """openssl pkeyutl verifies the PSS signature over the digest, the mask and the salt length
    named explicitly (the salt as long as the digest): (ok, output)."""
    modulus = session.getAttributeValue(key, [C.CKA_MODULUS])[0]
    try:
        exponent = session.getAttributeValue(key, [C.CKA_PUBLIC_EXPONENT])[0]
    except PyKCS11.PyKCS11Error:
        exponent = None
    digest_name = (next((h for h in sorted(HASHES, key=len, reverse=True)
                         if f"_{h}_" in name or name.startswith(f"CKM_{h}_")), "SHA256"))
    n = hash_of(name)[2]
    digest = data if name == "CKM_RSA_PKCS_PSS" else hashlib.new(digest_name.lower(), data).digest()
    work = os.path.join(env.run_dir, "mechanisms")
    os.makedirs(work, exist_ok=True)
    files = {"pub": rsa_public_key(modulus, exponent or b"\x01\x00\x01"), "digest": digest, "sig": signature}
    for f, content in files.items():
        with open(os.path.join(work, f), "wb") as out:
            out.write(content)
    md = digest_name.lower()
    rc, out = run([env.client("openssl"), "pkeyutl", "-verify", "-pubin", "-keyform", "DER",
                   "-inkey", os.path.join(work, "pub"), "-in", os.path.join(work, "digest"),
                   "-sigfile", os.path.join(work, "sig"), "-pkeyopt", f"digest:{md}",
                   "-pkeyopt", "rsa_padding_mode:pss", "-pkeyopt", f"rsa_pss_saltlen:{n}",
                   "-pkeyopt", f"rsa_mgf1_md:{md}"])
    return rc == 0 and "Verified Successfully" in out, out


def token_rows(env, lib, checks, card, slot, pin):
    token = lib.getTokenInfo(slot).label.strip()
    session = lib.openSession(slot, C.CKF_SERIAL_SESSION | C.CKF_RW_SESSION)
    rv_of(lambda: session.login(pin))
    held = keys(session)
    for m in lib.getMechanismList(slot):
        number = PyKCS11.CKM.get(m) if isinstance(m, str) else m
        if not isinstance(number, int):
            continue  # a vendor mechanism: no table row
        name = name_of(number)
        info = lib.getMechanismInfo(slot, name)
        # A signature mechanism with its digest (SHA256_RSA_PKCS, MD5_RSA_PKCS, ECDSA_SHA1 ...)
        # encrypts and decrypts nothing.
        if re.match(r"CKM_(MD5|RIPEMD\d+|SHA\d*|SHA3_\d+)_RSA_PKCS(_PSS)?$|CKM_ECDSA_", name):
            checks.check(f"{card}/{token}: {name} carries neither CKF_ENCRYPT nor CKF_DECRYPT",
                         not info.flags & (C.CKF_ENCRYPT | C.CKF_DECRYPT), hex(info.flags))
        native_mechanism = mechanism(number, name)
        kind = key_type_of(name)
        for flag_name, flag in FLAGS:
            # The token's keys live on the card: a mechanism the card does not perform (no
            # CKF_HW) serves session keys only.
            announced = bool(info.flags & flag) and (flag == C.CKF_DIGEST or bool(info.flags & C.CKF_HW))
            modulus = 0
            if flag == C.CKF_DIGEST:
                key = None
                if kind is not None and not announced:
                    continue
            else:
                if kind is None or native_mechanism is None:
                    continue
                key, modulus = key_for(held, flag, kind, number, info)
                if key is None:
                    continue
            if native_mechanism is None:
                continue
            native = native_mechanism.to_native()
            rv = init(session, flag, native, key)
            row = f"{card}/{token}: {name} {flag_name} {'announced' if announced else 'not announced'}"
            if announced:
                checks.check(row + ": C_*Init takes it", rv == C.CKR_OK, PyKCS11.CKR.get(rv, hex(rv)))
                if flag == C.CKF_SIGN and rv == C.CKR_OK:
                    data = sign_input(name, modulus)
                    rv, signature = signs(session, native, key, data, pin)
                    checks.check(row + ": the signature is made", rv == C.CKR_OK, PyKCS11.CKR.get(rv, hex(rv)))
                    if rv == C.CKR_OK and "PSS" in name:
                        ok, out = pss_verified(env, session, key, name, data, signature)
                        checks.check(row + ": openssl verifies the signature", ok, out)
            else:
                checks.check(row + ": C_*Init refuses it", rv != C.CKR_OK, PyKCS11.CKR.get(rv, hex(rv)))
    rv_of(session.logout)
    session.closeSession()


def main():
    env = Env(sys.argv[1])
    checks = Checks()
    lib = PyKCS11.PyKCS11Lib()
    lib.load(env.library)
    with Reader(env) as reader:
        for card, pin in CARDS:
            reader.put(card)
            wait_for(lambda: lib.getSlotList(tokenPresent=True))
            for slot in lib.getSlotList(tokenPresent=True):
                token_rows(env, lib, checks, card, slot, pin)
            reader.put(None)
            wait_for(lambda: not lib.getSlotList(tokenPresent=True))
    checks.finish()


if __name__ == "__main__":
    main()
