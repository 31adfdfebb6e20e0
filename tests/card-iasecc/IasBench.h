// Shared pieces of the IAS-ECC card tests: the card object over the IAS-ECC card of the bench in
// process, and signature checks with OpenSSL.
#pragma once

#include <memory>

#include "cardemu/CardStack.h"
#include "cardemu/IasEccCard.h"
#include "chipcore/card/iasecc/IasCard.h"
#include "tests/iso7816/HexBytes.h"

namespace iastest {

using Bytes = std::vector<uint8_t>;
using Buffer = chipcore::core::IntBuffer<uint8_t>;
using hexbytes::bytes;
using hexbytes::hex;

std::unique_ptr<chipcore::ias::IasCard> makeCard(chipcore::iso7816::ApduStack* stack);
std::unique_ptr<chipcore::crypto::SecureBuffer> secret(const std::string& text);

struct Bench {
    explicit Bench(cardemu::IsoCard::Protocol protocol = cardemu::IsoCard::Protocol::T1)
        : card(cardemu::IasEccCard::personalised(protocol)),
          stack(*card, protocol == cardemu::IsoCard::Protocol::T0 ? 1 : 2),
          ias(makeCard(&stack)) {}
    std::shared_ptr<cardemu::IasEccCard> card;
    cardemu::CardStack stack;
    std::unique_ptr<chipcore::ias::IasCard> ias;
};

// RSA PKCS#1 v1.5 over a DigestInfo or digest (md), or ECDSA (DER signature) over a digest.
bool verifies(const cardemu::PKey& key, const Bytes& data, const Bytes& signature, const EVP_MD* md);
// RSA PKCS#1 v1.5 encryption with the public key.
Bytes encryptFor(const cardemu::PKey& key, const Bytes& plain);
Bytes sha256(const Bytes& data);
// A number parameter of a key (OSSL_PKEY_PARAM_...), big-endian without leading zeros.
Bytes bnParam(const cardemu::PKey& key, const char* name);

}  // namespace iastest
