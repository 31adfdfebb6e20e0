/*
 * Cuts one fuzz input into card answers and drives the card object, the base service and the
 * PKCS#15 service through one shared script, so the answers an operation takes are gone for those
 * after it. Once the script runs out, the emulated card answers 6F00. The two version checks build
 * scripts of their own from the same bytes and so start again at the first answer. Results are
 * dropped except in those two checks, which abort on a version out of range.
 */
#include "card/fuzz/CardAnswersFuzz.h"

#include <cstdint>
#include <cstdlib>

#include "cardemu/CardStack.h"
#include "chipcore/card/cardservice/CardService.h"
#include "chipcore/card/pkcs15service/PKCS15Service.h"
#include "chipcore/card/ferro/FerroCard.h"
#include "chipcore/card/iasecc/IasCard.h"
#include "chipcore/card/iso7816card/Iso7816Card.h"

namespace cardfuzz {

namespace {

using chipcore::card::Iso7816Card;
using Buffer = chipcore::core::IntBuffer<uint8_t>;
using M = chipcore::datamodel::CryptoMechanism;

// Makes a fresh buffer per call, because verifyPIN is handed the unique_ptr as a temporary.
std::unique_ptr<chipcore::crypto::SecureBuffer> secret() {
    return std::make_unique<chipcore::crypto::SecureBuffer>(std::vector<uint8_t>{'1', '2', '3', '4'});
}

// The order of the calls is part of what an input means: moving or adding one shifts which answers
// the later ones read, here and in the service operations that follow on the same script.
void cardOperations(Iso7816Card& card) {
    Buffer out;
    std::vector<uint8_t> bytes;
    uint32_t version = 0;
    uint8_t tries = 0;
    card.readFile(0x0101, out, SIZE_MAX);
    card.readBinary(out, 300);
    card.readBinaryContent(out, SIZE_MAX, chipcore::card::CardService::directoryContentEnd);
    card.selectEF(0x0101, out);
    card.getAppletVersion(version);
    card.getCPLC(bytes);
    card.getData(0x5FC102, bytes, false);
    card.getData(0xDF66, bytes, true);
    card.getChallenge(bytes, 16);
    card.getCredentialCounter(0x81, chipcore::datamodel::Credential::SecretType::Password, tries);
    card.verifyPIN(0x81, secret(), tries);
    card.signEccPsoCDS(0x02, M::EcdsaSha256, false, Buffer(32), out);
    card.signRsaInternalAuth(0x01, M::RsaPkcs, Buffer(19), out);
    card.derive(0x03, M::Ecdh1Derive, Buffer(65), out);
}

void serviceOperations(chipcore::card::CardService& service) {
    std::size_t size = 0;
    chipcore::datamodel::CardPath path;
    // The first name is the AID that run() gives the service; 5015 and the file 4401 follow it.
    path.adfList.push_back({0xA0, 0x00, 0x00, 0x00, 0x01});
    path.adfList.push_back({0x50, 0x15});
    path.id = 0x4401;
    service.goToLocation(path, size);
    service.goToLocation(path, false);
    service.analyseCardContent();
    chipcore::card::CredentialInfo info;
    service.getCredentialInfo(1, info, false);
    uint8_t tries = 0;
    chipcore::crypto::SecureBuffer pin(std::vector<uint8_t>{'1', '2', '3', '4'});
    // The service gets a plain pointer, so pin stays owned here and has to outlive the call.
    service.authenticateCredential(1, &pin, tries);
    std::vector<uint8_t> signature;
    service.sign(1, M::EcdsaSha256, std::vector<uint8_t>(32), signature);
    std::vector<uint8_t> number;
    service.readCardIdentity(number);
    std::vector<uint8_t> stamp;
    service.getLastUpdate(stamp, true);
    service.getLastUpdate(stamp, false);
}

// The PKCS#15 analysis reads its directory files from the answers that are left.
void pkcs15Operations(chipcore::card::PKCS15Service& service) {
    service.analyseCardContent();
    std::vector<uint8_t> stamp;
    service.getLastUpdate(stamp, true);
    std::string label;
    service.getTokenLabel(label);
    service.updateCardLabel("label");
    service.updateLastUpdate({});
}

// The IAS-ECC family's applet version from the first answer, on a script of its own: no answer
// gives a number above 255 * 100 + 255.
void iasVersion(const uint8_t* data, std::size_t size) {
    cardemu::ScriptedCard scripted;
    cardfuzz::scriptAnswers(scripted, data, size);
    cardemu::CardStack stack(scripted);
    chipcore::ias::IasCard ias(&stack, chipcore::iso7816::Aid(), chipcore::iso7816::Aid(),
                               chipcore::card::CardProfile::Generic);
    uint32_t version = 0;
    // 25755 is the highest version let through. A nonzero result passes whatever version holds;
    // abort() ends the process, which libFuzzer reports as a crash.
    if (ias.getAppletVersion(version) == 0 && version > 255u * 100u + 255u) std::abort();
}

// The same for the Ferro family's applet version: only its known answers give one.
void ferroVersion(const uint8_t* data, std::size_t size) {
    cardemu::ScriptedCard scripted;
    cardfuzz::scriptAnswers(scripted, data, size);
    cardemu::CardStack stack(scripted);
    chipcore::ferro::FerroCard ferro(&stack, chipcore::iso7816::Aid(), chipcore::iso7816::Aid(),
                                     chipcore::card::CardProfile::Generic);
    uint32_t version = 0;
    // version starts at 0, so a result of 0 that leaves it unset aborts here too, while the IAS
    // check would let it pass.
    if (ferro.getAppletVersion(version) == 0 && version != 100 && version != 101) std::abort();
}

}  // namespace

void run(const uint8_t* data, std::size_t size) {
    cardemu::ScriptedCard scripted;
    // For example 02 90 00 05 61 gives two answers: 9000, then the single byte 61, as the length 5
    // is cut to what is left. CardStack turns that one-byte answer into a transmit error, since it
    // holds no full status word.
    cardfuzz::scriptAnswers(scripted, data, size);
    cardemu::CardStack stack(scripted);
    Iso7816Card card(&stack);
    cardOperations(card);
    chipcore::card::CardService service(&stack, chipcore::iso7816::Aid(std::vector<uint8_t>{0xA0, 0x00, 0x00, 0x00, 0x01}),
                                        chipcore::iso7816::Aid(std::vector<uint8_t>{0xA0, 0x00, 0x00, 0x00, 0x02}),
                                        chipcore::card::CardProfile::Generic);
    serviceOperations(service);
    chipcore::card::PKCS15Service pkcs15(&stack, chipcore::iso7816::Aid(std::vector<uint8_t>{0xA0, 0x00, 0x00, 0x00, 0x01}),
                                         chipcore::iso7816::Aid(), chipcore::card::CardProfile::Generic);
    pkcs15Operations(pkcs15);
    iasVersion(data, size);
    ferroVersion(data, size);
}

}  // namespace cardfuzz

// The libFuzzer entry; the corpus replay of test-card calls run() and leaves it unused.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    cardfuzz::run(data, size);
    return 0;
}
