"""The token key-pair case of a conformance run (as pkcs11test's KeyPair tests do it: an RSA and
an EC P-256 pair generated on each token, used once and destroyed) on each emulated card with
keys, and then every key the card held before signs, each signature checked by openssl with the
key's public half. A generated pair must never take the number of a key the card already has.

A token that cannot generate a pair answers a specific return value of C_GenerateKeyPair's list
(never CKR_GENERAL_ERROR) and still makes the session pair its mechanism's flag offers; the pairs
it does generate sign as well. On each token C_GenerateRandom answers as CKF_RNG says. Runs under
the interpreter copy beside the test configuration."""
import os
import subprocess
import sys
import tempfile

import PyKCS11
from PyKCS11 import LowLevel as C

from e2e import Checks, Env, Reader, wait_for

# The cards of cardemu-vpcd, the user PIN of each and whether the card has signing keys of its own.
CARDS = [("pkcs15", "123456", True), ("iasecc", "1234", True), ("notary", "1234", True),
         ("veritra", "123456", True), ("piv", "123456", True), ("ebadge", "123456", False)]
P256 = bytes.fromhex("06082a8648ce3d030107")
# What a token may answer when it cannot generate a pair: specific codes of C_GenerateKeyPair's own
# list (CKR_FUNCTION_NOT_SUPPORTED is not among them while the mechanism offers the generation).
REFUSALS = {C.CKR_MECHANISM_INVALID, C.CKR_TEMPLATE_INCONSISTENT, C.CKR_ATTRIBUTE_VALUE_INVALID,
            C.CKR_DEVICE_MEMORY, C.CKR_TOKEN_WRITE_PROTECTED, C.CKR_USER_NOT_LOGGED_IN}


def rv_of(call):
    try:
        call()
        return C.CKR_OK
    except PyKCS11.PyKCS11Error as e:
        return e.value


def der_length(n):
    if n < 0x80:
        return bytes([n])
    body = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(body)]) + body


def der(tag, body):
    return bytes([tag]) + der_length(len(body)) + body


def der_integer(value):
    body = value.to_bytes(max(1, (value.bit_length() + 8) // 8), "big")
    return der(0x02, body)


def public_pem(session, handle, work, name):
    """The public key of a public-key object as a PEM file for openssl; None when it has none."""
    kind = session.getAttributeValue(handle, [C.CKA_KEY_TYPE])[0]
    if kind == C.CKK_RSA:
        n, e = session.getAttributeValue(handle, [C.CKA_MODULUS, C.CKA_PUBLIC_EXPONENT])
        rsa = der(0x30, der_integer(int.from_bytes(bytes(n), "big")) + der_integer(int.from_bytes(bytes(e), "big")))
        algorithm = der(0x30, bytes.fromhex("06092a864886f70d0101010500"))
    else:
        params, point = session.getAttributeValue(handle, [C.CKA_EC_PARAMS, C.CKA_EC_POINT])
        point = bytes(point)
        if point[0] == 0x04 and point[1] == len(point) - 2:
            point = point[2:]
        rsa = point
        algorithm = der(0x30, bytes.fromhex("06072a8648ce3d0201") + bytes(params))
    spki = der(0x30, algorithm + der(0x03, b"\x00" + rsa))
    path = os.path.join(work, name + ".der")
    with open(path, "wb") as f:
        f.write(spki)
    return path, kind


def openssl_verifies(env, key_file, data, signature, work):
    """openssl dgst -sha256 -verify over the data; ECDSA signatures r || s become DER first."""
    key_path, kind = key_file
    if kind == C.CKK_EC:
        half = len(signature) // 2
        r, s = int.from_bytes(signature[:half], "big"), int.from_bytes(signature[half:], "big")
        signature = der(0x30, der_integer(r) + der_integer(s))
    data_path = os.path.join(work, "data")
    signature_path = os.path.join(work, "signature")
    with open(data_path, "wb") as f:
        f.write(data)
    with open(signature_path, "wb") as f:
        f.write(signature)
    p = subprocess.run([env.client("openssl"), "dgst", "-sha256", "-keyform", "DER", "-verify", key_path,
                        "-signature", signature_path, data_path], stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, text=True)
    return p.returncode == 0, p.stdout.strip()


def public_of(session, private):
    """The public-key object of a private key (by CKA_ID)."""
    key_id = session.getAttributeValue(private, [C.CKA_ID])[0]
    found = session.findObjects([(C.CKA_CLASS, C.CKO_PUBLIC_KEY), (C.CKA_ID, key_id)])
    return found[0] if found else None


def sign(session, key, kind, data, pin):
    """C_SignInit, the context-specific log-in of a key that asks for one each time, C_Sign."""
    m = PyKCS11.Mechanism(C.CKM_ECDSA_SHA256 if kind == C.CKK_EC else C.CKM_SHA256_RSA_PKCS).to_native()
    always = session.getAttributeValue(key, [C.CKA_ALWAYS_AUTHENTICATE])[0]
    rv = session.lib.C_SignInit(session.session, m, key)
    if rv == C.CKR_OK and always:
        rv = rv_of(lambda: session.login(pin, user_type=C.CKU_CONTEXT_SPECIFIC))
    signature, data = PyKCS11.ckbytelist(), PyKCS11.ckbytelist(data)
    for _ in range(2):  # the length, then the signature
        if rv == C.CKR_OK:
            rv = session.lib.C_Sign(session.session, data, signature)
    if rv != C.CKR_OK:
        raise PyKCS11.PyKCS11Error(rv)
    return bytes(signature)


def generate(session, rsa, on_token=True):
    """pkcs11test's key-pair templates: RSA 1024 bits exponent 65537, or EC P-256."""
    common_private = [(C.CKA_TOKEN, on_token), (C.CKA_PRIVATE, True), (C.CKA_SIGN, True)]
    common_public = [(C.CKA_TOKEN, on_token), (C.CKA_VERIFY, True)]
    if rsa:
        mechanism = PyKCS11.Mechanism(C.CKM_RSA_PKCS_KEY_PAIR_GEN)
        public = common_public + [(C.CKA_MODULUS_BITS, 2048), (C.CKA_PUBLIC_EXPONENT, (1, 0, 1)),
                                  (C.CKA_LABEL, "conformance rsa")]
        private = common_private + [(C.CKA_LABEL, "conformance rsa")]
    else:
        mechanism = PyKCS11.Mechanism(C.CKM_EC_KEY_PAIR_GEN)
        public = common_public + [(C.CKA_EC_PARAMS, P256), (C.CKA_LABEL, "conformance ec")]
        private = common_private + [(C.CKA_LABEL, "conformance ec")]
    try:
        return C.CKR_OK, session.generateKeyPair(public, private, mechanism)
    except PyKCS11.PyKCS11Error as e:
        return e.value, None


def reasons(env):
    """The lines of the run's library logs that give the reason of a refused generation."""
    n = 0
    for name in os.listdir(env.log_dir):
        with open(os.path.join(env.log_dir, name), errors="replace") as f:
            n += sum(1 for line in f if "C_GenerateKeyPair: " in line)
    return n


def card_rows(env, lib, checks, card, pin, has_keys, work):
    slots = lib.getSlotList(tokenPresent=True)
    sessions = []
    before = []  # (token, label, private handle, public key file, kind)
    for slot in slots:
        token = lib.getTokenInfo(slot).label.strip()
        session = lib.openSession(slot, C.CKF_SERIAL_SESSION | C.CKF_RW_SESSION)
        rv = rv_of(lambda: session.login(pin))
        if rv not in (C.CKR_OK, C.CKR_USER_ALREADY_LOGGED_IN):
            checks.check(f"{card}/{token}: log-in", False, PyKCS11.CKR[rv])
            continue
        sessions.append((token, session))
        rng = bool(lib.getTokenInfo(slot).flags & C.CKF_RNG)
        rv = rv_of(lambda: session.generateRandom(16))
        checks.check(f"{card}/{token}: C_GenerateRandom agrees with CKF_RNG ({'set' if rng else 'clear'})",
                     rv == (C.CKR_OK if rng else C.CKR_RANDOM_NO_RNG), PyKCS11.CKR.get(rv, hex(rv)))
        for n, key in enumerate(session.findObjects([(C.CKA_CLASS, C.CKO_PRIVATE_KEY)])):
            sign_flag, label = session.getAttributeValue(key, [C.CKA_SIGN, C.CKA_LABEL])
            public = public_of(session, key)
            if not sign_flag or public is None:
                continue
            name = f"{card}-{len(before)}"
            before.append((token, label, key, public_pem(session, public, work, name)))
    if has_keys:
        checks.check(f"{card}: the card's own signing keys", before, str([t for t, _ in sessions]))

    for token, session in sessions:
        for rsa in (True, False):
            kind = "RSA" if rsa else "EC"
            logged = reasons(env)
            rv, pair = generate(session, rsa)
            if rv != C.CKR_OK:
                checks.check(f"{card}/{token}: {kind} pair generated or refused with a specific code",
                             rv in REFUSALS, PyKCS11.CKR.get(rv, hex(rv)))
                # The engine's own answers (mechanism, log-in, a write-protected token) need no reason.
                if rv not in (C.CKR_MECHANISM_INVALID, C.CKR_USER_NOT_LOGGED_IN, C.CKR_TOKEN_WRITE_PROTECTED):
                    checks.check(f"{card}/{token}: the log says why the {kind} pair was refused",
                                 reasons(env) > logged, PyKCS11.CKR.get(rv, hex(rv)))
                # The mechanism offers the generation: a session pair is made where a token pair is not.
                mechanism = C.CKM_RSA_PKCS_KEY_PAIR_GEN if rsa else C.CKM_EC_KEY_PAIR_GEN
                slot_id = session.getSessionInfo().slotID
                if lib.getMechanismInfo(slot_id, PyKCS11.CKM[mechanism]).flags & C.CKF_GENERATE_KEY_PAIR:
                    rv, pair = generate(session, rsa, on_token=False)
                    checks.check(f"{card}/{token}: a session {kind} pair as the mechanism's flag offers",
                                 rv == C.CKR_OK, PyKCS11.CKR.get(rv, hex(rv)))
                    for handle in pair or ():
                        rv_of(lambda: session.destroyObject(handle))
                continue
            public, private = pair
            data = os.urandom(100)
            try:
                signature = sign(session, private, C.CKK_RSA if rsa else C.CKK_EC, data, pin)
                ok, detail = openssl_verifies(env, public_pem(session, public, work, "new"), data, signature, work)
            except PyKCS11.PyKCS11Error as e:
                ok, detail = False, str(e)
            checks.check(f"{card}/{token}: the generated {kind} pair signs", ok, detail)
            for handle in (private, public):
                rv_of(lambda: session.destroyObject(handle))

    by_token = dict(sessions)
    for token, label, key, key_file in before:
        session = by_token[token]
        data = os.urandom(100)
        try:
            signature = sign(session, key, key_file[1], data, pin)
            ok, detail = openssl_verifies(env, key_file, data, signature, work)
        except PyKCS11.PyKCS11Error as e:
            ok, detail = False, str(e)
        checks.check(f"{card}/{token}: the card's key '{label}' still signs (openssl verifies)", ok, detail)
    for _, session in sessions:
        rv_of(session.logout)
        session.closeSession()


def main():
    env = Env(sys.argv[1])
    checks = Checks()
    lib = PyKCS11.PyKCS11Lib()
    lib.load(env.library)
    with tempfile.TemporaryDirectory(dir=env.run_dir) as work, Reader(env) as reader:
        for card, pin, has_keys in CARDS:
            reader.put(card)
            wait_for(lambda: lib.getSlotList(tokenPresent=True))
            card_rows(env, lib, checks, card, pin, has_keys, work)
            reader.put(None)
            wait_for(lambda: not lib.getSlotList(tokenPresent=True))
    checks.finish()


if __name__ == "__main__":
    main()
