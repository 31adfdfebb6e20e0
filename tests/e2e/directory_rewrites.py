"""A write leaves every other object of the card as the card had it: for each write kind (key pair
generated, private key imported, certificate and data object created, object relabelled,
private key deleted) on each card family that takes writes, every other entry of the card's
directory files holds the same bytes afterwards (read from the emulated card), a fresh process
reads every other object's CKA_DESTROYABLE and CKA_MODIFIABLE as before the write, with the
shared cache and without it, and a fresh pkcs11-tool deletes a private key of the card's.

Runs under the interpreter copy beside the test configuration (PyKCS11 loads the library); the
listing and the relabelling run as child processes of their own each time.
"""
import json
import os
import subprocess
import sys
import tempfile

from e2e import USER_PIN, Checks, Env, Reader, own_env, run

IAS_PIN = "1234"
DIRECTORIES = ["4401", "4402", "4403", "4404", "4405", "4406"]

# card, PIN, the private key the deletion removes (after any other write, a fresh process deletes
# it), the card's other private key (deleted after the deletion; None: the card has none),
# whether the card holds data objects.
FAMILIES = [
    ("pkcs15", USER_PIN, "EC key", None, True),
    ("iasecc", IAS_PIN, "IAS EC key", "IAS RSA key", False),
    ("notary", IAS_PIN, "IAS EC key", "IAS RSA key", False),
    ("veritra", USER_PIN, "EC key", "RSA key", True),
]


def text(label):
    """A label as PyKCS11 gives it (None when empty) as text."""
    if label is None:
        return ""
    return (label if isinstance(label, str) else bytes(label).decode()).strip()


def listing(library, pin):
    """Class, label, CKA_DESTROYABLE and CKA_MODIFIABLE of the first token's objects, logged in."""
    import PyKCS11
    lib = PyKCS11.PyKCS11Lib()
    lib.load(library)
    slot = lib.getSlotList(tokenPresent=True)[0]
    session = lib.openSession(slot, PyKCS11.CKF_SERIAL_SESSION | PyKCS11.CKF_RW_SESSION)
    session.login(pin)
    out = []
    for o in session.findObjects([(PyKCS11.CKA_TOKEN, True)]):
        cls, label, destroyable, modifiable = session.getAttributeValue(
            o, [PyKCS11.CKA_CLASS, PyKCS11.CKA_LABEL, PyKCS11.CKA_DESTROYABLE, PyKCS11.CKA_MODIFIABLE])
        out.append([int(cls), text(label), bool(destroyable), bool(modifiable)])
    session.logout()
    session.closeSession()
    return sorted(out)


def relabel(library, pin):
    """Gives the first object the card lets be changed the label 'renamed'; its old label."""
    import PyKCS11
    lib = PyKCS11.PyKCS11Lib()
    lib.load(library)
    slot = lib.getSlotList(tokenPresent=True)[0]
    session = lib.openSession(slot, PyKCS11.CKF_SERIAL_SESSION | PyKCS11.CKF_RW_SESSION)
    session.login(pin)
    for cls in (PyKCS11.CKO_DATA, PyKCS11.CKO_PRIVATE_KEY, PyKCS11.CKO_CERTIFICATE, PyKCS11.CKO_PUBLIC_KEY):
        found = session.findObjects([(PyKCS11.CKA_TOKEN, True), (PyKCS11.CKA_CLASS, cls),
                                     (PyKCS11.CKA_MODIFIABLE, True)])
        if found:
            label = text(session.getAttributeValue(found[0], [PyKCS11.CKA_LABEL])[0])
            session.setAttributeValue(found[0], [(PyKCS11.CKA_LABEL, "renamed")])
            session.logout()
            session.closeSession()
            return label
    raise RuntimeError("no object the card lets be changed")


def child(env, *args):
    """A fresh process of that run's interpreter copy running this file; its output's last line
    as JSON (None when it failed) and its whole output."""
    p = subprocess.run([env.client("python3"), __file__] + list(args), stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, text=True, timeout=120)
    if p.returncode != 0:
        return None, p.stdout
    lines = p.stdout.strip().splitlines()
    return (json.loads(lines[-1]) if lines else True), p.stdout


def entries(content):
    """The entries of a directory file, each as its TLV's bytes, up to the zero padding."""
    out, at = [], 0
    while at + 2 <= len(content) and content[at] != 0:
        length, header = content[at + 1], 2
        if length & 0x80:
            octets = length & 0x7F
            if octets == 0 or octets > 3 or at + 2 + octets > len(content):
                break
            length = int.from_bytes(content[at + 2:at + 2 + octets], "big")
            header += octets
        if at + header + length > len(content):
            break
        out.append(content[at:at + header + length])
        at += header + length
    return out


def directories(card):
    """The card's directory files in DF 5015, by file identifier, as lists of entries."""
    out = {}
    for fid in DIRECTORIES:
        content = card.file("5015", fid)
        if content is not None:
            out[fid] = entries(content)
    return out


def labelled(entry, label):
    """Whether the entry holds the label as its UTF-8 string."""
    text = label.encode()
    return bytes([0x0C, len(text)]) + text in entry


def files(workdir):
    """A P-256 private key (PEM), a certificate (DER) and a data file to write."""
    key = os.path.join(workdir, "key.pem")
    cert = os.path.join(workdir, "cert.der")
    data = os.path.join(workdir, "data.bin")
    subprocess.run(["openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", key],
                   check=True, capture_output=True)
    subprocess.run(["openssl", "req", "-x509", "-new", "-key", key, "-subj", "/CN=created", "-days", "30",
                    "-outform", "DER", "-out", cert], check=True, capture_output=True)
    with open(data, "wb") as f:
        f.write(b"created data object")
    return key, cert, data


def writes(key, cert, data, target, holds_data):
    """The write kinds: name, pkcs11-tool arguments after the log-in (None: the relabelling
    child), the label of the card object the write changes (None: it only adds; "": the
    relabelling child names it), and what is written before the card is looked at (the cards'
    own objects cannot be changed: an object to relabel)."""
    out = [
        ("key pair generated", ["--keypairgen", "--key-type", "EC:prime256v1", "--id", "61", "--label", "second"],
         None, None),
        ("private key imported", ["--write-object", key, "--type", "privkey", "--id", "62", "--label", "imported"],
         None, None),
        ("certificate created", ["--write-object", cert, "--type", "cert", "--id", "63", "--label", "created"],
         None, None),
    ]
    if holds_data:
        out.append(("data object created", ["--write-object", data, "--type", "data", "--label", "created"], None,
                    None))
    to_relabel = (["--write-object", data, "--type", "data", "--label", "to relabel"] if holds_data else
                  ["--write-object", cert, "--type", "cert", "--id", "64", "--label", "to relabel"])
    out += [
        ("object relabelled", None, "", to_relabel),
        ("private key deleted", ["--delete-object", "--type", "privkey", "--label", target], target, None),
    ]
    return out


def main():
    paths = sys.argv[1]
    shared = Env(paths)
    uncached = own_env(paths, "rewrites-no-cache", {"EnableCache": "false"})[0]
    checks = Checks()
    with tempfile.TemporaryDirectory() as workdir, Reader(shared) as reader:
        key, cert, data = files(workdir)
        for card, pin, target, other, holds_data in FAMILIES:
            for what, write, changed, prepare in writes(key, cert, data, target, holds_data):
                # Generation and deletion also without the cache; every write kind with it.
                runs = [("shared cache", shared)]
                if what in ("key pair generated", "private key deleted"):
                    runs.append(("no cache", uncached))
                for how, env in runs:
                    name = f"{card}, {how}: {what}"
                    tool = [env.client("pkcs11-tool"), "--module", env.library, "--login", "--pin", pin]
                    reader.put(None)
                    reader.put(card)
                    if prepare:
                        rc, out = run(tool + prepare)
                        if rc != 0:
                            checks.check(name, False, f"preparing: exit {rc}\n{out}")
                            continue
                    before, out = child(env, "--list", env.library, pin)
                    raw_before = directories(reader.card)
                    if write is None:
                        changed, out = child(env, "--relabel", env.library, pin)
                        rc = 0 if changed else 1
                    else:
                        rc, out = run(tool + write)
                    raw_after = directories(reader.card)
                    after, listed = child(env, "--list", env.library, pin)
                    if before is None or after is None or rc != 0:
                        checks.check(name, False, f"exit {rc}\n{out}\n{listed}")
                        continue
                    changed_entries = [
                        (fid, entry.hex()) for fid, kept in raw_before.items() for entry in kept
                        if not (changed and labelled(entry, changed))
                        and entry not in raw_after.get(fid, [])]
                    checks.check(name + " leaves every other directory entry's bytes", not changed_entries,
                                 f"changed: {changed_entries}")
                    missing = [o for o in before if o[1] != changed and o not in after]
                    checks.check(name + " leaves the other objects' rules", not missing,
                                 f"changed: {missing}\nafter: {after}")
                    victim = other if changed == target else target
                    if victim:
                        rc, out = run(tool + ["--delete-object", "--type", "privkey", "--label", victim])
                        checks.check(name + f", then '{victim}' deleted by a fresh process", rc == 0, out)
    checks.finish()


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--list":
        print(json.dumps(listing(sys.argv[2], sys.argv[3])))
    elif len(sys.argv) > 1 and sys.argv[1] == "--relabel":
        print(json.dumps(relabel(sys.argv[2], sys.argv[3])))
    else:
        main()
