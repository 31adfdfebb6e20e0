/*
 * Runs the host side of a key establishment with a smart card: select the application, exchange
 * public keys, verify the card's certificate, agree on a secret, derive session keys and check the
 * card's cryptogram. selectApplication comes first because it sets the cipher suite, without which
 * the key exchange, the signature check and the derivation fail. The host identifier generated in
 * the constructor enters the request, the derivation and the cryptogram, so one run has to stay on
 * one object. The session keys travel between the steps in a KeyingMaterial that the caller holds.
 */
#include "chipcore/opacity/Opacity.h"

#include <openssl/crypto.h>

#include <exception>

#include "chipcore/card/piv/SMCardVerifiableCertificate.h"
#include "chipcore/core/BerTlvHelpers.h"
#include "chipcore/core/Conversions.h"
#include "chipcore/framework-crypto/CipherKey.h"
#include "chipcore/framework-crypto/KeyAgreement.h"
#include "chipcore/framework-crypto/RSAKey.h"
#include "chipcore/framework-crypto/Signer.h"
#include "chipcore/framework-crypto/X509Certificate.h"
#include "chipcore/iso7816/records/Fci.h"
#include "chipcore/iso7816/tlv/CertificateSignerElement.h"
#include "chipcore/iso7816/tlv/DynamicAuthenticationTemplate.h"
#include "chipcore/opacity/OpacityCertificates.h"

namespace chipcore::opacity {

namespace {

using iso7816::CommandApduBuffer;
using iso7816::ResponseApdu;

constexpr std::size_t kCryptogramLength = 16;
constexpr uint8_t kT1 = 2;
// id-PIV-content-signing: the key that signs a card's CVC.
constexpr const char* kPivContentSigning = "2.16.840.1.101.3.6.7";

// The length is coded from the finished value, so nested objects have to be built from the inside
// out.
void appendTlv(Opacity::Bytes& out, uint8_t tag, const Opacity::Bytes& value) {
    out.push_back(tag);
    const Opacity::Bytes length = core::encodeBerLength(value.size());
    out.insert(out.end(), length.begin(), length.end());
    out.insert(out.end(), value.begin(), value.end());
}

// The n bytes from position at must lie inside the source; KDF ensures this by testing the output
// size before it slices.
std::unique_ptr<crypto::SecureBuffer> secureSlice(const std::vector<uint8_t>& from, std::size_t at, std::size_t n) {
    return std::make_unique<crypto::SecureBuffer>(core::IntBuffer<uint8_t>(from.data() + at, n));
}

core::IntBuffer<uint8_t> valueOf(crypto::SecureBuffer* b) {
    core::IntBuffer<uint8_t> out;
    if (b) b->getValue(out);
    return out;
}

}  // namespace

KeyingMaterial::~KeyingMaterial() {
    skRmac.reset();
    skEnc.reset();
    skMac.reset();
    skCfrm.reset();
}

// Overwrites the first four bytes of the input with a counter, most significant byte first and
// starting at 1, and hashes the whole until there is output for four keys. With 16-byte keys and a
// 32-byte hash, 64 bytes are needed, so two rounds run. On a missing hash, an input under four
// bytes, a zero key length or an empty hash result, keys stays as it was.
void KDF(std::unique_ptr<crypto::Hash> hash, const core::IntBuffer<uint8_t>& input, std::size_t keyLength,
         KeyingMaterial& keys) {
    if (!hash || input.size() < 4 || keyLength == 0) return;
    std::vector<uint8_t> work = input.data();
    std::vector<uint8_t> output;
    for (uint32_t counter = 1; output.size() < 4 * keyLength; ++counter) {
        work[0] = static_cast<uint8_t>(counter >> 24);
        work[1] = static_cast<uint8_t>(counter >> 16);
        work[2] = static_cast<uint8_t>(counter >> 8);
        work[3] = static_cast<uint8_t>(counter);
        std::vector<uint8_t> block = hash->computeHash(work);
        // An empty block adds nothing to the output, so without this exit the loop would not end.
        if (block.empty()) break;
        output.insert(output.end(), block.begin(), block.end());
        core::secureErase(block);
    }
    core::secureErase(work);
    if (output.size() >= 4 * keyLength) {
        // The order of the slices has to match the card's. With 16-byte keys, skCfrm takes bytes 0
        // to 15, skMac 16 to 31, skEnc 32 to 47 and skRmac 48 to 63.
        keys.skCfrm = secureSlice(output, 0, keyLength);
        keys.skMac = secureSlice(output, keyLength, keyLength);
        keys.skEnc = secureSlice(output, 2 * keyLength, keyLength);
        keys.skRmac = secureSlice(output, 3 * keyLength, keyLength);
    }
    core::secureErase(output);
}

// The stack is dereferenced here, so it must not be null.
Opacity::Opacity(iso7816::ApduStack* stack)
    : m_stack(stack), m_responseAggregation(*stack), m_hostIdentifier(core::generateData(8)) {}

Opacity::~Opacity() = default;

// Returns no result: when the identifier is not 1 to 16 bytes long, the select fails or the answer
// cannot be parsed, the suite and algorithm list keep their earlier values.
void Opacity::selectApplication(const Bytes& aid) {
    if (aid.empty() || aid.size() > 16) return;
    std::unique_ptr<ResponseApdu> response;
    const CommandApduBuffer select(0x00, 0xA4, 0x04, 0x00, aid.size(), aid.data(), 256);
    if (m_stack->transmit(select, response, false) != 0 || !response || !response->swOk()) return;
    auto fci = iso7816::Fci::fromEncoded(response->getRData());
    if (!fci) return;
    m_announcedSuite = fci->getCipherSuite();
    m_cardAlgorithms.clear();
    // The card's list can mix cipher suites with other algorithms; only the others are kept here,
    // as the suite is taken from getCipherSuite.
    for (uint8_t id : fci->getAlgorithms())
        if (!iso7816::Fci::isCipherSuite(id)) m_cardAlgorithms.push_back(id);
    m_cipherSuite = OpacityCipherSuite::create(static_cast<CipherSuite>(m_announcedSuite));
}

// Under T=1 the command goes straight to the stack and asks for up to 65536 bytes; otherwise it
// asks for shortNe bytes through m_responseAggregation. The response can be set even when the
// result is false, for instance on an error status, so test the result first.
bool Opacity::getData(const Bytes& tagList, std::unique_ptr<ResponseApdu>& response, std::size_t shortNe) {
    const bool t1 = m_stack->getProtocol() == kT1;
    const CommandApduBuffer command(0x00, 0xCB, 0x3F, 0xFF, tagList.size(), tagList.data(), t1 ? 65536 : shortNe);
    iso7816::ApduStack& via = t1 ? *m_stack : m_responseAggregation;
    return via.transmit(command, response, false) == 0 && response && response->swOk();
}

// Leaves out unchanged on failure. The request is a tag list, 5C, of length 1, naming the single
// tag 7E.
void Opacity::readDiscoveryObject(Bytes& out) {
    std::unique_ptr<ResponseApdu> response;
    if (getData({0x5C, 0x01, 0x7E}, response, 255)) out = response->getRData().data();
}

// Takes ownership of the code and releases it before the command is sent. After a false result,
// m_pairingRefused tells the cases apart: true means the card answered with an error status, false
// that the code was unusable or no answer came.
bool Opacity::verifyPairingCode(std::unique_ptr<crypto::SecureBuffer> code) {
    m_pairingRefused = false;
    if (!code) return false;
    core::IntBuffer<uint8_t> plain;
    if (!code->getValue(plain) || plain.empty()) return false;
    CommandApduBuffer verify(0x00, 0x20, 0x00, kPairingCodeReference, plain.size(), plain.ptr());
    verify.hideCommandData = true;
    // Wiping before the transmission relies on the command holding its own copy of the bytes.
    plain.fillWithZero();
    code.reset();
    std::unique_ptr<ResponseApdu> response;
    if (m_stack->transmit(verify, response, false) != 0 || !response) return false;
    m_pairingRefused = !response->swOk();
    return !m_pairingRefused;
}

std::unique_ptr<crypto::ECKey> Opacity::generate_ephemeral_key() {
    return m_cipherSuite ? m_cipherSuite->generateEphemeralKey() : nullptr;
}

// Sends the host identifier and public point in object 81 and an empty object 82 that asks for the
// answer, both inside 7C. With an 8-byte identifier and a 65-byte point, object 81 holds 1 + 8 +
// 65 = 74 bytes and 7C holds 78. The answer is cut by position into control byte, nonce,
// cryptogram and certificate. These outputs are written only after the last check, so a false
// result leaves them untouched.
bool Opacity::exchange_public_key(crypto::ECKey* key, uint8_t& controlByte, Bytes& nonce, Bytes& cryptogram,
                                  Bytes& certificate) {
    if (!key || !m_cipherSuite) return false;
    Bytes request{0x00};
    request.insert(request.end(), m_hostIdentifier.begin(), m_hostIdentifier.end());
    const Bytes point = key->publicKey();
    request.insert(request.end(), point.begin(), point.end());
    Bytes inner;
    appendTlv(inner, 0x81, request);
    inner.push_back(0x82);
    inner.push_back(0x00);
    Bytes data;
    appendTlv(data, 0x7C, inner);
    const bool t1 = m_stack->getProtocol() == kT1;
    CommandApduBuffer command(0x00, 0x87, static_cast<uint8_t>(m_cipherSuite->getAlgorithmIdentifier()),
                              m_keyReference, data.size(), data.data(), t1 ? 65536 : 256);
    command.hideResponseData = true;
    iso7816::ApduStack& via = t1 ? *m_stack : m_responseAggregation;
    std::unique_ptr<ResponseApdu> response;
    m_exchangeRefused = false;
    if (via.transmit(command, response, false) != 0 || !response) return false;
    if (!response->swOk()) {
        // Separates a refusal by the card from a transport failure. 6A80 counts as a refusal; 61xx
        // does not, since it announces more response data.
        m_exchangeRefused = (response->getSw() & 0xF000) == 0x6000 && (response->getSw() & 0xFF00) != 0x6100;
        return false;
    }
    const core::IntBuffer<uint8_t> answer = response->getRData();
    if (answer.empty()) return false;
    auto t = iso7816::DynamicAuthenticationTemplate::fromEncoded(answer);
    if (!t) return false;
    auto r = t->get(iso7816::DynamicAuthenticationTemplate::Response);
    if (!r) return false;
    const Bytes value = r->data();
    const std::size_t n = m_cipherSuite->nonceSize();
    // Keeps the slices below in range and leaves at least three bytes for the certificate. With a
    // 16-byte nonce the minimum is 1 + 16 + 16 + 3 = 36 bytes.
    if (value.size() < n + 1 + kCryptogramLength + 3) return false;
    controlByte = value[0];
    nonce.assign(value.begin() + 1, value.begin() + 1 + static_cast<long>(n));
    cryptogram.assign(value.begin() + 1 + static_cast<long>(n),
                      value.begin() + 1 + static_cast<long>(n + kCryptogramLength));
    certificate.assign(value.begin() + 1 + static_cast<long>(n + kCryptogramLength), value.end());
    return true;
}

// An empty string means the certificate is accepted; other text gives the reason, and the first
// failed test decides it.
std::string Opacity::contentSignerRefusal(const crypto::X509Certificate& certificate) {
    if (!certificate.hasCertificate()) return "no certificate";
    if (!certificate.checkExtendedKeyUsage(kPivContentSigning))
        return "the signer certificate is not a PIV content signer (no extended key usage id-PIV-content-signing)";
    // Absent (all bits set) counts as missing: a content signer states its key usage.
    const uint32_t usage = certificate.keyUsage();
    if (usage == 0xFFFFFFFFu || (usage & crypto::KeyUsageDigitalSignature) == 0)
        return keyUsageRefusal(usage);
    return {};
}

// Only chooses the wording after the caller has decided to refuse: it does not test the signature
// bit itself.
const char* Opacity::keyUsageRefusal(uint32_t usage) {
    if (usage == 0xFFFFFFFFu)
        return "the signer certificate states no key usage: it does not allow digital signatures";
    return "the signer certificate's key usage does not allow digital signatures";
}

// Reads the signer certificate from the card and verifies the card's CVC with its key. Without an
// intermediate CVC that key is an EC key and is used directly; with one, it is an RSA key that
// verifies the intermediate, whose EC key then verifies the card's CVC. m_signerRefusal is filled
// only when the certificate fails the content signer tests, and m_signerCertificate only on full
// success.
bool Opacity::verifySignature(const Bytes& cvc, Bytes& cardKey) {
    // Cleared before anything can fail, so that values from an earlier call do not outlast a
    // failed one.
    m_signerCertificate.clear();
    m_signerRefusal.clear();
    if (!m_cipherSuite) return false;
    try {
        auto parsed = piv::SMCardVerifiableCertificate::fromEncoded(core::IntBuffer<uint8_t>(cvc));
        if (!parsed) return false;
        // Set before any signature is checked, so the caller may use cardKey only when the result
        // is true.
        cardKey = parsed->publicPoint().data();

        std::unique_ptr<ResponseApdu> response;
        if (!getData({0x5C, 0x03, 0x5F, 0xC1, 0x22}, response, 256)) return false;
        auto signer = iso7816::CertificateSignerElement::fromEncoded(response->getRData());
        if (!signer) return false;
        auto x509 = unzipCertificate(signer->getX509Certificate());
        if (!x509 || x509->empty()) return false;
        const crypto::X509Certificate certificate(x509->data());
        if (!certificate.hasCertificate()) return false;
        // Only a content signing key vouches for a card, never another certificate under the roots.
        m_signerRefusal = contentSignerRefusal(certificate);
        if (!m_signerRefusal.empty()) return false;
        const Bytes spki = certificate.publicKeyInfoDER();
        if (spki.empty()) return false;

        std::unique_ptr<crypto::ECPublicKey> verifyingKey;
        auto intermediate = signer->getIntermediateCvc();
        if (intermediate && !intermediate->empty()) {
            auto rsa = crypto::RSAPublicKey::importKey(core::IntBuffer<uint8_t>(spki));
            if (!rsa) return false;
            Bytes signedPart, signatureObject, publicKey, signature;
            if (!parseCVC(intermediate->data(), signedPart, signatureObject, publicKey, false)) return false;
            if (!extractSignature(signatureObject, signature)) return false;
            auto rsaVerifier = crypto::Signer::create(std::move(rsa), crypto::Signer::RsaPkcs1Sha256);
            if (!rsaVerifier || !rsaVerifier->verify(signedPart, signature)) return false;
            Bytes intermediateSpki;
            if (!buildSubjectPublicKeyInfo(publicKey, intermediateSpki)) return false;
            verifyingKey = crypto::ECPublicKey::importKey(core::IntBuffer<uint8_t>(intermediateSpki));
        } else {
            verifyingKey = crypto::ECPublicKey::importKey(core::IntBuffer<uint8_t>(spki));
        }
        if (!verifyingKey) return false;

        Bytes signedPart, signatureObject, publicKey, signature;
        if (!parseCVC(cvc, signedPart, signatureObject, publicKey, true)) return false;
        if (!extractSignature(signatureObject, signature)) return false;
        crypto::Signer::Algorithm algorithm = m_cipherSuite->signatureAlgo();
        // A P-384 key is paired with SHA-384 even if the suite names SHA-512. The curve has to be
        // read here because the key is moved away in the next step.
        if (algorithm == crypto::Signer::EcdsaSha512 && verifyingKey->curveName() == "secp384r1")
            algorithm = crypto::Signer::EcdsaSha384;
        auto verifier = crypto::Signer::create(std::move(verifyingKey), algorithm);
        if (!verifier || !verifier->verify(signedPart, signature)) return false;
        m_signerCertificate = x509->data();
        return true;
    } catch (const std::exception&) {
        // A standard exception from parsing or cryptography counts as a failed verification.
        return false;
    }
}

// A missing key, an empty card point or a failed setup gives an empty buffer. The caller has to
// test for that before deriving, as compute_session_keys takes z as it is.
core::IntBuffer<uint8_t> Opacity::key_agreement(crypto::ECKey* hostKey, const Bytes& cardPoint) {
    if (!hostKey || cardPoint.empty()) return {};
    auto agreement = crypto::KeyAgreement::create(*hostKey);
    if (!agreement) return {};
    std::vector<uint8_t> z = agreement->generateSecret(core::IntBuffer<uint8_t>(cardPoint));
    core::IntBuffer<uint8_t> out;
    out.moveFrom(z);
    return out;
}

// Lays out four bytes for the KDF counter, then z, then the other info. With a 32-byte z, the
// secret fills bytes 4 to 35 and the other info starts at 36. The result reflects only whether a
// cipher suite is set; the keys themselves show whether the derivation filled them.
bool Opacity::compute_session_keys(const core::IntBuffer<uint8_t>& z, const Bytes& hostPublicKey,
                                   const Bytes& cardId, const Bytes& cardNonce, KeyingMaterial& keys) {
    if (!m_cipherSuite) return false;
    const Bytes otherInfo = m_cipherSuite->buildOtherInfo(m_hostIdentifier, 0, 0, hostPublicKey, cardId, cardNonce);
    core::IntBuffer<uint8_t> input(4 + z.size() + otherInfo.size());
    std::copy(z.begin(), z.end(), input.begin() + 4);
    std::copy(otherInfo.begin(), otherInfo.end(), input.begin() + 4 + static_cast<long>(z.size()));
    KDF(m_cipherSuite->getKDFHash(), input, m_cipherSuite->sessionKeySize(), keys);
    input.secureErase();
    return true;
}

// Recomputes the card's MAC under skCfrm and compares it. The field order has to match the card's:
// label, card identifier, host identifier, host key. With 8-byte identifiers and a 65-byte point
// the message has 6 + 8 + 8 + 64 = 86 bytes.
bool Opacity::verifyAuthCryptogram(const KeyingMaterial& keys, const Bytes& hostPublicKey, const Bytes& cardId,
                                   const Bytes& cryptogram) {
    if (!m_cipherSuite || !keys.skCfrm || hostPublicKey.empty()) return false;
    const std::string label = "KC_1_V";
    Bytes message(label.begin(), label.end());
    message.insert(message.end(), cardId.begin(), cardId.end());
    message.insert(message.end(), m_hostIdentifier.begin(), m_hostIdentifier.end());
    // Leaves out the leading format byte of the point. The test for an empty key above makes
    // begin() + 1 valid.
    message.insert(message.end(), hostPublicKey.begin() + 1, hostPublicKey.end());
    const core::IntBuffer<uint8_t> key = valueOf(keys.skCfrm.get());
    auto mac = crypto::Hash::create(m_cipherSuite->macSMAlgo(), key);
    if (!mac) return false;
    const Bytes expected = mac->computeHash(message);
    // The sizes must match first, because CRYPTO_memcmp reads the same number of bytes from both
    // sides. Its running time does not depend on where they differ.
    return !expected.empty() && cryptogram.size() == expected.size() &&
           CRYPTO_memcmp(cryptogram.data(), expected.data(), expected.size()) == 0;
}

// Passes the MAC key to the key handler, if one is set, with -1 and an empty buffer in the cipher
// places. getSessionCipher fills the opposite half, so a handler receives the two keys in separate
// calls.
std::unique_ptr<crypto::Hash> Opacity::getSessionHash(const KeyingMaterial& keys) {
    if (!m_cipherSuite || !keys.skMac) return nullptr;
    const core::IntBuffer<uint8_t> key = valueOf(keys.skMac.get());
    auto mac = crypto::Hash::create(m_cipherSuite->macSMAlgo(), key);
    if (m_smKeyHandler.put) m_smKeyHandler.put(-1, {}, m_cipherSuite->macSMAlgo(), key);
    return mac;
}

std::unique_ptr<crypto::Cipher> Opacity::getSessionCipher(const KeyingMaterial& keys) {
    if (!m_cipherSuite || !keys.skEnc) return nullptr;
    const core::IntBuffer<uint8_t> keyBytes = valueOf(keys.skEnc.get());
    auto key = crypto::CipherKey::create(m_cipherSuite->cipherSMAlgo(), crypto::Cipher::CBC, keyBytes);
    // Returning here keeps a key that CipherKey rejects from reaching the handler.
    if (!key) return nullptr;
    if (m_smKeyHandler.put) m_smKeyHandler.put(m_cipherSuite->cipherSMAlgo(), keyBytes, -1, {});
    return crypto::Cipher::create(std::move(key), crypto::Cipher::NONE);
}

}  // namespace chipcore::opacity
