#!/bin/sh
# Regenerates the key and certificate fixtures of the PKCS#11 object tests,
# with the openssl command's own view of each certificate beside it
# (<name>.x509.txt: serial and validity; <name>.asn1.txt: the DER structure).
# The committed files are the ones the tests expect; run this only to
# replace them all at once.
set -e
cd "$(dirname "$0")"

key() { # name, genpkey options...
    name=$1; shift
    openssl genpkey "$@" -out $name.pem
    openssl pkcs8 -topk8 -nocrypt -in $name.pem -outform DER -out $name.pk8.der
    openssl pkey -in $name.pem -pubout -outform DER -out $name.spki.der
}

cert() { # key name, digest, days, subject
    openssl req -new -x509 -key $1.pem -$2 -days $3 -subj "$4" -set_serial 0x$(openssl rand -hex 9) \
        -outform DER -out $1-$2.cert.der
    openssl x509 -in $1-$2.cert.der -inform DER -noout -serial -startdate -enddate > $1-$2.x509.txt
    openssl asn1parse -in $1-$2.cert.der -inform DER > $1-$2.asn1.txt
}

key rsa2048 -algorithm RSA -pkeyopt rsa_keygen_bits:2048
key ec-p256 -algorithm EC -pkeyopt ec_paramgen_curve:P-256
key ec-p384 -algorithm EC -pkeyopt ec_paramgen_curve:P-384
key ec-p521 -algorithm EC -pkeyopt ec_paramgen_curve:P-521
key ec-bp256 -algorithm EC -pkeyopt ec_paramgen_curve:brainpoolP256r1

cert rsa2048 sha256 3650 "/CN=Corvex Test RSA/O=Corvex Test"
cert rsa2048 sha1 3650 "/CN=Corvex Test RSA SHA-1/O=Corvex Test"
cert ec-p256 sha256 3650 "/CN=Corvex Test P-256/O=Corvex Test"
cert ec-p384 sha384 3650 "/CN=Corvex Test P-384/O=Corvex Test"
# Valid past 2049: notAfter is a GeneralizedTime.
cert ec-p521 sha512 10000 "/CN=Corvex Test P-521/O=Corvex Test"
cert ec-bp256 sha256 3650 "/CN=Corvex Test brainpoolP256r1/O=Corvex Test"
rm -f *.pem
