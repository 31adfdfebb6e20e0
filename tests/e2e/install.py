"""`cmake --install` into a scratch prefix: the stripped library with its debug information beside
it, the default configuration and the p11-kit module file; p11-kit lists the installed module and
its tokens from the scratch module directory, and pkcs11-tool signs with the installed library.
The installed library reads the configuration in etc/ of that prefix. The UI host is in bin/ and
answers there. The manager is installed in the freedesktop layout: program, images, compiled
catalogues, menu entry and icon."""
import os
import re
import shutil
import subprocess
import sys

from e2e import USER_PIN, Checks, Env, Reader, missing_in_order, run

SYSTEM_MODULES = "/usr/share/p11-kit/modules"
LIBRARY = "libcorvex-pkcs11.so"


def sections(path):
    rc, out = run(["readelf", "-S", "-W", path])
    return re.findall(r"^\s*\[\s*\d+\]\s+(\S+)", out, re.M) if rc == 0 else None


def build_id(path):
    rc, out = run(["readelf", "-n", path])
    found = re.search(r"Build ID:\s*([0-9a-f]+)", out)
    return found.group(1) if rc == 0 and found else None


def list_modules(env, modules):
    """p11-kit list-modules with the module files of that directory only (see p11_kit.py)."""
    p11kit = env.client("p11-kit")
    if os.geteuid() == 0:
        argv = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                f'mount --bind "$0" {SYSTEM_MODULES} && exec "$1" list-modules', modules, p11kit]
        return run(argv)
    home = os.path.join(env.run_dir, "install-home")
    user_modules = os.path.join(home, ".config", "pkcs11", "modules")
    shutil.rmtree(home, ignore_errors=True)
    shutil.copytree(modules, user_modules)
    return run([p11kit, "list-modules"], env={"HOME": home, "XDG_CONFIG_HOME": os.path.join(home, ".config")})


def signs(env, library):
    """pkcs11-tool signs with the EC key of the card through the installed library; openssl
    verifies the signature with the card's public key. None when it does, else what failed."""
    work = os.path.join(env.run_dir, "install-sign")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    data, signature, public = (os.path.join(work, n) for n in ("data", "signature", "public.der"))
    with open(data, "wb") as f:
        f.write(os.urandom(500))
    tool = [env.client("pkcs11-tool"), "--module", library]
    rc, out = run(tool + ["--login", "--pin", USER_PIN, "--sign", "--id", "02", "--mechanism", "ECDSA-SHA256",
                          "--signature-format", "openssl", "--input-file", data, "--output-file", signature])
    if rc != 0:
        return f"signing failed (exit {rc})\n{out}"
    rc, out = run(tool + ["--read-object", "--type", "pubkey", "--id", "02", "--output-file", public])
    if rc != 0:
        return f"no public key (exit {rc})\n{out}"
    rc, out = run(["openssl", "dgst", "-sha256", "-verify", public, "-keyform", "DER", "-signature", signature, data])
    return None if rc == 0 and "Verified OK" in out else f"openssl does not verify (exit {rc})\n{out}"


def png_size(path):
    """(width, height) of a PNG file, None when it is none."""
    with open(path, "rb") as f:
        head = f.read(24)
    if len(head) < 24 or head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    return int.from_bytes(head[16:20], "big"), int.from_bytes(head[20:24], "big")


def desktop_entry(path):
    """The keys of the [Desktop Entry] group."""
    keys, group = {}, None
    with open(path) as f:
        for line in f:
            line = line.strip()
            if line.startswith("["):
                group = line
            elif group == "[Desktop Entry]" and "=" in line:
                k, v = line.split("=", 1)
                keys[k.strip()] = v.strip()
    return keys


def check_manager(checks, prefix):
    program = os.path.join(prefix, "bin", "CorvexManager")
    checks.check("the manager is installed in bin/", os.path.isfile(program) and os.access(program, os.X_OK), program)
    share = os.path.join(prefix, "share", "corvex-manager")
    images = ["corvexmanager.png", "corvexmanager.ico", "ok.png", "nok.png", "empty.png"]
    absent = [n for n in images if not os.path.isfile(os.path.join(share, n))]
    checks.check("its images are in share/corvex-manager/", not absent, f"missing {absent}")
    locale = os.path.join(prefix, "share", "locale")
    catalogues = sorted(d for d in (os.listdir(locale) if os.path.isdir(locale) else [])
                        if os.path.isfile(os.path.join(locale, d, "LC_MESSAGES", "CorvexManager.mo")))
    compiled = all(open(os.path.join(locale, d, "LC_MESSAGES", "CorvexManager.mo"), "rb").read(4) in
                   (b"\xde\x12\x04\x95", b"\x95\x04\x12\xde") for d in catalogues)
    checks.check("its compiled catalogues are in share/locale/", "fr" in catalogues and compiled, catalogues)
    entry = os.path.join(prefix, "share", "applications", "corvex-manager.desktop")
    keys = desktop_entry(entry) if os.path.isfile(entry) else {}
    checks.check("its menu entry starts it and names its icon",
                 keys.get("Type") == "Application" and keys.get("Exec", "").split()[:1] == ["CorvexManager"] and
                 keys.get("Icon") == "corvex-manager" and keys.get("Name"), keys)
    validate = shutil.which("desktop-file-validate")
    if validate and os.path.isfile(entry):
        rc, out = run([validate, entry])
        checks.check("desktop-file-validate accepts the menu entry", rc == 0, out)
    icon = os.path.join(prefix, "share", "icons", "hicolor", "64x64", "apps", "corvex-manager.png")
    checks.check("its icon is a 64x64 PNG in the hicolor theme",
                 os.path.isfile(icon) and png_size(icon) == (64, 64), icon)


def uihost_answers(program):
    """The installed UI host writes its handshake and answers a request it does not serve with
    code -1, showing nothing. None when it does, else what failed."""
    import base64
    import struct
    import zlib

    def frame(stream):
        head = stream.read(4)
        if len(head) != 4:
            return None
        return stream.read(struct.unpack(">I", head)[0])

    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    host = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            env=env)
    try:
        handshake = frame(host.stdout)
        if handshake is None or b'"cmd"' not in base64.b64decode(zlib.decompress(handshake)):
            return f"no handshake: {handshake!r}"
        request = zlib.compress(base64.b64encode(b'{"cmd":"NoSuchDialog"}'))
        host.stdin.write(struct.pack(">I", len(request)) + request)
        host.stdin.close()
        reply = frame(host.stdout)
        text = base64.b64decode(zlib.decompress(reply)) if reply else None
        return None if text == b'{"code":-1}' else f"reply {text!r}"
    finally:
        host.wait(timeout=30)


def reads_prefix_configuration(library, prefix, run_dir):
    """The installed library, loaded by a client without a configuration of its own, logs to the
    directory the prefix's etc/corvex.cfg names. None when it does, else what failed."""
    logs = os.path.join(run_dir, "install-prefix-logs")
    shutil.rmtree(logs, ignore_errors=True)
    os.makedirs(logs, mode=0o700)
    config = os.path.join(prefix, "etc", "corvex.cfg")
    with open(config) as f:
        text = f.read()
    changed = re.sub(r'<Property Name="LogPath">[^<]*</Property>', f'<Property Name="LogPath">{logs}</Property>', text)
    changed = re.sub(r'<Property Name="LogLevel">[^<]*</Property>', '<Property Name="LogLevel">4</Property>', changed)
    with open(config, "w") as f:
        f.write(changed)
    tool = shutil.which("pkcs11-tool")
    if tool is None:
        return "no pkcs11-tool"
    try:
        rc, out = run([tool, "--module", library, "--show-info"])
    finally:
        with open(config, "w") as f:
            f.write(text)
    written = os.listdir(logs)
    shutil.rmtree(logs, ignore_errors=True)
    if rc != 0:
        return f"pkcs11-tool --show-info failed (exit {rc})\n{out}"
    return None if written else f"no log in {logs}: the prefix's configuration was not read\n{changed}"


def main():
    env = Env(sys.argv[1])
    checks = Checks()
    prefix = os.path.join(env.run_dir, "prefix")
    shutil.rmtree(prefix, ignore_errors=True)
    rc, out = run([env.cmake, "--install", env.build_dir, "--prefix", prefix], timeout=300)
    if not checks.check("cmake --install into a scratch prefix", rc == 0, f"exit {rc}\n{out}"):
        checks.finish()
    library = os.path.join(prefix, "lib", LIBRARY)
    debug = os.path.join(prefix, "lib", ".debug", LIBRARY + ".debug")
    module_file = os.path.join(prefix, "share", "p11-kit", "modules", "corvex.module")

    names = sections(library) or []
    debug_names = sections(debug) or []
    size = os.path.getsize(library) if os.path.exists(library) else 0
    print(f"installed {LIBRARY}: {size} bytes ({size / 1e6:.1f} MB); built one: "
          f"{os.path.getsize(env.library)} bytes")
    checks.check("the installed library has no debug sections",
                 names and not [n for n in names if n.startswith(".debug") or n.startswith(".zdebug")], names)
    checks.check("its debug information is beside it, linked by debuglink and build-id",
                 ".gnu_debuglink" in names and ".debug_info" in debug_names and build_id(library) and
                 build_id(library) == build_id(debug), f"{names}\n{debug_names}")
    config = os.path.join(prefix, "etc", "corvex.cfg")
    with open(config) if os.path.exists(config) else open(os.devnull) as f:
        text = f.read()
    checks.check("the default configuration is in etc/", '<Settings Type="Settings"' in text, text)
    with open(module_file) if os.path.exists(module_file) else open(os.devnull) as f:
        module = f.read()
    checks.check("the module file names the installed library", re.search(rf"^module: {re.escape(library)}$",
                                                                          module, re.M), module)

    check_manager(checks, prefix)
    uihost = os.path.join(prefix, "bin", "corvex-uihost")
    checks.check("the UI host is installed in bin/", os.path.isfile(uihost) and os.access(uihost, os.X_OK), uihost)
    if os.path.isfile(uihost):
        fault = uihost_answers(uihost)
        checks.check("the installed UI host answers a request it does not serve with code -1", fault is None, fault)

    with Reader(env) as reader:
        reader.put("pkcs15")
        fault = reads_prefix_configuration(library, prefix, env.run_dir)
        checks.check("the installed library reads etc/corvex.cfg of its prefix", fault is None, fault)
        rc, out = list_modules(env, os.path.dirname(module_file))
        missing = missing_in_order(out, [rf"^corvex: {re.escape(library)}$",
                                         r"^\s+library-description: Corvex PKCS#11 Library$",
                                         r"^\s+token: Corvex Test Card \(User PIN\)$",
                                         r"^\s+token: Corvex Test Card \(Signature PIN\)$"])
        checks.check("p11-kit lists the installed module and its tokens", rc == 0 and missing is None,
                     f"exit {rc}; no line for {missing}\n{out}")
        fault = signs(env, library)
        checks.check("pkcs11-tool signs with the installed library", fault is None, fault)
    checks.finish()


main()
