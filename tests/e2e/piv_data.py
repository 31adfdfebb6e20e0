"""PyKCS11 on the PIV card after log-in: every data object answers a template of its label and
value. The printed information, which the card's data-container list names but the card does not
hold, keeps its label and answers its value as unavailable (the template's CKR_ATTRIBUTE_SENSITIVE)
instead of failing the whole template. Run by piv_keys.py under the interpreter copy of the PIV
clients directory."""
import sys

import PyKCS11

from e2e import Checks, Reader
from piv import PIN, PIN_TOKEN, piv_env


def main():
    env, _ = piv_env(sys.argv[1], fresh=False)
    checks = Checks()
    lib = PyKCS11.PyKCS11Lib()
    lib.load(env.library)
    with Reader(env) as reader:
        reader.put("piv")
        slot = next(s for s in lib.getSlotList(tokenPresent=True)
                    if lib.getTokenInfo(s).label.strip() == PIN_TOKEN)
        session = lib.openSession(slot, PyKCS11.CKF_SERIAL_SESSION)
        session.login(PIN)
        values, failures = {}, []
        for o in session.findObjects([(PyKCS11.CKA_CLASS, PyKCS11.CKO_DATA)]):
            try:
                label, value = session.getAttributeValue(o, [PyKCS11.CKA_LABEL, PyKCS11.CKA_VALUE])
            except PyKCS11.PyKCS11Error as e:
                failures.append(str(e))
                continue
            values[label] = value
        checks.check("every data object answers a template of its label and value", not failures,
                     "; ".join(failures))
        checks.check("the printed information the card does not hold: label, value unavailable",
                     "Printed Information" in values and values["Printed Information"] is None,
                     str(sorted(values)))
        checks.check("the card holder unique identifier: label and value",
                     bool(values.get("Card Holder Unique Identifier")), str(sorted(values)))
        session.logout()
    checks.finish()


if __name__ == "__main__":
    main()
