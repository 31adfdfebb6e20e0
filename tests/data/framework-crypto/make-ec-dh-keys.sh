#!/bin/sh
# Makes the EC and DH key fixtures once with the openssl command; the results
# are committed. Run from this directory.
set -e
for c in prime256v1 brainpoolP256r1 brainpoolP160r1 secp256k1 secp521r1; do
    openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:$c -out tmp.pem
    openssl pkcs8 -topk8 -nocrypt -in tmp.pem -outform DER -out ec-$c.pk8.der
    openssl pkey -in tmp.pem -pubout -outform DER -out ec-$c.spki.der
    if [ $c = prime256v1 ]; then
        openssl ec -in tmp.pem -param_enc explicit -outform DER |
            openssl pkcs8 -topk8 -nocrypt -inform DER -outform DER -out ec-$c-explicit.pk8.der
        openssl pkey -in tmp.pem -pubout -outform DER -ec_param_enc explicit -out ec-$c-explicit.spki.der
        openssl pkey -in tmp.pem -pubout -outform DER -ec_conv_form compressed -out ec-$c-compressed.spki.der
    fi
done
openssl genpkey -algorithm DH -pkeyopt group:dh_2048_256 -out tmp.pem
openssl pkcs8 -topk8 -nocrypt -in tmp.pem -outform DER -out dh-2048-256.pk8.der
rm -f tmp.pem
