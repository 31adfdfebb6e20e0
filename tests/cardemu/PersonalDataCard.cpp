/*
 * Builds a card with two applications from a Holder, the travel document groups and the eight eID
 * groups, and counts how often each file is read. The constructor encodes the groups and adds them
 * as files; after that execute sees each command before FileSystemCard does. It follows the
 * selections in m_current and adds to m_reads under that file identifier, which reads looks up.
 * The counts therefore depend on m_current staying in step with the file system's own selection.
 */
#include "cardemu/PersonalDataCard.h"

#include "chipcore/asn1/Asn1Helper.h"
#include "chipcore/core/Conversions.h"
#include "chipcore/eac/MRZInfo.h"
#include "chipcore/framework-asn1/framework-asn1-romania-eid/src/romania-eid.h"
#include "chipcore/iso7816/tlv/ImplicitOctetString.h"

namespace cardemu {

namespace ro = chipcore::romaniaeid;
using chipcore::iso7816::BerTag;
using chipcore::iso7816::ImplicitOctetString;
using chipcore::iso7816::OctetString;

const Bytes PersonalDataCard::kLdsAid = {0xA0, 0x00, 0x00, 0x02, 0x47, 0x10, 0x01};
const Bytes PersonalDataCard::kEidAid = {0xE8, 0x28, 0xBD, 0x08, 0x0F, 0xA0, 0x00, 0x00,
                                         0x01, 0x67, 0x45, 0x44, 0x41, 0x54, 0x41};

namespace {

// The tag is given as a number with its bytes in order, so 0x61 is a one-byte tag and 0x5F1F a
// two-byte one.
Bytes tlv(uint32_t tag, const Bytes& value) {
    return ImplicitOctetString(BerTag(tag), OctetString(value)).encoded().data();
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

template <class T>
Bytes encode(const T& value) {
    return chipcore::asn1::Asn1ClassHelper<T>::toVector(value);
}

SNACC::UTF8String utf8(const std::string& s) { return SNACC::UTF8String(chipcore::core::utf8_to_wstring(s)); }

std::string digit(const std::string& field) { return std::string(1, chipcore::icao::MRZInfo::checkDigit(field)); }

// A TD1 zone with its check digits; the fields are given padded to their lengths.
std::string td1(const std::string& number, const std::string& optional1, const std::string& birth, char sex,
                const std::string& expiry, const std::string& optional2, const std::string& names) {
    // 5 + 9 + 1 + 15 characters make the line of 30. A field of another length would shift the
    // fixed offsets used for the composite digit below.
    const std::string line1 = "I<UTO" + number + digit(number) + optional1;
    std::string line2 = birth + digit(birth) + sex + expiry + digit(expiry) + "UTO" + optional2;
    line2 += digit(line1.substr(5) + line2.substr(0, 7) + line2.substr(8, 7) + line2.substr(18, 11));
    return line1 + line2 + names;
}

template <class List>
List* residences(const std::vector<PersonalDataCard::Residence>& records) {
    // Null leaves the group's list member unset, which is not the same as an empty list.
    if (records.empty()) return nullptr;
    auto* list = new List;
    for (const auto& r : records) {
        ro::ResidenceRecord record;
        record.address = utf8(r.address);
        record.startDate = r.startDate.c_str();
        // An empty end date means the residence still runs; the field is then left out instead of
        // being encoded as an empty string.
        if (!r.endDate.empty()) record.endDate = new SNACC::PrintableString(r.endDate.c_str());
        list->push_back(record);
    }
    return list;
}

}  // namespace

// The holder's own dates are written day, month, year (01011985), the residence dates year, month,
// day (20220301), and the zone's dates as two-digit year, month, day (850101).
PersonalDataCard::Holder PersonalDataCard::td1Holder() {
    Holder h;
    h.mrz = td1("D23145890", "ZE184226B<<<<<<", "850101", 'M', "300101", "<<<<<<<<<<<",
                "POPESCU<<ION<ANDREI<<<<<<<<<<<");
    h.face = {0xFF, 0xD8, 0xFF, 0xE0, 0x01, 0x02, 0x03, 0xFF, 0xD9};
    h.finger = {0x46, 0x49, 0x52, 0x00, 0x31, 0x30, 0x00};
    h.lastName = "Popescu";
    h.firstName = "\xC8\x98tefan";  // S with comma below
    h.gender = "M";
    h.dateOfBirth = "01011985";
    h.personalNumber = "1850101123456";
    h.citizenship = "ROU";
    h.birthDate = "01011985";
    // A hex escape takes in every hex digit that follows it. It ends here because the next letter,
    // o, is not one; a name going on with a to f would need the literal split.
    h.placeOfBirth = "Mun. Bra\xC8\x99ov";
    h.fatherName = "Ion";
    h.motherName = "Maria";
    h.serialNumber = "RX123456";
    h.issuingDate = "01022021";
    h.expiryDate = "01012030";
    h.issuingAuthority = "SPCLEP Bra\xC8\x99ov";
    h.permanentResidence = "Str. Lalelelor 7, Bra\xC8\x99ov";
    h.temporaryResidences = {{"Str. Florilor 2, Cluj", "20220301", "20230301"}, {"Str. Morii 9, Sibiu", "20230302", ""}};
    h.externalResidences = {{"Rue de la Paix 1, Paris", "20190101", ""}};
    return h;
}

// Both residence lists stay empty here, so groups 7 and 8 are encoded without their lists, the
// case td1Holder does not cover.
PersonalDataCard::Holder PersonalDataCard::td3Holder() {
    Holder h;
    // ICAO Doc 9303 Part 4 specimen.
    h.mrz = "P<UTOERIKSSON<<ANNA<MARIA<<<<<<<<<<<<<<<<<<<"
            "L898902C36UTO7408122F1204159ZE184226B<<<<<10";
    h.face = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20};
    h.finger = {0x46, 0x49, 0x52, 0x00, 0x32, 0x30, 0x00, 0x07};
    h.lastName = "Eriksson";
    h.firstName = "Anna Maria";
    h.gender = "F";
    h.dateOfBirth = "12081974";
    h.personalNumber = "2740812400011";
    h.citizenship = "UTO";
    h.birthDate = "12081974";
    h.placeOfBirth = "Zenith";
    h.fatherName = "Erik";
    h.motherName = "Ingrid";
    h.serialNumber = "UT654321";
    h.issuingDate = "15042012";
    h.expiryDate = "15042032";
    h.issuingAuthority = "Utopia Passport Office";
    h.permanentResidence = "1 Harbour Street, Zenith";
    return h;
}

// A 90-character zone gives 61 5D 5F1F 5A and the text: the inner object is 2 + 1 + 90 = 93 bytes
// long, 5D in hex.
Bytes PersonalDataCard::dg1(const std::string& mrz) { return tlv(0x61, tlv(0x5F1F, text(mrz))); }

// Nested from the inside out: the header (A1) and the image (5F2E) form one biometric template
// (7F60), and the group template (7F61) puts the number of such templates, 1, before it. Lengths
// are computed at each level, so the inner parts must be complete before they are wrapped.
Bytes PersonalDataCard::dg2(const Bytes& face) {
    const Bytes header = tlv(0xA1, concat({tlv(0x87, {0x01, 0x01}), tlv(0x88, {0x00, 0x08})}));
    const Bytes bit = tlv(0x7F60, concat({header, tlv(0x5F2E, face)}));
    return tlv(0x75, tlv(0x7F61, concat({tlv(0x02, {0x01}), bit})));
}

// The same nesting as dg2, with outer tag 63 and another format type under 88.
Bytes PersonalDataCard::dg3(const Bytes& finger) {
    const Bytes header = tlv(0xA1, concat({tlv(0x87, {0x01, 0x01}), tlv(0x88, {0x00, 0x09})}));
    const Bytes bit = tlv(0x7F60, concat({header, tlv(0x5F2E, finger)}));
    return tlv(0x63, tlv(0x7F61, concat({tlv(0x02, {0x01}), bit})));
}

Bytes PersonalDataCard::eidGroup(const Holder& h, int number) {
    switch (number) {
        case 1: {
            ro::DG01 g;
            g.lastName = utf8(h.lastName);
            g.firstName = utf8(h.firstName);
            g.gender = h.gender.c_str();
            g.dateOfBirth = h.dateOfBirth.c_str();
            g.cardHolderPID = h.personalNumber.c_str();
            g.citizenship = utf8(h.citizenship);
            return encode(g);
        }
        case 2: {
            ro::DG02 g;
            g.dateOfBirth = h.birthDate.c_str();
            g.placeOfBirth = utf8(h.placeOfBirth);
            return encode(g);
        }
        case 3: {
            ro::DG03 g;
            g.fatherName = utf8(h.fatherName);
            g.motherName = utf8(h.motherName);
            return encode(g);
        }
        case 4: {
            ro::DG04 g;
            g.documentSerialNo = utf8(h.serialNumber);
            g.issuingDate = h.issuingDate.c_str();
            g.expiryDate = h.expiryDate.c_str();
            g.issuingAuthority = utf8(h.issuingAuthority);
            return encode(g);
        }
        case 5: {
            ro::DG05 g;
            // The length is passed because image bytes may be zero: the td3Holder face starts with
            // 00 and would be empty as a C string.
            g.facialImage = new SNACC::AsnOcts(reinterpret_cast<const char*>(h.face.data()), h.face.size());
            return encode(g);
        }
        case 6: {
            ro::DG06 g;
            g.permanentResidence = utf8(h.permanentResidence);
            return encode(g);
        }
        case 7: {
            ro::DG07 g;
            g.temporaryResidences = residences<ro::DG07SeqOf>(h.temporaryResidences);
            return encode(g);
        }
        case 8: {
            ro::DG08 g;
            g.externalResidences = residences<ro::DG08SeqOf>(h.externalResidences);
            return encode(g);
        }
        default:
            // Any other number gives no bytes, and the constructor adds no file for empty content.
            return {};
    }
}

// An entry in holder.files replaces the encoding of the file with that identifier, and an empty
// entry leaves the file off the card: files[0x0103] = {} makes a card without eID group 3. One map
// serves both applications because their identifiers differ, 0001 to 0003 against 0101 to 0108. A
// readPin of 0 leaves the eID groups unprotected, as the travel document groups are here.
PersonalDataCard::PersonalDataCard(const Holder& holder, uint8_t readPin) {
    auto add = [&](uint16_t df, uint16_t fid, const Bytes& encoded, uint8_t pin) {
        const auto given = holder.files.find(fid);
        const Bytes& content = given == holder.files.end() ? encoded : given->second;
        if (content.empty()) return;
        addEf({df}, fid, content);
        if (pin != 0) protectEf({df, fid}, pin, pin);
    };
    addDf({}, kLdsDf, kLdsAid);
    add(kLdsDf, 0x0001, dg1(holder.mrz), 0);
    add(kLdsDf, 0x0002, dg2(holder.face), 0);
    add(kLdsDf, 0x0003, dg3(holder.finger), 0);
    addDf({}, kEidDf, kEidAid);
    for (int n = 1; n <= 8; ++n) add(kEidDf, static_cast<uint16_t>(0x0100 + n), eidGroup(holder, n), readPin);
}

int PersonalDataCard::reads(uint16_t fid) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_reads.find(fid);
    return it == m_reads.end() ? 0 : it->second;
}

// Clears the counts only; the current file and m_bySfi stay, so counting goes on from the present
// selection.
void PersonalDataCard::clearReads() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_reads.clear();
}

const Bytes PersonalDataCard::kAddOnAppletAid = {0xA0, 0x00, 0x00, 0x09, 0x5E, 0x03, 0x08, 0x70,
                                                 0x07, 0x01, 0xFE, 0x00, 0x00, 0x04, 0x00, 0x01};

// Handles two cases itself, the add-on applet and reads by short identifier, and passes the rest
// on with the bookkeeping around it. A read is counted before the file system answers, so a
// refused one counts as well.
Bytes PersonalDataCard::execute(const Command& c) {
    // The add-on applet's selection makes the MF current.
    if (c.ins == 0xA4 && c.p1 == 0x04 && c.data == kAddOnAppletAid) {
        // Only the complete 16-byte identifier matches. The selection is rewritten as one of file
        // 3F00 and goes straight to the base class, past the tracking below, so m_current is set
        // to 0 by hand.
        Command mf = c;
        mf.p1 = 0x00;
        mf.data = {0x3F, 0x00};
        m_current = 0;
        return FileSystemCard::execute(mf);
    }
    // A read by short file identifier selects the EF of that number in the current DF first.
    if (c.ins == 0xB0 && (c.p1 & 0x80) != 0) {
        // P1 = 82 selects file 0002. The selection goes through this same method, so m_current
        // already names the file when the read is counted.
        Command select;
        select.ins = 0xA4;
        select.p1 = 0x02;
        // P2 = 0C asks for no file information, so a successful selection is exactly two bytes;
        // anything else is returned as the answer to the read, and nothing is counted.
        select.p2 = 0x0C;
        select.data = {0x00, static_cast<uint8_t>(c.p1 & 0x1F)};
        const Bytes selected = execute(select);
        if (selected.size() != 2 || selected[0] != 0x90) return selected;
        Command read = c;
        // With the short identifier removed, P1 and P2 are a plain offset: 82 10 becomes 00 10,
        // still offset 16.
        read.p1 = 0;
        ++m_reads[m_current];
        // Keeps a following plain read at offset 0 of the same file from being counted again,
        // until the next SELECT clears it.
        m_bySfi = true;
        return FileSystemCard::execute(read);
    }
    // A group made current by its short identifier was counted by that read.
    if (c.ins == 0xB0 && c.p1 == 0 && c.p2 == 0 && !m_bySfi) ++m_reads[m_current];
    if (c.ins == 0xA4) m_bySfi = false;
    Bytes answer = FileSystemCard::execute(c);
    // 61xx is success too, with data still to be fetched. After a refused selection m_current
    // keeps its old value.
    if (c.ins == 0xA4 && answer.size() >= 2 && (answer[answer.size() - 2] == 0x90 || answer[answer.size() - 2] == 0x61)) {
        // The file is the last two bytes of the data, for a single identifier and a path alike: a
        // path ending in 01 03 gives 0x0103. Other selections, such as by application identifier,
        // name no file, so 0 stands for none.
        const bool byFid = (c.p1 == 0x00 || c.p1 == 0x02) && c.data.size() == 2;
        const bool byPath = (c.p1 == 0x08 || c.p1 == 0x09) && c.data.size() >= 2;
        if (byFid || byPath)
            m_current = static_cast<uint16_t>(c.data[c.data.size() - 2] << 8 | c.data[c.data.size() - 1]);
        else
            m_current = 0;
    }
    return answer;
}

}  // namespace cardemu
