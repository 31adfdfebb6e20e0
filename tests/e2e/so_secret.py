"""A wrong security-officer secret on every card family, through PyKCS11 and the built library:
C_Login(CKU_SO) answers what the card judged (CKR_PIN_INCORRECT for a wrong PIN or PUK, with the
SO counter flags; CKR_USER_TYPE_INVALID where the card has no such credential), and C_InitToken
with it answers CKR_PIN_INCORRECT and changes nothing: no command that writes, deletes or empties
reaches the card (its own log), and the objects listed before are listed after, in this process
and in a fresh one (pkcs11-tool). Each card runs in a process of its own, under the interpreter copy
of its configuration's clients directory."""
import difflib
import os
import subprocess
import sys

import PyKCS11

from e2e import Checks, Reader, own_env, run
from pykcs11_rv import rv_name as name

HERE = os.path.dirname(os.path.abspath(__file__))
PIV_ROOT = os.path.join(HERE, "..", "data", "cardemu", "piv-sm", "root-ca.pem")
HISTORY_KEY = os.path.join(HERE, "..", "data", "framework-crypto", "ec-p384.pem")

# Instructions that write, delete or empty card content or set a PIN: UPDATE/WRITE BINARY and
# RECORD, APPEND RECORD, PUT DATA, CREATE/DELETE FILE, TERMINATE, ERASE BINARY/RECORD, ACTIVATE,
# GENERATE (asymmetric) KEY PAIR, RESET RETRY COUNTER, and the maker's import and wipe commands.
WRITES = {0xD6, 0xD7, 0xD0, 0xD1, 0xDC, 0xDD, 0xD2, 0xD3, 0xE2, 0xDA, 0xDB, 0xE0, 0xE4, 0xE6, 0xE8,
          0x0E, 0x0F, 0x0C, 0x44, 0x46, 0x47, 0x2C, 0xF0, 0xF2, 0xF4, 0xFA, 0xFC, 0xFE}
SO_FLAGS = PyKCS11.CKF_SO_PIN_COUNT_LOW | PyKCS11.CKF_SO_PIN_FINAL_TRY | PyKCS11.CKF_SO_PIN_LOCKED

# card, configuration, wrong SO secret, C_Login(CKU_SO) answer, SO flags after it, C_InitToken answer.
# The PIV cards without a card-management key are read-only tokens; the KWE edition's SO PIN
# (reference 82) is not on this card: VERIFY answers 6A88.
INCORRECT, LOW = PyKCS11.CKR_PIN_INCORRECT, PyKCS11.CKF_SO_PIN_COUNT_LOW
FAMILIES = [
    ("pkcs15", "plain", "11111111", INCORRECT, LOW, INCORRECT),
    ("iasecc", "plain", "87654321", INCORRECT, LOW, INCORRECT),
    ("notary", "plain", "87654321", INCORRECT, LOW, INCORRECT),
    ("veritra", "plain", "11111111", INCORRECT, LOW, INCORRECT),
    ("piv", "plain", "87654321", INCORRECT, LOW, PyKCS11.CKR_TOKEN_WRITE_PROTECTED),
    ("piv-t0", "plain", "87654321", INCORRECT, LOW, PyKCS11.CKR_TOKEN_WRITE_PROTECTED),
    ("piv-sm", "plain", "87654321", INCORRECT, LOW, PyKCS11.CKR_TOKEN_WRITE_PROTECTED),
    ("piv-kwe", "plain", "87654321", PyKCS11.CKR_USER_TYPE_INVALID, 0, PyKCS11.CKR_GENERAL_ERROR),
    ("ebadge", "badge", "87654321", INCORRECT, LOW, INCORRECT),
    # Without the e-Badge features the card is a PIV card of the KWE-Orlan edition, whose SO is the PUK.
    ("ebadge-piv", "plain", "87654321", INCORRECT, LOW, INCORRECT),
]


def envs(paths):
    # A PIN that must be changed stops C_InitToken before its verification: not the case looked at here.
    plain, missing = own_env(paths, "so-secret", {"AllowUI": "false", "DisableForcedPINChange": "true",
                                                  "PivTrustAnchors": os.path.realpath(PIV_ROOT)})
    badge, more = own_env(paths, "so-secret-badge", {"AllowUI": "false", "DisableSM": "true",
                                                    "DisableForcedPINChange": "true",
                                                    "EnableBadgeFeatures": "true",
                                                    "PinHistoryKeyFile": os.path.realpath(HISTORY_KEY)})
    return {"plain": plain, "badge": badge}, missing + more


def objects(session):
    """Every object the session lists: (class, label, id)."""
    found = []
    for h in session.findObjects():
        cls, label, ident = session.getAttributeValue(h, [PyKCS11.CKA_CLASS, PyKCS11.CKA_LABEL, PyKCS11.CKA_ID],
                                                       allAsBinary=True)
        found.append(tuple(bytes(v or b"").hex() for v in (cls, label, ident)))
    return sorted(found)


def listed(env):
    """pkcs11-tool's object list from a fresh process (objects without a log-in), sorted."""
    rc, out = run([env.client("pkcs11-tool"), "--module", env.library, "--list-objects"])
    # Objects the library makes up in each process (public keys of certificates) get identifiers
    # of their own each time.
    return rc, sorted(line for line in out.splitlines() if line.strip() and "Unique ID:" not in line)


def writes(lines):
    """The commands of the card's log that write, delete or empty."""
    out = []
    for line in lines:
        try:
            ins = int(line[2:4], 16)
        except ValueError:
            continue
        if ins in WRITES:
            out.append(line)
    return out


def family(checks, env, reader, card, wrong, login_rv, login_flags, init_rv):
    reader.put(card.replace("ebadge-piv", "ebadge"))
    lib = PyKCS11.PyKCS11Lib()
    lib.load(env.library)
    slot = lib.getSlotList(tokenPresent=True)[0]
    session = lib.openSession(slot, PyKCS11.CKF_SERIAL_SESSION | PyKCS11.CKF_RW_SESSION)
    before = objects(session)
    rc, fresh_before = listed(env)
    checks.check(f"{card}: pkcs11-tool lists the objects", rc == 0, "\n".join(fresh_before))

    reader.card.clear()
    try:
        session.login(wrong, PyKCS11.CKU_SO)
        got = PyKCS11.CKR_OK
    except PyKCS11.PyKCS11Error as e:
        got = e.value
    flags = lib.getTokenInfo(slot).flags & SO_FLAGS
    checks.check(f"{card}: C_Login(CKU_SO) with a wrong secret: {name(login_rv)}, SO flags {login_flags:#x}",
                 got == login_rv and flags == login_flags, f"returned {name(got)}, SO flags {flags:#x}")
    if got == PyKCS11.CKR_OK:
        session.logout()
    session.closeSession()

    reader.card.clear()
    rv = lib.lib.C_InitToken(slot, PyKCS11.ckbytelist(wrong.encode()), "Wiped".ljust(32))
    sent = reader.card.log()
    checks.check(f"{card}: C_InitToken with a wrong SO secret: {name(init_rv)}", rv == init_rv, f"returned {name(rv)}")
    if init_rv == INCORRECT:
        checks.check(f"{card}: C_InitToken sent the SO secret to the card", len(sent) > 0, "no command")
    bad = writes(sent)
    checks.check(f"{card}: no command that writes or deletes reached the card", not bad, "\n".join(bad))
    session = lib.openSession(slot, PyKCS11.CKF_SERIAL_SESSION)
    after = objects(session)
    session.closeSession()
    checks.check(f"{card}: the same objects listed after, in this process", after == before,
                 f"{len(before)} before, {len(after)} after")
    rc, fresh_after = listed(env)
    checks.check(f"{card}: the same objects listed after, in a fresh process", rc == 0 and fresh_after == fresh_before,
                 "\n".join(difflib.unified_diff(fresh_before, fresh_after, lineterm="")))


def main():
    all_envs, missing = envs(sys.argv[1])
    checks = Checks()
    if missing:
        checks.check("clients present", False, " ".join(missing))
        checks.finish()
    for card, kind, *_ in FAMILIES:
        env = all_envs[kind]
        child = subprocess.run([env.client("python3"), os.path.abspath(__file__), "--card", sys.argv[1], card],
                               env=dict(os.environ, PYTHONPATH=HERE))
        checks.check(f"{card}: every row above", child.returncode == 0, "see above")
    checks.finish()


def one(paths, card):
    """Under the clients' interpreter: the rows of one card."""
    row = next(r for r in FAMILIES if r[0] == card)
    env, _ = own_env(paths, "so-secret-badge" if row[1] == "badge" else "so-secret", {}, fresh=False)
    checks = Checks()
    with Reader(env) as reader:
        family(checks, env, reader, card, *row[2:])
    checks.finish()


if __name__ == "__main__":
    if sys.argv[1] == "--card":
        one(sys.argv[2], sys.argv[3])
    else:
        main()
