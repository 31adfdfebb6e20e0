#include "card-piv/fuzz/PivAnswersFuzz.h"

#include "cardemu/CardStack.h"
#include "chipcore/card/piv/PivAtr.h"
#include "chipcore/card/piv/PivCard.h"
#include "chipcore/card/piv/PivElements.h"
#include "chipcore/card/piv/PivContainers.h"
#include "chipcore/card/piv/PublicKeyElement.h"
#include "chipcore/card/piv/SMCardVerifiableCertificate.h"

namespace pivfuzz {

namespace {

using Buffer = chipcore::core::IntBuffer<uint8_t>;
using chipcore::piv::AlgoId;
using chipcore::piv::PivCard;
using M = chipcore::datamodel::CryptoMechanism;

void publicKey(const uint8_t* p, std::size_t n) {
    const auto e = chipcore::piv::PublicKeyElement::fromEncoded(Buffer(p, n));
    if (!e) return;
    e->asRsaPublicKey();
    e->asEccPublicKey();
}

// The description objects, the certificate containers and the CHUID, each from the same bytes.
void descriptionObjects(const uint8_t* p, std::size_t n) {
    using namespace chipcore::piv;
    Buffer b(p, n);
    if (auto d = DiscoveryObjectElement::fromEncoded(b)) d->asDiscoveryObject();
    if (auto k = KeyHistoryElement::fromEncoded(b)) k->encoded();
    CredentialPinStatus::fromEncoded(b);
    CredentialBioStatus::fromEncoded(b);
    if (auto c = ChvManagementInfoElement::fromEncoded(b)) c->encoded();
    for (PivAppletVersion v : {0x230u, 0x235u, 0x240u})
        if (auto k = KeyContainerInfoElement::fromEncoded(b, v)) k->encoded();
    if (auto c = ContainerInfoElement::fromEncoded(b)) c->encoded();
    if (auto f = BinaryFileInfoElement::fromEncoded(b)) f->encoded();
    if (auto f = FeatureStatusElement::fromEncoded(b)) f->asFeatureStatus();
    const std::vector<uint8_t> v(p, p + n);
    unzipCertificate(v);
    std::vector<uint8_t> certificate;
    certificateFromContainer(v, certificate);
    extractSerialFromCHUID(v);
}

// The card commands, each answered by the next piece of the input: a length byte, then that
// many answer bytes (status word included).
void commands(const uint8_t* p, std::size_t n, uint32_t protocol) {
    cardemu::ScriptedCard card;
    for (std::size_t at = 0; at < n;) {
        const std::size_t declared = p[at++];
        const std::size_t len = std::min(declared, n - at);
        card.answer(std::vector<uint8_t>(p + at, p + at + len));
        at += len;
    }
    cardemu::CardStack stack(card, protocol);
    PivCard piv(&stack, chipcore::iso7816::Aid(), chipcore::iso7816::Aid(), chipcore::card::CardProfile::Generic);
    std::vector<uint8_t> bytes;
    Buffer out;
    uint8_t tries = 0;
    piv.getData(0x7E, bytes, false);
    piv.getData(0x5FC102, bytes, false);
    piv.getData(0x3FF8, bytes, true);
    piv.readFile(3, bytes);
    piv.getCredentialCounter(0x80, chipcore::datamodel::Credential::SecretType::Password, tries);
    piv.getAuthenticateChallenge(0x9B, 0x03, bytes);
    chipcore::crypto::SecureBuffer response(std::vector<uint8_t>(8, 0x11));
    piv.authenticateChallenge(0x9B, 0x03, &response, tries);
    piv.generalAuthenticateInternalAuthentication(0x9A, M::RsaPkcs, 2048, Buffer(256), out);
    piv.generalAuthenticateForEcdhAgreement(0x9D, M::Ecdh1Derive, 256, Buffer(65), out);
    piv.readEccPublicKey(0x9C, out);
    piv.readRsaPublicKey(0x9A, out);
    std::unique_ptr<chipcore::crypto::RSAPublicKey> rsa;
    std::unique_ptr<chipcore::crypto::ECPublicKey> ec;
    piv.generateRsaKeyPair(0x9A, AlgoId::Rsa2048, rsa);
    piv.generateEccKeyPair(0x9C, AlgoId::EcP256, ec);
}

}  // namespace

void run(const uint8_t* data, std::size_t size) {
    if (size == 0) return;
    const uint8_t* p = data + 1;
    const std::size_t n = size - 1;
    switch (data[0] % 6) {
        case 0: publicKey(p, n); break;
        case 1: chipcore::piv::SMCardVerifiableCertificate::fromEncoded(Buffer(p, n)); break;
        case 2: {
            const auto atr = chipcore::piv::PivAtr::fromEncoded(Buffer(p, n));
            if (atr) atr->getInstanceConfiguration();
            break;
        }
        case 3: commands(p, n, 1); break;
        case 4: commands(p, n, 2); break;
        case 5: descriptionObjects(p, n); break;
    }
}

}  // namespace pivfuzz
