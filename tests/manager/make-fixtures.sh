#!/usr/bin/env bash
# Makes the manager's test fixtures once; the output is committed under tests/data/manager.
#   settings-pki/  root, intermediate and signer (RSA 2048, sha1WithRSA) of the signed settings
#                  document, the signer's test key, a second root for the wrong-chain case, and
#                  settings-signed.xml: a document signed here with openssl dgst -sha1 -sign
#   containers/    certificates (DER, PEM), PKCS#12 files (password "test") and PKCS#7 bundles
# Every key here is a test key of these fixtures and nothing else.
# Usage: make-fixtures.sh <tests/data/manager>
set -euo pipefail
out=$1
pki=$out/settings-pki
box=$out/containers
mkdir -p "$pki" "$box"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
days=7300

ca_ext() { printf "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\nsubjectKeyIdentifier=hash\n"; }
ee_ext() { printf "basicConstraints=CA:FALSE\nkeyUsage=critical,%s\n" "$1"; }

# The settings document's chain.
openssl req -x509 -newkey rsa:2048 -nodes -sha1 -days $days -subj "/CN=Corvex Test Settings Root" \
  -keyout "$tmp/root.key" -out "$pki/root.pem" -addext "basicConstraints=critical,CA:TRUE" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=Corvex Test Settings Code Signing CA" \
  -keyout "$tmp/intermediate.key" -out "$tmp/intermediate.csr" 2>/dev/null
openssl x509 -req -sha1 -days $days -in "$tmp/intermediate.csr" -CA "$pki/root.pem" -CAkey "$tmp/root.key" \
  -set_serial 2 -extfile <(ca_ext) -out "$pki/intermediate.pem" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=Corvex Test Settings Signer" \
  -keyout "$pki/signer-test.key" -out "$tmp/signer.csr" 2>/dev/null
openssl x509 -req -sha1 -days $days -in "$tmp/signer.csr" -CA "$pki/intermediate.pem" -CAkey "$tmp/intermediate.key" \
  -set_serial 3 -extfile <(ee_ext digitalSignature) -out "$pki/signer.pem" 2>/dev/null
openssl req -x509 -newkey rsa:2048 -nodes -sha1 -days $days -subj "/CN=Corvex Test Settings Root" \
  -keyout "$tmp/other.key" -out "$pki/other-root.pem" 2>/dev/null

# A document in the form tinyxml2 prints it, signed over exactly those bytes.
content=$tmp/content.xml
printf '<Settings Type="CorvexManagerSettings" Version="1.0">\n    <Property Name="AllowInitToken">true</Property>\n    <Property Name="PINBlockSize">32</Property>\n    <Property Name="DateFormat">dd.mm.yyyy</Property>\n</Settings>\n' > "$content"
digest=$(openssl dgst -sha1 -hex < "$content" | sed 's/.*= //')
signature=$(openssl dgst -sha1 -sign "$pki/signer-test.key" < "$content" | od -An -v -tx1 | tr -d ' \n')
head -n 4 "$content" > "$pki/settings-signed.xml"
printf '    <Signature>\n        <SignedInfo>\n            <DigestValue>%s</DigestValue>\n        </SignedInfo>\n        <SignatureValue>%s</SignatureValue>\n    </Signature>\n</Settings>\n' \
  "$digest" "$signature" >> "$pki/settings-signed.xml"

# Containers: a CA, an intermediate and end-entity keys of several types.
openssl req -x509 -newkey rsa:2048 -nodes -days $days -subj "/CN=Corvex Test Import Root" \
  -keyout "$tmp/ca.key" -out "$box/ca.pem" -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=Corvex Test Import Sub CA" -keyout "$tmp/sub.key" -out "$tmp/sub.csr" 2>/dev/null
openssl x509 -req -days $days -in "$tmp/sub.csr" -CA "$box/ca.pem" -CAkey "$tmp/ca.key" -set_serial 16 \
  -extfile <(ca_ext) -out "$box/sub.pem" 2>/dev/null
issue() {  # name key-options usage
  openssl req -new $2 -nodes -subj "/CN=Corvex Test $1/O=Corvex" -keyout "$tmp/$1.key" -out "$tmp/$1.csr" 2>/dev/null
  openssl x509 -req -days $days -in "$tmp/$1.csr" -CA "$box/sub.pem" -CAkey "$tmp/sub.key" -set_serial "0x$(printf '%s' "$1" | od -An -tx1 | tr -d ' \n' | cut -c1-16)" \
    -extfile <(ee_ext "$3") -out "$box/$1.pem" 2>/dev/null
}
issue rsa "-newkey rsa:2048" "digitalSignature,nonRepudiation,keyEncipherment"
issue ec "-newkey ec -pkeyopt ec_paramgen_curve:P-256" "digitalSignature"
issue brainpool "-newkey ec -pkeyopt ec_paramgen_curve:brainpoolP256r1" "digitalSignature"
issue pss "-newkey rsa-pss -pkeyopt rsa_keygen_bits:2048" "digitalSignature"
openssl x509 -in "$box/rsa.pem" -outform DER -out "$box/rsa.der"
cat "$box/sub.pem" "$box/ca.pem" > "$tmp/chain.pem"
p12() {  # file key cert extra...
  local file=$1 key=$2 cert=$3; shift 3
  openssl pkcs12 -export -passout pass:test -inkey "$key" -in "$cert" "$@" -out "$box/$file" 2>/dev/null
}
p12 rsa-chain.p12 "$tmp/rsa.key" "$box/rsa.pem" -certfile "$tmp/chain.pem"
p12 ec.p12 "$tmp/ec.key" "$box/ec.pem"
p12 brainpool.p12 "$tmp/brainpool.key" "$box/brainpool.pem"
p12 pss.p12 "$tmp/pss.key" "$box/pss.pem"
p12 nomac.p12 "$tmp/rsa.key" "$box/rsa.pem" -nomac
p12 legacy.p12 "$tmp/rsa.key" "$box/rsa.pem" -legacy
openssl pkcs12 -export -passout pass:test -nokeys -in "$tmp/chain.pem" -out "$box/certs-only.p12" 2>/dev/null
cat "$box/rsa.pem" "$box/sub.pem" "$box/ca.pem" > "$tmp/three.pem"
openssl crl2pkcs7 -nocrl -certfile "$tmp/three.pem" -outform DER -out "$box/bundle.p7b"
openssl crl2pkcs7 -nocrl -certfile "$tmp/three.pem" -outform PEM -out "$box/bundle-pem.p7b"
printf 'signed content\n' > "$box/content.txt"
openssl smime -sign -binary -nodetach -outform DER -signer "$box/rsa.pem" -inkey "$tmp/rsa.key" \
  -certfile "$tmp/chain.pem" -in "$box/content.txt" -out "$box/signed.p7"
openssl smime -sign -binary -outform DER -signer "$box/rsa.pem" -inkey "$tmp/rsa.key" \
  -in "$box/content.txt" -out "$box/detached.p7"
# A certificate without a key usage extension (nothing restricts its key), self-issued.
openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=Corvex Test No Key Usage/O=Corvex" \
  -keyout "$tmp/nokeyusage.key" -out "$tmp/nokeyusage.csr" 2>/dev/null
openssl x509 -req -days $days -in "$tmp/nokeyusage.csr" -signkey "$tmp/nokeyusage.key" -set_serial 0x4e4b55 \
  -extfile <(printf "basicConstraints=CA:FALSE\n") -out "$box/nokeyusage.pem" 2>/dev/null
p12 nokeyusage.p12 "$tmp/nokeyusage.key" "$box/nokeyusage.pem"
echo "fixtures written to $out"
