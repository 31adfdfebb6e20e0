"""p11-kit: a module file for the built library, and `p11-kit list-modules` shows the module with
the library's information.

p11-kit reads no user configuration in a program running as root: there the module directory is
replaced, for this one run and inside a private mount namespace, by a directory that holds only
our module file. Any other user gets it as a user module under a HOME of its own.
"""
import re
import sys

from e2e import Checks, Env, Reader, missing_in_order, p11kit_list_modules, run


# name, card in the reader (as in pkcs11_tool.py), patterns the listing must match in this order, lines it must not
# hold, waits for.
CASES = [
    ("module listed", None,
     [r"^corvex: {lib}$", r"^\s+library-description: Corvex PKCS#11 Library$",
      r"^\s+library-manufacturer: Varnel$", r"^\s+library-version: 2\.7$"], [], None),
    ("module information without a warning", None, [r"^corvex: {lib}$"], [r"couldn't load"], None),
    ("token of the PKCS#15 card listed", "pkcs15",
     [r"^corvex: {lib}$", r"^\s+token: Corvex Test Card \(User PIN\)$", r"^\s+manufacturer: Corvex$",
      r"^\s+token: Corvex Test Card \(Signature PIN\)$"], [], None),
]


def main():
    env = Env(sys.argv[1])
    argv, extra = p11kit_list_modules(env)
    checks = Checks()
    with Reader(env) as reader:
        for name, card, patterns, forbidden, waits_for in CASES:
            if waits_for:
                checks.pending(name, waits_for)
                continue
            reader.put(card)
            rc, out = run(argv, env=extra)
            missing = missing_in_order(out, [p.replace("{lib}", re.escape(env.library)) for p in patterns])
            bad = [p for p in forbidden if re.search(p, out)]
            checks.check(name, rc == 0 and missing is None and not bad,
                         f"exit {rc}; no line for {missing}; holds {bad}\n{out}")
    checks.finish()


main()
