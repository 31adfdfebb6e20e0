// libFuzzer target over the IAS-ECC card service and its PKCS#15 analysis on the bench's IAS-ECC
// card, whose answers the patch script of the input changes (cardemu/PatchedCard.h). The service
// analyses the content, reads the serial number, the capabilities, the credentials' counters,
// the public keys and the certificates, with the user PIN verified on the way when asked.
//
// Head (cardemu::FuzzInput): byte 0 T=0 (bit 0), the notary card (bit 1), RSA-OAEP named in
// EF.TokenInfo (bit 2), no extended lengths (bit 3), the user PIN verified after the analysis
// (bit 4). The directory files reach the service as the card's answers do: the patch script
// changes them as it changes any other.
#include <cstdint>
#include <vector>

#include "cardemu/CardStack.h"
#include "cardemu/IasEccCard.h"
#include "cardemu/PatchedCard.h"
#include "cardemu/ServiceReads.h"
#include "chipcore/card/iasecc/IasService.h"

namespace {

using Bytes = std::vector<uint8_t>;
using cardemu::IasEccCard;

const Bytes kApplet = {0xA0, 0x00, 0x00, 0x09, 0x5E, 0x01, 0x08, 0x00,
                       0x07, 0x00, 0x00, 0xFE, 0x00, 0x00, 0x01, 0x00};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace chipcore;
    namespace dm = chipcore::datamodel;
    const cardemu::FuzzInput input(data, size);
    const uint8_t mode = input.at(0);
    const auto protocol = (mode & 0x01) ? IasEccCard::Protocol::T0 : IasEccCard::Protocol::T1;
    std::shared_ptr<IasEccCard> card =
        (mode & 0x02) ? IasEccCard::notary(kApplet)
                      : IasEccCard::withPkcs15(kApplet, "Corvex IAS-ECC", {}, (mode & 0x04) != 0, protocol);
    if (mode & 0x08) card->setExtendedLength(false);
    cardemu::PatchedCard patched(*card, input.script, input.scriptSize);
    cardemu::CardStack stack(patched, protocol == IasEccCard::Protocol::T0 ? 1 : 2);

    ias::IasService service(&stack, iso7816::Aid(kApplet), iso7816::Aid(), card::CardProfile{});
    service.analyseCardContent();
    Bytes serial;
    card::SerialNumberFormatType format = card::SerialNumberFormatType::Default;
    service.getSerialNumber(serial, format, card::SerialNumberOrigin::Default);
    card::CardCapabilities capabilities;
    service.getCardCapabilities(capabilities);
    if (mode & 0x10) {
        if (auto* pin = dm::getUserPinCredential(&service.getCredentials())) {
            crypto::SecureBuffer value(Bytes(IasEccCard::kUserPin, IasEccCard::kUserPin + 4));
            uint8_t tries = 0;
            service.authenticateCredential(pin->getCredentialID(), &value, tries);
        }
    }
    for (const auto& [id, credential] : service.getCredentials()) {
        card::CredentialInfo info;
        if (credential) service.credentialInfo(id, info);
    }
    cardemu::readPublicKeys(service);
    dm::SmartCard* content = service.getCardObjects();
    if (!content) return 0;
    for (const auto& application : content->getApplications()) {
        if (!application) continue;
        for (const auto& certificate : application->getCertificates()) {
            Bytes value;
            if (certificate) service.readFile(certificate->getPath(), value, true, true);
        }
    }
    return 0;
}
