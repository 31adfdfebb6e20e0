# Independent RSA peer for the crypto tests (python3-cryptography).
#   sign|verify KEY HASH SALT MGFHASH MESSAGE SIGNATURE
#       SALT: pkcs1 (PKCS#1 v1.5), a number, digest, max or auto. The peer
#       hashes the message itself.
#   encrypt|decrypt KEY PAD HASH MGFHASH LABELHEX IN OUT
#       PAD: pkcs1 or oaep.
# Exit status 1 when a signature or a ciphertext is refused.
import sys
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding
from cryptography.exceptions import InvalidSignature

H = {'sha1': hashes.SHA1, 'sha224': hashes.SHA224, 'sha256': hashes.SHA256, 'sha384': hashes.SHA384,
     'sha512': hashes.SHA512, 'sha3-224': hashes.SHA3_224, 'sha3-256': hashes.SHA3_256,
     'sha3-384': hashes.SHA3_384, 'sha3-512': hashes.SHA3_512}

op, keyfile = sys.argv[1:3]
key = serialization.load_der_private_key(open(keyfile, 'rb').read(), None)

if op in ('sign', 'verify'):
    h, salt, mgf, msgfile, sigfile = sys.argv[3:8]
    data = open(msgfile, 'rb').read()
    if salt == 'pkcs1':
        pad = padding.PKCS1v15()
    else:
        named = {'digest': padding.PSS.DIGEST_LENGTH, 'max': padding.PSS.MAX_LENGTH, 'auto': padding.PSS.AUTO}
        pad = padding.PSS(mgf=padding.MGF1(H[mgf]()), salt_length=named[salt] if salt in named else int(salt))
    if op == 'sign':
        open(sigfile, 'wb').write(key.sign(data, pad, H[h]()))
    else:
        try:
            key.public_key().verify(open(sigfile, 'rb').read(), data, pad, H[h]())
        except InvalidSignature:
            sys.exit(1)
else:
    kind, h, mgf, label, infile, outfile = sys.argv[3:9]
    if kind == 'pkcs1':
        pad = padding.PKCS1v15()
    else:
        pad = padding.OAEP(mgf=padding.MGF1(H[mgf]()), algorithm=H[h](), label=bytes.fromhex(label) or None)
    data = open(infile, 'rb').read()
    try:
        out = key.public_key().encrypt(data, pad) if op == 'encrypt' else key.decrypt(data, pad)
    except ValueError:
        sys.exit(1)
    open(outfile, 'wb').write(out)
