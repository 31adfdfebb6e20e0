"""PyKCS11 against the built library with the maker's card line in the vpcd reader
(cardemu-vpcd --card veritra, tests/cardemu/VeritraTestCard.h): listing, log-in, RSA and ECDSA
signatures checked with the cryptography package, RSA decryption, on-card key-pair generation
with its key container and the rewritten directories as a fresh session lists them, private-key
import, an AES key the card enciphers with, key destruction and the token wipe.

Runs under the interpreter copy beside the test configuration, so the library logs this run.
"""
import os
import sys

import PyKCS11
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, padding, rsa, utils
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

from e2e import SO_PIN, USER_PIN, Card, Checks, Env

P256 = bytes.fromhex("06082a8648ce3d030107")


def public_key(session, handle):
    """The cryptography key of a PKCS#11 public key object."""
    kind = session.getAttributeValue(handle, [PyKCS11.CKA_KEY_TYPE])[0]
    if kind == PyKCS11.CKK_RSA:
        n, e = session.getAttributeValue(handle, [PyKCS11.CKA_MODULUS, PyKCS11.CKA_PUBLIC_EXPONENT])
        return rsa.RSAPublicNumbers(int.from_bytes(bytes(e), "big"), int.from_bytes(bytes(n), "big")).public_key()
    point = bytes(session.getAttributeValue(handle, [PyKCS11.CKA_EC_POINT])[0])
    if point[0] == 0x04 and len(point) > 2 and point[1] == len(point) - 2:
        point = point[2:]  # the DER OCTET STRING around the point
    return ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), point)


def text(value):
    """An attribute value as text, however PyKCS11 hands it back."""
    return value if isinstance(value, str) else bytes(value).decode()


def containers(session):
    """The key containers: data objects of the application "CSP"."""
    return [o for o in find(session, PyKCS11.CKO_DATA)
            if text(session.getAttributeValue(o, [PyKCS11.CKA_APPLICATION])[0]) == "CSP"]


def find(session, cls, key_id=None, label=None):
    template = [(PyKCS11.CKA_CLASS, cls)]
    if key_id is not None:
        template.append((PyKCS11.CKA_ID, key_id))
    if label is not None:
        template.append((PyKCS11.CKA_LABEL, label))
    return session.findObjects(template)


def signs(session, key, public, ecdsa):
    """None when the card's signature over fresh data verifies, else what went wrong."""
    data = os.urandom(300)
    mechanism = PyKCS11.Mechanism(PyKCS11.CKM_ECDSA_SHA256 if ecdsa else PyKCS11.CKM_SHA256_RSA_PKCS)
    signature = bytes(session.sign(key, data, mechanism))
    try:
        if ecdsa:
            half = len(signature) // 2
            der = utils.encode_dss_signature(int.from_bytes(signature[:half], "big"),
                                             int.from_bytes(signature[half:], "big"))
            public.verify(der, data, ec.ECDSA(hashes.SHA256()))
        else:
            public.verify(signature, data, padding.PKCS1v15(), hashes.SHA256())
    except Exception as e:  # the verification failure is the finding
        return f"signature does not verify: {e!r}"
    return None


def main():
    env = Env(sys.argv[1])
    checks = Checks()
    lib = PyKCS11.PyKCS11Lib()
    lib.load(env.library)
    with Card(env, "veritra") as card:
        card.insert()
        slots = lib.getSlotList(tokenPresent=True)
        checks.check("the card is a token", len(slots) >= 1, str(slots))
        slot = slots[0]
        info = lib.getTokenInfo(slot)
        checks.check("token information", info.manufacturerID.strip() == "Veritra"
                     and info.serialNumber.strip() == "0000000012345678", str(info))

        session = lib.openSession(slot, PyKCS11.CKF_SERIAL_SESSION | PyKCS11.CKF_RW_SESSION)
        publics = find(session, PyKCS11.CKO_PUBLIC_KEY)
        certificates = find(session, PyKCS11.CKO_CERTIFICATE)
        checks.check("listing before log-in: two public keys, two certificates",
                     len(publics) == 2 and len(certificates) == 2, f"{len(publics)} {len(certificates)}")
        session.login(USER_PIN)
        privates = find(session, PyKCS11.CKO_PRIVATE_KEY)
        checks.check("log-in shows the two private keys", len(privates) == 2, str(len(privates)))

        rsa_key = find(session, PyKCS11.CKO_PRIVATE_KEY, key_id=(1,))[0]
        rsa_public = public_key(session, find(session, PyKCS11.CKO_PUBLIC_KEY, key_id=(1,))[0])
        message = os.urandom(40)
        cipher = rsa_public.encrypt(message, padding.PKCS1v15())
        # The private key's first use, none of its attributes read: the decryption reads its public values.
        plain = bytes(session.decrypt(rsa_key, cipher, PyKCS11.Mechanism(PyKCS11.CKM_RSA_PKCS)))
        checks.check("RSA decryption (a DECIPHER split in two)", plain == message, plain.hex())
        fault = signs(session, rsa_key, rsa_public, False)
        checks.check("RSA PKCS#1 signature", fault is None, fault)
        ec_key = find(session, PyKCS11.CKO_PRIVATE_KEY, key_id=(2,))[0]
        ec_public = public_key(session, find(session, PyKCS11.CKO_PUBLIC_KEY, key_id=(2,))[0])
        fault = signs(session, ec_key, ec_public, True)
        checks.check("ECDSA signature", fault is None, fault)

        # On-card generation: both keys, their key container and the directories a new session reads.
        pub, priv = session.generateKeyPair(
            [(PyKCS11.CKA_TOKEN, True), (PyKCS11.CKA_MODULUS_BITS, 2048), (PyKCS11.CKA_LABEL, "generated RSA"),
             (PyKCS11.CKA_ID, (0x11,)), (PyKCS11.CKA_VERIFY, True)],
            [(PyKCS11.CKA_TOKEN, True), (PyKCS11.CKA_PRIVATE, True), (PyKCS11.CKA_SIGN, True),
             (PyKCS11.CKA_LABEL, "generated RSA"), (PyKCS11.CKA_ID, (0x11,))],
            PyKCS11.Mechanism(PyKCS11.CKM_RSA_PKCS_KEY_PAIR_GEN))
        fault = signs(session, priv, public_key(session, pub), False)
        checks.check("generated RSA key signs", fault is None, fault)
        ec_pub, ec_priv = session.generateKeyPair(
            [(PyKCS11.CKA_TOKEN, True), (PyKCS11.CKA_EC_PARAMS, P256), (PyKCS11.CKA_LABEL, "generated EC"),
             (PyKCS11.CKA_ID, (0x12,)), (PyKCS11.CKA_VERIFY, True)],
            [(PyKCS11.CKA_TOKEN, True), (PyKCS11.CKA_PRIVATE, True), (PyKCS11.CKA_SIGN, True),
             (PyKCS11.CKA_LABEL, "generated EC"), (PyKCS11.CKA_ID, (0x12,))],
            PyKCS11.Mechanism(PyKCS11.CKM_EC_KEY_PAIR_GEN))
        fault = signs(session, ec_priv, public_key(session, ec_pub), True)
        checks.check("generated EC key signs", fault is None, fault)

        # Import of an RSA private key: the card signs with it.
        imported = rsa.generate_private_key(public_exponent=65537, key_size=2048)
        numbers = imported.private_numbers()

        def big(v):
            return tuple(v.to_bytes((v.bit_length() + 7) // 8, "big"))

        session.createObject([
            (PyKCS11.CKA_CLASS, PyKCS11.CKO_PRIVATE_KEY), (PyKCS11.CKA_KEY_TYPE, PyKCS11.CKK_RSA),
            (PyKCS11.CKA_TOKEN, True), (PyKCS11.CKA_PRIVATE, True), (PyKCS11.CKA_SIGN, True),
            (PyKCS11.CKA_LABEL, "imported RSA"), (PyKCS11.CKA_ID, (0x13,)),
            (PyKCS11.CKA_MODULUS, big(numbers.public_numbers.n)),
            (PyKCS11.CKA_PUBLIC_EXPONENT, big(numbers.public_numbers.e)),
            (PyKCS11.CKA_PRIVATE_EXPONENT, big(numbers.d)), (PyKCS11.CKA_PRIME_1, big(numbers.p)),
            (PyKCS11.CKA_PRIME_2, big(numbers.q)), (PyKCS11.CKA_EXPONENT_1, big(numbers.dmp1)),
            (PyKCS11.CKA_EXPONENT_2, big(numbers.dmq1)), (PyKCS11.CKA_COEFFICIENT, big(numbers.iqmp))])
        key = find(session, PyKCS11.CKO_PRIVATE_KEY, label="imported RSA")
        fault = signs(session, key[0], imported.public_key(), False) if key else "not listed"
        checks.check("imported RSA key signs", fault is None, fault)

        # A secret key generated on the card: what it enciphers, the host deciphers with its value
        # nowhere, so the card deciphers it back.
        aes = session.generateKey([(PyKCS11.CKA_CLASS, PyKCS11.CKO_SECRET_KEY), (PyKCS11.CKA_KEY_TYPE, PyKCS11.CKK_AES),
                                   (PyKCS11.CKA_TOKEN, True), (PyKCS11.CKA_VALUE_LEN, 16), (PyKCS11.CKA_SENSITIVE, True),
                                   (PyKCS11.CKA_ENCRYPT, True), (PyKCS11.CKA_DECRYPT, True),
                                   (PyKCS11.CKA_LABEL, "card AES")],
                                  PyKCS11.Mechanism(PyKCS11.CKM_AES_KEY_GEN))
        iv = os.urandom(16)
        clear = os.urandom(32)
        mechanism = PyKCS11.Mechanism(PyKCS11.CKM_AES_CBC, iv)
        sealed = bytes(session.encrypt(aes, clear, mechanism))
        opened = bytes(session.decrypt(aes, sealed, mechanism))
        checks.check("AES key generated on the card enciphers and deciphers", opened == clear and sealed != clear,
                     f"{sealed.hex()} {opened.hex()}")

        # The card once more, as a new token: what its directories now hold. (The key containers the
        # service writes beside a key reach the token's objects when it reads the card.)
        session.logout()
        session.closeSession()

        def again():
            card.remove()
            card.insert()
            s = lib.openSession(lib.getSlotList(tokenPresent=True)[0],
                                PyKCS11.CKF_SERIAL_SESSION | PyKCS11.CKF_RW_SESSION)
            s.login(USER_PIN)
            return s

        session = again()
        labels = sorted(text(session.getAttributeValue(o, [PyKCS11.CKA_LABEL])[0])
                        for o in find(session, PyKCS11.CKO_PRIVATE_KEY))
        checks.check("the private keys after a new log-in",
                     labels == ["EC key", "RSA key", "generated EC", "generated RSA", "imported RSA"], str(labels))
        count = len(containers(session))
        checks.check("a key container for each generated or imported key", count == 3, str(count))

        # Destruction: the key and its container go.
        gone = find(session, PyKCS11.CKO_PRIVATE_KEY, label="generated RSA")[0]
        session.destroyObject(gone)
        session.logout()
        session.closeSession()
        session = again()
        left = find(session, PyKCS11.CKO_PRIVATE_KEY, label="generated RSA")
        count = len(containers(session))
        checks.check("destroyed key and its container are gone", not left and count == 2,
                     f"{len(left)} keys, {count} containers")
        session.logout()
        session.closeSession()

        # The wipe: C_InitToken with the SO PIN leaves no key on the card.
        slot = lib.getSlotList(tokenPresent=True)[0]
        rv = lib.lib.C_InitToken(slot, PyKCS11.ckbytelist(SO_PIN.encode()), "Veritra Test Card".ljust(32))
        checks.check("C_InitToken", rv == PyKCS11.CKR_OK, PyKCS11.CKR.get(rv, hex(rv)))
        session = lib.openSession(slot, PyKCS11.CKF_SERIAL_SESSION | PyKCS11.CKF_RW_SESSION)
        session.login(USER_PIN)
        remaining = len(find(session, PyKCS11.CKO_PRIVATE_KEY)) + len(find(session, PyKCS11.CKO_SECRET_KEY)) + \
            len(find(session, PyKCS11.CKO_CERTIFICATE))
        checks.check("nothing left after the wipe", remaining == 0, str(remaining))
        session.logout()
        session.closeSession()
        card.remove()
    checks.finish()


main()
