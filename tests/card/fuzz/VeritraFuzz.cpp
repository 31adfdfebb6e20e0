#include "card/fuzz/VeritraFuzz.h"

#include <vector>

#include "cardemu/CardStack.h"
#include "cardemu/PatchedCard.h"
#include "cardemu/ServiceReads.h"
#include "cardemu/VeritraTestCard.h"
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

// The emulated card of the line, its answers changed by the patch script (cardemu/PatchedCard.h).
// Head byte 0 (A0 to A7, see run): the card manager's answer (bits 0-1, in
// VeritraTestCard::CardManager order), a last-update time in the TokenInfo (bit 2). The service reads the content, the card's identity
// and marker (kept and read again), every public key, and writes a directory.
void cardOnce(const uint8_t* data, std::size_t size) {
    using Manager = cardemu::VeritraTestCard::CardManager;
    static const Manager kManagers[] = {Manager::Plain, Manager::FciOnly, Manager::Legacy, Manager::None};
    const cardemu::FuzzInput input(data, size);
    const uint8_t mode = input.at(0);
    cardemu::VeritraTestCard card(cardemu::VeritraTestCard::defaultFixtures(), kManagers[mode & 3],
                                  (mode & 4) ? "20260101120000Z" : "");
    cardemu::PatchedCard patched(card, input.script, input.scriptSize);
    cardemu::CardStack stack(patched);
    chipcore::veritra::VeritraService service(&stack, chipcore::iso7816::Aid(cardemu::VeritraTestCard::kAppletAid),
                                              chipcore::iso7816::Aid(), chipcore::card::CardProfile::Generic);
    service.selectApplet(false);
    service.analyseCardContent();
    std::vector<uint8_t> number, stamp;
    service.readCardIdentity(number);
    service.getLastUpdate(stamp, false);
    service.getLastUpdate(stamp, true);
    cardemu::readPublicKeys(service);
    chipcore::datamodel::CardPath path;
    path.adfList.push_back({0x50, 0x15});
    path.id = 0x4405;
    service.updateFile(path, std::vector<uint8_t>(), 2048, false, false);
    service.getLastUpdate(stamp, false);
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
    // An input whose head is one byte A0 to A7 drives the card too: its analysis is costly, and
    // a replay runs each input many times.
    if (size >= 3 && data[0] == 0 && data[1] == 1 && (data[2] & 0xF8) == 0xA0) cardOnce(data, size);
}

}  // namespace veritrafuzz
