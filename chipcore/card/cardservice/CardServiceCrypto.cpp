// Cryptographic operations: the card procedure is chosen by mechanism; the data pass through
// erasing buffers only.
#include "chipcore/card/cardservice/CardService.h"
#include "chipcore/framework-crypto/SecureRandom.h"

namespace chipcore::card {

using datamodel::CryptoMechanism;
using Buffer = core::ByteBuffer;
using CardStatus = Iso7816CardInterface::Status;

namespace {

bool isRsaDecipher(CryptoMechanism m) {
    const auto v = static_cast<uint32_t>(m);
    return v == 0x1 || v == 0x3 || v == 0x9 || (v >= 0x80000001 && v <= 0x80000004);
}

bool isSymmetricCipher(CryptoMechanism m) {
    switch (static_cast<uint32_t>(m)) {
        case 0x121:   // DES ECB
        case 0x122:   // DES CBC
        case 0x132:   // triple DES ECB
        case 0x133:   // triple DES CBC
        case 0x1081:  // AES ECB
        case 0x1082:  // AES CBC
            return true;
        default:
            return false;
    }
}

}  // namespace

CardService::Status CardService::cardOperation(const Bytes& input, Bytes& output,
                                               const std::function<CardStatus(const Buffer&, Buffer&)>& op) {
    if (!card()) return kGeneralError;
    Buffer in(input);
    Buffer result;
    const CardStatus s = op(in, result);
    in.clear();
    if (s == 0) {
        core::secureErase(output);
        output = result.data();
    }
    return convertStatus(s);
}

CardService::Status CardService::sign(uint8_t keyId, CryptoMechanism m, const Bytes& data, Bytes& signature) {
    if (isRsaCryptoMechanism(m)) return signRsaInternalAuth(keyId, m, data, signature);
    if (isEcdsaCryptoMechanism(m)) return signEccInternalAuth(keyId, m, data, signature);
    return kOperationNotSupported;
}

CardService::Status CardService::digitalSignature(uint8_t keyId, CryptoMechanism m, bool hashOnCard,
                                                  const Bytes& data, Bytes& signature) {
    if (isRsaCryptoMechanism(m)) return signRsaPsoCDS(keyId, m, hashOnCard, data, signature);
    // Every ECDSA mechanism, the SHA-3 ones included.
    if (isEcdsaCryptoMechanism(m)) return signEccPsoCDS(keyId, m, hashOnCard, data, signature);
    return kOperationNotSupported;
}

CardService::Status CardService::decipher(uint8_t keyId, CryptoMechanism m, const Bytes& cryptogram, Bytes& plain,
                                          const Bytes& parameter) {
    if (isRsaDecipher(m)) return decipherRsaPsoDec(keyId, m, cryptogram, plain);
    if (isSymmetricCipher(m)) return decipherPsoDec(keyId, m, parameter, cryptogram, plain);
    return kOperationNotSupported;
}

CardService::Status CardService::encipher(uint8_t keyId, CryptoMechanism m, const Bytes& plain, Bytes& cryptogram,
                                          const Bytes& parameter) {
    if (isSymmetricCipher(m)) return encipherPsoEnc(keyId, m, parameter, plain, cryptogram);
    return kOperationNotSupported;
}

CardService::Status CardService::signRsaInternalAuth(uint8_t keyId, CryptoMechanism m, const Bytes& data,
                                                     Bytes& signature) {
    return cardOperation(data, signature, [&](const Buffer& in, Buffer& out) {
        return card()->signRsaInternalAuth(keyId, m, in, out);
    });
}

CardService::Status CardService::signRsaPsoCDS(uint8_t keyId, CryptoMechanism m, bool hashOnCard, const Bytes& data,
                                               Bytes& signature) {
    return cardOperation(data, signature, [&](const Buffer& in, Buffer& out) {
        return card()->signRsaPsoCDS(keyId, m, hashOnCard, in, out);
    });
}

CardService::Status CardService::signEccInternalAuth(uint8_t keyId, CryptoMechanism m, const Bytes& data,
                                                     Bytes& signature) {
    return cardOperation(data, signature, [&](const Buffer& in, Buffer& out) {
        return card()->signEccInternalAuth(keyId, m, in, out);
    });
}

CardService::Status CardService::signEccPsoCDS(uint8_t keyId, CryptoMechanism m, bool hashOnCard, const Bytes& data,
                                               Bytes& signature) {
    return cardOperation(data, signature, [&](const Buffer& in, Buffer& out) {
        return card()->signEccPsoCDS(keyId, m, hashOnCard, in, out);
    });
}

CardService::Status CardService::decipherRsaPsoDec(uint8_t keyId, CryptoMechanism m, const Bytes& cryptogram,
                                                   Bytes& plain) {
    return cardOperation(cryptogram, plain, [&](const Buffer& in, Buffer& out) {
        return card()->decipherRsaPsoDec(keyId, m, in, out);
    });
}

CardService::Status CardService::encipherPsoEnc(uint8_t keyId, CryptoMechanism m, const Bytes& parameter,
                                                const Bytes& plain, Bytes& cryptogram) {
    return cardOperation(plain, cryptogram, [&](const Buffer& in, Buffer& out) {
        return card()->encipherPsoEnc(keyId, m, parameter, in, out);
    });
}

CardService::Status CardService::decipherPsoDec(uint8_t keyId, CryptoMechanism m, const Bytes& parameter,
                                                const Bytes& cryptogram, Bytes& plain) {
    return cardOperation(cryptogram, plain, [&](const Buffer& in, Buffer& out) {
        return card()->decipherPsoDec(keyId, m, parameter, in, out);
    });
}

CardService::Status CardService::derive(uint8_t keyId, CryptoMechanism m, const Bytes& publicData, Bytes& secret) {
    return cardOperation(publicData, secret,
                         [&](const Buffer& in, Buffer& out) { return card()->derive(keyId, m, in, out); });
}

CardService::Status CardService::readEccPublicKey(uint8_t keyId, Bytes& key) {
    if (!card()) return kGeneralError;
    Buffer result;
    const CardStatus s = card()->readEccPublicKey(keyId, result);
    if (s == 0) key = result.data();
    return convertStatus(s);
}

CardService::Status CardService::readRsaPublicKey(uint8_t keyId, Bytes& key) {
    if (!card()) return kGeneralError;
    Buffer result;
    const CardStatus s = card()->readRsaPublicKey(keyId, result);
    if (s == 0) key = result.data();
    return convertStatus(s);
}

CardService::Status CardService::generateRsaKeyPair(uint8_t keyId) {
    if (!card()) return kGeneralError;
    return convertStatus(card()->generateRsaKeyPair(keyId));
}

CardService::Status CardService::generateEccKeyPair(uint8_t keyId) {
    if (!card()) return kGeneralError;
    return convertStatus(card()->generateEccKeyPair(keyId));
}

// From the host's generator, never from the card.
CardService::Status CardService::getRandom(Bytes& out, std::size_t length) {
    if (length == 0) return kOk;
    Buffer random = crypto::SecureRandom::generate(length);
    if (random.size() != length) return kGeneralError;
    if (out.size() < length) core::secureResize(out, length, true);
    random.copy(out.data());
    return kOk;
}

// The challenge comes from the card, which checks the response to it.
CardService::Status CardService::getAuthenticateChallenge(uint8_t id, Bytes& challenge) {
    if (challenge.empty()) return kOk;
    if (!card()) return kGeneralError;
    const auto found = m_credentials.find(id);
    const uint8_t reference = found != m_credentials.end() && found->second ? found->second->getCardCredentialID() : 0;
    Bytes fresh(challenge.size());
    const CardStatus s = card()->getAuthenticateChallenge(reference, 0, fresh);
    if (s == 0) {
        core::secureErase(challenge);
        challenge = fresh;
    }
    return convertStatus(s);
}

CardService::Status CardService::setSeedRandom(const Bytes& seed) {
    core::secureErase(m_seed);
    m_seed = seed;
    return kOk;
}

CardService::Status CardService::getAssociatedEcdhKeys(std::map<Bytes, Bytes>&) {
    return kOk;
}

}  // namespace chipcore::card
