#!/usr/bin/env python3
# Writes the AES secure-messaging vectors of tests/data/sm from a small model of
# ISO/IEC 7816-4 secure messaging as PACE channels use it (counter-derived IV, CMAC),
# built on python3-cryptography only. Run once; the output is committed.
import os
import sys

from cryptography.hazmat.primitives import cmac
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes


def pad(b):
    b = b + b"\x80"
    while len(b) % 16:
        b += b"\x00"
    return b


def ecb(key, block):
    e = Cipher(algorithms.AES(key), modes.ECB()).encryptor()
    return e.update(block) + e.finalize()


def cbc(key, iv, data, decrypt=False):
    c = Cipher(algorithms.AES(key), modes.CBC(iv))
    x = c.decryptor() if decrypt else c.encryptor()
    return x.update(data) + x.finalize()


def mac(key, data):
    c = cmac.CMAC(algorithms.AES(key))
    c.update(data)
    return c.finalize()[:8]


def inc(ssc):
    return ((int.from_bytes(ssc, "big") + 1) % (1 << 128)).to_bytes(16, "big")


def tlv(tag, value):
    n = len(value)
    if n < 0x80:
        length = bytes([n])
    elif n < 0x100:
        length = bytes([0x81, n])
    else:
        length = bytes([0x82, n >> 8, n & 0xFF])
    return bytes([tag]) + length + value


def protect(kenc, kmac, ssc, cla, ins, p1, p2, data, ne):
    ssc = inc(ssc)
    header = bytes([cla | 0x0C, ins, p1, p2])
    do87 = b""
    if data:
        crypt = cbc(kenc, ecb(kenc, ssc), pad(data))
        do87 = tlv(0x87, b"\x01" + crypt) if ins % 2 == 0 else tlv(0x85, crypt)
    do97 = b""
    if not data or ne:
        do97 = b"\x97\x01" + bytes([ne & 0xFF]) if ne <= 256 else b"\x97\x02" + bytes([(ne >> 8) & 0xFF, ne & 0xFF])
    m = mac(kmac, pad(ssc + pad(header) + do87 + do97))
    body = do87 + do97 + b"\x8E\x08" + m
    extended = ne >= 257 or len(body) >= 256
    if extended:
        apdu = header + b"\x00" + len(body).to_bytes(2, "big") + body + b"\x00\x00"
    else:
        apdu = header + bytes([len(body)]) + body + b"\x00"
    return ssc, apdu


def answer(kenc, kmac, ssc, data, sw):
    ssc = inc(ssc)
    do87 = b""
    if data:
        do87 = tlv(0x87, b"\x01" + cbc(kenc, ecb(kenc, ssc), pad(data)))
    do99 = b"\x99\x02" + sw.to_bytes(2, "big")
    m = mac(kmac, pad(ssc + do87 + do99))
    return ssc, do87 + do99 + b"\x8E\x08" + m + b"\x90\x00"


CASES = [
    # name, cla, ins, p1, p2, data, ne, response data, response sw
    ("case1", 0x00, 0x22, 0x41, 0xA4, b"", 0, b"", 0x9000),
    ("case2-ne256", 0x00, 0xB0, 0x00, 0x00, b"", 256, bytes(range(200)), 0x9000),
    ("case2-ne257", 0x00, 0xB0, 0x00, 0x00, b"", 257, bytes(range(256)) + b"\x07", 0x9000),
    ("case2-ne65536", 0x00, 0xB0, 0x01, 0x00, b"", 65536, bytes(300), 0x6282),
    ("case3-select", 0x00, 0xA4, 0x02, 0x0C, bytes.fromhex("011C"), 0, b"", 0x9000),
    ("case3-aligned", 0x00, 0xDA, 0x01, 0x00, bytes(range(16)), 0, b"", 0x9000),
    ("case4-ne256", 0x00, 0x88, 0x00, 0x00, bytes.fromhex("0102030405060708"), 256, bytes.fromhex("A1A2A3"), 0x9000),
    ("case4-ne257", 0x00, 0x2A, 0x80, 0x86, bytes(range(40)), 257, bytes(range(100)), 0x9000),
    ("case4-ne65536", 0x10, 0x2A, 0x9E, 0x9A, bytes(range(250)), 65536, bytes(range(255)) * 2, 0x9000),
    ("odd-ins", 0x00, 0xCB, 0x3F, 0xFF, bytes.fromhex("5C035FC102"), 256, bytes.fromhex("53020102"), 0x9000),
    ("error-sw", 0x00, 0x20, 0x00, 0x80, b"123456", 0, b"", 0x63C2),
]


def main(out_dir):
    lines = ["# name kenc kmac counter-before header data ne protected-command response-data response-sw protected-response"]
    suites = [
        ("aes128", bytes.fromhex("F5F0E35C0D7161EE6724EE513A0D9A7F"), bytes.fromhex("FE251C7858B356B24514B3BD5F4297D1")),
        ("aes256", bytes(range(32)), bytes(range(32, 64))),
    ]
    for suite, kenc, kmac in suites:
        ssc = bytes(15) + b"\x00"
        for name, cla, ins, p1, p2, data, ne, rdata, rsw in CASES:
            before = ssc
            ssc, apdu = protect(kenc, kmac, ssc, cla, ins, p1, p2, data, ne)
            ssc, resp = answer(kenc, kmac, ssc, rdata, rsw)
            h = lambda b: b.hex().upper() if b else "-"
            lines.append(" ".join([suite + "-" + name, h(kenc), h(kmac), h(before), "%02X%02X%02X%02X" % (cla, ins, p1, p2),
                                   h(data), str(ne), h(apdu), h(rdata), "%04X" % rsw, h(resp)]))
    with open(os.path.join(out_dir, "aes-sm-vectors.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "data", "sm"))
