// The PIV card object over the bench's PIV card behind a real reader stack (the scripted PC/SC
// service in process, or pcscd with the vpcd reader), and the scenarios both run: every result
// that OpenSSL can judge is judged by OpenSSL.
#pragma once

#include <openssl/evp.h>

#include <memory>
#include <string>
#include <vector>

#include "cardemu/PivTestCard.h"
#include "chipcore/card/piv/PivCard.h"
#include "chipcore/iso7816/SCardReader.h"

namespace pivbench {

using Bytes = std::vector<uint8_t>;
using Buffer = chipcore::core::IntBuffer<uint8_t>;
using PKey = cardemu::PivTestCard::PKey;

struct Reader {
    // Connects to the reader and builds the card object on it.
    explicit Reader(const std::string& name);
    ~Reader();
    std::unique_ptr<chipcore::iso7816::SCardReader> reader;
    std::unique_ptr<chipcore::piv::PivCard> piv;
};

std::unique_ptr<chipcore::crypto::SecureBuffer> secret(const Bytes& value);
Bytes pinBlock(const std::string& pin);
Bytes fixture(const std::string& file);
// OpenSSL's judgement of a signature over a SHA-256 digest: PKCS#1 v1.5 or DER ECDSA.
bool verifiesSha256(EVP_PKEY* key, const Bytes& digest, const Bytes& signature);
Bytes sha256(const Bytes& data);
// The PKCS#1 v1.5 signature block of a SHA-256 digest for a modulus of k bytes.
Bytes pkcs1Sha256Block(const Bytes& digest, std::size_t k);
Bytes ecPoint(EVP_PKEY* key);
Bytes rsaModulus(EVP_PKEY* key);
// A big-number parameter of the key (OSSL_PKEY_PARAM_*), big-endian; empty when it has none.
Bytes bnParam(EVP_PKEY* key, const char* name);
Bytes derive(EVP_PKEY* own, EVP_PKEY* peer);

// The scenarios, for a card in the reader on the protocol given (1 T=0, 2 T=1).
// Commands as the card receives them through the reader, byte for byte, with their statuses.
void exactBytes(Reader& r, cardemu::PivTestCard& card, bool t0);
void selectionAndContainers(Reader& r, cardemu::PivTestCard& card);
void pinCounterAndReferenceData(Reader& r, cardemu::PivTestCard& card);
void managementKey(Reader& r, cardemu::PivTestCard& card, uint8_t algorithm, const Bytes& key);
void signaturesAndAgreement(Reader& r, cardemu::PivTestCard& card, bool t0);
void generationImportAndDeletion(Reader& r, cardemu::PivTestCard& card);

}  // namespace pivbench
