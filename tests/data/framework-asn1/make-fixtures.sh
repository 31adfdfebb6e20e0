#!/usr/bin/env bash
# Regenerates the DER fixtures of the ASN.1 module tests with the openssl command.
# The outputs are committed; rerun only to replace them.
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
pem2der() { sed '1d;$d' "$1" | base64 -d > "$2"; }

openssl ecparam -name prime256v1 -param_enc explicit -outform DER -out ec-prime256v1-explicit.der
openssl ecparam -name brainpoolP384r1 -param_enc explicit -outform DER -out ec-brainpoolP384r1-explicit.der
openssl ecparam -name sect163k1 -param_enc explicit -outform DER -out ec-sect163k1-explicit.der
openssl ecparam -name secp384r1 -outform DER -out ec-secp384r1-named.der

openssl genpkey -genparam -algorithm DH -pkeyopt dh_paramgen_prime_len:1024 -out "$tmp/dh.pem" 2>/dev/null
pem2der "$tmp/dh.pem" dh-pkcs3.der
openssl genpkey -genparam -algorithm DH -pkeyopt group:ffdhe2048 -out "$tmp/ffdhe.pem"
pem2der "$tmp/ffdhe.pem" dh-ffdhe2048.der
openssl genpkey -genparam -algorithm DHX -pkeyopt dh_paramgen_prime_len:1024 \
    -pkeyopt dh_paramgen_subprime_len:160 -pkeyopt dh_paramgen_type:1 -out "$tmp/dhx.pem" 2>/dev/null
pem2der "$tmp/dhx.pem" dhx-x942.der
openssl dsaparam -outform DER -out dsa-params.der 1024

openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$tmp/rsa.pem" 2>/dev/null
openssl rsa -in "$tmp/rsa.pem" -pubout 2>/dev/null -outform DER -out rsa-spki.der
openssl rsa -in "$tmp/rsa.pem" -RSAPublicKey_out -outform DER -out rsa-pkcs1.der 2>/dev/null
openssl req -new -x509 -key "$tmp/rsa.pem" -subj "/CN=Corvex ASN.1 test RSA" -days 3650 -sha256 \
    -addext "keyUsage=critical,digitalSignature,keyCertSign" -addext "subjectAltName=DNS:example.test" \
    -outform DER -out rsa-cert.der

openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$tmp/ec.pem"
openssl pkey -in "$tmp/ec.pem" -pubout -outform DER -out ec-spki.der
openssl req -new -x509 -key "$tmp/ec.pem" -subj "/CN=Corvex ASN.1 test EC" -days 3650 -sha256 \
    -outform DER -out ec-cert.der
printf 'message to sign' > "$tmp/msg"
openssl dgst -sha256 -sign "$tmp/ec.pem" -out ecdsa-sig.der "$tmp/msg"

openssl genpkey -paramfile <(openssl dsaparam 2048 2>/dev/null) -out "$tmp/dsa.pem"
openssl dgst -sha256 -sign "$tmp/dsa.pem" -out dsa-sig.der "$tmp/msg"
