// A card holding its holder's personal data twice, as a travel-document chip and as the national
// eID card keeps it, for the personal-data tests: a personality of the file-system card whose
// data groups are written with the project's own encoders.
//
//   MF       named by the add-on applet A0 00 00 09 5E 03 08 70 07 01 FE 00 00 04 00 01
//   DF 7F10  named by the LDS application A0 00 00 02 47 10 01; the data groups by their numbers
//            (READ BINARY by short file identifier n reads EF 000n of the current DF):
//            0001 DG1 (61 { 5F1F zone }, a TD1 or TD3 zone), 0002 DG2 (75 { 7F61 ... 5F2E face }),
//            0003 DG3 (63 { 7F61 ... 5F2E finger })
//   DF 7F20  named by the eID data application E8 28 BD 08 0F A0 00 00 01 67 45 44 41 54 41;
//            0101 to 0108 DG01 to DG08 of the national module, readable after the PIN of
//            reference readPin was verified (0: always)
//
// Every READ BINARY from offset 0 counts as one read of the file that is current, and a read by
// short file identifier as one read of that group (the reads that follow it do not count).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "cardemu/FileSystemCard.h"

namespace cardemu {

class PersonalDataCard : public FileSystemCard {
public:
    static const Bytes kLdsAid;
    static const Bytes kAddOnAppletAid;
    static const Bytes kEidAid;
    static constexpr uint16_t kLdsDf = 0x7F10;
    static constexpr uint16_t kEidDf = 0x7F20;

    struct Residence {
        std::string address, startDate, endDate;
    };
    struct Holder {
        std::string mrz;  // the zone as DG1 stores it, without line breaks
        Bytes face, finger;
        // DG01
        std::string lastName, firstName, gender, dateOfBirth, personalNumber, citizenship;
        // DG02
        std::string birthDate, placeOfBirth;
        // DG03, DG05: not read by the middleware
        std::string fatherName, motherName;
        // DG04
        std::string serialNumber, issuingDate, expiryDate, issuingAuthority;
        // DG06 to DG08; an empty list leaves the optional list out
        std::string permanentResidence;
        std::vector<Residence> temporaryResidences, externalResidences;
        // Files as they stand in place of the encoded groups, by identifier (damaged groups);
        // an empty content leaves the file out.
        std::map<uint16_t, Bytes> files;
    };

    // Two holders whose every item differs: one with a TD1 zone (a document number that
    // continues into the optional data), one with a TD3 zone.
    static Holder td1Holder();
    static Holder td3Holder();

    explicit PersonalDataCard(const Holder& holder, uint8_t readPin = 0);

    // The encodings the card holds.
    static Bytes dg1(const std::string& mrz);
    static Bytes dg2(const Bytes& face);
    static Bytes dg3(const Bytes& finger);
    static Bytes eidGroup(const Holder& holder, int number);

    // Reads of the EF with that identifier so far.
    int reads(uint16_t fid) const;
    void clearReads();

protected:
    Bytes execute(const Command& c) override;

private:
    std::map<uint16_t, int> m_reads;
    uint16_t m_current = 0;
    bool m_bySfi = false;
};

}  // namespace cardemu
