#!/bin/sh
# Makes the key pairs and certificates of the PKCS#15 test card once; the results are committed.
#   make-fixtures.sh [DIR [NAME]]   into DIR (default: this directory), NAME in the certificates'
#                                   subjects (default: "Corvex Test User")
# pkcs15-other beside this directory is a second card's set: make-fixtures.sh ../pkcs15-other "Corvex Other User"
set -eu
here=$(cd "$(dirname "$0")" && pwd)
dir=${1:-$here}
name=${2:-Corvex Test User}
mkdir -p "$dir"
cd "$dir"
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -outform DER -out rsa2048-key.der
openssl req -new -x509 -days 7300 -key rsa2048-key.der -keyform DER -subj "/CN=$name RSA" \
    -outform DER -out rsa2048-cert.der
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -outform DER -out ec256-key.der
openssl req -new -x509 -days 7300 -key ec256-key.der -keyform DER -subj "/CN=$name EC" \
    -outform DER -out ec256-cert.der
