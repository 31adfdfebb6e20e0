"""PyKCS11 on the e-Badge card after ebadge.py's PIN changes, with the e-Badge features on: the
PIN-history check object (C_CreateObject of CKO_PIN_HISTORY_CHECK) refuses a replaced PIN with
CKR_PIN_ALREADY_EXIST and passes a fresh one without creating an object, and the PIN
information object gives the time of the last change (UTC) and that the PIN has not expired. Run
by ebadge.py under the interpreter copy of its clients directory, with the card in the reader."""
import re
import sys

import PyKCS11

from e2e import Checks
from ebadge import FIRST, PIN, SECOND, TOKEN, ebadge_env
from piv_pins import returns

CKO_PIN_HISTORY_CHECK = 0xD1580014
CKO_PIN_EXPIRED = 0xD1580015
CKA_EXPIRED = 0xD1580016
CKR_PIN_ALREADY_EXIST = 0xD1580064


def main():
    env, _ = ebadge_env(sys.argv[1], fresh=False)
    checks = Checks()
    lib = PyKCS11.PyKCS11Lib()
    lib.load(env.library)
    slot = next(s for s in lib.getSlotList(tokenPresent=True) if lib.getTokenInfo(s).label.strip() == TOKEN)
    session = lib.openSession(slot, PyKCS11.CKF_SERIAL_SESSION | PyKCS11.CKF_RW_SESSION)

    def check_pin(pin):
        return returns(lambda: session.createObject([(PyKCS11.CKA_CLASS, CKO_PIN_HISTORY_CHECK),
                                                     (PyKCS11.CKA_VALUE, pin.encode())]))

    rv = check_pin(PIN)
    checks.check("the history check needs a log-in", rv == PyKCS11.CKR_USER_NOT_LOGGED_IN, hex(rv))
    session.login(SECOND)
    for pin, want in ((PIN, CKR_PIN_ALREADY_EXIST), (FIRST, CKR_PIN_ALREADY_EXIST), ("975310", PyKCS11.CKR_OK)):
        rv = check_pin(pin)
        checks.check(f"history check of {'a fresh PIN' if want == PyKCS11.CKR_OK else 'a replaced PIN'}: {want:#x}",
                     rv == want, hex(rv))
    found = session.findObjects([(PyKCS11.CKA_CLASS, CKO_PIN_HISTORY_CHECK)])
    checks.check("no history check object was created", not found, str(found))

    info = session.findObjects([(PyKCS11.CKA_CLASS, CKO_PIN_EXPIRED)])
    ok = len(info) == 1
    value, expired = (session.getAttributeValue(info[0], [PyKCS11.CKA_VALUE, CKA_EXPIRED], allAsBinary=True)
                      if ok else (None, None))
    text = bytes(value or []).decode(errors="replace")
    checks.check("PIN information: last change in UTC, not expired",
                 ok and re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", text) is not None and
                 bytes(expired or []) == b"\x00", f"objects {len(info)}, value {text!r}, expired {expired}")
    session.logout()
    session.closeSession()
    checks.finish()


if __name__ == "__main__":
    main()
