#!/bin/sh
# Regenerates the key and certificate fixtures of the crypto tests. The
# committed files are the ones the tests expect; run this only to replace
# them all at once.
set -e
cd "$(dirname "$0")"

for bits in 1024 2048 3072; do
    openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:$bits -out rsa$bits.pem
    openssl pkcs8 -topk8 -nocrypt -in rsa$bits.pem -outform DER -out rsa$bits.der
    openssl pkey -in rsa$bits.pem -pubout -outform DER -out rsa$bits-pub.der
done
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ec-p256.pem
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384 -out ec-p384.pem
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:brainpoolP256r1 -out ec-bp256.pem
openssl genpkey -algorithm ED25519 -out ed25519.pem
openssl pkcs8 -topk8 -nocrypt -in ec-p256.pem -outform DER -out ec-p256.der
openssl pkcs8 -topk8 -nocrypt -in ec-p384.pem -outform DER -out ec-p384.der
openssl pkey -in ec-p384.pem -pubout -outform DER -out ec-p384-pub.der
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384 -out ec-p384-b.pem
openssl pkcs8 -topk8 -nocrypt -in ec-p384-b.pem -outform DER -out ec-p384-b.der

cat > ext.cnf <<'CNF'
[full]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, nonRepudiation
extendedKeyUsage = clientAuth, emailProtection
subjectAltName = @san
authorityInfoAccess = OCSP;URI:http://ocsp.example.com/a, OCSP;URI:http://ocsp2.example.com/b, caIssuers;URI:http://ca.example.com/ca.crt
crlDistributionPoints = crldp1, crldp2, crldp3

[san]
DNS.1 = host.example.com
IP.1 = 192.0.2.17
IP.2 = 2001:db8::1
URI.1 = https://www.example.com/path
email.1 = user@example.com
DNS.2 = second.example.com

[crldp1]
fullname = URI:http://crl.example.com/one.crl, DNS:crl.example.com

[crldp2]
relativename = crl_rdn

[crl_rdn]
CN = CRL Part Two

[crldp3]
fullname = URI:ldap://ldap.example.com/cn=crl

[keyenc]
keyUsage = keyEncipherment

[decipher]
keyUsage = keyAgreement, decipherOnly
extendedKeyUsage = 1.3.6.1.5.5.7.3.4

[ca]
basicConstraints = critical, CA:TRUE
CNF

# Self-signed RSA certificate with every extension the tests read.
openssl req -x509 -new -key rsa2048.pem -sha256 -days 7300 \
    -subj "/C=DE/O=Corvex Test/OU=A/OU=B/CN=First Name/CN=Second Name" \
    -set_serial 0x7F0102030405060708090A0B0C0D0E0F10111213 \
    -extensions full -config ext.cnf -out full.pem
openssl x509 -in full.pem -outform DER -out full.der

# keyEncipherment only, signed with ECDSA-SHA384.
openssl req -new -key rsa1024.pem -subj "/CN=Key Encipherment" -out tmp.csr
openssl x509 -req -in tmp.csr -signkey ec-p384.pem -sha384 -days 7300 -set_serial 255 \
    -extfile ext.cnf -extensions keyenc -out keyenc.pem 2>/dev/null ||
openssl x509 -req -in tmp.csr -CA full.pem -CAkey rsa2048.pem -sha384 -days 7300 -set_serial 255 \
    -extfile ext.cnf -extensions keyenc -out keyenc.pem
# keyAgreement and decipherOnly on a P-256 key, issued by a P-384 CA.
openssl req -x509 -new -key ec-p384.pem -sha384 -days 7300 -subj "/CN=P-384 CA" -set_serial 2 \
    -extensions ca -config ext.cnf -out ca-p384.pem
openssl req -new -key ec-p256.pem -subj "/CN=Key Agreement" -out tmp.csr
openssl x509 -req -in tmp.csr -CA ca-p384.pem -CAkey ec-p384.pem -sha384 -days 7300 -set_serial 3 \
    -extfile ext.cnf -extensions decipher -out decipher.pem
# No key-usage extension: Ed25519 and brainpool.
openssl req -x509 -new -key ed25519.pem -days 7300 -subj "/CN=Ed25519" -set_serial 4 \
    -extensions ca -config ext.cnf -out ed25519-cert.pem
openssl req -x509 -new -key ec-bp256.pem -sha256 -days 7300 -subj "/CN=Brainpool" -set_serial 5 \
    -extensions ca -config ext.cnf -out bp256-cert.pem
# Expired, made through the CA command, which takes explicit dates.
work=$(mktemp -d)
touch "$work/index.txt"
cat > "$work/ca.cnf" <<CNF
[ca]
default_ca = expired
[expired]
dir = $work
database = $work/index.txt
new_certs_dir = $work
serial = $work/serial
default_md = sha256
policy = any
[any]
commonName = supplied
CNF
echo 06 > "$work/serial"
openssl req -new -key ec-p256.pem -subj "/CN=Expired" -out tmp.csr
openssl ca -batch -notext -config "$work/ca.cnf" -selfsign -keyfile ec-p256.pem -in tmp.csr \
    -startdate 20200101000000Z -enddate 20210101120000Z -out expired.pem
rm -rf "$work" tmp.csr

# The text dumps the accessor tests are checked against.
for c in full keyenc decipher ca-p384 ed25519-cert bp256-cert expired; do
    openssl x509 -in $c.pem -noout -text > $c.txt
done
