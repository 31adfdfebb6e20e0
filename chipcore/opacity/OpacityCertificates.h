// What the check of an OPACITY card's certificate needs: the card identifier, the inflation of
// a compressed signer certificate, the split of a card-verifiable certificate (CVC) into its
// signed part, signature and public key, the signature inside a CVC's 5F37, and the X.509
// public-key structure of a CVC's 7F49 key. Bad bytes give false (or the input back), never an
// exception.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "chipcore/core/IntBuffer.h"

namespace chipcore::opacity {

using Bytes = std::vector<uint8_t>;

// The first 8 bytes of SHA-256 of the card's CVC as sent.
Bytes computePIVCardIdentifier(const Bytes& cvc);
// The inflated bytes (zlib or gzip); the given buffer itself when they are not compressed.
std::unique_ptr<core::IntBuffer<uint8_t>> unzipCertificate(std::unique_ptr<core::IntBuffer<uint8_t>> certificate);
// skipOuter: step into the outer template (7F21) first. True when a 5F37 was found; the
// signed part is every other element as it stands, in order.
bool parseCVC(const Bytes& certificate, Bytes& toBeSigned, Bytes& signature, Bytes& publicKey, bool skipOuter);
// The BIT STRING of a DigitalSignature (BER).
bool extractSignature(const Bytes& signatureObject, Bytes& signature);
// 06 curve OID, 86 point -> DER SubjectPublicKeyInfo of an elliptic-curve key.
bool buildSubjectPublicKeyInfo(const Bytes& publicKeyTemplate, Bytes& spki);

}  // namespace chipcore::opacity
