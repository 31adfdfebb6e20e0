#!/bin/sh
# Makes the key pairs and certificates of the PKCS#15 test card once; the results are committed.
set -eu
cd "$(dirname "$0")"
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -outform DER -out rsa2048-key.der
openssl req -new -x509 -days 7300 -key rsa2048-key.der -keyform DER -subj "/CN=Corvex Test User RSA" \
    -outform DER -out rsa2048-cert.der
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -outform DER -out ec256-key.der
openssl req -new -x509 -days 7300 -key ec256-key.der -keyform DER -subj "/CN=Corvex Test User EC" \
    -outform DER -out ec256-cert.der
