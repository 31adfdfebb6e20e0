"""PyKCS11 on the PIV card with the exact return value of each PIN call and the counter flags of
C_GetTokenInfo: a wrong PIN (count low), the last try (final try), a good PIN (flags clear),
C_SetPIN and the new PIN, the PIN locked after its tries, then the unblock: C_Login as security
officer with the PUK, which the card judges at the log-in (a wrong PUK answers CKR_PIN_INCORRECT
with the SO counter flags and logs nobody in), C_InitPIN with the PUK the card took, and the
user's log-in with the new PIN; a PUK changed by another connection (opensc-tool) between the
SO log-in and C_InitPIN is refused there as CKR_PIN_INCORRECT. Run by piv_keys.py under the
interpreter copy of the PIV clients directory, so the library logs this run."""
import sys

import PyKCS11

from e2e import Checks, Reader, run
from piv import PIN, PIN_TOKEN, piv_env
from pykcs11_rv import returns, rv_name as name

PUK = "12345678"
WRONG = "917253"
NEW = "246810"
# A locked PIN also counts low: a wrong PIN came since the last good one.
LOCKED = PyKCS11.CKF_USER_PIN_LOCKED | PyKCS11.CKF_USER_PIN_COUNT_LOW
FLAGS = (PyKCS11.CKF_USER_PIN_COUNT_LOW | PyKCS11.CKF_USER_PIN_FINAL_TRY | PyKCS11.CKF_USER_PIN_LOCKED |
         PyKCS11.CKF_SO_PIN_COUNT_LOW | PyKCS11.CKF_SO_PIN_FINAL_TRY | PyKCS11.CKF_SO_PIN_LOCKED)
OTHER_PUK = "24681357"


PIV_AID = "A0 00 00 03 08 00 00 10 00 01 00"


def change_puk(env, old, new):
    """CHANGE REFERENCE DATA of the PUK from another PC/SC connection (opensc-tool, which leaves
    the card as it is when it disconnects)."""
    data = (old.encode() + new.encode()).hex(" ")
    return run(["opensc-tool", "-r", env.reader, "-s", "00 A4 04 00 0B " + PIV_AID, "-s", "00 24 00 81 10 " + data])


def main():
    env, _ = piv_env(sys.argv[1], fresh=False)
    checks = Checks()
    lib = PyKCS11.PyKCS11Lib()
    lib.load(env.library)
    with Reader(env) as reader:
        reader.put("piv")
        slot = next(s for s in lib.getSlotList(tokenPresent=True)
                    if lib.getTokenInfo(s).label.strip() == PIN_TOKEN)
        session = lib.openSession(slot, PyKCS11.CKF_SERIAL_SESSION | PyKCS11.CKF_RW_SESSION)

        def row(what, call, rv, flags):
            got = returns(call)
            now = lib.getTokenInfo(slot).flags & FLAGS
            checks.check(f"{what}: {name(rv)}, flags {flags:#x}", got == rv and now == flags,
                         f"returned {name(got)}, flags {now:#x}")

        row("C_Login wrong PIN", lambda: session.login(WRONG), PyKCS11.CKR_PIN_INCORRECT,
            PyKCS11.CKF_USER_PIN_COUNT_LOW)
        row("C_Login wrong PIN again", lambda: session.login(WRONG), PyKCS11.CKR_PIN_INCORRECT,
            PyKCS11.CKF_USER_PIN_COUNT_LOW | PyKCS11.CKF_USER_PIN_FINAL_TRY)
        row("C_Login good PIN", lambda: session.login(PIN), PyKCS11.CKR_OK, 0)
        row("C_SetPIN", lambda: session.setPin(PIN, NEW), PyKCS11.CKR_OK, 0)
        row("C_Logout", lambda: session.logout(), PyKCS11.CKR_OK, 0)
        row("C_Login old PIN", lambda: session.login(PIN), PyKCS11.CKR_PIN_INCORRECT,
            PyKCS11.CKF_USER_PIN_COUNT_LOW)
        row("C_Login new PIN", lambda: session.login(NEW), PyKCS11.CKR_OK, 0)
        row("C_Logout", lambda: session.logout(), PyKCS11.CKR_OK, 0)
        for i in range(2):
            returns(lambda: session.login(WRONG))
        row("C_Login third wrong PIN", lambda: session.login(WRONG), PyKCS11.CKR_PIN_LOCKED,
            LOCKED)
        row("C_Login good PIN on the locked PIN", lambda: session.login(NEW), PyKCS11.CKR_PIN_LOCKED,
            LOCKED)

        so = PyKCS11.CKU_SO
        row("C_Login SO with a wrong PUK: judged by the card", lambda: session.login(WRONG + "00", so),
            PyKCS11.CKR_PIN_INCORRECT, LOCKED | PyKCS11.CKF_SO_PIN_COUNT_LOW)
        row("C_InitPIN without the SO logged in", lambda: session.initPin(PIN),
            PyKCS11.CKR_USER_NOT_LOGGED_IN, LOCKED | PyKCS11.CKF_SO_PIN_COUNT_LOW)
        row("C_Login SO with the PUK", lambda: session.login(PUK, so), PyKCS11.CKR_OK, LOCKED)
        rc, out = change_puk(env, PUK, OTHER_PUK)
        checks.check("another connection changes the PUK", rc == 0 and "SW1=0x90" in out.split("00 24 00 81")[-1], out)
        row("C_InitPIN with the PUK changed meanwhile", lambda: session.initPin(PIN), PyKCS11.CKR_PIN_INCORRECT,
            LOCKED | PyKCS11.CKF_SO_PIN_COUNT_LOW)
        row("C_Logout SO", lambda: session.logout(), PyKCS11.CKR_OK, LOCKED | PyKCS11.CKF_SO_PIN_COUNT_LOW)
        rc, out = change_puk(env, OTHER_PUK, PUK)
        checks.check("the PUK changed back", rc == 0 and "SW1=0x90" in out.split("00 24 00 81")[-1], out)
        row("C_Login SO with the PUK again", lambda: session.login(PUK, so), PyKCS11.CKR_OK, LOCKED)
        row("C_InitPIN", lambda: session.initPin(PIN), PyKCS11.CKR_OK, 0)
        row("C_Logout SO", lambda: session.logout(), PyKCS11.CKR_OK, 0)
        row("C_Login with the PIN set by C_InitPIN", lambda: session.login(PIN), PyKCS11.CKR_OK, 0)
        session.closeSession()
    checks.finish()


if __name__ == "__main__":
    main()
