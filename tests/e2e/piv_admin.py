"""PIV administration through PyKCS11 and the vendor functions, on the KWE edition of the PIV card
(its card-management key is a credential): a generation refused before the key is verified
(CKR_USER_NOT_LOGGED_IN), the key answered with 3DES of the card's challenge
(C_GetAuthenticationChallenge, C_VerifyCredential), an RSA key pair generated on the card into the
first free slot (the retired slot 82) and a signature with it judged by its public key, an EC
P-384 pair into the next and its ECDSA signature judged by its point, the RSA key's
certificate written and read back by pkcs11-tool in another process, then certificate and key
deleted and gone there too. Run by piv_keys.py under the PIV clients' interpreter copy."""
import ctypes
import os
import subprocess
import sys

import PyKCS11
from cryptography import x509
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec, padding, rsa, utils
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

from conformance import Raw, buf, handle_of
from e2e import Checks, Reader, run
from piv import PIN, piv_env
from pykcs11_rv import returns, rv_name

MANAGEMENT_KEY = bytes(range(1, 9)) * 3
ADMIN_CREDENTIAL = 2
FIXTURE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "cardemu", "piv", "9c-p256-cert.der")


def main():
    env, _ = piv_env(sys.argv[1], fresh=False)
    checks = Checks()
    lib = PyKCS11.PyKCS11Lib()
    lib.load(env.library)
    raw = Raw(env.library)
    with Reader(env) as reader:
        reader.put("piv-kwe")
        slot = next(s for s in lib.getSlotList(tokenPresent=True)
                    if lib.getTokenInfo(s).label.strip().endswith("(PIN)"))
        token = lib.getTokenInfo(slot).label.strip()
        session = lib.openSession(slot, PyKCS11.CKF_SERIAL_SESSION | PyKCS11.CKF_RW_SESSION)
        h = handle_of(session.session)
        session.login(PIN)

        # Before the card-management key is verified the card refuses a generation with 6982.
        early = [(PyKCS11.CKA_TOKEN, True), (PyKCS11.CKA_EC_PARAMS, bytes.fromhex("06082a8648ce3d030107"))]
        rv = returns(lambda: session.generateKeyPair(early, [(PyKCS11.CKA_TOKEN, True), (PyKCS11.CKA_SIGN, True)],
                                                     PyKCS11.Mechanism(PyKCS11.CKM_EC_KEY_PAIR_GEN)))
        checks.check("C_GenerateKeyPair before the card-management key: CKR_USER_NOT_LOGGED_IN",
                     rv == PyKCS11.CKR_USER_NOT_LOGGED_IN, rv_name(rv))

        challenge = buf(bytes(8))
        length = ctypes.c_ulong(8)
        rv = raw.C_GetAuthenticationChallenge(h, ADMIN_CREDENTIAL, challenge, ctypes.byref(length))
        response = Cipher(algorithms.TripleDES(MANAGEMENT_KEY), modes.ECB()).encryptor().update(
            challenge.raw[:length.value])
        tries = ctypes.c_ulong(0)
        rv2 = raw.C_VerifyCredential(h, ADMIN_CREDENTIAL, buf(response), len(response), ctypes.byref(tries))
        checks.check("the card-management key answers the card's challenge", rv == 0 and rv2 == 0,
                     f"{rv_name(rv)}, {rv_name(rv2)}")

        public_template = [(PyKCS11.CKA_TOKEN, True), (PyKCS11.CKA_MODULUS_BITS, 2048),
                           (PyKCS11.CKA_PUBLIC_EXPONENT, (1, 0, 1)), (PyKCS11.CKA_VERIFY, True),
                           (PyKCS11.CKA_LABEL, "generated")]
        private_template = [(PyKCS11.CKA_TOKEN, True), (PyKCS11.CKA_PRIVATE, True), (PyKCS11.CKA_SIGN, True),
                            (PyKCS11.CKA_SENSITIVE, True), (PyKCS11.CKA_LABEL, "generated")]
        pair = []
        rv = returns(lambda: pair.extend(session.generateKeyPair(public_template, private_template)))
        key_id = None
        if rv == PyKCS11.CKR_OK:
            key_id = bytes(session.getAttributeValue(pair[1], [PyKCS11.CKA_ID])[0])
        checks.check("C_GenerateKeyPair RSA-2048 on the card: CKR_OK, into the free slot 82",
                     rv == PyKCS11.CKR_OK and key_id == b"\x82", f"{rv_name(rv)}, CKA_ID {key_id}")
        if rv != PyKCS11.CKR_OK:
            checks.finish()

        modulus, exponent = session.getAttributeValue(pair[0], [PyKCS11.CKA_MODULUS, PyKCS11.CKA_PUBLIC_EXPONENT])
        public = rsa.RSAPublicNumbers(int.from_bytes(bytes(exponent), "big"),
                                      int.from_bytes(bytes(modulus), "big")).public_key()
        data = os.urandom(64)
        signature = bytes(session.sign(pair[1], data, PyKCS11.Mechanism(PyKCS11.CKM_SHA256_RSA_PKCS)))
        try:
            public.verify(signature, data, padding.PKCS1v15(), hashes.SHA256())
            verified = True
        except Exception:
            verified = False
        checks.check("a signature of the new key verifies with its public key", verified)

        with open(FIXTURE, "rb") as f:
            der = f.read()
        parsed = x509.load_der_x509_certificate(der)
        serial = parsed.serial_number.to_bytes((parsed.serial_number.bit_length() + 8) // 8, "big")
        certificate = []
        rv = returns(lambda: certificate.append(session.createObject([
            (PyKCS11.CKA_CLASS, PyKCS11.CKO_CERTIFICATE), (PyKCS11.CKA_CERTIFICATE_TYPE, PyKCS11.CKC_X_509),
            (PyKCS11.CKA_TOKEN, True), (PyKCS11.CKA_ID, (0x82,)), (PyKCS11.CKA_LABEL, "generated"),
            (PyKCS11.CKA_SUBJECT, parsed.subject.public_bytes()), (PyKCS11.CKA_ISSUER, parsed.issuer.public_bytes()),
            (PyKCS11.CKA_SERIAL_NUMBER, bytes([0x02, len(serial)]) + serial), (PyKCS11.CKA_VALUE, der)])))
        tool = [env.client("pkcs11-tool"), "--module", env.library, "--token-label", token]
        back = os.path.join(env.run_dir, "keys", "cert-82.der")
        rc, out = run(tool + ["--read-object", "--type", "cert", "--id", "82", "--output-file", back])
        checks.check("C_CreateObject of its certificate; pkcs11-tool reads it back from the card",
                     rv == PyKCS11.CKR_OK and rc == 0 and open(back, "rb").read() == der, f"{rv_name(rv)}\n{out}")

        # An EC P-384 pair into the next free slot (83), its ECDSA signature judged by its point.
        p384 = bytes.fromhex("06052b81040022")
        ec_pair = []
        rv = returns(lambda: ec_pair.extend(session.generateKeyPair(
            [(PyKCS11.CKA_TOKEN, True), (PyKCS11.CKA_EC_PARAMS, p384), (PyKCS11.CKA_VERIFY, True)],
            [(PyKCS11.CKA_TOKEN, True), (PyKCS11.CKA_PRIVATE, True), (PyKCS11.CKA_SIGN, True)],
            PyKCS11.Mechanism(PyKCS11.CKM_EC_KEY_PAIR_GEN))))
        verified = False
        if rv == PyKCS11.CKR_OK:
            point = bytes(session.getAttributeValue(ec_pair[0], [PyKCS11.CKA_EC_POINT])[0])
            if point[0] == 0x04 and len(point) == 99:  # DER OCTET STRING around 04 || X || Y
                point = point[2:]
            digest = os.urandom(48)
            raw_signature = bytes(session.sign(ec_pair[1], digest, PyKCS11.Mechanism(PyKCS11.CKM_ECDSA)))
            half = len(raw_signature) // 2
            der_signature = utils.encode_dss_signature(int.from_bytes(raw_signature[:half], "big"),
                                                       int.from_bytes(raw_signature[half:], "big"))
            try:
                ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP384R1(), point).verify(
                    der_signature, digest, ec.ECDSA(utils.Prehashed(hashes.SHA384())))
                verified = True
            except Exception:
                verified = False
            returns(lambda: session.destroyObject(ec_pair[1]))
        checks.check("C_GenerateKeyPair EC P-384 on the card and an ECDSA signature verified by its point",
                     rv == PyKCS11.CKR_OK and verified, rv_name(rv))

        rv = returns(lambda: session.destroyObject(certificate[0])) if certificate else None
        rv2 = returns(lambda: session.destroyObject(pair[1]))
        rc, out = run(tool + ["--login", "--pin", PIN, "--list-objects"])
        checks.check("C_DestroyObject of certificate and key; pkcs11-tool no longer lists ID 82",
                     rv == PyKCS11.CKR_OK and rv2 == PyKCS11.CKR_OK and rc == 0 and "ID:         82" not in out
                     and "ID: 82" not in out, f"{rv_name(rv or 0)}, {rv_name(rv2)}\n{out}")
        session.logout()
        session.closeSession()
    checks.finish()


if __name__ == "__main__":
    main()
