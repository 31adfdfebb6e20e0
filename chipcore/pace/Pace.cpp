/*
 * Runs the terminal side of PACE over an APDU stack, from reading EF.CardAccess to checking the
 * card's authentication token. The steps must run in order: fetch the encrypted nonce, decrypt it
 * with the password, exchange mapping data, map the generator, make an ephemeral key, agree on a
 * secret, derive the MAC and encryption keys, then send and verify the tokens. The caller carries
 * the intermediate values from one step to the next, while the object keeps the cipher suite and
 * the reason for the last failure. Steps that talk to the card preset m_failure to Protocol and
 * clear it only at their successful end, so early returns need no extra bookkeeping.
 */
#include "chipcore/pace/Pace.h"

#include <openssl/crypto.h>

#include "chipcore/core/BerTlvHelpers.h"
#include "chipcore/eac/Kdf.h"
#include "chipcore/framework-crypto/CipherKey.h"
#include "chipcore/framework-crypto/DHKey.h"
#include "chipcore/framework-crypto/DHParameter.h"
#include "chipcore/framework-crypto/ECKey.h"
#include "chipcore/framework-crypto/ECParameter.h"
#include "chipcore/framework-crypto/SymmetricCipher.h"
#include "chipcore/iso7816/commands/MseSetPaceCApduBuilder.h"
#include "chipcore/iso7816/records/Fci.h"
#include "chipcore/iso7816/tlv/DynamicAuthenticationTemplate.h"
#include "chipcore/pace/Mapping.h"

namespace chipcore::pace {

namespace {

using iso7816::CommandApduBuffer;
using iso7816::DynamicAuthenticationTemplate;
using iso7816::ResponseApdu;

// Tokens are the first 8 bytes of the MAC, whatever its full length.
constexpr std::size_t kTokenLength = 8;

void appendLength(PACE::Bytes& out, std::size_t n) {
    const PACE::Bytes length = core::encodeBerLength(n);
    out.insert(out.end(), length.begin(), length.end());
}

// Tag 0 stands for no inner object and yields 7C 00, the request for the encrypted nonce. An
// 8-byte token under tag 85 yields 7C 0A 85 08 followed by the token.
PACE::Bytes authenticationData(uint8_t tag, const PACE::Bytes& value) {
    PACE::Bytes inner;
    if (tag != 0) {
        inner.push_back(tag);
        appendLength(inner, value.size());
        inner.insert(inner.end(), value.begin(), value.end());
    }
    PACE::Bytes out{0x7C};
    appendLength(out, inner.size());
    out.insert(out.end(), inner.begin(), inner.end());
    return out;
}

std::unique_ptr<DynamicAuthenticationTemplate> parseTemplate(const ResponseApdu& response) {
    const core::IntBuffer<uint8_t> data = response.getRData();
    if (data.empty()) return nullptr;
    return DynamicAuthenticationTemplate::fromEncoded(data);
}

// An absent child and an empty one look the same to callers, which reject both.
PACE::Bytes child(const DynamicAuthenticationTemplate& t, DynamicAuthenticationTemplate::Child c) {
    auto v = t.get(c);
    return v ? v->data() : PACE::Bytes();
}

// Largest public key the group can give: p's length for DH, an uncompressed point for EC.
std::size_t maxPublicKeyLength(crypto::Key* key) {
    // For a 256-bit curve the limit is 2 * 32 + 1 = 65 bytes. The 0 for other key types makes
    // every non-empty card key too long.
    if (auto* dh = dynamic_cast<crypto::DHKey*>(key)) return dh->parameters().p.byteSize();
    if (auto* ec = dynamic_cast<crypto::ECKey*>(key)) return 2 * ec->parameters().curve.p.byteSize() + 1;
    return 0;
}

// The pointer is borrowed through the key, so use it only while the key lives.
const crypto::DomainParameter* parametersOf(crypto::Key* key) {
    if (auto* dh = dynamic_cast<crypto::DHKey*>(key)) return &dh->parameters();
    if (auto* ec = dynamic_cast<crypto::ECKey*>(key)) return &ec->parameters();
    return nullptr;
}

}  // namespace

PACE::PACE(iso7816::ApduStack* stack, const eac::PACESecurityInfo& info)
    : m_securityInfo(info), m_stack(stack), m_cipherSuite(info), m_hasSecurityInfo(true) {}

PACE::~PACE() = default;

// Both copies must change together: some decisions read m_securityInfo and others the cipher
// suite, and a mismatch would mix two protocols.
void PACE::setPaceSecurityInfo(const eac::PACESecurityInfo& info) {
    m_hasSecurityInfo = true;
    m_securityInfo = info;
    m_cipherSuite.setSecurityInfo(info);
}

bool PACE::isSupported() const {
    if (!m_hasSecurityInfo || !m_cipherSuite.getMapping()) return false;
    // Integrated mapping needs an AES suite, because its pseudorandom function refuses triple DES.
    // Over ECDH it also needs p = 3 mod 4 for the square root in icartPointEncode. Checking here
    // refuses such a suite before any command goes to the card.
    if (m_securityInfo.isIntegratedMapping()) {
        if (m_cipherSuite.cipherAlgo() == crypto::Cipher::TDES112) return false;
        if (m_securityInfo.isECDH()) {
            auto dp = m_cipherSuite.domainParameter();
            auto* ec = dynamic_cast<crypto::ECParameter*>(dp.get());
            if (!ec || ec->curve.p.modulo(4ul) != 3) return false;
        }
    }
    return m_cipherSuite.domainParameter() != nullptr;
}

// True means only that a response arrived; the status word is left to the caller. Without a stack
// it returns false and leaves m_failure alone.
bool PACE::send(const iso7816::CommandApdu& command, std::unique_ptr<ResponseApdu>& response) {
    response.reset();
    if (!m_stack) return false;
    if (m_stack->transmit(command, response, false) != 0 || !response) {
        m_failure = Failure::Protocol;
        return false;
    }
    return true;
}

void PACE::selectApplication(const Bytes& aid) {
    // An application identifier has at most 16 bytes. Other lengths are ignored, and the card's
    // answer is not evaluated.
    if (aid.empty() || aid.size() > 16) return;
    std::unique_ptr<ResponseApdu> response;
    send(CommandApduBuffer(0x00, 0xA4, 0x04, 0x0C, aid.size(), aid.data()), response);
}

PACE::Bytes PACE::readCardEfCardAccess(const Bytes& aid) {
    static const uint8_t fid[2] = {0x01, 0x1C};
    const CommandApduBuffer selectEf(0x00, 0xA4, 0x02, 0x0C, 2, fid);
    std::unique_ptr<ResponseApdu> response;
    uint16_t sw = 0;
    for (int attempt = 0;; ++attempt) {
        if (!send(selectEf, response)) return {};
        sw = response->getSw();
        // These two statuses repeat the SELECT, up to kMaxSelectRestarts times after the first
        // try. Any other status leaves the loop.
        if (sw != 0x6987 && sw != 0x6E00) break;
        if (attempt == kMaxSelectRestarts) return {};
    }
    // 6A82 means file not found, so the application is selected first and the file select is tried
    // once more.
    if (sw == 0x6A82 && !aid.empty() && aid.size() <= 16) {
        std::unique_ptr<ResponseApdu> selected;
        if (send(CommandApduBuffer(0x00, 0xA4, 0x04, 0x0C, aid.size(), aid.data()), selected) && selected->swOk()) {
            if (!send(selectEf, response)) return {};
            sw = response->getSw();
        }
    }
    if (sw != 0x9000) return {};

    // The file size reported by the card can only lower the limit. A size of 0 counts as unknown.
    std::size_t fileSize = kMaxCardAccessLength;
    if (response->hasRData()) {
        if (auto fcp = iso7816::Fcp::fromEncoded(response->getRData())) {
            if (fcp->getFileSize() != 0 && fcp->getFileSize() < fileSize) fileSize = fcp->getFileSize();
        }
    }

    // The offset is split over P1 and P2, so 0x0123 becomes 01 23. The top bit of P1 must stay
    // clear, because setting it would make the card read P1 as a short file identifier.
    auto readBinary = [&](std::size_t offset, std::size_t ne, std::unique_ptr<ResponseApdu>& answer) {
        return send(CommandApduBuffer(0x00, 0xB0, static_cast<uint8_t>((offset >> 8) & 0x7F),
                                      static_cast<uint8_t>(offset & 0xFF), ne),
                    answer);
    };
    std::size_t chunkNe = READ_EF_CARD_ACCESS_MAX_LENGTH;
    // On protocol 2 the first read asks for 65536 bytes. If the card answers 6700, wrong length,
    // the short read is used and chunkNe keeps its short value for all later reads.
    if (m_stack->getProtocol() == 2) {
        if (!readBinary(0, 65536, response)) return {};
        if (response->getSw() == 0x6700) {
            if (!readBinary(0, READ_EF_CARD_ACCESS_MAX_LENGTH, response)) return {};
        } else {
            chunkNe = 65536;
        }
    } else if (!readBinary(0, READ_EF_CARD_ACCESS_MAX_LENGTH, response)) {
        return {};
    }

    Bytes content;
    std::size_t previous = 0;
    bool first = true;
    while (true) {
        sw = response->getSw();
        // 6Cxx names the exact length the card wants, with 00 standing for 256. The read is
        // repeated once with that length, and a second 6Cxx gives up.
        if (first && response->getSw1() == 0x6C) {
            const std::size_t ne = response->getSw2() ? response->getSw2() : 256;
            if (!readBinary(content.size(), ne, response)) return {};
            sw = response->getSw();
            if (response->getSw1() == 0x6C) return {};
        }
        if (sw == 0x9000) {
            if (!response->hasRData()) break;
            const Bytes chunk = response->getRData().data();
            content.insert(content.end(), chunk.begin(), chunk.end());
            // Bounds the memory a card can make the terminal use by sending data without end.
            if (content.size() > kMaxCardAccessLength) return {};
            // A chunk shorter than the short read size, or shorter than the one before it, marks
            // the end of the file. The second test matters for extended reads, where even the last
            // chunk may exceed the short size.
            if (chunk.size() < READ_EF_CARD_ACCESS_MAX_LENGTH || (previous && chunk.size() < previous)) break;
            previous = chunk.size();
        } else if (first && sw == 0x6282) {
            const Bytes chunk = response->getRData().data();
            content.insert(content.end(), chunk.begin(), chunk.end());
            break;
        } else if (first && sw == 0x6B00) {
            break;
        } else if (!first) {
            return {};
        }
        first = false;
        if (!readBinary(content.size(), chunkNe, response)) return {};
        // A later read must answer 9000; otherwise the content gathered so far is dropped and the
        // result is empty.
        if (response->getSw() != 0x9000) return {};
        if (content.size() >= fileSize) break;
    }
    return content;
}

bool PACE::PACE_STEP1_enc_nonce(eac::PaceCredential passwordId, Bytes& encryptedNonce) {
    m_failure = Failure::Protocol;
    if (!isSupported()) return false;
    iso7816::MseSetPaceCApduBuilder builder;
    builder.cryptographicMechanismReference(m_cipherSuite.cryptographicMechanismReference())
        .passwordID(static_cast<uint8_t>(passwordId))
        .domainParameterID(m_cipherSuite.domainParameterID());
    // MSE:Set AT tells the card the protocol, password and domain parameters. It must come before
    // the first GENERAL AUTHENTICATE, which relies on that choice.
    auto mse = builder.build();
    if (!mse) return false;
    std::unique_ptr<ResponseApdu> response;
    if (!send(*mse, response)) return false;
    if (!response->swOk()) {
        // CardRefused together with the status word lets the caller tell a refusal by the card
        // from a malformed or missing answer, which stays Protocol.
        m_failure = Failure::CardRefused;
        m_refusalSw = response->getSw();
        return false;
    }
    if (!generalAuthenticate(true, 0, {}, 256, response)) return false;
    auto t = parseTemplate(*response);
    if (!t) return false;
    encryptedNonce = child(*t, DynamicAuthenticationTemplate::Witness);
    if (encryptedNonce.empty()) return false;
    m_failure = Failure::None;
    return true;
}

bool PACE::generalAuthenticate(bool chained, uint8_t tag, const Bytes& value, std::size_t ne,
                               std::unique_ptr<ResponseApdu>& response) {
    const Bytes data = authenticationData(tag, value);
    // Class byte 10 marks a command with more to follow. All exchanges but the token exchange use
    // it, and the final one with class 00 closes the chain.
    if (!send(CommandApduBuffer(chained ? 0x10 : 0x00, 0x86, 0x00, 0x00, data.size(), data.data(), ne), response)) {
        return false;
    }
    if (!response->swOk()) {
        m_failure = Failure::CardRefused;
        m_refusalSw = response->getSw();
        return false;
    }
    return true;
}

// A wrong password is not noticed here: decryption without padding has nothing to check and just
// gives a different nonce. The mismatch shows later, when the tokens do not agree.
PACE::SecretBytes PACE::PACE_STEP2_dec_nonce(eac::PaceCredential credential, const SecretBytes& password,
                                             const Bytes& encryptedNonce) {
    SecretBytes pi;
    // MRZ passwords are hashed with SHA-1 first, while the other credentials go into the key
    // derivation as they are.
    if (credential == eac::MRZ || credential == eac::MRZ_INFO) {
        pi = crypto::Hash::create(crypto::Hash::HASH_SHA1)->computeHash(password);
    } else {
        pi = password;
    }
    const uint64_t keySize = m_cipherSuite.getKeySize();
    // The derivation hash follows the key size: SHA-1 up to 128 bits, SHA-256 for AES-192 and
    // AES-256.
    eac::Kdf kdf(keySize <= 128 ? crypto::Hash::HASH_SHA1 : crypto::Hash::HASH_SHA256,
                 m_cipherSuite.cipherAlgo() == crypto::Cipher::TDES112 ? crypto::Key::DES : crypto::Key::AES, keySize);
    auto kpi = kdf.derivePI(pi);
    if (!kpi) return {};
    auto cipher = crypto::Cipher::create(std::move(kpi), crypto::Cipher::NONE);
    std::vector<uint8_t> s = cipher->decrypt(encryptedNonce, crypto::Cipher::BINARY);
    SecretBytes out;
    out.moveFrom(s);
    return out;
}

// On entry data should be empty, because a mapping that fails leaves it untouched and the
// emptiness check below is what catches that. On success it holds the second input for
// PACE_STEP3_map_generator: the shared value for generic mapping, or t for integrated mapping.
// After a failure its content must not be used.
bool PACE::PACE_STEP3_generate_mapping_data(Bytes& data) {
    m_failure = Failure::Protocol;
    auto mapping = m_cipherSuite.getMapping();
    if (!mapping) return false;
    std::unique_ptr<crypto::Key> key = mapping->mappingData(data);
    if (data.empty()) return false;
    std::unique_ptr<ResponseApdu> response;
    if (!generalAuthenticate(true, 0x81, data, m_cipherSuite.isRequireExtendedLength() ? 65536 : 256, response)) {
        return false;
    }
    // Integrated mapping is finished once the card has accepted t.
    if (!key) {
        m_failure = Failure::None;
        return true;
    }
    auto t = parseTemplate(*response);
    // Under a generic mapping the card must answer with its mapping data.
    if (!t) return false;
    const Bytes cardData = child(*t, DynamicAuthenticationTemplate::Response);
    if (cardData.size() < 3) return false;
    // Data still holds our own public key at this point, so this check has to run before data is
    // overwritten with the shared value.
    if (!mapping->acceptPublicKey(parametersOf(key.get()), cardData, data)) return false;
    if (m_securityInfo.isECDH()) {
        auto* ec = dynamic_cast<crypto::ECKey*>(key.get());
        if (!ec) return false;
        // The whole point is needed, not only its x coordinate, because mapNonce adds it to s*G.
        data = crypto::ECDHKeyAgreement(*ec).generateSecretPoint(core::IntBuffer<uint8_t>(cardData));
    } else {
        auto* dh = dynamic_cast<crypto::DHKey*>(key.get());
        if (!dh) return false;
        data = crypto::DHKeyAgreement(*dh).generateSecret(core::IntBuffer<uint8_t>(cardData));
    }
    if (data.empty()) return false;
    m_failure = Failure::None;
    return true;
}

// An empty nonce is what a failed PACE_STEP2_dec_nonce returns, and it ends in null here.
std::unique_ptr<crypto::DomainParameter> PACE::PACE_STEP3_map_generator(const SecretBytes& s, const Bytes& data) {
    auto mapping = m_cipherSuite.getMapping();
    if (!mapping || s.empty()) return nullptr;
    return mapping->mapNonce(s, data);
}

// Expects the mapped parameters from PACE_STEP3_map_generator. A key pair on the static ones would
// not match the card's generator.
std::unique_ptr<crypto::Key> PACE::PACE_STEP3_generate_ephemeral_key(const crypto::DomainParameter* parameters) {
    auto mapping = m_cipherSuite.getMapping();
    if (!mapping || !parameters) return nullptr;
    return mapping->generateEphemeralKey(parameters);
}

PACE::Bytes PACE::publicKeyOf(crypto::Key* key) const {
    if (auto* dh = dynamic_cast<crypto::DHKey*>(key)) return dh->publicKey();
    if (auto* ec = dynamic_cast<crypto::ECKey*>(key)) return ec->publicKey();
    return {};
}

PACE::SecretBytes PACE::PACE_STEP3_key_agreement(crypto::Key* ephemeralKey, Bytes& cardPublicKey) {
    m_failure = Failure::Protocol;
    if (!ephemeralKey) return {};
    const Bytes pk = publicKeyOf(ephemeralKey);
    if (pk.empty()) return {};
    std::unique_ptr<ResponseApdu> response;
    if (!generalAuthenticate(true, 0x83, pk, m_cipherSuite.isRequireExtendedLength() ? 65536 : 256, response)) {
        return {};
    }
    auto t = parseTemplate(*response);
    if (!t) return {};
    const Bytes cardKey = child(*t, DynamicAuthenticationTemplate::AuthenticationCode);
    // The length limit stops oversized input before any number or point is decoded from it.
    if (cardKey.empty() || cardKey.size() > maxPublicKeyLength(ephemeralKey)) return {};
    auto mapping = m_cipherSuite.getMapping();
    if (!mapping || !mapping->acceptPublicKey(parametersOf(ephemeralKey), cardKey, pk)) return {};
    // Set only for an accepted key, since the caller later needs it for the terminal's token. It
    // may be set even though the agreement below fails, so go by the returned secret.
    cardPublicKey = cardKey;
    auto agreement = mapping->keyAgreement(ephemeralKey);
    if (!agreement) return {};
    std::vector<uint8_t> secret = agreement->generateSecret(core::IntBuffer<uint8_t>(cardKey));
    if (secret.empty()) return {};
    SecretBytes out;
    out.moveFrom(secret);
    m_failure = Failure::None;
    return out;
}

std::unique_ptr<crypto::Hash> PACE::PACE_STEP3_derive_keys_mac(const SecretBytes& secret) {
    eac::Kdf kdf(m_cipherSuite.digestAlgo(), m_cipherSuite.cipherKey(), m_cipherSuite.getKeySize());
    const SecretBytes key = kdf.deriveMAC(secret);
    // A registered handler receives the session keys in two calls. Here -1 and an empty buffer
    // fill the cipher half; PACE_STEP3_derive_keys_enc fills the MAC half the same way.
    if (m_smKeyHandler.put) m_smKeyHandler.put(-1, {}, m_cipherSuite.getSMAlgo(), key);
    return crypto::Hash::create(m_cipherSuite.getSMAlgo(), key);
}

std::unique_ptr<crypto::Cipher> PACE::PACE_STEP3_derive_keys_enc(const SecretBytes& secret) {
    eac::Kdf kdf(m_cipherSuite.digestAlgo(), m_cipherSuite.cipherKey(), m_cipherSuite.getKeySize());
    const SecretBytes keyBytes = kdf.deriveENC(secret);
    auto key = crypto::CipherKey::create(m_cipherSuite.cipherAlgo(), crypto::Cipher::CBC, crypto::Cipher::NONE, keyBytes);
    // Tested before the handler is called, so the handler gets no encryption key that could not be
    // turned into a cipher key.
    if (!key) return nullptr;
    if (m_smKeyHandler.put) m_smKeyHandler.put(m_cipherSuite.cipherAlgo(), keyBytes, -1, {});
    key->setIV(core::IntBuffer<uint8_t>(key->ivSize()));
    return crypto::Cipher::create(std::move(key), crypto::Cipher::NONE);
}

bool PACE::PACE_STEP3_compute_authentication_token(crypto::Hash* mac, const Bytes& cardPublicKey, Bytes& cardToken) {
    m_failure = Failure::Protocol;
    auto mapping = m_cipherSuite.getMapping();
    if (!mac || !mapping) return false;
    // Our token covers the card's public key, and the card's token covers ours. Each side thereby
    // proves that it derived the same MAC key and saw the same exchange.
    const Bytes object = mapping->encodePublicKeyDataObject(m_cipherSuite.getProtocolIdentifier(), cardPublicKey);
    Bytes token = mac->computeHash(object);
    if (token.size() < kTokenLength) return false;
    token.resize(kTokenLength);
    std::unique_ptr<ResponseApdu> response;
    if (!generalAuthenticate(false, 0x85, token, 256, response)) return false;
    auto t = parseTemplate(*response);
    // A missing token is not an error yet. It becomes an empty cardToken, which
    // PACE_STEP3_verify_authentication_token rejects by length, so true from this method does not
    // mean the card is authenticated.
    cardToken = t ? child(*t, DynamicAuthenticationTemplate::Token) : Bytes();
    m_failure = Failure::None;
    return true;
}

// This is the step that shows the card knew the password, so the session keys should not be used
// before it returns true. It leaves m_failure unchanged.
bool PACE::PACE_STEP3_verify_authentication_token(crypto::Hash* mac, crypto::Key* ephemeralKey,
                                                  const Bytes& cardToken) {
    auto mapping = m_cipherSuite.getMapping();
    if (!mac || !mapping || !ephemeralKey) return false;
    const Bytes object =
        mapping->encodePublicKeyDataObject(m_cipherSuite.getProtocolIdentifier(), publicKeyOf(ephemeralKey));
    const Bytes expected = mac->computeHash(object);
    // The size checks come first because the comparison reads 8 bytes from both buffers.
    // CRYPTO_memcmp takes the same time wherever the bytes differ, so timing does not reveal how
    // much of a token was right.
    return cardToken.size() >= kTokenLength && expected.size() >= kTokenLength &&
           CRYPTO_memcmp(cardToken.data(), expected.data(), kTokenLength) == 0;
}

}  // namespace chipcore::pace
