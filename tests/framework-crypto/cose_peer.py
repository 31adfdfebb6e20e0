# Independent COSE_Sign1 (ES384) peer for the crypto tests: python3-cbor2 and
# python3-cryptography.
#   verify PUBLIC_DER MESSAGE OUT   checks a message, writes kid and payload
#   sign PRIVATE_DER KID PAYLOAD OUT [untagged]
# Exit status 1 when a message is refused.
import sys
import cbor2
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, utils
from cryptography.exceptions import InvalidSignature


def tbs(protected, payload):
    return cbor2.dumps(['Signature1', protected, b'', payload])


op = sys.argv[1]
if op == 'verify':
    key = serialization.load_der_public_key(open(sys.argv[2], 'rb').read())
    msg = cbor2.loads(open(sys.argv[3], 'rb').read())
    if not isinstance(msg, cbor2.CBORTag) or msg.tag != 18:
        sys.exit(1)
    protected, unprotected, payload, sig = msg.value
    if cbor2.loads(protected) != {1: -35} or len(sig) != 96:
        sys.exit(1)
    der = utils.encode_dss_signature(int.from_bytes(sig[:48], 'big'), int.from_bytes(sig[48:], 'big'))
    try:
        key.verify(der, tbs(protected, payload), ec.ECDSA(hashes.SHA384()))
    except InvalidSignature:
        sys.exit(1)
    open(sys.argv[4], 'wb').write(unprotected.get(4, b'') + b'|' + payload)
else:
    key = serialization.load_der_private_key(open(sys.argv[2], 'rb').read(), None)
    protected = cbor2.dumps({1: -35})
    payload = sys.argv[4].encode()
    r, s = utils.decode_dss_signature(key.sign(tbs(protected, payload), ec.ECDSA(hashes.SHA384())))
    sig = r.to_bytes(48, 'big') + s.to_bytes(48, 'big')
    body = [protected, {4: sys.argv[3].encode()}, payload, sig]
    out = cbor2.dumps(body if len(sys.argv) > 6 else cbor2.CBORTag(18, body))
    open(sys.argv[5], 'wb').write(out)
