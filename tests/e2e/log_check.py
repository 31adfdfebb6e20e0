"""Reads every library log of the end-to-end run: the log exists, the clients' PIN calls went
through it, and no PIN of the test cards appears as text or as hex (plain, spaced, either case).

  log_check.py <paths.json>   check the run's log directory
  log_check.py --self-test    the check finds a PIN hidden in each of those forms
"""
import os
import re
import sys

from e2e import ISO_CARD_PIN, SO_PIN, USER_PIN, WRONG_PIN, Env

# The PINs the clients send; each must stay out of the log. The PIV card's PIN is USER_PIN; its
# PUK and the PINs and PUK the PIV rows set or try (piv_pins.py) as well.
PIV_SECRETS = ["12345678", "246810", "91725300"]
# The PINs the e-Badge card is changed to (ebadge.py).
EBADGE_SECRETS = ["537281", "864209"]
PINS = [USER_PIN, SO_PIN, ISO_CARD_PIN, WRONG_PIN] + PIV_SECRETS + EBADGE_SECRETS
# Calls that carry a PIN, and the clients (log names start with the program's name) that make
# them: when such a client ran, its calls must be in the log, or the log proves nothing.
PIN_CALLS = ["BEGIN C_Login("]
PIN_CLIENTS = ["python3_"]


def forms(pin):
    raw = pin.encode()
    hexed = raw.hex()
    spaced = " ".join(f"{b:02x}" for b in raw)
    return list(dict.fromkeys([pin, hexed, hexed.upper(), spaced, spaced.upper()]))


def leaks(text):
    """The forms of a PIN the text holds. A form counts only where no other hex digit touches
    it: a short PIN is a part of many addresses and times."""
    found = []
    for pin in PINS:
        for form in forms(pin):
            if re.search(r"(?<![0-9A-Fa-f])" + re.escape(form) + r"(?![0-9A-Fa-f])", text):
                found.append(form)
    return found


def read_logs(directory):
    texts = {}
    for name in sorted(os.listdir(directory)):
        with open(os.path.join(directory, name), errors="replace") as f:
            texts[name] = f.read()
    return texts


def self_test():
    clean = ("BEGIN C_Login(0x1, CKU_USER, pPin = ****, ulPinLen = 6)\n12:34:56.789 [648] 0x7ffd2190 36 34\n"
             "0x7f1234567a10 at 10:22:31.1234567\n")
    failures = [] if not leaks(clean) else ["a clean log is reported: " + ", ".join(leaks(clean))]
    for pin in PINS:
        for form in forms(pin):
            if not leaks(clean + "data " + form + "\n"):
                failures.append(f"missed {form!r}")
    for f in failures:
        print("FAILED  " + f)
    total = 1 + sum(len(forms(pin)) for pin in PINS)
    print(f"{total - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    env = Env(sys.argv[1])
    texts = read_logs(env.log_dir) if os.path.isdir(env.log_dir) else {}
    # The PIV and e-Badge rows log into run directories of their own.
    for own in ("piv", "ebadge"):
        logs = os.path.join(env.run_dir, own, "logs")
        if os.path.isdir(logs):
            texts.update({own + "/" + n: t for n, t in read_logs(logs).items()})
    failures = []
    if not texts:
        failures.append(f"no library log in {env.log_dir}")
    for client in PIN_CLIENTS:
        logs = "".join(t for n, t in texts.items() if n.startswith(client))
        if not logs:
            continue
        for call in PIN_CALLS:
            if call not in logs:
                failures.append(f"no {call!r} in the log of {client[:-1]}: it passed no PIN through the library")
    whole = "".join(texts.values())
    for name, text in texts.items():
        for form in leaks(text):
            failures.append(f"{name} holds the PIN as {form!r}")
    print(f"{len(texts)} log files, {len(whole)} characters")
    for f in failures:
        print("FAILED  " + f)
    print(f"{0 if failures else 1} passed, {1 if failures else 0} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
