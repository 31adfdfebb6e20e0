"""`cmake --install` into a scratch prefix: the stripped library with its debug information beside
it, the default configuration and the p11-kit module file; p11-kit lists the installed module and
its tokens from the scratch module directory, and pkcs11-tool signs with the installed library.
The installed library reads the configuration in etc/ of that prefix. The UI host is in bin/ and
answers there. The manager is installed in the freedesktop layout: program (stripped as the
library), images, compiled catalogues, menu entry naming the installed program and icon; the menu
entry starts it on a display. An install from a build that lacks a part stops before it has
installed anything. With a library in the prefix the build was configured for as well, the
manager of the scratch prefix loads the library of its own prefix."""
import contextlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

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


def check_stripped(checks, what, path, debug):
    """The installed file has no debug sections; its debug file lies beside it, linked by debuglink
    and build-id."""
    names = sections(path) or []
    debug_names = sections(debug) or []
    size = os.path.getsize(path) if os.path.exists(path) else 0
    print(f"installed {os.path.basename(path)}: {size} bytes ({size / 1e6:.1f} MB)")
    checks.check(f"the installed {what} has no debug sections",
                 names and not [n for n in names if n.startswith(".debug") or n.startswith(".zdebug")], names)
    checks.check(f"the {what}'s debug information is beside it, linked by debuglink and build-id",
                 ".gnu_debuglink" in names and ".debug_info" in debug_names and build_id(path) and
                 build_id(path) == build_id(debug), f"{names}\n{debug_names}")


@contextlib.contextmanager
def own_display():
    """A private Xvfb display for this process and its children. The server picks a free display
    number itself and a cookie of this run admits the clients, so parallel tests never race for
    one number as xvfb-run -a does."""
    folder = tempfile.mkdtemp(prefix="corvex-xvfb-")
    auth = os.path.join(folder, "auth")
    cookie = os.urandom(16).hex()
    open(auth, "w").close()
    # The server admits every cookie of its file, whatever display the entry names.
    subprocess.run(["xauth", "-q", "-f", auth, "add", ":0", ".", cookie], check=True)
    ready, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-auth", auth, "-screen", "0",
                               "1280x1024x24", "-nolisten", "tcp"], pass_fds=(write_end,),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(ready, 16)
        if not chunk:
            break
        number += chunk
    os.close(ready)
    try:
        if not number.strip().isdigit():
            raise SystemExit("Xvfb did not start")
        display = ":" + number.decode().strip()
        subprocess.run(["xauth", "-q", "-f", auth, "add", display, ".", cookie], check=True)
        os.environ["DISPLAY"], os.environ["XAUTHORITY"] = display, auth
        yield
    finally:
        server.terminate()
        server.wait(timeout=30)
        shutil.rmtree(folder, ignore_errors=True)


def manager_processes(program):
    """The ids of the running processes of that program file."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.readlink(f"/proc/{entry}/exe") == program:
                    found.append(int(entry))
            except OSError:
                pass
    return found


def launch_check(entry, program):
    """Run on a display of its own: gio launches the menu entry, then the installed program must
    run and show its window. The started program is stopped again. Exit 0 when it did."""
    program = os.path.realpath(program)
    before = set(manager_processes(program))
    rc = subprocess.run(["gio", "launch", entry]).returncode
    if rc != 0:
        print(f"gio launch failed (exit {rc})")
        return 1
    started, window = [], False
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and not window:
        started = [p for p in manager_processes(program) if p not in before]
        if started:
            tree = subprocess.run(["xwininfo", "-root", "-tree"], stdout=subprocess.PIPE, text=True,
                                  errors="replace").stdout
            window = '"Corvex Manager' in tree
        if not window:
            time.sleep(0.2)
    for pid in started:
        os.kill(pid, 15)
    for pid in started:
        for _ in range(100):
            if not os.path.exists(f"/proc/{pid}") or open(f"/proc/{pid}/stat").read().split()[2] == "Z":
                break
            time.sleep(0.1)
        else:
            os.kill(pid, 9)
    print(f"started {started}, window {window}")
    return 0 if started and window else 1


def launches(env, entry, program):
    """The menu entry starts the installed program under Xvfb with a PATH that does not hold the
    prefix's bin/. None when it does, else what failed."""
    home = os.path.join(env.run_dir, "install-launch-home")
    shutil.rmtree(home, ignore_errors=True)
    os.makedirs(home)
    path = os.pathsep.join(d for d in os.environ.get("PATH", "").split(os.pathsep)
                           if d and os.path.realpath(d) != os.path.realpath(os.path.dirname(program)))
    rc, out = run([sys.executable, os.path.abspath(__file__), "--launch", entry, program],
                  timeout=180, env={"HOME": home, "PATH": path, "XDG_CONFIG_HOME": os.path.join(home, ".config")})
    return None if rc == 0 else f"exit {rc}\n{out}"


def mapped_library(pid):
    """The paths of the suite's library the process has mapped."""
    with open(f"/proc/{pid}/maps") as f:
        return sorted({line.split(None, 5)[5].strip() for line in f
                       if len(line.split(None, 5)) == 6 and line.rstrip().endswith("/" + LIBRARY)})


def stop(pid):
    os.kill(pid, 15)
    for _ in range(100):
        if not os.path.exists(f"/proc/{pid}") or open(f"/proc/{pid}/stat").read().split()[2] == "Z":
            return
        time.sleep(0.1)
    os.kill(pid, 9)


def loads_check(program):
    """Run on a display: the program runs until its window shows; prints the library it mapped.
    Exit 0 when the window showed."""
    manager = subprocess.Popen([program], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    window = False
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and not window and manager.poll() is None:
        tree = subprocess.run(["xwininfo", "-root", "-tree"], stdout=subprocess.PIPE, text=True,
                              errors="replace").stdout
        window = '"Corvex Manager' in tree
        if not window:
            time.sleep(0.2)
    # The window shows before the library is loaded: the mapping is waited for.
    loaded = mapped_library(manager.pid) if window else []
    while window and not loaded and time.monotonic() < deadline + 60 and manager.poll() is None:
        time.sleep(0.1)
        try:
            loaded = mapped_library(manager.pid)
        except OSError:
            break
    stop(manager.pid)
    manager.wait(timeout=30)
    for path in loaded:
        print(f"loaded {path}")
    print(f"window {window}")
    return 0 if window else 1


def mount_at(source, target, save):
    """In a mount namespace of this process only: the source folder appears at target. A target
    that does not exist is made in a tmpfs over its parent, whose entries are bound back from
    save (a folder outside that parent)."""
    def mount(*argv):
        subprocess.run(["mount", *argv], check=True)
    if os.path.isdir(target):
        mount("--bind", source, target)
        return
    parent = os.path.dirname(target)
    if not os.path.isdir(parent) or parent == "/" or os.path.realpath(save).startswith(os.path.realpath(parent) + "/"):
        raise SystemExit(f"cannot lay {target} over {parent}")
    mount("--bind", parent, save)
    mount("-t", "tmpfs", "tmpfs", parent)
    for name in os.listdir(save):
        original, place = os.path.join(save, name), os.path.join(parent, name)
        if os.path.islink(original):
            os.symlink(os.readlink(original), place)
            continue
        if os.path.isdir(original):
            os.mkdir(place)
        else:
            open(place, "w").close()
        mount("--bind", original, place)
    os.mkdir(target)
    mount("--bind", source, target)


def in_prefixes(system, configured, save, program):
    """Run in a mount namespace of its own: the system prefix appears at the configured prefix,
    then the program runs on a display (loads_check). Its exit code."""
    mount_at(system, configured, save)
    return subprocess.run([sys.executable, os.path.abspath(__file__), "--loads", program],
                          timeout=150).returncode


def configured_prefix(env):
    """The install prefix the build was configured for."""
    with open(os.path.join(env.build_dir, "CMakeCache.txt")) as f:
        found = re.search(r"^CMAKE_INSTALL_PREFIX:PATH=(.*)$", f.read(), re.M)
    return found.group(1) if found else None


def loads_own_library(env, prefix):
    """A library in the prefix the build was configured for (a system install) and the scratch
    prefix's manager started: it maps the library of its own prefix, not that one. None when it
    does, else what failed."""
    configured = configured_prefix(env)
    if not configured:
        return "no CMAKE_INSTALL_PREFIX in the build's cache"
    if os.path.realpath(configured) == os.path.realpath(prefix):
        return f"the scratch prefix is the configured one ({configured})"
    system = os.path.join(env.run_dir, "install-system-prefix")
    save = os.path.join(env.run_dir, "install-system-save")
    shutil.rmtree(system, ignore_errors=True)
    os.makedirs(os.path.join(system, "lib"))
    os.makedirs(save, exist_ok=True)
    shutil.copy2(os.path.join(prefix, "lib", LIBRARY), os.path.join(system, "lib", LIBRARY))
    shutil.copytree(os.path.join(prefix, "etc"), os.path.join(system, "etc"))
    namespace = ["unshare", "--mount", "--propagation", "private"]
    if os.geteuid() != 0:
        namespace = ["unshare", "--user", "--map-root-user", "--mount", "--propagation", "private"]
    home = os.path.join(env.run_dir, "install-prefixes-home")
    shutil.rmtree(home, ignore_errors=True)
    os.makedirs(home)
    program = os.path.join(prefix, "bin", "CorvexManager")
    rc, out = run(namespace + [sys.executable, os.path.abspath(__file__), "--prefixes", system, configured, save,
                               program], timeout=200,
                  env={"HOME": home, "XDG_CONFIG_HOME": os.path.join(home, ".config")})
    shutil.rmtree(system, ignore_errors=True)
    loaded = re.findall(r"^loaded (.*)$", out, re.M)
    own = os.path.join(prefix, "lib", LIBRARY)
    if rc != 0 or not loaded:
        return f"exit {rc}, no library seen\n{out}"
    return None if loaded == [own] else f"loaded {loaded}, not {own} (the configured prefix is {configured})\n{out}"


def check_manager(checks, env, prefix):
    program = os.path.join(prefix, "bin", "CorvexManager")
    checks.check("the manager is installed in bin/", os.path.isfile(program) and os.access(program, os.X_OK), program)
    check_stripped(checks, "manager", program, os.path.join(prefix, "bin", ".debug", "CorvexManager.debug"))
    share = os.path.join(prefix, "share", "corvex-manager")
    images = ["corvexmanager.png", "corvexmanager.ico", "ok.png", "nok.png", "empty.png"]
    absent = [n for n in images if not os.path.isfile(os.path.join(share, n))]
    checks.check("its images are in share/corvex-manager/", not absent, f"missing {absent}")
    # The catalogues live in share/locale only: no folder of them (empty or not) beside the images.
    folders = sorted(os.path.relpath(root, share) for root, dirs, files in os.walk(share) if root != share)
    checks.check("share/corvex-manager/ holds no folders", not folders, folders)
    locale = os.path.join(prefix, "share", "locale")
    catalogues = sorted(d for d in (os.listdir(locale) if os.path.isdir(locale) else [])
                        if os.path.isfile(os.path.join(locale, d, "LC_MESSAGES", "CorvexManager.mo")))
    compiled = all(open(os.path.join(locale, d, "LC_MESSAGES", "CorvexManager.mo"), "rb").read(4) in
                   (b"\xde\x12\x04\x95", b"\x95\x04\x12\xde") for d in catalogues)
    checks.check("its compiled catalogues are in share/locale/", "fr" in catalogues and compiled, catalogues)
    entry = os.path.join(prefix, "share", "applications", "corvex-manager.desktop")
    keys = desktop_entry(entry) if os.path.isfile(entry) else {}
    checks.check("its menu entry names the installed program by its path, and its icon",
                 keys.get("Type") == "Application" and keys.get("Exec", "").split()[:1] == [program] and
                 keys.get("Icon") == "corvex-manager" and keys.get("Name"), keys)
    validate = shutil.which("desktop-file-validate")
    checks.check("desktop-file-validate is installed (scripts/setup)", validate, None)
    if validate and os.path.isfile(entry):
        rc, out = run([validate, entry])
        checks.check("desktop-file-validate has nothing to say about the menu entry", rc == 0 and not out.strip(), out)
    icon = os.path.join(prefix, "share", "icons", "hicolor", "64x64", "apps", "corvex-manager.png")
    checks.check("its icon is a 64x64 PNG in the hicolor theme",
                 os.path.isfile(icon) and png_size(icon) == (64, 64), icon)
    fault = launches(env, entry, program) if os.path.isfile(entry) else "no menu entry"
    checks.check("gio launch of the menu entry starts the installed manager and its window", fault is None, fault)
    fault = loads_own_library(env, prefix) if os.path.isfile(program) else "no manager"
    checks.check("beside a library in the configured prefix, the manager loads its own prefix's library",
                 fault is None, fault)


def partial_build_installs_nothing(env, checks):
    """A build with the library only (what scripts/demo once built): the install stops before it
    has put anything in place, and says what to build."""
    if not env.source_dir:
        checks.check("the source directory is known", False, "no source_dir in the paths file")
        return
    build = os.path.join(env.run_dir, "install-partial-build")
    prefix = os.path.join(env.run_dir, "install-partial-prefix")
    shutil.rmtree(build, ignore_errors=True)
    shutil.rmtree(prefix, ignore_errors=True)
    rc, out = run([env.cmake, "-S", env.source_dir, "-B", build, "-G", "Ninja", "-DCORVEX_TESTS=OFF",
                   "-DCORVEX_BENCH=OFF"], timeout=300)
    if not checks.check("a second build tree configures", rc == 0, out):
        return
    library = os.path.join(build, os.path.relpath(env.library, env.build_dir))
    os.makedirs(os.path.dirname(library), exist_ok=True)
    shutil.copy2(env.library, library)
    rc, out = run([env.cmake, "--install", build, "--prefix", prefix], timeout=300)
    installed = [os.path.join(r, f) for r, _, files in os.walk(prefix) for f in files] if os.path.exists(prefix) else []
    # CMake wraps the message's lines by their length, which depends on the build's path.
    said = " ".join(out.split())
    checks.check("an install from a build without the manager fails and installs nothing",
                 rc != 0 and not installed and "Nothing was installed" in said and "--target deliverables" in said,
                 f"exit {rc}, installed {installed}\n{out}")
    shutil.rmtree(build, ignore_errors=True)
    shutil.rmtree(prefix, ignore_errors=True)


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

    print(f"built {LIBRARY}: {os.path.getsize(env.library)} bytes")
    check_stripped(checks, "library", library, debug)
    config = os.path.join(prefix, "etc", "corvex.cfg")
    with open(config) if os.path.exists(config) else open(os.devnull) as f:
        text = f.read()
    checks.check("the default configuration is in etc/", '<Settings Type="Settings"' in text, text)
    with open(module_file) if os.path.exists(module_file) else open(os.devnull) as f:
        module = f.read()
    checks.check("the module file names the installed library", re.search(rf"^module: {re.escape(library)}$",
                                                                          module, re.M), module)

    check_manager(checks, env, prefix)
    partial_build_installs_nothing(env, checks)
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


if len(sys.argv) == 4 and sys.argv[1] == "--launch":
    with own_display():
        code = launch_check(sys.argv[2], sys.argv[3])
    sys.exit(code)
if len(sys.argv) == 3 and sys.argv[1] == "--loads":
    with own_display():
        code = loads_check(sys.argv[2])
    sys.exit(code)
if len(sys.argv) == 6 and sys.argv[1] == "--prefixes":
    sys.exit(in_prefixes(*sys.argv[2:]))
main()
