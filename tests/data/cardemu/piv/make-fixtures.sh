#!/bin/sh
# Makes the key pairs and certificates of the PIV test card once; the results are committed.
#   make-fixtures.sh [DIR]   into DIR (default: this directory)
# 9A RSA-2048 (PIV authentication), 9C EC P-256 (digital signature), 9D EC P-384 (key
# management), 9E EC P-256 (card authentication).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
dir=${1:-$here}
mkdir -p "$dir"
cd "$dir"
make() {
  file=$1; algorithm=$2; option=$3; cn=$4
  openssl genpkey -algorithm "$algorithm" -pkeyopt "$option" -outform DER -out "$file-key.der"
  openssl req -new -x509 -days 7300 -key "$file-key.der" -keyform DER -subj "/CN=$cn" \
      -outform DER -out "$file-cert.der"
}
make 9a-rsa2048 RSA rsa_keygen_bits:2048 "Corvex PIV Authentication"
make 9c-p256 EC ec_paramgen_curve:P-256 "Corvex PIV Signature"
make 9d-p384 EC ec_paramgen_curve:P-384 "Corvex PIV Key Management"
make 9e-p256 EC ec_paramgen_curve:P-256 "Corvex PIV Card Authentication"
