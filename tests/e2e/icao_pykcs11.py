"""PyKCS11 against the combined ICAO card (cardemu-vpcd --card icao): the CAN given with
C_SetPaceCredential, PACE for the card and for the travel-document reads, the log-in, the data
groups and the personal data read through the LDS service, and a signature of the card's key
checked by the cryptography package.

The library reads its configuration beside the executable: this test runs a python copy of its
own in a clients directory whose configuration shows the personal-data and data-group objects,
logging into the run's log directory (the PIN check after the run covers it).
"""
import ctypes
import os
import shutil
import subprocess
import sys
import time

from e2e import CLIENTS, Checks, Env, USER_PIN

CAN = b"123456"
CKO_ICAO_DATA = 0xD1580017
CKO_PERSONAL_INFORMATION_DATA = 0xD1580018
CKA_DATA_SOURCE = 0xD15807D1
CKA_DOCUMENT_NUMBER = 0xD15807D6
CKA_DATE_BIRTH = 0xD15807D8
CKA_SURNAME = 0xD15807DF
CKA_MRZ = 0xD15807E1
CKA_FACE_IMAGE = 0xD15807E2


def zone_of(dg1):
    """The zone in DG1: 61 L { 5F1F L zone }."""
    assert dg1[0] == 0x61
    at = 2
    assert dg1[at:at + 2] == b"\x5f\x1f"
    n = dg1[at + 2]
    return dg1[at + 3:at + 3 + n].decode()


def inner(paths_file):
    import PyKCS11
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes
    from cryptography.hazmat.primitives.asymmetric import ec
    from cryptography.hazmat.primitives.asymmetric.utils import encode_dss_signature, Prehashed

    env = Env(paths_file)
    checks = Checks()
    p11 = PyKCS11.PyKCS11Lib()
    p11.load(env.library)
    raw = ctypes.CDLL(env.library)
    raw.C_SetPaceCredential.argtypes = [ctypes.c_ulong, ctypes.c_ulong, ctypes.c_char_p, ctypes.c_ulong,
                                        ctypes.c_ubyte]
    checks.check("C_SetPaceCredential takes the CAN", raw.C_SetPaceCredential(0, 2, CAN, len(CAN), 0) == 0)

    argv = [env.card_tool, "--reader", env.reader, "--card", "icao"]
    if os.environ.get("VPCD_PORT"):
        argv += ["--port", os.environ["VPCD_PORT"]]
    card = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        card.stdin.write("insert\n")
        card.stdin.flush()
        checks.check("the card is inserted", card.stdout.readline().startswith("inserted"))
        slots = []
        for _ in range(100):
            slots = p11.getSlotList(tokenPresent=True)
            if slots:
                break
            time.sleep(0.2)
        if not checks.check("a token", bool(slots)):
            checks.finish()
        info = p11.getTokenInfo(slots[0])
        checks.check("the combined card's service", info.model.strip() == "ZuvaVOVA", info.model)
        # Its private keys show only after C_Login; random bytes come from the card.
        checks.check("CKF_LOGIN_REQUIRED and CKF_RNG", info.flags & PyKCS11.CKF_LOGIN_REQUIRED
                     and info.flags & PyKCS11.CKF_RNG, hex(info.flags))
        session = p11.openSession(slots[0], PyKCS11.CKF_SERIAL_SESSION)
        session.login(USER_PIN)

        # Reading any attribute of a data-group object reads the group: one the card lacks fails.
        groups = {}
        refused = 0
        for o in session.findObjects([(PyKCS11.CKA_CLASS, CKO_ICAO_DATA)]):
            try:
                oid, value = session.getAttributeValue(o, [PyKCS11.CKA_OBJECT_ID, PyKCS11.CKA_VALUE])
                groups[bytes(oid)[0]] = bytes(value)
            except PyKCS11.PyKCS11Error:
                refused += 1
        checks.check("DG1, DG2 and DG3 read", sorted(groups) == [1, 2, 3], sorted(groups))
        checks.check("the data groups the card lacks are errors, not empty data", refused > 0, refused)
        dg2 = groups.get(2, b"")
        checks.check("DG2 above 32 KiB read whole", len(dg2) > 0x8000 and dg2[0] == 0x75, len(dg2))
        zone = zone_of(groups.get(1, b"\x61\x00\x5f\x1f\x00"))

        found = session.findObjects([(PyKCS11.CKA_CLASS, CKO_PERSONAL_INFORMATION_DATA)])
        if checks.check("the personal-data object", len(found) == 1, len(found)):
            values = {}
            for t in (CKA_MRZ, CKA_DOCUMENT_NUMBER, CKA_DATE_BIRTH, CKA_SURNAME, CKA_FACE_IMAGE):
                values[t] = bytes(session.getAttributeValue(found[0], [t])[0])
            checks.check("the MRZ attribute is DG1's zone", values[CKA_MRZ].decode() == zone, values[CKA_MRZ])
            checks.check("document number and birth date from the zone",
                         values[CKA_DOCUMENT_NUMBER].decode() == zone[44:53] and
                         values[CKA_DATE_BIRTH].decode() == zone[57:63])
            checks.check("surname", values[CKA_SURNAME] == b"ERIKSSON", values[CKA_SURNAME])
            checks.check("the face image is DG2", values[CKA_FACE_IMAGE] == dg2,
                         f"{len(values[CKA_FACE_IMAGE])} bytes {values[CKA_FACE_IMAGE][:8].hex()}")

        certificate = None
        for o in session.findObjects([(PyKCS11.CKA_CLASS, PyKCS11.CKO_CERTIFICATE)]):
            value = bytes(session.getAttributeValue(o, [PyKCS11.CKA_VALUE])[0])
            parsed = x509.load_der_x509_certificate(value)
            if isinstance(parsed.public_key(), ec.EllipticCurvePublicKey):
                certificate = parsed
        keys = session.findObjects([(PyKCS11.CKA_CLASS, PyKCS11.CKO_PRIVATE_KEY), (PyKCS11.CKA_KEY_TYPE, PyKCS11.CKK_EC)])
        if checks.check("the EC key and its certificate", certificate is not None and len(keys) == 1):
            digest = hashes.Hash(hashes.SHA256())
            digest.update(b"travel document")
            value = digest.finalize()
            signature = bytes(session.sign(keys[0], value, PyKCS11.Mechanism(PyKCS11.CKM_ECDSA)))
            half = len(signature) // 2
            der = encode_dss_signature(int.from_bytes(signature[:half], "big"), int.from_bytes(signature[half:], "big"))
            try:
                certificate.public_key().verify(der, value, ec.ECDSA(Prehashed(hashes.SHA256())))
                ok = True
            except Exception as e:  # noqa: BLE001 - any failure is the check's
                ok = False
                print(e)
            checks.check("the card's ECDSA signature verifies", ok)
        session.logout()
        session.closeSession()
    finally:
        if card.poll() is None:
            card.stdin.write("quit\n")
            card.stdin.flush()
            card.wait(timeout=30)
    checks.finish()


def main(paths_file):
    env = Env(paths_file)
    clients = os.path.join(env.run_dir, "icao-clients")
    shutil.rmtree(clients, ignore_errors=True)
    os.makedirs(clients)
    python = os.path.join(clients, "python3")
    shutil.copy2(os.path.realpath(CLIENTS["python3"]), python)
    with open(os.path.join(clients, "corvex.cfg"), "w") as f:
        f.write('<Settings Type="Settings" Version="1.0">\n'
                f'  <Property Name="LogPath">{env.log_dir}</Property>\n'
                '  <Property Name="LogLevel">6</Property>\n'
                '  <Property Name="EnablePersonalDataClass">true</Property>\n'
                '  <Property Name="EnableICAODataClass">true</Property>\n'
                '</Settings>\n')
    here = os.path.dirname(os.path.abspath(__file__))
    sys.exit(subprocess.call([python, os.path.abspath(__file__), "--inner", os.path.abspath(paths_file)], cwd=here,
                             env=dict(os.environ, PYTHONPATH=here, PYTHONDONTWRITEBYTECODE="1")))


if __name__ == "__main__":
    if sys.argv[1] == "--inner":
        inner(sys.argv[2])
    else:
        main(sys.argv[1])
