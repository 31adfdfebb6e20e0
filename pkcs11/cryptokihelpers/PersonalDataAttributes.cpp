#include "pkcs11/cryptokihelpers/PersonalDataAttributes.h"

#include <map>
#include <variant>
#include <vector>

#include "chipcore/core/Conversions.h"
#include "pkcs11/include/pkcs11_vendor.h"
#include "pkcs11/objects/Pkcs11Object.h"
#include "pkcs11/pkcs11_utils/TemplateHelpers.h"

namespace corvex::pkcs11 {

namespace {

using chipcore::card::PersonalDataInfo;
using chipcore::card::setItem;
using P = PersonalDataInfo;
using Item = std::variant<P::Text P::*, P::Image P::*>;

// The attributes in the order their values are stored.
const std::vector<std::pair<CK_ATTRIBUTE_TYPE, Item>>& attributeItems() {
    static const std::vector<std::pair<CK_ATTRIBUTE_TYPE, Item>> items = {
        {CKA_CARDHOLDER_NAME, &P::cardholderName},
        {CKA_DATA_SOURCE, &P::dataSource},
        {CKA_DOCUMENT_CODE, &P::documentCode},
        {CKA_DOCUMENT_TYPE, &P::documentType},
        {CKA_ISSUING_STATE, &P::issuingState},
        {CKA_FULL_DOCUMENT_NUMBER, &P::fullDocumentNumber},
        {CKA_DOCUMENT_NUMBER, &P::documentNumber},
        {CKA_DG1_OPTIONAL_DATA, &P::dg1OptionalData},
        {CKA_DATE_BIRTH, &P::dateOfBirth},
        {CKA_GENDER, &P::gender},
        {CKA_EXPIRATION_DATE, &P::expirationDate},
        {CKA_NATIONALITY, &P::nationality},
        {CKA_CITIZENSHIP, &P::citizenship},
        {CKA_SURNAME, &P::surname},
        {CKA_GIVEN_NAME, &P::givenName},
        {CKA_MRZ, &P::mrz},
        {CKA_CARDHOLDER_ID, &P::cardHolderId},
        {CKA_PERSONAL_NUMBER, &P::personalNumber},
        {CKA_FULL_DATE_BIRTH, &P::fullDateOfBirth},
        {CKA_PLACE_BIRTH, &P::placeOfBirth},
        {CKA_DOMICILE_ADDRESS, &P::domicileAddress},
        {CKA_PHONE_NUMBER, &P::phoneNumber},
        {CKA_PROFESSION, &P::profession},
        {CKA_TITLE, &P::title},
        {CKA_PERSONAL_SUMMARY, &P::personalSummary},
        {CKA_PROOF_CITIZENSHIP, &P::proofOfCitizenship},
        {CKA_CUSTODY_INFORMATION, &P::custodyInformation},
        {CKA_ISSUING_AUTORITY, &P::issuingAuthority},
        {CKA_ISSUING_DATE, &P::issuingDate},
        {CKA_RESIDENCE_ADDRESS, &P::residenceAddress},
        {CKA_EXT_RESIDENCE_ADDRESS, &P::extendedResidenceAddress},
        {CKA_FACE_IMAGE, &P::faceImage},
        {CKA_FINGERPRINT_IMAGE, &P::fingerprintImage},
        {CKA_IRIS_IMAGE, &P::irisImage},
        {CKA_DISPLAY_IMAGE, &P::displayImage},
        {CKA_SIGNATURE_IMAGE, &P::signatureImage},
    };
    return items;
}

}  // namespace

void initPersonalDataInfo(const CK_ATTRIBUTE* pTemplate, CK_ULONG count, PersonalDataInfo& info) {
    // The setters by ascending type, built for this call.
    std::map<CK_ATTRIBUTE_TYPE, Item> handlers;
    for (const auto& [type, item] : attributeItems()) handlers.emplace(type, item);
    const TemplateIndex index(pTemplate, count);
    for (const auto& [type, item] : handlers) {
        if (!index.has(type)) continue;
        if (type == CKA_DATA_SOURCE) {
            // Anything but a source name (an output buffer's old bytes) asks the card to name it.
            const std::vector<unsigned char> value = index.bytes(type);
            std::string source(value.begin(), value.end());
            const std::string name = chipcore::core::toUpper(source);
            if (name != "ICAO" && name != "EID") source.clear();
            setItem(info.dataSource, std::move(source));
        } else if (const auto* text = std::get_if<P::Text P::*>(&item)) {
            setItem(info.**text, std::string());
        } else {
            setItem(info.*std::get<P::Image P::*>(item), std::vector<uint8_t>());
        }
    }
}

void fillPersonalDataInfo(const PersonalDataInfo& info, Pkcs11Object* object) {
    if (object == nullptr) return;
    for (const auto& [type, item] : attributeItems()) {
        if (const auto* text = std::get_if<P::Text P::*>(&item)) {
            const P::Text& value = info.**text;
            if (value) object->addAttribute(type, value->data(), static_cast<CK_ULONG>(value->size()));
        } else {
            const P::Image& value = info.*std::get<P::Image P::*>(item);
            if (value) object->addAttribute(type, *value);
        }
    }
}

bool isPersonalDataInfoComplete(const PersonalDataInfo& info) {
    for (auto item : PersonalDataInfo::textItems())
        if (info.*item && (info.*item)->empty()) return false;
    for (auto item : PersonalDataInfo::imageItems())
        if (info.*item && (info.*item)->empty()) return false;
    return true;
}

}  // namespace corvex::pkcs11
