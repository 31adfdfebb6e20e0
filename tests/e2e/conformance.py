"""Conformance table on the PKCS#15 test card: each row is one exact call of the built library
and the CK_RV the PKCS#11 standard gives for it (the function's return values and the rules of
operations, templates and attributes), for the faults an independent conformance run found:
unextractable key values, credential calls that verified nothing, a PIN change the card took,
operation state after errors, key handles and key types, PIN lengths and formats, count-low
flags, mechanism key sizes, signature and data lengths, templates, big integers.

The calls that need exact pointers and lengths go through ctypes; PyKCS11 opens the sessions and
finds the objects. The table runs under its own interpreter copy beside a configuration without
dialogs (AllowUI false, the run's log directory), so that a call without a secret can only be
answered by the library itself.
"""
import ctypes
import hashlib
import os
import shutil
import sys
from ctypes import POINTER, Structure, byref, c_char_p, c_ubyte, c_ulong, c_void_p

import PyKCS11

from e2e import SO_PIN, USER_PIN, WRONG_PIN, Card, Checks, Env

USER_TOKEN = "Corvex Test Card (User PIN)"
# The card's RSA key is on the token of its signature PIN, the EC key on the user PIN's.
SIGNATURE_TOKEN = "Corvex Test Card (Signature PIN)"
CK_UNAVAILABLE_INFORMATION = (1 << 64) - 1
CKC_CREDENTIAL_PIN, CKC_CREDENTIAL_PUK = 0, 2
# A template count far beyond any object's attributes, with a two-entry array behind it.
HUGE_COUNT = 1 << 40


def own_configuration(env):
    """Re-runs this script under an interpreter copy whose configuration allows no dialog."""
    home = os.path.join(env.run_dir, "conformance")
    exe = os.path.join(home, "python3")
    if os.path.realpath(sys.executable) == os.path.realpath(exe):
        return
    os.makedirs(home, exist_ok=True)
    shutil.copy2(os.path.realpath("/usr/bin/python3"), exe)
    with open(os.path.join(home, "corvex.cfg"), "w") as f:
        f.write('<Settings Type="Settings" Version="1.0">\n'
                f'  <Property Name="LogPath">{env.log_dir}</Property>\n'
                '  <Property Name="LogLevel">6</Property>\n'
                '  <Property Name="AllowUI">false</Property>\n'
                '</Settings>\n')
    os.execv(exe, [exe] + sys.argv)


class Attribute(Structure):
    _fields_ = [("type", c_ulong), ("pValue", c_void_p), ("ulValueLen", c_ulong)]


class Mechanism(Structure):
    _fields_ = [("mechanism", c_ulong), ("pParameter", c_void_p), ("ulParameterLen", c_ulong)]


class Version(Structure):
    _fields_ = [("major", c_ubyte), ("minor", c_ubyte)]


class InitializeArgs(Structure):
    _fields_ = [("CreateMutex", c_void_p), ("DestroyMutex", c_void_p), ("LockMutex", c_void_p),
                ("UnlockMutex", c_void_p), ("flags", c_ulong), ("pReserved", c_void_p)]


class StatusInfo(Structure):
    _fields_ = [("ulMaxTryCounter", c_ulong), ("ulTryCounterLeft", c_ulong), ("ulMaxUsageCounter", c_ulong),
                ("ulRemainingUsageCounter", c_ulong), ("ulLifeCycleState", c_ulong), ("bValidated", c_ubyte),
                ("reserved", c_ubyte * 7)]


UL, PUL, P = c_ulong, POINTER(c_ulong), c_void_p
# The calls the table makes with exact arguments, every integer a CK_ULONG.
SIGNATURES = {
    "C_Initialize": [P], "C_Finalize": [P],
    "C_Login": [UL, UL, P, UL], "C_Logout": [UL],
    "C_FindObjectsInit": [UL, P, UL], "C_FindObjects": [UL, PUL, UL, PUL], "C_FindObjectsFinal": [UL],
    "C_GetAttributeValue": [UL, UL, P, UL], "C_SetAttributeValue": [UL, UL, P, UL],
    "C_CreateObject": [UL, P, UL, PUL], "C_GenerateKey": [UL, P, P, UL, PUL],
    "C_EncryptInit": [UL, P, UL], "C_Encrypt": [UL, P, UL, P, PUL], "C_EncryptUpdate": [UL, P, UL, P, PUL],
    "C_DecryptInit": [UL, P, UL], "C_Decrypt": [UL, P, UL, P, PUL], "C_DecryptUpdate": [UL, P, UL, P, PUL],
    "C_SignInit": [UL, P, UL], "C_Sign": [UL, P, UL, P, PUL], "C_SignUpdate": [UL, P, UL],
    "C_VerifyInit": [UL, P, UL], "C_Verify": [UL, P, UL, P, UL], "C_VerifyUpdate": [UL, P, UL],
    "C_DigestInit": [UL, P], "C_Digest": [UL, P, UL, P, PUL], "C_DigestUpdate": [UL, P, UL],
    "C_WrapKey": [UL, P, UL, UL, P, PUL], "C_UnwrapKey": [UL, P, UL, P, UL, P, UL, PUL],
    "C_GenerateRandom": [UL, P, UL],
    "C_CredentialFullList": [UL, P, PUL], "C_CredentialStatus": [UL, UL, P],
    "C_VerifyCredential": [UL, UL, P, UL, PUL], "C_UnblockCredential": [UL, UL, P, UL, UL, P, UL],
    "C_GetVersion": [UL, P, P, PUL, P, PUL], "C_GetAuthenticationChallenge": [UL, UL, P, PUL],
}


class Raw:
    """The library's exported functions with exact arguments."""

    def __init__(self, path):
        self._so = ctypes.CDLL(path)
        for name, argtypes in SIGNATURES.items():
            f = getattr(self._so, name)
            f.argtypes, f.restype = argtypes, c_ulong
            setattr(self, name, f)


def buf(data):
    """A C buffer holding the bytes (one byte for an empty input, so the pointer is real)."""
    return ctypes.create_string_buffer(bytes(data), max(len(data), 1))


def ulong(value):
    return c_ulong(value)


def attribute(type_, value):
    """One template entry of a CK_ULONG, a CK_BBOOL or bytes; the value buffer rides along."""
    if isinstance(value, bool):
        data = buf(b"\x01" if value else b"\x00")
        return Attribute(type_, ctypes.cast(data, c_void_p), 1), data
    if isinstance(value, int):
        data = c_ulong(value)
        return Attribute(type_, ctypes.cast(byref(data), c_void_p), ctypes.sizeof(c_ulong)), data
    data = buf(value)
    return Attribute(type_, ctypes.cast(data, c_void_p), len(value)), data


class Template:
    def __init__(self, *entries):
        made = [attribute(t, v) for t, v in entries]
        self.array = (Attribute * max(len(made), 1))(*[a for a, _ in made])
        self._keep = [d for _, d in made]
        self.count = len(made)

    def ptr(self):
        return ctypes.cast(self.array, c_void_p)


def mechanism(type_, parameter=None, length=None):
    m = Mechanism(type_, None, 0)
    if parameter is not None:
        m.pParameter = ctypes.cast(parameter, c_void_p)
        m.ulParameterLen = ctypes.sizeof(parameter)
    if length is not None:
        m.ulParameterLen = length
    return m


def handle_of(h):
    return h.value() if hasattr(h, "value") else int(h)


def rv_name(rv):
    return PyKCS11.CKR.get(rv, hex(rv))


class Table:
    """The checks of the table: exact return values, and plain conditions."""

    def __init__(self):
        self.checks = Checks()

    def rv(self, name, got, want):
        wants = want if isinstance(want, (list, tuple)) else [want]
        return self.checks.check(name, got in wants, f"{rv_name(got)}, want {' or '.join(map(rv_name, wants))}")

    def that(self, name, ok, detail=""):
        return self.checks.check(name, ok, detail)


def rsa_verify_pkcs1(modulus, exponent, signature, digest_info):
    """The PKCS#1 v1.5 block a signature opens to under the public key, compared with the
    expected encoding: checked in plain Python, apart from the library."""
    n = int.from_bytes(modulus, "big")
    k = len(modulus)
    block = pow(int.from_bytes(signature, "big"), int.from_bytes(exponent, "big"), n).to_bytes(k, "big")
    return block == b"\x00\x01" + b"\xff" * (k - 3 - len(digest_info)) + b"\x00" + digest_info


SHA256_PREFIX = bytes.fromhex("3031300d060960864801650304020105000420")


class Rows:
    def __init__(self, lib, raw, table, slot):
        self.lib, self.raw, self.t, self.slot = lib, raw, table, slot
        self.session = lib.openSession(slot, PyKCS11.CKF_SERIAL_SESSION | PyKCS11.CKF_RW_SESSION)
        self.h = handle_of(self.session.session)

    # ---- helpers ----
    def find(self, template):
        return [handle_of(o) for o in self.session.findObjects(template)]

    def value_of(self, handle, type_, size=512):
        out = buf(bytes(size))
        t = Template((type_, bytes(size)))
        t.array[0].pValue = ctypes.cast(out, c_void_p)
        rv = self.raw.C_GetAttributeValue(self.h, handle, t.ptr(), 1)
        return rv, out.raw[:t.array[0].ulValueLen] if rv == PyKCS11.CKR_OK else None

    def credentials(self):
        count = c_ulong(0)
        self.raw.C_CredentialFullList(self.slot, None, byref(count))
        records = ctypes.create_string_buffer(96 * max(count.value, 1))
        self.raw.C_CredentialFullList(self.slot, ctypes.cast(records, c_void_p), byref(count))
        out = {}
        for i in range(count.value):
            ident = int.from_bytes(records.raw[96 * i:96 * i + 8], sys.byteorder)
            kind = int.from_bytes(records.raw[96 * i + 8:96 * i + 16], sys.byteorder)
            out.setdefault(kind, ident)
        return out

    def tries_left(self, credential):
        status = StatusInfo()
        rv = self.raw.C_CredentialStatus(self.h, credential, byref(status))
        return status.ulTryCounterLeft if rv == PyKCS11.CKR_OK else None

    def login(self, pin, user=PyKCS11.CKU_USER):
        data = buf(pin.encode() if isinstance(pin, str) else pin)
        length = len(pin.encode() if isinstance(pin, str) else pin)
        return self.raw.C_Login(self.h, user, ctypes.cast(data, c_void_p), length)

    def flags(self):
        return self.lib.getTokenInfo(self.slot).flags

    def aes_key(self, extractable, sensitive=False):
        h = c_ulong(0)
        t = Template((PyKCS11.CKA_CLASS, PyKCS11.CKO_SECRET_KEY), (PyKCS11.CKA_KEY_TYPE, PyKCS11.CKK_AES),
                     (PyKCS11.CKA_VALUE, bytes(range(16))), (PyKCS11.CKA_TOKEN, False),
                     (PyKCS11.CKA_SENSITIVE, sensitive), (PyKCS11.CKA_EXTRACTABLE, extractable),
                     (PyKCS11.CKA_ENCRYPT, True), (PyKCS11.CKA_DECRYPT, True), (PyKCS11.CKA_WRAP, True))
        rv = self.raw.C_CreateObject(self.h, t.ptr(), t.count, byref(h))
        return rv, h.value

    # ---- the items ----
    def unextractable_values(self):
        """Item 1: no value of an unextractable key leaves it, however the key came to exist."""
        t = self.t
        rv, created = self.aes_key(extractable=False)
        t.rv("C_CreateObject of an unextractable AES key", rv, PyKCS11.CKR_OK)
        t.rv("its CKA_VALUE", self.value_of(created, PyKCS11.CKA_VALUE)[0], PyKCS11.CKR_ATTRIBUTE_SENSITIVE)
        generated = c_ulong(0)
        gen = Template((PyKCS11.CKA_VALUE_LEN, 16), (PyKCS11.CKA_SENSITIVE, False), (PyKCS11.CKA_EXTRACTABLE, False),
                       (PyKCS11.CKA_TOKEN, False))
        m = mechanism(PyKCS11.CKM_AES_KEY_GEN)
        t.rv("C_GenerateKey(CKM_AES_KEY_GEN) of an unextractable key",
             self.raw.C_GenerateKey(self.h, byref(m), gen.ptr(), gen.count, byref(generated)), PyKCS11.CKR_OK)
        t.rv("its CKA_VALUE", self.value_of(generated.value, PyKCS11.CKA_VALUE)[0], PyKCS11.CKR_ATTRIBUTE_SENSITIVE)
        back = Template((PyKCS11.CKA_EXTRACTABLE, True))
        t.rv("C_SetAttributeValue(CKA_EXTRACTABLE false -> true)",
             self.raw.C_SetAttributeValue(self.h, created, back.ptr(), 1), PyKCS11.CKR_ATTRIBUTE_READ_ONLY)
        rv, readable = self.aes_key(extractable=True)
        t.rv("CKA_VALUE of an extractable, non-sensitive key", self.value_of(readable, PyKCS11.CKA_VALUE)[0],
             PyKCS11.CKR_OK)
        close = Template((PyKCS11.CKA_EXTRACTABLE, False))
        t.rv("C_SetAttributeValue(CKA_EXTRACTABLE true -> false)",
             self.raw.C_SetAttributeValue(self.h, readable, close.ptr(), 1), PyKCS11.CKR_OK)
        t.rv("CKA_VALUE once unextractable", self.value_of(readable, PyKCS11.CKA_VALUE)[0],
             PyKCS11.CKR_ATTRIBUTE_SENSITIVE)
        plain = Template((PyKCS11.CKA_SENSITIVE, False))
        rv, sensitive = self.aes_key(extractable=True, sensitive=True)
        t.rv("C_SetAttributeValue(CKA_SENSITIVE true -> false)",
             self.raw.C_SetAttributeValue(self.h, sensitive, plain.ptr(), 1), PyKCS11.CKR_ATTRIBUTE_READ_ONLY)

    def credential_calls(self, user, so):
        """Items 2 and 3: nothing verified is never CKR_OK, and nothing is reset on a refused
        unblocking secret."""
        t = self.t
        tries = c_ulong(77)
        t.rv("C_VerifyCredential(user, NULL, 0) without dialogs",
             self.raw.C_VerifyCredential(self.h, user, None, 0, byref(tries)), PyKCS11.CKR_ARGUMENTS_BAD)
        t.rv("C_UnblockCredential(SO, NULL, 0, user, NULL, 0) without dialogs",
             self.raw.C_UnblockCredential(self.h, so, None, 0, user, None, 0), PyKCS11.CKR_ARGUMENTS_BAD)
        wrong, fresh = buf(b"00000000"), buf(b"135790")
        t.rv("C_UnblockCredential(SO, wrong secret, user, NULL, 0)",
             self.raw.C_UnblockCredential(self.h, so, ctypes.cast(wrong, c_void_p), 8, user, None, 0),
             PyKCS11.CKR_PIN_INCORRECT)
        t.rv("C_UnblockCredential(SO, wrong secret, user, new PIN)",
             self.raw.C_UnblockCredential(self.h, so, ctypes.cast(wrong, c_void_p), 8, user,
                                          ctypes.cast(fresh, c_void_p), 6), PyKCS11.CKR_PIN_INCORRECT)
        right = buf(SO_PIN.encode())
        t.rv("C_VerifyCredential(SO, SO PIN)",
             self.raw.C_VerifyCredential(self.h, so, ctypes.cast(right, c_void_p), len(SO_PIN), byref(tries)),
             PyKCS11.CKR_OK)
        t.rv("the user PIN is the old one after the refused unblocks", self.login(USER_PIN), PyKCS11.CKR_OK)
        self.raw.C_Logout(self.h)
        t.rv("C_VerifyCredential(user, NULL, 0) after C_Logout",
             self.raw.C_VerifyCredential(self.h, user, None, 0, byref(tries)), PyKCS11.CKR_ARGUMENTS_BAD)

    def pin_change(self):
        """Item 4: the card takes the new PIN, the call says so, and the token holds it."""
        t = self.t
        t.rv("C_Login before the PIN change", self.login(USER_PIN), PyKCS11.CKR_OK)
        rv = PyKCS11.CKR_OK
        try:
            self.session.setPin(USER_PIN, "654321")
        except PyKCS11.PyKCS11Error as e:
            rv = e.value
        t.rv("C_SetPIN(user PIN -> 654321)", rv, PyKCS11.CKR_OK)
        self.raw.C_Logout(self.h)
        t.rv("C_Login with the old PIN after the change", self.login(USER_PIN), PyKCS11.CKR_PIN_INCORRECT)
        t.rv("C_Login with the new PIN", self.login("654321"), PyKCS11.CKR_OK)
        try:
            self.session.setPin("654321", USER_PIN)
            rv = PyKCS11.CKR_OK
        except PyKCS11.PyKCS11Error as e:
            rv = e.value
        t.rv("C_SetPIN back", rv, PyKCS11.CKR_OK)
        self.raw.C_Logout(self.h)

    def pin_formats(self, user):
        """Items 8, 9, 13: PINs the format cannot take spend no try; a wrong one sets count-low."""
        t = self.t
        before = self.tries_left(user)
        for name, pin in [("16 bytes", b"1" * 16), ("64 bytes", b"1" * 64), ("1 MiB", b"1" * (1 << 20)),
                          ("9 bytes", b"123456789"), ("an embedded NUL", b"12\x003456")]:
            t.rv(f"C_Login(CKU_USER) with a PIN of {name}", self.login(pin), PyKCS11.CKR_PIN_LEN_RANGE)
        t.rv('C_Login(CKU_USER, "simply-wrong") on the numeric PIN', self.login("simply-wrong"),
             [PyKCS11.CKR_PIN_INVALID, PyKCS11.CKR_PIN_LEN_RANGE])
        t.that("no try spent on PINs the format cannot take", self.tries_left(user) == before,
               f"{before} tries before, {self.tries_left(user)} after")
        t.that("CKF_USER_PIN_COUNT_LOW clear before a wrong PIN", not self.flags() & PyKCS11.CKF_USER_PIN_COUNT_LOW)
        t.rv("C_Login with a wrong PIN", self.login(WRONG_PIN), PyKCS11.CKR_PIN_INCORRECT)
        t.that("CKF_USER_PIN_COUNT_LOW after a wrong PIN", self.flags() & PyKCS11.CKF_USER_PIN_COUNT_LOW)
        t.rv("C_Login with the PIN", self.login(USER_PIN), PyKCS11.CKR_OK)
        t.that("CKF_USER_PIN_COUNT_LOW cleared by the login", not self.flags() & PyKCS11.CKF_USER_PIN_COUNT_LOW)
        self.raw.C_Logout(self.h)

    def mechanism_sizes(self):
        """Item 7: a maximum key size never below the minimum."""
        for m in (PyKCS11.CKM_RSA_PKCS, PyKCS11.CKM_SHA256_RSA_PKCS, PyKCS11.CKM_ECDSA, PyKCS11.CKM_RSA_PKCS_PSS,
                  PyKCS11.CKM_SHA256_RSA_PKCS_PSS):
            name = PyKCS11.CKM.get(m, hex(m))
            try:
                info = self.lib.getMechanismInfo(self.slot, name)
            except PyKCS11.PyKCS11Error as e:
                self.t.that(f"C_GetMechanismInfo({name})", False, rv_name(e.value))
                continue
            self.t.that(f"C_GetMechanismInfo({name}): ulMaxKeySize at least ulMinKeySize",
                        info.ulMaxKeySize >= info.ulMinKeySize > 0, f"{info.ulMinKeySize}..{info.ulMaxKeySize}")

    def key_pair(self, key_type, name):
        """The token's private and public key of that type."""
        private = self.find([(PyKCS11.CKA_CLASS, PyKCS11.CKO_PRIVATE_KEY), (PyKCS11.CKA_KEY_TYPE, key_type)])
        public = self.find([(PyKCS11.CKA_CLASS, PyKCS11.CKO_PUBLIC_KEY), (PyKCS11.CKA_KEY_TYPE, key_type)])
        ok = self.t.that(f"the card's {name} key pair", private and public, f"{private} {public}")
        return (private[0], public[0]) if ok else None

    def sign_init(self, m, key):
        """C_SignInit, with the context-specific login a key that asks for it at each use needs."""
        rv = self.raw.C_SignInit(self.h, byref(m), key)
        always = (self.value_of(key, PyKCS11.CKA_ALWAYS_AUTHENTICATE, 1)[1] or b"\x00") != b"\x00"
        if rv == PyKCS11.CKR_OK and always:
            self.login(USER_PIN, PyKCS11.CKU_CONTEXT_SPECIFIC)
        return rv

    def sign(self, m, key, data):
        self.sign_init(m, key)
        out, length = buf(bytes(512)), c_ulong(512)
        d = buf(data)
        rv = self.raw.C_Sign(self.h, ctypes.cast(d, c_void_p) if data else None, len(data),
                             ctypes.cast(out, c_void_p), byref(length))
        return rv, out.raw[:length.value]

    def big_integers(self, rsa, rsa_pub):
        """Item 17: one key's modulus, the same unsigned bytes in both objects."""
        rv, public = self.value_of(rsa_pub, PyKCS11.CKA_MODULUS)
        rv2, private = self.value_of(rsa, PyKCS11.CKA_MODULUS)
        bits = int.from_bytes(self.value_of(rsa_pub, PyKCS11.CKA_MODULUS_BITS, 8)[1] or b"", sys.byteorder)
        self.t.that("CKA_MODULUS of the RSA-2048 public key: 256 bytes without a sign byte",
                    public is not None and len(public) == 256 and public[0] != 0 and bits == 2048,
                    f"{rv_name(rv)}, {len(public or b'')} bytes, {bits} bits")
        self.t.that("the private key object gives the same modulus", rv2 == PyKCS11.CKR_OK and private == public)
        return public

    def rsa_signatures(self, rsa, rsa_pub, modulus):
        """Items 5 and 11: empty messages signed, an RSA signature length out of range."""
        t = self.t
        exponent = self.value_of(rsa_pub, PyKCS11.CKA_PUBLIC_EXPONENT)[1] or b""
        rv, signature = self.sign(mechanism(PyKCS11.CKM_SHA256_RSA_PKCS), rsa, b"")
        t.rv("C_Sign(CKM_SHA256_RSA_PKCS) of an empty message", rv, PyKCS11.CKR_OK)
        t.that("the signature opens to the SHA-256 DigestInfo of nothing",
               rv == PyKCS11.CKR_OK and rsa_verify_pkcs1(modulus, exponent, signature,
                                                          SHA256_PREFIX + hashlib.sha256(b"").digest()))
        # The card signs with this key only through its qualified path, which takes DigestInfo
        # blocks: raw PKCS#1 of other data is shown with a session key pair.
        public, private = self.session.generateKeyPair(
            [(PyKCS11.CKA_TOKEN, False), (PyKCS11.CKA_MODULUS_BITS, 2048), (PyKCS11.CKA_VERIFY, True)],
            [(PyKCS11.CKA_TOKEN, False), (PyKCS11.CKA_SIGN, True), (PyKCS11.CKA_PRIVATE, True)])
        session_modulus = self.value_of(handle_of(public), PyKCS11.CKA_MODULUS)[1] or b""
        session_exponent = self.value_of(handle_of(public), PyKCS11.CKA_PUBLIC_EXPONENT)[1] or b""
        rv, signature = self.sign(mechanism(PyKCS11.CKM_RSA_PKCS), handle_of(private), b"")
        t.rv("C_Sign(CKM_RSA_PKCS) of an empty message", rv, PyKCS11.CKR_OK)
        t.that("the raw signature opens to an empty block",
               rv == PyKCS11.CKR_OK and rsa_verify_pkcs1(session_modulus, session_exponent, signature, b""))

        m = mechanism(PyKCS11.CKM_SHA256_RSA_PKCS)
        message = buf(b"conformance")
        t.rv("C_VerifyInit(CKM_SHA256_RSA_PKCS)", self.raw.C_VerifyInit(self.h, byref(m), rsa_pub), PyKCS11.CKR_OK)
        short = buf(bytes(255))
        t.rv("C_Verify with an RSA-2048 signature of 255 bytes",
             self.raw.C_Verify(self.h, ctypes.cast(message, c_void_p), 11, ctypes.cast(short, c_void_p), 255),
             PyKCS11.CKR_SIGNATURE_LEN_RANGE)

    def ec_rows(self, ec, ec_pub):
        """Item 15: a parameter length without a parameter, data and signature lengths out of
        range, a key of the wrong type."""
        t = self.t
        ecdsa_null = mechanism(PyKCS11.CKM_ECDSA, length=100)
        t.rv("C_SignInit(CKM_ECDSA, NULL parameter, length 100)", self.raw.C_SignInit(self.h, byref(ecdsa_null), ec),
             PyKCS11.CKR_MECHANISM_PARAM_INVALID)
        rv, _ = self.sign(mechanism(PyKCS11.CKM_ECDSA), ec, bytes(1 << 20))
        t.rv("C_Sign(CKM_ECDSA) of 1 MiB", rv, PyKCS11.CKR_DATA_LEN_RANGE)
        ecdsa = mechanism(PyKCS11.CKM_ECDSA)
        self.raw.C_VerifyInit(self.h, byref(ecdsa), ec_pub)
        digest, sig = buf(bytes(32)), buf(bytes(64))
        t.rv("C_Verify(CKM_ECDSA) with a signature length of 2^40",
             self.raw.C_Verify(self.h, ctypes.cast(digest, c_void_p), 32, ctypes.cast(sig, c_void_p), 1 << 40),
             PyKCS11.CKR_SIGNATURE_LEN_RANGE)
        pkcs = mechanism(PyKCS11.CKM_RSA_PKCS)
        t.rv("C_EncryptInit(CKM_RSA_PKCS, an EC private key)", self.raw.C_EncryptInit(self.h, byref(pkcs), ec),
             PyKCS11.CKR_KEY_TYPE_INCONSISTENT)

    def operation_state(self, rsa, rsa_pub):
        """Item 5: a failure other than CKR_BUFFER_TOO_SMALL ends the operation, the length
        answer keeps it, a single-part call after an update is refused and ends it."""
        t = self.t
        _, aes = self.aes_key(extractable=True)
        ecb, sha, pkcs1 = mechanism(PyKCS11.CKM_AES_ECB), mechanism(PyKCS11.CKM_SHA256), \
            mechanism(PyKCS11.CKM_SHA256_RSA_PKCS)
        block, out, length = buf(bytes(16)), buf(bytes(512)), c_ulong(512)
        data, o = ctypes.cast(block, c_void_p), ctypes.cast(out, c_void_p)
        signature = buf(bytes(256))

        def reset():
            length.value = 512

        families = [
            ("encrypt", lambda: self.raw.C_EncryptInit(self.h, byref(ecb), aes),
             lambda: self.raw.C_Encrypt(self.h, data, 16, o, None),
             lambda: self.raw.C_Encrypt(self.h, data, 16, None, byref(length)),
             lambda: (reset(), self.raw.C_EncryptUpdate(self.h, data, 16, o, byref(length)))[1],
             lambda: (reset(), self.raw.C_Encrypt(self.h, data, 16, o, byref(length)))[1]),
            ("decrypt", lambda: self.raw.C_DecryptInit(self.h, byref(ecb), aes),
             lambda: self.raw.C_Decrypt(self.h, None, 16, o, byref(length)),
             lambda: self.raw.C_Decrypt(self.h, data, 16, None, byref(length)),
             lambda: (reset(), self.raw.C_DecryptUpdate(self.h, data, 16, o, byref(length)))[1],
             lambda: (reset(), self.raw.C_Decrypt(self.h, data, 16, o, byref(length)))[1]),
            ("sign", lambda: self.sign_init(pkcs1, rsa),
             lambda: self.raw.C_Sign(self.h, None, 16, o, byref(length)),
             lambda: self.raw.C_Sign(self.h, data, 16, None, byref(length)),
             lambda: self.raw.C_SignUpdate(self.h, data, 16),
             lambda: (reset(), self.raw.C_Sign(self.h, data, 16, o, byref(length)))[1]),
            ("verify", lambda: self.raw.C_VerifyInit(self.h, byref(pkcs1), rsa_pub),
             lambda: self.raw.C_Verify(self.h, data, 16, None, 256),
             None,
             lambda: self.raw.C_VerifyUpdate(self.h, data, 16),
             lambda: self.raw.C_Verify(self.h, data, 16, ctypes.cast(signature, c_void_p), 256)),
            ("digest", lambda: self.raw.C_DigestInit(self.h, byref(sha)),
             lambda: self.raw.C_Digest(self.h, None, 16, o, byref(length)),
             lambda: self.raw.C_Digest(self.h, data, 16, None, byref(length)),
             lambda: self.raw.C_DigestUpdate(self.h, data, 16),
             lambda: (reset(), self.raw.C_Digest(self.h, data, 16, o, byref(length)))[1]),
        ]
        for name, init, bad, query, update, single in families:
            t.rv(f"{name}: init", init(), PyKCS11.CKR_OK)
            t.rv(f"{name}: a NULL argument", bad(), PyKCS11.CKR_ARGUMENTS_BAD)
            t.rv(f"{name}: init after the refused call (the operation ended)", init(), PyKCS11.CKR_OK)
            if query:
                t.rv(f"{name}: the length query", query(), PyKCS11.CKR_OK)
                t.rv(f"{name}: init after the length query (still active)", init(), PyKCS11.CKR_OPERATION_ACTIVE)
            t.rv(f"{name}: update", update(), PyKCS11.CKR_OK)
            rv = single()
            t.that(f"{name}: the single-part call after an update is refused", rv != PyKCS11.CKR_OK, rv_name(rv))
            t.rv(f"{name}: init after that refusal (the operation ended)", init(), PyKCS11.CKR_OK)
            single()
        random = buf(b"")
        t.rv("C_GenerateRandom of length 0", self.raw.C_GenerateRandom(self.h, ctypes.cast(random, c_void_p), 0),
             PyKCS11.CKR_OK)

    def key_handles(self):
        """Item 10: every key argument answers its own handle fault; a key of the wrong type."""
        t = self.t
        _, aes = self.aes_key(extractable=True)
        unknown = 0x7FFF0001
        ecb, pkcs = mechanism(PyKCS11.CKM_AES_ECB), mechanism(PyKCS11.CKM_RSA_PKCS)
        t.rv("C_EncryptInit with an unknown key handle", self.raw.C_EncryptInit(self.h, byref(ecb), unknown),
             PyKCS11.CKR_KEY_HANDLE_INVALID)
        t.rv("C_DecryptInit with an unknown key handle", self.raw.C_DecryptInit(self.h, byref(ecb), unknown),
             PyKCS11.CKR_KEY_HANDLE_INVALID)
        t.rv("C_SignInit with an unknown key handle", self.raw.C_SignInit(self.h, byref(pkcs), unknown),
             PyKCS11.CKR_KEY_HANDLE_INVALID)
        length = c_ulong(0)
        t.rv("C_WrapKey with an unknown wrapping key",
             self.raw.C_WrapKey(self.h, byref(ecb), unknown, aes, None, byref(length)),
             PyKCS11.CKR_WRAPPING_KEY_HANDLE_INVALID)
        t.rv("C_WrapKey of an unknown key", self.raw.C_WrapKey(self.h, byref(ecb), aes, unknown, None, byref(length)),
             PyKCS11.CKR_KEY_HANDLE_INVALID)
        wrapped = buf(bytes(16))
        t_ = Template((PyKCS11.CKA_CLASS, PyKCS11.CKO_SECRET_KEY), (PyKCS11.CKA_KEY_TYPE, PyKCS11.CKK_AES))
        h = c_ulong(0)
        t.rv("C_UnwrapKey with an unknown unwrapping key",
             self.raw.C_UnwrapKey(self.h, byref(ecb), unknown, ctypes.cast(wrapped, c_void_p), 16, t_.ptr(), t_.count,
                                  byref(h)), PyKCS11.CKR_UNWRAPPING_KEY_HANDLE_INVALID)
        t.rv("C_EncryptInit(CKM_RSA_PKCS, an AES key)", self.raw.C_EncryptInit(self.h, byref(pkcs), aes),
             PyKCS11.CKR_KEY_TYPE_INCONSISTENT)

    def templates(self):
        """Items 14, 15, 16: repeated types, lengths without values, counts beyond any template."""
        t = self.t
        count = c_ulong(0)
        found = (c_ulong * 16)()

        def search(template, n=None):
            rv = self.raw.C_FindObjectsInit(self.h, template.ptr(), template.count if n is None else n)
            if rv != PyKCS11.CKR_OK:
                return rv, None
            self.raw.C_FindObjects(self.h, found, 16, byref(count))
            self.raw.C_FindObjectsFinal(self.h)
            return rv, count.value

        twice = Template((PyKCS11.CKA_CLASS, PyKCS11.CKO_CERTIFICATE), (PyKCS11.CKA_CLASS, PyKCS11.CKO_PRIVATE_KEY))
        rv, n = search(twice)
        t.that("{CKA_CLASS=CERTIFICATE, CKA_CLASS=PRIVATE_KEY} finds nothing",
               rv == PyKCS11.CKR_TEMPLATE_INCONSISTENT or (rv == PyKCS11.CKR_OK and n == 0), f"{rv_name(rv)}, {n}")
        no_label = Template((PyKCS11.CKA_LABEL, b"x" * 12))
        no_label.array[0].pValue = None
        t.rv("C_FindObjectsInit({CKA_LABEL, NULL, 12})", search(no_label)[0], PyKCS11.CKR_ARGUMENTS_BAD)
        unavailable = Template((PyKCS11.CKA_CLASS, PyKCS11.CKO_CERTIFICATE))
        unavailable.array[0].ulValueLen = CK_UNAVAILABLE_INFORMATION
        t.rv("C_FindObjectsInit({CKA_CLASS of length CK_UNAVAILABLE_INFORMATION})", search(unavailable)[0],
             PyKCS11.CKR_ATTRIBUTE_VALUE_INVALID)
        two = Template((PyKCS11.CKA_CLASS, PyKCS11.CKO_DATA), (PyKCS11.CKA_TOKEN, False))
        t.rv("C_FindObjectsInit with a count of 2^40", search(two, HUGE_COUNT)[0], PyKCS11.CKR_ARGUMENTS_BAD)
        _, key = self.aes_key(extractable=True)
        t.rv("C_GetAttributeValue with a count of 2^40",
             self.raw.C_GetAttributeValue(self.h, key, two.ptr(), HUGE_COUNT), PyKCS11.CKR_ARGUMENTS_BAD)
        h = c_ulong(0)
        t.rv("C_CreateObject with a count of 2^40", self.raw.C_CreateObject(self.h, two.ptr(), HUGE_COUNT, byref(h)),
             PyKCS11.CKR_ARGUMENTS_BAD)

    def version(self):
        """Item 12: the versions the card has, or the answer for a card without them."""
        v = Version(0xEE, 0xEE)
        commercial, internal = c_ulong(0xEEEE), c_ulong(0xEEEE)
        rv = self.raw.C_GetVersion(self.h, byref(v), None, byref(commercial), None, byref(internal))
        written = (v.major, v.minor) != (0xEE, 0xEE) and commercial.value != 0xEEEE and internal.value != 0xEEEE
        self.t.that("C_GetVersion writes the version and lengths it has, or says it has none",
                    (rv in (PyKCS11.CKR_OK, PyKCS11.CKR_BUFFER_TOO_SMALL) and written)
                    or rv == PyKCS11.CKR_FUNCTION_NOT_SUPPORTED,
                    f"{rv_name(rv)}, version {v.major}.{v.minor}, lengths {commercial.value} {internal.value}")


def main():
    env = Env(sys.argv[1])
    own_configuration(env)
    table = Table()
    lib = PyKCS11.PyKCS11Lib()
    lib.load(env.library)
    raw = Raw(env.library)

    # Item 6 is kept: a non-NULL pReserved (NSS's module parameters) is accepted.
    table.rv("C_Finalize", raw.C_Finalize(None), PyKCS11.CKR_OK)
    reserved = c_char_p(b"configdir='sql:/tmp' certPrefix='' keyPrefix=''")
    args = InitializeArgs(None, None, None, None, PyKCS11.CKF_OS_LOCKING_OK, ctypes.cast(reserved, c_void_p))
    table.rv("C_Initialize with pReserved set (kept as it is)", raw.C_Initialize(byref(args)), PyKCS11.CKR_OK)

    with Card(env, "pkcs15") as card:
        card.insert()
        lib.waitForSlotEvent()
        slots = {lib.getTokenInfo(s).label.strip(): s for s in lib.getSlotList(tokenPresent=True)}
        if not table.that("the user PIN token", USER_TOKEN in slots, str(slots)):
            table.checks.finish()
        rows = Rows(lib, raw, table, slots[USER_TOKEN])
        credentials = rows.credentials()
        user, so = credentials.get(CKC_CREDENTIAL_PIN), credentials.get(CKC_CREDENTIAL_PUK)
        if not table.that("the card's user and SO credentials", user is not None and so is not None,
                          str(credentials)):
            table.checks.finish()

        rows.mechanism_sizes()
        rows.version()
        rows.credential_calls(user, so)
        rows.pin_formats(user)
        rows.pin_change()
        table.rv("C_Login for the key rows", rows.login(USER_PIN), PyKCS11.CKR_OK)
        rows.unextractable_values()
        rows.templates()
        rows.key_handles()
        ec = rows.key_pair(PyKCS11.CKK_EC, "EC")
        if ec:
            rows.ec_rows(*ec)
        signing = Rows(lib, raw, table, slots.get(SIGNATURE_TOKEN, rows.slot))
        table.rv("C_Login on the signature PIN's token", signing.login(USER_PIN), PyKCS11.CKR_OK)
        rsa = signing.key_pair(PyKCS11.CKK_RSA, "RSA")
        if rsa:
            modulus = signing.big_integers(*rsa)
            signing.rsa_signatures(*rsa, modulus or b"")
            signing.operation_state(*rsa)
        for r in (signing, rows):
            raw.C_Logout(r.h)
            r.session.closeSession()
        card.remove()

    table.rv("C_Finalize at the end", raw.C_Finalize(None), PyKCS11.CKR_OK)
    table.checks.finish()


if __name__ == "__main__":
    main()
