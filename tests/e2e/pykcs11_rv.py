"""PyKCS11 against the built library, with the exact return value of each call: initialisation
twice, library information, the slots of the vpcd reader with and without a card, slot events on
insertion and removal, a card no card service knows, a login attempt; on the PKCS#15 test card its
tokens, a wrong PIN, RSA decryption, certificate renames, a session across removal and reinsertion,
the PIN locked after its retries; finalisation twice.

Runs under the interpreter copy beside the test configuration, so the library logs this run.
"""
import os
import sys

import PyKCS11
from cryptography import x509

from e2e import USER_PIN, WRONG_PIN, Card, Checks, Env

SLOT = 1  # "Virtual PCD 00 00"
SLOTS = [1, 2]  # the two readers of the vpcd driver
# Why the card's RSA decryption row is pending, None when it runs.
DECRYPTION_WAITS_FOR = None


# PKCS#11 2.40's answer for an object whose CKA_MODIFIABLE is false (PyKCS11 1.5 has no name for it).
CKR_ACTION_PROHIBITED = 0x1B
# A certificate the test puts on the card.
CERTIFICATE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../data/cardemu/pkcs15-other/rsa2048-cert.der")


def rv_name(rv):
    return "CKR_ACTION_PROHIBITED" if rv == CKR_ACTION_PROHIBITED else PyKCS11.CKR.get(rv, hex(rv))


def returns(call):
    """The CK_RV a high-level call ends with: CKR_OK, or the error it raised."""
    try:
        call()
        return PyKCS11.CKR_OK
    except PyKCS11.PyKCS11Error as e:
        return e.value


def rsa_pkcs1_encrypt(modulus, exponent, message):
    """RSA PKCS#1 v1.5 encryption (block type 2) in plain Python, to the card's public key."""
    n = int.from_bytes(bytes(modulus), "big")
    k = (n.bit_length() + 7) // 8
    padding = b""
    while len(padding) < k - 3 - len(message):
        padding += bytes(b for b in os.urandom(k) if b != 0)
    block = b"\x00\x02" + padding[:k - 3 - len(message)] + b"\x00" + message
    return pow(int.from_bytes(block, "big"), int.from_bytes(bytes(exponent), "big"), n).to_bytes(k, "big")


def card_decryption(lib, signature_slot):
    """Single-part RSA decryption by the card of what was encrypted to its key here; None when the
    text comes back."""
    signing = lib.openSession(signature_slot)
    fault = None
    try:
        signing.login(USER_PIN)
        keys = signing.findObjects([(PyKCS11.CKA_CLASS, PyKCS11.CKO_PRIVATE_KEY),
                                    (PyKCS11.CKA_KEY_TYPE, PyKCS11.CKK_RSA)])
        publics = signing.findObjects([(PyKCS11.CKA_CLASS, PyKCS11.CKO_PUBLIC_KEY),
                                       (PyKCS11.CKA_KEY_TYPE, PyKCS11.CKK_RSA)])
        modulus, exponent = signing.getAttributeValue(publics[0], [PyKCS11.CKA_MODULUS, PyKCS11.CKA_PUBLIC_EXPONENT])
        message = os.urandom(40)
        always = signing.getAttributeValue(keys[0], [PyKCS11.CKA_ALWAYS_AUTHENTICATE])[0]
        # A key that asks for the PIN at each use takes it between C_DecryptInit and C_Decrypt.
        rv = lib.lib.C_DecryptInit(signing.session, PyKCS11.Mechanism(PyKCS11.CKM_RSA_PKCS).to_native(), keys[0])
        if rv == PyKCS11.CKR_OK and always:
            signing.login(USER_PIN, PyKCS11.CKU_CONTEXT_SPECIFIC)
        cipher, out = PyKCS11.ckbytelist(rsa_pkcs1_encrypt(modulus, exponent, message)), PyKCS11.ckbytelist()
        if rv == PyKCS11.CKR_OK:
            rv = lib.lib.C_Decrypt(signing.session, cipher, out)  # the length
        if rv == PyKCS11.CKR_OK:
            rv = lib.lib.C_Decrypt(signing.session, cipher, out)
        if rv != PyKCS11.CKR_OK:
            fault = rv_name(rv)
        elif bytes(out) != message:
            fault = f"deciphered {bytes(out).hex()}, want {message.hex()}"
        signing.logout()
    except (PyKCS11.PyKCS11Error, IndexError) as e:
        fault = str(e)
    signing.closeSession()
    return fault


def set_label(lib, session, handle, label):
    template = PyKCS11.LowLevel.ckattrlist(1)
    template[0].SetString(PyKCS11.CKA_LABEL, label)
    return lib.lib.C_SetAttributeValue(session.session, handle, template)


def certificate_labels(lib, user_slot, checks, expect):
    """Renaming certificates: the card's own, whose directory entry is not modifiable, is refused
    with a defined return value and keeps its label; one put on the card takes the new label."""
    C = PyKCS11
    session = lib.openSession(user_slot, C.CKF_SERIAL_SESSION | C.CKF_RW_SESSION)
    session.login(USER_PIN)
    own = session.findObjects([(C.CKA_CLASS, C.CKO_CERTIFICATE), (C.CKA_LABEL, "EC certificate")])
    checks.check("the card's EC certificate", len(own) == 1, str(own))
    expect("C_SetAttributeValue(CKA_LABEL) of the card's certificate (CKA_MODIFIABLE false)",
           set_label(lib, session, own[0], "Renamed"), CKR_ACTION_PROHIBITED)
    label = session.getAttributeValue(own[0], [C.CKA_LABEL])[0]
    checks.check("its label afterwards", label == "EC certificate", label)

    with open(CERTIFICATE, "rb") as f:
        der = f.read()
    subject = x509.load_der_x509_certificate(der).subject.public_bytes()
    created = session.createObject([(C.CKA_CLASS, C.CKO_CERTIFICATE), (C.CKA_CERTIFICATE_TYPE, C.CKC_X_509),
                                    (C.CKA_TOKEN, True), (C.CKA_LABEL, "Put on the card"), (C.CKA_ID, b"\x42"),
                                    (C.CKA_SUBJECT, subject), (C.CKA_VALUE, der)])
    expect("C_SetAttributeValue(CKA_LABEL) of a certificate put on the card",
           set_label(lib, session, created, "Renamed certificate"), C.CKR_OK)
    label = session.getAttributeValue(created, [C.CKA_LABEL])[0]
    checks.check("the new label afterwards", label == "Renamed certificate", label)
    session.closeSession()


def renamed_after_reinsertion(lib, user_slot, checks):
    """A fresh read of the card: the certificate directory holds the new label."""
    C = PyKCS11
    session = lib.openSession(user_slot)
    labels = sorted(session.getAttributeValue(h, [C.CKA_LABEL])[0]
                    for h in session.findObjects([(C.CKA_CLASS, C.CKO_CERTIFICATE)]))
    checks.check("the new label read back from the card after reinsertion",
                 "Renamed certificate" in labels and "Put on the card" not in labels and "EC certificate" in labels,
                 str(labels))
    session.closeSession()


def pkcs15_card(lib, card, checks, expect):
    """The PKCS#15 test card: its tokens, log-in, decryption, a session across removal, the PIN
    locked after its retries."""
    card.send("insert")
    slot = lib.waitForSlotEvent()
    card.expect("inserted")
    checks.check("insertion of the PKCS#15 card wakes C_WaitForSlotEvent", slot == SLOT, f"slot {slot}")
    tokens = {}
    for s in lib.getSlotList(tokenPresent=True):
        tokens[lib.getTokenInfo(s).label.strip()] = s
    checks.check("the card's two tokens", sorted(tokens) == ["Corvex Test Card (Signature PIN)",
                                                             "Corvex Test Card (User PIN)"], str(tokens))
    user_slot = tokens.get("Corvex Test Card (User PIN)", SLOT)
    signature_slot = tokens.get("Corvex Test Card (Signature PIN)", SLOT)

    session = lib.openSession(user_slot)
    expect("C_Login with a wrong PIN", returns(lambda: session.login(WRONG_PIN)), PyKCS11.CKR_PIN_INCORRECT)
    expect("C_Login with the PIN", returns(lambda: session.login(USER_PIN)), PyKCS11.CKR_OK)
    expect("C_Logout", returns(session.logout), PyKCS11.CKR_OK)

    name = "C_Decrypt with the card's RSA key (RSA PKCS#1)"
    if DECRYPTION_WAITS_FOR:
        checks.pending(name, DECRYPTION_WAITS_FOR)
    else:
        fault = card_decryption(lib, signature_slot)
        checks.check(name, fault is None, fault)

    certificate_labels(lib, user_slot, checks, expect)

    # The card leaves and comes back: the session of the old card is gone.
    card.send("remove")
    lib.waitForSlotEvent()
    card.expect("removed")
    card.send("insert")
    lib.waitForSlotEvent()
    card.expect("inserted")
    expect("the session after the card is removed and reinserted", returns(session.getSessionInfo),
           PyKCS11.CKR_SESSION_HANDLE_INVALID)
    renamed_after_reinsertion(lib, user_slot, checks)

    session = lib.openSession(user_slot)
    rvs = [returns(lambda: session.login(WRONG_PIN)) for _ in range(3)]
    checks.check("three wrong PINs: the last locks the PIN",
                 rvs == [PyKCS11.CKR_PIN_INCORRECT, PyKCS11.CKR_PIN_INCORRECT, PyKCS11.CKR_PIN_LOCKED],
                 ", ".join(map(rv_name, rvs)))
    expect("C_Login with the PIN once it is locked", returns(lambda: session.login(USER_PIN)), PyKCS11.CKR_PIN_LOCKED)
    flags = lib.getTokenInfo(user_slot).flags
    checks.check("token information shows the PIN locked", flags & PyKCS11.CKF_USER_PIN_LOCKED, f"flags {flags:#x}")
    session.closeSession()


def main():
    env = Env(sys.argv[1])
    checks = Checks()

    def expect(name, got, want, detail=""):
        checks.check(name, got == want, f"{rv_name(got)}, want {rv_name(want)} {detail}")

    lib = PyKCS11.PyKCS11Lib()
    lib.load(env.library)
    expect("second C_Initialize", lib.lib.C_Initialize(), PyKCS11.CKR_CRYPTOKI_ALREADY_INITIALIZED)

    info = lib.getInfo()
    checks.check("C_GetInfo", info.manufacturerID.strip() == "Varnel"
                 and info.libraryDescription.strip() == "Corvex PKCS#11 Library"
                 and tuple(info.libraryVersion) == (2, 7), str(info))

    all_slots, with_token = lib.getSlotList(), lib.getSlotList(tokenPresent=True)
    checks.check("slot list, reader empty", all_slots == SLOTS and with_token == [], f"{all_slots} {with_token}")
    expect("C_GetSlotInfo of an unknown slot", returns(lambda: lib.getSlotInfo(99)), PyKCS11.CKR_SLOT_ID_INVALID)
    expect("C_WaitForSlotEvent without an event", returns(lambda: lib.waitForSlotEvent(PyKCS11.CKF_DONT_BLOCK)),
           PyKCS11.CKR_NO_EVENT)

    with Card(env, "iso") as card:
        # The card tool inserts while the call blocks; the slot shows the card when it wakes.
        card.send("insert")
        slot = lib.waitForSlotEvent()
        flags = lib.getSlotInfo(SLOT).flags
        card.expect("inserted")
        checks.check("insertion wakes C_WaitForSlotEvent", slot == SLOT and flags & PyKCS11.CKF_TOKEN_PRESENT,
                     f"slot {slot}, flags {flags:#x}")
        with_token = lib.getSlotList(tokenPresent=True)
        checks.check("slot list, card inserted", with_token == [SLOT], str(with_token))

        expect("C_GetTokenInfo, plain ISO card", returns(lambda: lib.getTokenInfo(SLOT)),
               PyKCS11.CKR_TOKEN_NOT_RECOGNIZED)
        expect("C_OpenSession, plain ISO card", returns(lambda: lib.openSession(SLOT)),
               PyKCS11.CKR_TOKEN_NOT_RECOGNIZED)
        # The PINs through the library's log frame, on a handle no session has: the log check of
        # the run looks for them.
        handle = PyKCS11.LowLevel.CK_SESSION_HANDLE()
        handle.assign(0x7FFF)
        rvs = [lib.lib.C_Login(handle, PyKCS11.CKU_USER, PyKCS11.ckbytelist(pin.encode()))
               for pin in (USER_PIN, WRONG_PIN)]
        checks.check("C_Login without a session", rvs == [PyKCS11.CKR_SESSION_HANDLE_INVALID] * 2,
                     ", ".join(map(rv_name, rvs)))

        card.send("remove")
        slot = lib.waitForSlotEvent()
        flags = lib.getSlotInfo(SLOT).flags
        card.expect("removed")
        checks.check("removal wakes C_WaitForSlotEvent", slot == SLOT and not flags & PyKCS11.CKF_TOKEN_PRESENT,
                     f"slot {slot}, flags {flags:#x}")

    with Card(env, "pkcs15") as card:
        pkcs15_card(lib, card, checks, expect)

    expect("C_Finalize", lib.lib.C_Finalize(), PyKCS11.CKR_OK)
    expect("C_Finalize again", lib.lib.C_Finalize(), PyKCS11.CKR_CRYPTOKI_NOT_INITIALIZED)
    expect("C_GetInfo after C_Finalize", returns(lib.getInfo), PyKCS11.CKR_CRYPTOKI_NOT_INITIALIZED)
    checks.finish()


if __name__ == "__main__":
    main()
