"""PyKCS11 against the built library with the IAS-ECC card of the bench in the reader ("iasecc", or
its notary flavour "notary" as the second argument): its token,
log-in, RSA and EC signatures checked with python3-cryptography against the card's certificates,
RSA decryption, key pairs generated on the card, keys imported through C_CreateObject, their
deletion, and the PIN changed and unblocked.

Runs under the interpreter copy beside the test configuration, so the library logs this run.
"""
import ctypes
import os
import shutil
import subprocess
import sys

import PyKCS11
from cryptography import x509
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec, padding, rsa, utils

from e2e import Card, Checks, Env

# The bench card's secrets (tests/cardemu/IasEccCard.h).
USER_PIN = "1234"
PUK = "12345678"
CARD = sys.argv[2] if len(sys.argv) > 2 and sys.argv[2] != "--personal" else "iasecc"
LABEL = ("Corvex Notary" if CARD == "notary" else "Corvex IAS-ECC") + " (User PIN)"

C = PyKCS11


def returns(call):
    try:
        call()
        return C.CKR_OK
    except C.PyKCS11Error as e:
        return e.value


def token_slot(lib):
    for slot in lib.getSlotList(tokenPresent=True):
        if lib.getTokenInfo(slot).label.strip() == LABEL:
            return slot
    return None


def objects(session, cls, key_type=None):
    template = [(C.CKA_CLASS, cls)]
    if key_type is not None:
        template.append((C.CKA_KEY_TYPE, key_type))
    return session.findObjects(template)


def certificate_key(session, key_id):
    for cert in objects(session, C.CKO_CERTIFICATE):
        cid, value = session.getAttributeValue(cert, [C.CKA_ID, C.CKA_VALUE])
        if bytes(cid) == key_id:
            return x509.load_der_x509_certificate(bytes(value)).public_key()
    return None


def private_key(session, key_id):
    for key in objects(session, C.CKO_PRIVATE_KEY):
        if bytes(session.getAttributeValue(key, [C.CKA_ID])[0]) == key_id:
            return key
    return None


def rsa_public(session, handle):
    n, e = session.getAttributeValue(handle, [C.CKA_MODULUS, C.CKA_PUBLIC_EXPONENT])
    return rsa.RSAPublicNumbers(int.from_bytes(bytes(e), "big"), int.from_bytes(bytes(n), "big")).public_key()


def rsa_signs(session, key, public):
    data = os.urandom(300)
    signature = bytes(session.sign(key, data, C.Mechanism(C.CKM_SHA256_RSA_PKCS)))
    public.verify(signature, data, padding.PKCS1v15(), hashes.SHA256())
    try:
        public.verify(signature, data + b"x", padding.PKCS1v15(), hashes.SHA256())
    except Exception:
        return None
    return "the signature verifies over other data too"


def ec_signs(session, key, public):
    data = os.urandom(300)
    raw = bytes(session.sign(key, data, C.Mechanism(C.CKM_ECDSA_SHA256)))
    half = len(raw) // 2
    der = utils.encode_dss_signature(int.from_bytes(raw[:half], "big"), int.from_bytes(raw[half:], "big"))
    public.verify(der, data, ec.ECDSA(hashes.SHA256()))
    return None


def attempt(check, name, call):
    try:
        fault = call()
    except Exception as e:  # a failed verification or a PKCS#11 error
        fault = f"{type(e).__name__}: {e}"
    check(name, fault is None, fault)


# The notary card's holder (tests/cardemu/PersonalDataCard.h, td3Holder) and the vendor
# attributes of the personal-data object (pkcs11/include/pkcs11_vendor.h).
CKO_PERSONAL_INFORMATION_DATA = 0xD1580018
CKA_SURNAME = 0xD15807DF
CKA_GIVEN_NAME = 0xD15807E0
CKA_CARDHOLDER_ID = 0xD15807DD


def personal_data(env):
    """The personal data of the notary card through a library whose configuration shows the
    personal-data object: its own interpreter copy beside such a configuration runs this script
    again with "--personal"."""
    directory = os.path.join(env.run_dir, "personal")
    os.makedirs(directory, exist_ok=True)
    python = os.path.join(directory, "python3")
    if not os.path.exists(python):
        shutil.copy2(os.path.realpath(sys.executable), python)
    with open(os.path.join(directory, "corvex.cfg"), "w") as f:
        f.write('<Settings Type="Settings" Version="1.0">\n'
                f'  <Property Name="LogPath">{env.log_dir}</Property>\n'
                '  <Property Name="LogLevel">6</Property>\n'
                '  <Property Name="EnablePersonalDataClass">true</Property>\n'
                '</Settings>\n')
    p = subprocess.run([python, os.path.abspath(__file__), sys.argv[1], CARD, "--personal"], stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, text=True, timeout=120,
                       env=dict(os.environ, PYTHONPATH=os.path.dirname(os.path.abspath(__file__))))
    return p.stdout


def read_personal(env):
    """Prints the holder's items as the library gives them after the log-in; the card is in."""
    lib = C.PyKCS11Lib()
    lib.load(env.library)
    slot = token_slot(lib)
    session = lib.openSession(slot, C.CKF_SERIAL_SESSION)
    before = session.findObjects([(C.CKA_CLASS, CKO_PERSONAL_INFORMATION_DATA)])
    print("objects before log-in:", len(before))
    session.login(USER_PIN)
    found = session.findObjects([(C.CKA_CLASS, CKO_PERSONAL_INFORMATION_DATA)])
    print("objects after log-in:", len(found))
    values = session.getAttributeValue(found[0], [CKA_SURNAME, CKA_GIVEN_NAME, CKA_CARDHOLDER_ID])
    print("items:", "|".join(bytes(v).decode() for v in values))
    session.logout()


def main():
    env = Env(sys.argv[1])
    if "--personal" in sys.argv:
        read_personal(env)
        return
    checks = Checks()
    card = Card(env, CARD)
    try:
        card.insert()
        lib = C.PyKCS11Lib()
        lib.load(env.library)
        slot = token_slot(lib)
        checks.check(f"token of the {CARD} card", slot is not None,
                     [lib.getTokenInfo(s).label for s in lib.getSlotList(tokenPresent=True)])
        if slot is None:
            checks.finish()
        session = lib.openSession(slot, C.CKF_SERIAL_SESSION | C.CKF_RW_SESSION)
        checks.check("objects before log-in: two public keys, two certificates",
                     len(objects(session, C.CKO_PUBLIC_KEY)) == 2 and len(objects(session, C.CKO_CERTIFICATE)) == 2)
        checks.check("wrong PIN", returns(lambda: session.login("9999")) == C.CKR_PIN_INCORRECT)
        checks.check("log-in", returns(lambda: session.login(USER_PIN)) == C.CKR_OK)
        checks.check("two private keys after log-in", len(objects(session, C.CKO_PRIVATE_KEY)) == 2)

        rsa_key = private_key(session, b"\x45\x01")
        ec_key = private_key(session, b"\x45\x02")
        attempt(checks.check, "RSA signature (SHA-256, PKCS#1)",
                lambda: rsa_signs(session, rsa_key, certificate_key(session, b"\x45\x01")))
        def pss_signs():
            data = os.urandom(300)
            mechanism = C.RSA_PSS_Mechanism(C.CKM_SHA256_RSA_PKCS_PSS, C.CKM_SHA256, C.CKG_MGF1_SHA256, 32)
            signature = bytes(session.sign(rsa_key, data, mechanism))
            certificate_key(session, b"\x45\x01").verify(
                signature, data, padding.PSS(mgf=padding.MGF1(hashes.SHA256()), salt_length=32), hashes.SHA256())
            return None
        if CARD == "notary":
            attempt(checks.check, "RSA-PSS signature (SHA-256)", pss_signs)
        attempt(checks.check, "ECDSA signature (SHA-256)",
                lambda: ec_signs(session, ec_key, certificate_key(session, b"\x45\x02")))

        def decrypts():
            message = os.urandom(40)
            cipher = certificate_key(session, b"\x45\x01").encrypt(message, padding.PKCS1v15())
            modulus = bytes(session.getAttributeValue(rsa_key, [C.CKA_MODULUS])[0])
            if len(modulus) != 256:
                return f"the private key shows a modulus of {len(modulus)} bytes"
            back = bytes(session.decrypt(rsa_key, cipher, C.Mechanism(C.CKM_RSA_PKCS)))
            return None if back == message else f"deciphered {back.hex()}"
        attempt(checks.check, "RSA decryption (PKCS#1)", decrypts)

        def decrypts_oaep():
            message = os.urandom(40)
            oaep = padding.OAEP(mgf=padding.MGF1(hashes.SHA256()), algorithm=hashes.SHA256(), label=None)
            cipher = certificate_key(session, b"\x45\x01").encrypt(message, oaep)
            mechanism = C.RSAOAEPMechanism(C.CKM_SHA256, C.CKG_MGF1_SHA256)
            back = bytes(session.decrypt(rsa_key, cipher, mechanism))
            return None if back == message else f"deciphered {back.hex()}"
        if CARD == "notary":
            attempt(checks.check, "RSA decryption (OAEP, SHA-256)", decrypts_oaep)

        def generated_rsa():
            public, private = session.generateKeyPair(
                [(C.CKA_TOKEN, True), (C.CKA_MODULUS_BITS, 2048), (C.CKA_VERIFY, True), (C.CKA_LABEL, "gen rsa")],
                [(C.CKA_TOKEN, True), (C.CKA_PRIVATE, True), (C.CKA_SIGN, True), (C.CKA_LABEL, "gen rsa")],
                mecha=C.Mechanism(C.CKM_RSA_PKCS_KEY_PAIR_GEN))
            fault = rsa_signs(session, private, rsa_public(session, public))
            session.destroyObject(private)
            session.destroyObject(public)
            if len(objects(session, C.CKO_PRIVATE_KEY)) != 2:
                return "the generated key is still listed after its deletion"
            return fault
        attempt(checks.check, "RSA key pair generated on the card, used and deleted", generated_rsa)

        def generated_ec():
            params = bytes.fromhex("06082a8648ce3d030107")
            public, private = session.generateKeyPair(
                [(C.CKA_TOKEN, True), (C.CKA_EC_PARAMS, params), (C.CKA_VERIFY, True), (C.CKA_LABEL, "gen ec")],
                [(C.CKA_TOKEN, True), (C.CKA_PRIVATE, True), (C.CKA_SIGN, True), (C.CKA_LABEL, "gen ec")],
                mecha=C.Mechanism(C.CKM_EC_KEY_PAIR_GEN))
            point = bytes(session.getAttributeValue(public, [C.CKA_EC_POINT])[0])
            if point[0] == 0x04 and len(point) > 2 and point[1] == len(point) - 2:
                point = point[2:]
            key = ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), point)
            fault = ec_signs(session, private, key)
            session.destroyObject(private)
            session.destroyObject(public)
            return fault
        attempt(checks.check, "EC key pair generated on the card, used and deleted", generated_ec)

        def imported():
            local = rsa.generate_private_key(public_exponent=65537, key_size=2048)
            numbers = local.private_numbers()

            def b(v):
                return list(v.to_bytes((v.bit_length() + 7) // 8, "big"))
            key = session.createObject([
                (C.CKA_CLASS, C.CKO_PRIVATE_KEY), (C.CKA_KEY_TYPE, C.CKK_RSA), (C.CKA_TOKEN, True),
                (C.CKA_PRIVATE, True), (C.CKA_SIGN, True), (C.CKA_ID, b"\x77\x01"), (C.CKA_LABEL, "imported"),
                (C.CKA_MODULUS, b(numbers.public_numbers.n)), (C.CKA_PUBLIC_EXPONENT, b(numbers.public_numbers.e)),
                (C.CKA_PRIVATE_EXPONENT, b(numbers.d)), (C.CKA_PRIME_1, b(numbers.p)), (C.CKA_PRIME_2, b(numbers.q)),
                (C.CKA_EXPONENT_1, b(numbers.dmp1)), (C.CKA_EXPONENT_2, b(numbers.dmq1)),
                (C.CKA_COEFFICIENT, b(numbers.iqmp))])
            fault = rsa_signs(session, key, local.public_key())
            session.destroyObject(key)
            if private_key(session, b"\x77\x01") is not None:
                return "the imported key is still listed after its deletion"
            return fault
        attempt(checks.check, "RSA private key imported through C_CreateObject, used and deleted", imported)

        if CARD == "notary":
            # The biometric reference through the vendor C_VerifyCredential: the finger credential
            # is the AOD's third (authId 05); the card takes one template (IasEccCard.h).
            vendor = ctypes.CDLL(env.library)
            verify = vendor.C_VerifyCredential
            verify.argtypes = [ctypes.c_ulong, ctypes.c_ulong, ctypes.c_char_p, ctypes.c_ulong,
                               ctypes.POINTER(ctypes.c_ulong)]
            verify.restype = ctypes.c_ulong
            tries = ctypes.c_ulong(0)
            good = bytes.fromhex("112233445566")
            ok = verify(session.session.value(), 3, good, len(good), ctypes.byref(tries))
            bad = bytes.fromhex("665544332211")
            wrong = verify(session.session.value(), 3, bad, len(bad), ctypes.byref(tries))
            checks.check("biometric verification: the card's template passes, another does not",
                         ok == C.CKR_OK and wrong != C.CKR_OK, (hex(ok), hex(wrong)))
        checks.check("PIN change and back",
                     returns(lambda: session.setPin(USER_PIN, "5678")) == C.CKR_OK
                     and returns(lambda: session.setPin("5678", USER_PIN)) == C.CKR_OK)
        session.logout()
        session.closeSession()

        # The PIN blocked by wrong tries, then unblocked by the security officer's PUK.
        session = lib.openSession(slot, C.CKF_SERIAL_SESSION | C.CKF_RW_SESSION)
        rvs = [returns(lambda: session.login("9999")) for _ in range(3)]
        checks.check("PIN blocked after three wrong tries", rvs[-1] in (C.CKR_PIN_LOCKED, C.CKR_PIN_INCORRECT)
                     and returns(lambda: session.login(USER_PIN)) == C.CKR_PIN_LOCKED, rvs)
        so = returns(lambda: session.login(PUK, user_type=C.CKU_SO))
        init = returns(lambda: session.initPin(USER_PIN)) if so == C.CKR_OK else so
        session.logout()
        checks.check("PIN unblocked with the PUK", so == C.CKR_OK and init == C.CKR_OK
                     and returns(lambda: session.login(USER_PIN)) == C.CKR_OK, (so, init))
        session.closeSession()
        if CARD == "notary":
            out = personal_data(env)
            checks.check("personal data of the holder after log-in", "items: Eriksson|Anna Maria|2740812400011" in out
                         and "objects before log-in: 0" in out, out)
    finally:
        card.close()
    checks.finish()


main()
