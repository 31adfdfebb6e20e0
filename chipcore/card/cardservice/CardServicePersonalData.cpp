// The card holder's personal data from the travel-document data groups of the current
// application: the machine-readable zone of DG1, the face of DG2, DG3 checked.
#include "chipcore/card/cardservice/CardService.h"
#include "chipcore/eac/DG1.h"
#include "chipcore/eac/DG2.h"
#include "chipcore/eac/MRZInfo.h"

namespace chipcore::card {

namespace {

using Info = PersonalDataInfo;

// The data source of personal data whose zone has a wrong check digit.
constexpr char kUncheckedZoneSource[] = "ICAO-CHECK-DIGIT-ERROR";

// The data group of that number, read through the file cache; empty when it cannot be read.
core::IntBuffer<uint8_t> readDataGroup(CardServiceInterface& service, uint8_t number) {
    datamodel::CardPath path;
    path.id = number;
    CardServiceInterface::Bytes bytes;
    const CardServiceInterface::Status s = service.readFile(path, bytes, false, false);
    core::IntBuffer<uint8_t> group;
    if (s == CardServiceInterface::kOk) group.moveFrom(bytes);
    core::secureErase(bytes);
    return group;
}

bool anyZoneItem(const Info& info) {
    return info.documentCode || info.documentType || info.issuingState || info.fullDocumentNumber ||
           info.documentNumber || info.dg1OptionalData || info.dateOfBirth || info.gender || info.expirationDate ||
           info.nationality || info.cardholderName || info.surname || info.givenName || info.mrz;
}

void fillFromZone(const std::string& zone, Info& info) {
    setIfRequested(info.mrz, zone);
    icao::MRZInfo mrz;
    if (!mrz.initUnchecked(zone)) return;
    // The chip's zone is shown even when one of its check digits is wrong; the data source then
    // says so, and the items are not to be taken as checked.
    if (!mrz.checkDigitsHold() && info.dataSource) setItem(info.dataSource, std::string(kUncheckedZoneSource));
    setIfRequested(info.cardholderName, mrz.secondaryIdentifier + " " + mrz.primaryIdentifier);
    setIfRequested(info.dateOfBirth, mrz.getDateOfBirth());
    setIfRequested(info.documentNumber, mrz.documentNumber);
    setIfRequested(info.documentCode, mrz.documentCode);
    setIfRequested(info.documentType, mrz.getDocumentType());
    setIfRequested(info.expirationDate, mrz.getExpirationDate());
    setIfRequested(info.givenName, mrz.secondaryIdentifier);
    setIfRequested(info.gender, std::string(1, mrz.genderCode));
    setIfRequested(info.nationality, mrz.nationality);
    setIfRequested(info.surname, mrz.primaryIdentifier);
    setIfRequested(info.issuingState, mrz.issuingState);
    setIfRequested(info.dg1OptionalData, mrz.optionalData);
    setIfRequested(info.fullDocumentNumber, mrz.documentNumber + mrz.optionalData);
}

}  // namespace

CardService::Status CardService::getCardHolderPersonalDataInfo(PersonalDataInfo& info) {
    if (info.dataSource && info.dataSource->empty()) setItem(info.dataSource, "ICAO");
    // The images are read when asked for alone too.
    if (!anyZoneItem(info) && !info.faceImage && !info.fingerprintImage) return kOk;

    if (anyZoneItem(info)) {
        const core::IntBuffer<uint8_t> dg1 = readDataGroup(*this, 1);
        if (!dg1.empty()) fillFromZone(icao::DG1::fromEncoded(dg1)->getMrz(), info);
    }

    if (info.faceImage) {
        const core::IntBuffer<uint8_t> dg2 = readDataGroup(*this, 2);
        if (!dg2.empty() && icao::DG2::fromEncoded(dg2)) setItem(info.faceImage, std::vector<uint8_t>(dg2.ptr(), dg2.ptr() + dg2.size()));
    }
    if (info.fingerprintImage) {
        const core::IntBuffer<uint8_t> dg3 = readDataGroup(*this, 3);
        if (!dg3.empty()) icao::DG3::fromEncoded(dg3);
    }
    // DG4, DG5, DG7 and DG11 have no decoder here: their items are not read.
    return kOk;
}

}  // namespace chipcore::card
