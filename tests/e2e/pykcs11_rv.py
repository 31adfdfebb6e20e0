"""PyKCS11 against the built library, with the exact return value of each call: initialisation
twice, library information, the slots of the vpcd reader with and without a card, slot events on
insertion and removal, a card no card service knows, a login attempt, finalisation twice.

Runs under the interpreter copy beside the test configuration, so the library logs this run.
"""
import sys

import PyKCS11

from e2e import USER_PIN, WRONG_PIN, Card, Checks, Env

SLOT = 1  # "Virtual PCD 00 00"
SLOTS = [1, 2]  # the two readers of the vpcd driver


def rv_name(rv):
    return PyKCS11.CKR.get(rv, hex(rv))


def returns(call):
    """The CK_RV a high-level call ends with: CKR_OK, or the error it raised."""
    try:
        call()
        return PyKCS11.CKR_OK
    except PyKCS11.PyKCS11Error as e:
        return e.value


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
        checks.pending("wrong PIN: CKR_PIN_INCORRECT; CKR_PIN_LOCKED after the retries, PKCS#15 card", "token")
        checks.pending("session invalid after the card is removed and reinserted, PKCS#15 card", "token")

        card.send("remove")
        slot = lib.waitForSlotEvent()
        flags = lib.getSlotInfo(SLOT).flags
        card.expect("removed")
        checks.check("removal wakes C_WaitForSlotEvent", slot == SLOT and not flags & PyKCS11.CKF_TOKEN_PRESENT,
                     f"slot {slot}, flags {flags:#x}")

    expect("C_Finalize", lib.lib.C_Finalize(), PyKCS11.CKR_OK)
    expect("C_Finalize again", lib.lib.C_Finalize(), PyKCS11.CKR_CRYPTOKI_NOT_INITIALIZED)
    expect("C_GetInfo after C_Finalize", returns(lib.getInfo), PyKCS11.CKR_CRYPTOKI_NOT_INITIALIZED)
    checks.finish()


main()
