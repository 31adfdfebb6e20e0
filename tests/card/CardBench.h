// Shared pieces of the card layer tests: hexadecimal bytes, secrets, and a card object over the
// file-system card of the bench through the in-process stack.
#pragma once

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <map>
#include <memory>
#include <string>

#include "cardemu/CardStack.h"
#include "cardemu/FileSystemCard.h"
#include "chipcore/card/cardservice/CardService.h"
#include "chipcore/card/iso7816card/Iso7816Card.h"
#include "tests/iso7816/HexBytes.h"

namespace cardtest {

using Bytes = std::vector<uint8_t>;
using Buffer = chipcore::core::IntBuffer<uint8_t>;
using chipcore::card::Iso7816Card;
using hexbytes::bytes;
using hexbytes::hex;

inline std::unique_ptr<chipcore::crypto::SecureBuffer> secret(const std::string& text) {
    return std::make_unique<chipcore::crypto::SecureBuffer>(Bytes(text.begin(), text.end()));
}

inline Bytes ascii(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

inline Bytes pattern(std::size_t n, uint8_t seed = 3) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + seed);
    return b;
}

// The commands a stack sent, as spaced hexadecimal text.
inline std::vector<std::string> sentHex(const cardemu::CardStack& stack) {
    std::vector<std::string> out;
    for (const auto& a : stack.sent) out.push_back(hex(a));
    return out;
}

// True when the signature verifies over data with the public key: RSA PKCS#1 v1.5 (md null:
// the data are the padded input as given) or ECDSA over the raw r || s form.
bool verifies(const cardemu::PKey& key, const Bytes& data, const Bytes& signature, const EVP_MD* md);

// The stack of the bench that knows the card at an application, as a reader does inside its
// transaction after a SELECT of it (empty: not known).
class KnowingStack : public cardemu::CardStack {
public:
    using cardemu::CardStack::CardStack;
    std::vector<uint8_t> currentApplication() const override { return current; }
    std::vector<uint8_t> current;
};

struct FileSystemBench {
    explicit FileSystemBench(cardemu::IsoCard::Protocol protocol = cardemu::IsoCard::Protocol::T1)
        : card(protocol), stack(card), iso(&stack) {}
    cardemu::FileSystemCard card;
    cardemu::CardStack stack;
    Iso7816Card iso;
};

// The PIN block of the generic credentials: the text in a 12-byte field padded with FF.
inline Bytes asciiBlock(const std::string& pin) {
    Bytes b = ascii(pin);
    b.resize(12, 0xFF);
    return b;
}

// An in-memory cache behind the four handlers of a card service, counting the stores.
struct MapCache {
    std::map<std::string, Bytes> entries;
    int adds = 0;
    chipcore::card::CardServiceInterface::CacheHandlers handlers() {
        return {[this](const std::string& k, Bytes& out) {
                    auto it = entries.find(k);
                    if (it == entries.end()) return false;
                    out = it->second;
                    return true;
                },
                [this](const std::string& k, const Bytes& v) {
                    ++adds;
                    entries[k] = v;
                    return true;
                },
                [this](const std::string& k, const Bytes& v) {
                    entries[k] = v;
                    return true;
                },
                [this](const std::string& k) { return entries.erase(k) == 1; }};
    }
};

// A card service over the file-system card: the applet and the application are DFs with names.
struct ServiceBench {
    static inline const Bytes kApplet = bytes("A0 00 00 00 01 02 03");
    static inline const Bytes kApplication = bytes("A0 00 00 00 01 02 03 04");

    ServiceBench()
        : stack(card),
          service(&stack, chipcore::iso7816::Aid(kApplet), chipcore::iso7816::Aid(kApplication),
                  chipcore::card::CardProfile::Generic) {
        card.addDf({}, 0x5000, kApplet);
        card.addDf({0x5000}, 0x5100, kApplication);
    }
    cardemu::FileSystemCard card;
    cardemu::CardStack stack;
    chipcore::card::CardService service;
};

}  // namespace cardtest
