/*
 * Runs the lds service, then the combined card and its service, over one script of answers cut
 * from the input. All of them share one stack, so the later operations see the answers the earlier
 * ones left, and 6F00 after the last. Results are dropped: the run is about how the answers are
 * handled.
 */
#include "card/fuzz/TravelDocumentFuzz.h"

#include "card/fuzz/CardAnswersFuzz.h"

#include "cardemu/CardStack.h"
#include "chipcore/card/lds/LdsService.h"
#include "chipcore/card/zuvavova/ZuvaVovaService.h"

namespace travelfuzz {

namespace {

using Buffer = chipcore::core::IntBuffer<uint8_t>;
using M = chipcore::datamodel::CryptoMechanism;
using chipcore::card::CardProfile;

// Names a file by its identifier alone; adfList stays empty.
chipcore::datamodel::CardPath group(uint16_t n) {
    chipcore::datamodel::CardPath p;
    p.id = n;
    return p;
}

void ldsOperations(cardemu::CardStack& stack) {
    chipcore::lds::LdsService service(&stack, {}, {}, CardProfile::Generic);
    std::vector<uint8_t> out;
    service.readFile(group(2), out, true, true);
    chipcore::card::PersonalDataInfo info;
    for (auto item : chipcore::card::PersonalDataInfo::textItems()) info.*item = std::string();
    for (auto item : chipcore::card::PersonalDataInfo::imageItems()) info.*item = std::vector<uint8_t>();
    service.getCardHolderPersonalDataInfo(info);
}

void combinedCardOperations(cardemu::CardStack& stack) {
    chipcore::zuvavova::ZuvaVovaCard card(&stack, {}, {}, CardProfile::Generic);
    Buffer out;
    uint32_t version = 0;
    uint8_t tries = 0;
    card.getAppletVersion(version);
    card.signEccPsoCDS(0x02, M::EcdsaSha256, false, Buffer(32), out);
    card.signEccInternalAuth(0x02, M::Ecdsa, Buffer(32), out);
    card.decipherRsaPsoDec(0x01, M::RsaPkcs, Buffer(256), out);
    card.derive(0x03, M::Ecdh1Derive, Buffer(65), out);
    card.resetRetryCounterBiometric(0x91, nullptr);
    card.getCredentialCounter(0x81, chipcore::datamodel::Credential::SecretType::Password, tries);

    chipcore::zuvavova::ZuvaVovaService service(&stack, chipcore::iso7816::Aid(std::vector<uint8_t>{0xA0, 0x01}), {},
                                                CardProfile::Generic);
    std::vector<uint8_t> bytes;
    service.getRandom(bytes, 20);
    service.getCardUniqueNumber(bytes);
    service.analyseCardContent();
}

}  // namespace

void run(const uint8_t* data, std::size_t size) {
    // Takes the raw input, including the first length byte that scriptAnswers strips below.
    chipcore::lds::LdsCard::dataGroupSize(data, size);
    cardemu::ScriptedCard scripted;
    cardfuzz::scriptAnswers(scripted, data, size);
    cardemu::CardStack stack(scripted);
    // Set before any operation, so the services find secure messaging reported as on from their
    // first command. transmit() merely records the flag with each command; the bytes still reach
    // the scripted card as encoded.
    stack.setSmOn(true);
    ldsOperations(stack);
    combinedCardOperations(stack);
}

}  // namespace travelfuzz
