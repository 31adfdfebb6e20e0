#include "chipcore/card/romaniaeidprofile/RomaniaEidCardProfile.h"

#include "chipcore/core/Conversions.h"
#include "chipcore/core/IntBuffer.h"
#include "chipcore/framework-asn1/framework-asn1-romania-eid/src/romania-eid.h"
#include "chipcore/framework-asn1/framework-asn1-runtime/Asn1Runtime.h"

namespace chipcore::card {

namespace {

namespace ro = romaniaeid;
using Bytes = CardServiceInterface::Bytes;

// The module's UTF-8 strings arrive as wide text.
std::string text(const SNACC::UTF8String& value) { return core::wstring_to_utf8(value); }

std::string text(const SNACC::AsnString& value) { return std::string(value); }

// The group's file of the data application decoded into group; false when the file cannot be
// read, is empty or is not a valid encoding of the group.
template <class Group>
bool readGroup(CardServiceInterface& service, uint16_t fid, Group& group) {
    datamodel::CardPath path;
    path.adfList.push_back(RomaniaEidCardProfile::dataApplicationAid());
    path.id = fid;
    Bytes bytes;
    const CardServiceInterface::Status s = service.readFile(path, bytes, false, false);
    bool decoded = false;
    if (s == CardServiceInterface::kOk && !bytes.empty()) {
        try {
            asn1rt::safeBDec(group, bytes.data(), bytes.size());
            decoded = true;
        } catch (const SNACC::SnaccException&) {
        }
    }
    core::secureErase(bytes);
    return decoded;
}

// Reads the residence group; when it decodes and its optional list holds a record, the item
// takes the first record's address. True when the group decoded.
template <class Group, class List>
bool residenceAddress(CardServiceInterface& service, uint16_t fid, List* Group::*list, PersonalDataInfo::Text& item) {
    Group group;
    if (!readGroup(service, fid, group)) return false;
    const List* records = group.*list;
    if (records != nullptr && !records->empty()) setItem(item, text(records->front().address));
    return true;
}

}  // namespace

const std::vector<uint8_t>& RomaniaEidCardProfile::dataApplicationAid() {
    static const std::vector<uint8_t> aid = {0xE8, 0x28, 0xBD, 0x08, 0x0F, 0xA0, 0x00, 0x00,
                                             0x01, 0x67, 0x45, 0x44, 0x41, 0x54, 0x41};
    return aid;
}

CardServiceInterface::Status RomaniaEidCardProfile::getCardHolderPersonalDataInfo(CardServiceInterface* service,
                                                                                  PersonalDataInfo& info) {
    if (service == nullptr) return CardServiceInterface::kOk;
    bool anyDecoded = false;

    if (info.cardholderName || info.givenName || info.surname || info.dateOfBirth || info.gender ||
        info.cardHolderId || info.citizenship) {
        ro::DG01 dg01;
        if (readGroup(*service, 0x0101, dg01)) {
            anyDecoded = true;
            setItem(info.givenName, text(dg01.firstName));
            setItem(info.surname, text(dg01.lastName));
            setItem(info.cardholderName, *info.givenName + " " + *info.surname);
            setItem(info.dateOfBirth, text(dg01.dateOfBirth));
            setItem(info.gender, text(dg01.gender));
            setItem(info.cardHolderId, text(dg01.cardHolderPID));
            setItem(info.citizenship, text(dg01.citizenship));
        }
    }
    if (info.placeOfBirth) {
        ro::DG02 dg02;
        if (readGroup(*service, 0x0102, dg02)) {
            anyDecoded = true;
            setItem(info.placeOfBirth, text(dg02.placeOfBirth));
        }
    }
    if (info.documentNumber || info.issuingDate || info.expirationDate || info.issuingAuthority) {
        ro::DG04 dg04;
        if (readGroup(*service, 0x0104, dg04)) {
            anyDecoded = true;
            setItem(info.documentNumber, text(dg04.documentSerialNo));
            setItem(info.issuingDate, text(dg04.issuingDate));
            setItem(info.expirationDate, text(dg04.expiryDate));
            setItem(info.issuingAuthority, text(dg04.issuingAuthority));
        }
    }
    if (info.domicileAddress) {
        ro::DG06 dg06;
        if (readGroup(*service, 0x0106, dg06)) {
            anyDecoded = true;
            setItem(info.domicileAddress, text(dg06.permanentResidence));
        }
    }
    if (info.residenceAddress && residenceAddress(*service, 0x0107, &ro::DG07::temporaryResidences, info.residenceAddress))
        anyDecoded = true;
    if (info.extendedResidenceAddress &&
        residenceAddress(*service, 0x0108, &ro::DG08::externalResidences, info.extendedResidenceAddress))
        anyDecoded = true;
    if (anyDecoded && info.dataSource && info.dataSource->empty()) setItem(info.dataSource, "EID");
    return CardServiceInterface::kOk;
}

}  // namespace chipcore::card
