#!/usr/bin/env python3
"""Makes the secure-messaging fixtures of the emulated PIV card once (the outputs are committed):
a test PIV root, the content signer it certifies (5FC122), and for two cards their static
secure-messaging key and card-verifiable certificate signed by the content signer, plus an
unrelated root that certifies nothing of them; a third card whose signer object holds an RSA
content signer with an intermediate CVC (its EC key signs the card's CVC, the RSA key signs it);
and two cards whose signer under the root is not a content signer. Every content signer carries
the extended key usage id-PIV-content-signing and the key usage digitalSignature.
Run from this directory."""
import datetime
import os

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, padding, rsa
from cryptography.x509.oid import NameOID

P256_OID = bytes.fromhex("06082A8648CE3D030107")
ECDSA_SHA256 = bytes.fromhex("06082A8648CE3D040302")
RSA_SHA256 = bytes.fromhex("06092A864886F70D01010B0500")


def tlv(tag, value):
    t = tag.to_bytes((tag.bit_length() + 7) // 8, "big")
    n = len(value)
    if n < 0x80:
        length = bytes([n])
    elif n < 0x100:
        length = bytes([0x81, n])
    else:
        length = bytes([0x82]) + n.to_bytes(2, "big")
    return t + length + value


def name(text):
    return x509.Name([x509.NameAttribute(NameOID.ORGANIZATION_NAME, "Corvex Test"),
                      x509.NameAttribute(NameOID.COMMON_NAME, text)])


PIV_CONTENT_SIGNING = x509.ObjectIdentifier("2.16.840.1.101.3.6.7")
SMART_CARD_LOGON = x509.ObjectIdentifier("1.3.6.1.4.1.311.20.2.2")


def certificate(subject, key, issuer, issuer_key, ca, eku=None, digital_signature=True):
    now = datetime.datetime(2026, 1, 1, tzinfo=datetime.timezone.utc)
    b = (x509.CertificateBuilder().subject_name(name(subject)).issuer_name(name(issuer))
         .public_key(key.public_key()).serial_number(x509.random_serial_number())
         .not_valid_before(now).not_valid_after(now + datetime.timedelta(days=365 * 30))
         .add_extension(x509.BasicConstraints(ca=ca, path_length=None), critical=True)
         .add_extension(x509.KeyUsage(digital_signature=digital_signature, content_commitment=False,
                                      key_encipherment=False, data_encipherment=False,
                                      key_agreement=not digital_signature, key_cert_sign=ca,
                                      crl_sign=ca, encipher_only=False, decipher_only=False), critical=True))
    if eku:
        b = b.add_extension(x509.ExtendedKeyUsage(eku), critical=False)
    return b.sign(issuer_key, hashes.SHA256())


def content_signer(subject, key, root_key, digital_signature=True):
    return certificate(subject, key, "Corvex Test PIV Root", root_key, False, [PIV_CONTENT_SIGNING],
                       digital_signature)


def cvc(card_key, signer_key, subject_id):
    point = card_key.public_key().public_bytes(serialization.Encoding.X962,
                                               serialization.PublicFormat.UncompressedPoint)
    body = (tlv(0x5F29, b"\x80") + tlv(0x42, bytes.fromhex("0102030405060708")) + tlv(0x5F20, subject_id)
            + tlv(0x7F49, P256_OID + tlv(0x86, point)) + tlv(0x5F4C, b"\x00"))
    signature = signer_key.sign(body, ec.ECDSA(hashes.SHA256()))
    digital_signature = tlv(0x30, tlv(0x30, ECDSA_SHA256) + tlv(0x03, b"\x00" + signature))
    return tlv(0x7F21, body + tlv(0x5F37, digital_signature))


def intermediate(key, rsa_key):
    """The content of an intermediate CVC (its 7F21 left out): the EC key, signed with RSA."""
    point = key.public_key().public_bytes(serialization.Encoding.X962, serialization.PublicFormat.UncompressedPoint)
    body = (tlv(0x5F29, b"\x80") + tlv(0x42, bytes.fromhex("0102030405060708")) + tlv(0x5F20, b"intermediate")
            + tlv(0x7F49, P256_OID + tlv(0x86, point)) + tlv(0x5F4C, b"\x00"))
    signature = rsa_key.sign(body, padding.PKCS1v15(), hashes.SHA256())
    return body + tlv(0x5F37, tlv(0x30, tlv(0x30, RSA_SHA256) + tlv(0x03, b"\x00" + signature)))


def der_key(key):
    return key.private_bytes(serialization.Encoding.DER, serialization.PrivateFormat.PKCS8,
                             serialization.NoEncryption())


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


root_key = ec.generate_private_key(ec.SECP256R1())
root = certificate("Corvex Test PIV Root", root_key, "Corvex Test PIV Root", root_key, True)
signer_key = ec.generate_private_key(ec.SECP256R1())
signer = content_signer("Corvex Test PIV Content Signer", signer_key, root_key)
other_key = ec.generate_private_key(ec.SECP256R1())
other = certificate("Corvex Other PIV Root", other_key, "Corvex Other PIV Root", other_key, True)

write("root-ca.pem", root.public_bytes(serialization.Encoding.PEM))
write("other-root-ca.pem", other.public_bytes(serialization.Encoding.PEM))
write("signer-cert.der", signer.public_bytes(serialization.Encoding.DER))
for n, subject in (("card1", bytes(range(0x10, 0x20))), ("card2", bytes(range(0x20, 0x30)))):
    key = ec.generate_private_key(ec.SECP256R1())
    write(n + "-sm-key.der", der_key(key))
    write(n + "-cvc.bin", cvc(key, signer_key, subject))
rsa_key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
rsa_signer = content_signer("Corvex Test PIV RSA Content Signer", rsa_key, root_key)
middle_key = ec.generate_private_key(ec.SECP256R1())
write("signer-rsa-cert.der", rsa_signer.public_bytes(serialization.Encoding.DER))
write("card3-intermediate-cvc.bin", intermediate(middle_key, rsa_key))
card3 = ec.generate_private_key(ec.SECP256R1())
write("card3-sm-key.der", der_key(card3))
write("card3-cvc.bin", cvc(card3, middle_key, bytes(range(0x30, 0x40))))
# Cards 4 and 5 have a signer of their own under the same root that is no content signer: a
# cardholder's PIV Authentication certificate (client authentication, smart-card logon), and a
# content signer whose key usage is key agreement only.
for n, subject, signer in (
        ("card4", bytes(range(0x40, 0x50)),
         lambda k: certificate("Corvex Test PIV Authentication", k, "Corvex Test PIV Root", root_key, False,
                               [x509.oid.ExtendedKeyUsageOID.CLIENT_AUTH, SMART_CARD_LOGON])),
        ("card5", bytes(range(0x50, 0x60)),
         lambda k: content_signer("Corvex Test PIV Key Agreement Signer", k, root_key, False))):
    own_key = ec.generate_private_key(ec.SECP256R1())
    write(n + "-signer-cert.der", signer(own_key).public_bytes(serialization.Encoding.DER))
    key = ec.generate_private_key(ec.SECP256R1())
    write(n + "-sm-key.der", der_key(key))
    write(n + "-cvc.bin", cvc(key, own_key, subject))
print("written in", os.getcwd())
