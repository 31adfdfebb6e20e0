"""NSS: modutil adds the built library to a fresh database and lists it with the slots of the
vpcd reader; certutil lists the token's certificates and keys once the token reads the card."""
import os
import re
import shutil
import sys

from e2e import USER_PIN, Checks, Env, Reader, missing_in_order, run

USER_TOKEN = "Corvex Test Card (User PIN)"


def main():
    env = Env(sys.argv[1])
    db = os.path.join(env.run_dir, "nssdb")
    shutil.rmtree(db, ignore_errors=True)
    os.makedirs(db)
    modutil = env.client("modutil")
    dbarg = ["-dbdir", "sql:" + db, "-force"]
    checks = Checks()
    # The card tool runs for the token rows; the listing needs the reader empty.
    with Reader(env):
        # modutil -list asks every slot for its token: each slot of the vpcd driver without a token
        # the library reads prints "Unable to get information about token" (the library answers
        # CKR_TOKEN_NOT_PRESENT), and modutil ends with exit code 32.
        rc, out = run([modutil, "-create"] + dbarg)
        checks.check("fresh database", rc == 0, out)
        rc, out = run([modutil, "-add", "corvex", "-libfile", env.library] + dbarg)
        checks.check("module added", rc == 0 and 'Module "corvex" added to database.' in out, out)
        rc, out = run([modutil, "-list", "corvex"] + dbarg)
        missing = missing_in_order(out, [
            r"^\s*Name: corvex$", r"^\s*Library file: " + re.escape(env.library) + "$",
            r"^\s*Manufacturer: Varnel\s*$", r"^\s*Description: Corvex PKCS#11 Library\s*$",
            r"^\s*PKCS #11 Version 3\.1$", r"^\s*Library Version: 2\.7$",
            r"^\s*Slot: Virtual PCD 00 00$", r"^\s*Type: Hardware$", r"^\s*Status: Enabled$"])
        errors = [line for line in out.splitlines() if line.startswith("ERROR")]
        no_token = 'ERROR: Unable to get information about token "".'
        checks.check("module listed with the reader's slots, both empty",
                     rc == 32 and missing is None and errors == [no_token, no_token],
                     f"exit {rc}; no line for {missing}; errors {errors}\n{out}")
    with Reader(env) as reader:
        reader.put("pkcs15")
        certutil = [env.client("certutil"), "-d", "sql:" + db]
        rc, out = run(certutil + ["-L", "-h", USER_TOKEN])
        checks.check("certutil -L -h <token>: the card's certificate",
                     rc == 0 and missing_in_order(out, [r"^Certificate Nickname", "^" + re.escape(USER_TOKEN) +
                                                        r":EC certificate\s"]) is None, f"exit {rc}\n{out}")
        # certutil logs in with the PIN of the password file.
        password = os.path.join(env.run_dir, "nss-password")
        with open(password, "w") as f:
            f.write(USER_PIN + "\n")
        rc, out = run(certutil + ["-K", "-h", USER_TOKEN, "-f", password])
        checks.check("certutil -K -h <token> after login: the card's key",
                     rc == 0 and missing_in_order(out, [r"^certutil: Checking token \"" + re.escape(USER_TOKEN),
                                                        r"^<\s*0>\s+ec\s+02\s+EC key$"]) is None, f"exit {rc}\n{out}")
    checks.finish()


main()
