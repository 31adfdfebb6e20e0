// The PKCS#15 card of the bench: an IAS-ECC card (IasEccCard.h) whose directory files are written
// with the project's own encoders. It is the card of the PKCS#11 token tests and of the
// shell-level clients (tests/cardemu/cardemu-vpcd --card pkcs15). Its analyser row is an IAS-ECC
// type, so the library reads it through the IAS-ECC service; the generic PKCS#15 commands below
// serve the PKCS#15 service's own tests.
//
//   ATR      3B FB 13 00 00 81 31 FE 45 81 00 70 00 40 00 21 01 01 90 00 E3 (T=1; the card
//            analyser's "ornID S5 P#15 Device" row, applet AID F0 49 61 73 45 63 63 52 6F 6F 74)
//   MF       D003 the serial number (5A 05 and the serial), 2F00 EF.DIR: one application
//            "Corvex PKCS#15", AID A0 00 00 00 63 50 4B 43 53 2D 31 35
//   DF 5015  named by that AID; 5031 EF.OD, 5032 EF.TokenInfo (serial 43 56 58 00 01 unless given, label
//            "Corvex Test Card", manufacturer "Corvex"), 4401 AOD, 4402 PrKD, 4403 PuKD,
//            4404 CD, 4405 DCOD, 4601/4602 the certificates, 4701 a data object, EE00 when given
//   PINs     PIN SDOs: user PIN "123456" (SDO 01, reference 81, authId 01, SE 1, 3 tries), SO PIN
//            "87654321" (SDO 02, reference 82, authId 02, SE 2, unblocks the user PIN); both
//            stored padded with FF to 8
//   Keys     key pair SDOs 01 RSA-2048 (sign, decipher, non-repudiation) and 02 EC P-256 (sign),
//            references 81 and 82, used after the user PIN, with their certificates (CN "Corvex
//            Test User RSA" / "... EC")
//   Algorithms (EF.TokenInfo) RSA PKCS#1, SHA-256 RSA PKCS#1, RSA-PSS and SHA-256 RSA-PSS
//            (salt of the digest's length, MGF1 with the same hash), ECDSA and ECDSA SHA-256
//   Key generation: the IAS-ECC SDO commands of IasEccCard.h; besides, after the user PIN,
//            00 46 00 ref with AC { 80 01 algorithm, 81 parameter }
//            (01 RSA: two bytes of modulus bits then the exponent; 02 EC: the curve's DER OID)
//            answers 7F49 { 81 n, 82 e } or 7F49 { 86 point }; 00 46 81 ref reads that template;
//            80 E4 P1 ref deletes the private (P1 bit 1) and the public (bit 2) part
//   Files    created with compact security attributes: user authentication is the user PIN
//
// The PINs are test settings of this card, nothing else knows them.
#pragma once

#include <map>
#include <string>

#include "cardemu/IasEccCard.h"
#include "chipcore/datamodel/Credential.h"

namespace cardemu {

// Helpers of the bench's PKCS#15 personalities: a fixture file (throws when missing or empty), a
// DER private key (throws when it does not decode), an RSA number by its OpenSSL name, the EC
// public point, and a PIN padded with FF to 8 bytes.
Bytes readFixture(const std::string& path);
PKey privateKeyFromDer(const Bytes& der);
Bytes bnParam(const PKey& key, const char* name);
Bytes ecPoint(const PKey& key);
Bytes pinBlock(const std::string& pin);
// The public key template 7F49 { 81 n, 82 e } or 7F49 { 86 point } of a key.
Bytes publicTemplate(const PKey& key);

// The directory files of a card with the bench's two key pairs (RSA-2048 "RSA key" id 01, under
// the AOD's user PIN, signing and deciphering; EC P-256 "EC key" id 02, signing) and their
// certificates, at the given file identifiers under base; and the credentials of the AOD.
struct KeyFiles {
    uint16_t rsaKey, ecKey, rsaCertificate, ecCertificate;
};
// The identifiers of the two pairs and what their labels begin with ("RSA key" unless given).
struct KeyNaming {
    Bytes rsaId = {0x01}, ecId = {0x02};
    std::string labelPrefix;
};
struct KeyDirectories {
    chipcore::datamodel::CredentialMap credentials;
    Bytes prkd, pukd, cd;
};
KeyDirectories keyDirectories(const Bytes& aod, const chipcore::datamodel::CardPath& base, const PKey& rsaKey,
                              const PKey& ecKey, const Bytes& rsaCertificate, const Bytes& ecCertificate,
                              const KeyFiles& files, bool nonRepudiation, const KeyNaming& naming = {});
// EF.TokenInfo of the bench cards: the serial number, manufacturer "Corvex", the label and the
// bench's algorithms (with oaep, RSA-OAEP deciphering too).
Bytes cardTokenInfo(const Bytes& serial, const std::string& label = "Corvex Test Card", bool oaep = false);

class Pkcs15TestCard : public IasEccCard {
public:
    static constexpr const char* kUserPin = "123456";
    static constexpr const char* kSoPin = "87654321";
    static const Bytes kAtr;
    static const Bytes kAppletAid;
    static const Bytes kApplicationAid;
    static const Bytes kSerialNumber;
    static constexpr uint16_t kDf = 0x5015;

    // The key pairs and certificates come from the fixture directory (the committed output of
    // make-fixtures.sh); ee00 is the profile-information file, none when empty; serial is the
    // serial number of EF.TokenInfo.
    // serialFile is the content of EF D003 (empty: 5A, the length and serial).
    explicit Pkcs15TestCard(const std::string& fixtures = defaultFixtures(), const Bytes& ee00 = {},
                            const Bytes& serial = kSerialNumber, const Bytes& serialFile = {});
    static std::string defaultFixtures();
    // A second card's key pairs and certificates (subjects "Corvex Other User RSA" / "... EC").
    static std::string otherFixtures();

    Bytes atr() const override { return kAtr; }
    const Bytes& rsaCertificate() const { return m_rsaCertificate; }
    const Bytes& ecCertificate() const { return m_ecCertificate; }
    PKey rsaKey() const { return m_rsaKey; }
    PKey ecKey() const { return m_ecKey; }
    // The public key held under a reference (none after its deletion); an RSA and an EC pair may
    // share an IAS-ECC reference (SDO classes 90 and 92): ec names the one.
    PKey publicKeyAt(uint8_t reference, bool ec = false) const;
    // The next key generation answers this status word instead (0: none).
    void failNextGeneration(uint16_t sw) { m_failGeneration = sw; }

protected:
    Bytes execute(const Command& c) override;

private:
    Bytes generateKeyPair(const Command& c);
    Bytes deleteKey(const Command& c);
    std::map<uint8_t, PKey> m_public;
    uint16_t m_failGeneration = 0;

    Bytes m_rsaCertificate, m_ecCertificate;
    PKey m_rsaKey, m_ecKey;
};

}  // namespace cardemu
