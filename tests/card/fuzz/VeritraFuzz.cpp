#include "card/fuzz/VeritraFuzz.h"

#include <vector>

#include "cardemu/CardStack.h"
#include "chipcore/card/veritra/VeritraService.h"

namespace veritrafuzz {

namespace {

using chipcore::veritra::Buffer;
using M = chipcore::datamodel::CryptoMechanism;

void parsers(const uint8_t* data, std::size_t size) {
    const Buffer input(data, size);
    chipcore::veritra::CredentialPinStatus::fromEncoded(input);
    chipcore::veritra::CredentialBioStatus::fromEncoded(input);
    if (auto key = chipcore::veritra::PublicKeyElement::fromEncoded(Buffer(input))) {
        key->normalisedPoint();
        key->asEccPublicKey();
        key->asRsaPublicKey();
    }
    // The encoders with the input as key parts: the size they announce is the size they write.
    const auto rsa = chipcore::veritra::RsaDOCPBuilder().id(1).algoId(12).privateP(input).publicModulus(input).build();
    if (rsa->encoded().size() != rsa->encodedSize()) __builtin_trap();
    const auto header = chipcore::veritra::EccDOCPBuilder().id(1).algoId(13).accessCondition(input).build();
    if (header->encoded().size() != header->encodedSize()) __builtin_trap();
}

}  // namespace

void run(const uint8_t* data, std::size_t size) {
    parsers(data, size);

    std::vector<uint8_t> answer(data, data + size);
    answer.push_back(0x90);
    answer.push_back(0x00);
    {
        cardemu::ScriptedCard scripted;
        scripted.answerRepeatedly(answer, 16);
        cardemu::CardStack stack(scripted);
        chipcore::veritra::VeritraCard card(&stack, {}, {}, chipcore::card::CardProfile::Generic);
        std::unique_ptr<chipcore::veritra::PublicKeyElement> key;
        card.generateRsaKeyPair(0x01, 12, key);
        card.generateEccKeyPair(0x02, 13, key);
        uint32_t version = 0;
        card.getAppletVersion(version);
        uint8_t tries = 0;
        card.getRemainingTries(0x01, 3, tries);
        Buffer out;
        card.decipherRsaPsoDec(0x81, M::RsaPkcs, Buffer(std::vector<uint8_t>(256, 0x42)), out);
        card.signEccInternalAuth(0x82, M::EcdsaSha256, Buffer(std::vector<uint8_t>(32, 0x42)), out);
    }
    {
        cardemu::ScriptedCard scripted;
        scripted.answerRepeatedly(answer, 256);
        cardemu::CardStack stack(scripted);
        chipcore::veritra::VeritraService service(&stack, chipcore::iso7816::Aid(), chipcore::iso7816::Aid(),
                                                  chipcore::card::CardProfile::Generic);
        std::unique_ptr<chipcore::veritra::CredentialPinStatus> pin;
        service.getCredentialStatus(0x01, pin);
        std::unique_ptr<chipcore::veritra::CredentialBioStatus> bio;
        service.getCredentialStatus(0x08, bio);
        service.analyseCardContent();
        std::vector<uint8_t> serial;
        chipcore::card::SerialNumberFormatType format{};
        service.getSerialNumber(serial, format, chipcore::card::SerialNumberOrigin::Default);
        std::vector<uint8_t> random;
        service.getRandom(random, 20);
        // The change signal: the card's identity, its marker as kept and as read again, and a
        // directory written (the marker follows it).
        std::vector<uint8_t> number;
        service.readCardIdentity(number);
        std::vector<uint8_t> stamp;
        service.getLastUpdate(stamp, false);
        service.getLastUpdate(stamp, true);
        chipcore::datamodel::CardPath path;
        path.adfList.push_back({0xA0, 0x00, 0x00, 0x00, 0x63, 0x50, 0x4B, 0x43, 0x53, 0x2D, 0x31, 0x35});
        path.id = 0x4404;
        service.updateFile(path, std::vector<uint8_t>(data, data + (size < 64 ? size : 64)), 4096, false, false);
        service.getLastUpdate(stamp, true);
    }
}

}  // namespace veritrafuzz
