// The IAS-ECC card of the bench: a personality of the file-system card that keeps security data
// objects (SDO: PINs, RSA and EC key pairs, symmetric keys) with their control parameters and
// compact access rules, and enforces those rules and the rules of the files it creates.
//
//   ATR        3B 8F 80 01 "CORVEX IAS-ECC " ... (T=1), or the bench's T=0 ATR
//   Applet     A0 00 00 00 77 01 08 00 07 00 00 FE 00 00 01 00 names the MF
//   GET DATA   00 CB 3F FF 4D {70 {BF cl id {A0 80 | 7F48 80 | 7F49 80}}}: control parameters
//              (A0 {9A 9B 80 8A A1} of a PIN, A0 {9E 80 A1} of a key), public keys 7F49
//              {81 n, 82 e} or {06 81 82 83 84 85 86 87}; 6A88 for an absent SDO
//   PUT DATA   00 DB 3F FF (chains of CLA 10): 70 {BF cl id {A0 ...}} creates an SDO, 7F48/7F49
//              {components} fill a key (RSA p q dp dq coef, EC p a b G n h d; the public parts
//              e, n or Q), A2 {90 91 92 80} a symmetric key, 70 04 BF cl id 00 deletes
//   GENERATE   00 47 00 00 70 03 BF 90|92 id: a real OpenSSL key of the SDO's length (RSA:
//              bytes, exponent from the public SDO's 82 or 65537; EC: bits, P-256/384/521)
//   Keys       MSE SET 84 8x, PSO CDS (SDO bit 40), INTERNAL AUTHENTICATE (20), PSO DECIPHER
//              (10, chained), of the key pairs held as 90/92 SDOs
//   PINs       VERIFY, CHANGE REFERENCE DATA, RESET RETRY COUNTER with counters, P2 80 | id
//   Files      CREATE FILE with 62 {... A1 {8C rules 9C rules}}: READ BINARY (01), UPDATE BINARY
//              and resize 00 01 (02), DELETE FILE (40); a DF's 02 governs CREATE FILE of an EF
//   Probe      00 CB 3B FF 4D 04 70 02 C3 80 answers data when extended length is on, else 6A88;
//              GET DATA DF66 answers the applet version
//   Admin      (administered()) the manager's applet name, SELECT 01 0C of EFs, EF D003 (serial)
//              and EF 1001 (PIN policy), MSE 81 A4 {80 1C 83 1E}, EXTERNAL AUTHENTICATE checked
//              with the test administration key; after it PUT DATA deletes and creates PIN SDOs
//              (70 {BF 81 id {A0 {9A 9B A1}}}, then 70 {BF 81 id {7F41 {80 81 82 block}}}) and
//              UPDATE BINARY writes EF 1001
//
// SC bytes: 00 always, FF never, 1x and 3x the PIN set for security environment x verified.
// What the rules forbid answers 6982; an object without rules allows everything.
#pragma once

#include <map>

#include "cardemu/FileSystemCard.h"

namespace cardemu {

class IasEccCard : public FileSystemCard {
public:
    static const Bytes kAtr;
    static const Bytes kAppletAid;
    // The bench personalisation (personalised()): user PIN SDO 01 (P2 81, SE 1), unblocked by
    // PUK SDO 02 (P2 82, SE 2).
    static constexpr const char* kUserPin = "1234";
    static constexpr const char* kPuk = "12345678";

    // The AID of the PKCS#15 application of withPkcs15() and its DF.
    static const Bytes kPkcs15Aid;
    static constexpr uint16_t kPkcs15Df = 0x5015;
    // The serial number that EF D003 of withPkcs15() carries after its 5A 08 header.
    static const Bytes kSerialNumber;

    // appletVersion: GET DATA DF66 answers the applet version.
    explicit IasEccCard(Protocol protocol = Protocol::T1, const Bytes& applet = kAppletAid, bool appletVersion = true);
    // A card with the applet, its user PIN and PUK and a generic DF 5000 where files may be
    // created after the user PIN.
    static std::shared_ptr<IasEccCard> personalised(Protocol protocol = Protocol::T1);
    // The personalised card as a token sees it, under the applet AID given: EF D003, EF.DIR and
    // a PKCS#15 application in DF 5015 (AOD with the user PIN in SE 1 and the PUK in SE 2, PrKD,
    // PuKD and CD of the bench's RSA-2048 key pair 81 and EC P-256 key pair 82, both SDOs under
    // the user PIN, certificates in 3401 and 3402); new files go into DF 5015 after the user PIN.
    // aod: further entries of the AOD; oaep: EF.TokenInfo names RSA-OAEP deciphering. PINs the
    // manager re-creates are stored as the AOD describes them (eight bytes padded with FF).
    static std::shared_ptr<IasEccCard> withPkcs15(const Bytes& applet, const std::string& label = "Corvex IAS-ECC",
                                                  const Bytes& aod = {}, bool oaep = false,
                                                  Protocol protocol = Protocol::T1);
    // The notary flavour of withPkcs15(): SELECT by absolute path (P1 09 with 3F00 first), the
    // biometric information template group (GET DATA and PUT DATA 3FFF 7F61, one finger under
    // reference 1 at first), VERIFY 21 and CHANGE REFERENCE DATA 25 of the biometric reference
    // 91 (authId 05 "Finger" in the AOD, right index), which takes one fixed template
    // (kFingerTemplate until changed); the profile information
    // (EE00) of the national eID profile and the card holder's eID data groups
    // (PersonalDataCard::td3Holder(), DF 7F20, read after the user PIN).
    static std::shared_ptr<IasEccCard> notary(const Bytes& applet);
    static const Bytes kFingerTemplate;
    // The biometric reference data now held under a reference (empty: none).
    Bytes biometricReference(uint8_t reference) const;
    // Contact rules of a key: every use and update after the user PIN (SE 1), the control
    // parameters always readable.
    static const Bytes kUserKeyRules;
    // A key pair as SDOs: private 90 or 92 and public A0 or A2 under the identifier, the private
    // one with these rules.
    void addKeyPairSdo(uint8_t id, PKey key, const Bytes& rules);
    // The number of VERIFY commands the card answered.
    int verifyCount() const;
    // The next PUT DATA that writes key components (7F48 or 7F49) answers 6A80 after this many
    // more succeeded (-1: never).
    void failComponentWriteAfter(int writes);

    Bytes atr() const override { return protocol() == Protocol::T0 ? IsoCard::atrT0() : kAtr; }
    // PINs unverified, no security environment.
    void reset() override;

    // A PIN SDO (class 81, VERIFY reference 80 | id) that security environment se names.
    void addPinSdo(uint8_t id, const Bytes& value, uint8_t se, int maxTries = 3, uint8_t resetBy = 0);
    // Extended-length APDUs and the probe's data answer.
    void setExtendedLength(bool on);

    // The manager's administration on the withPkcs15() card under the manager's applet name: the
    // serial EF D003, the PIN-policy EF 1001 (written only after the administrative
    // authentication) and the test administration key.
    static const Bytes kManagerAid;
    static const Bytes kTestAdminKey;
    static std::shared_ptr<IasEccCard> administered(const Bytes& policyRecord = {}, Protocol protocol = Protocol::T1);
    // The administration key (24 bytes) and the serial (at least 10 bytes) of EF D003.
    void setAdministration(const Bytes& key, const Bytes& serial);
    // What EXTERNAL AUTHENTICATE expects for the last challenge: 24 bytes for the manager's key
    // (MSE A4 83 1E), or, when the environment names the SO key (83 01), the challenge
    // enciphered with the same test key (3DES CBC, 8 bytes), after which RESET RETRY COUNTER 02
    // 81 sets the user PIN.
    static constexpr uint8_t kSoKeyReference = 0x01;
    // The security environment of the PUK, which the SO key's authentication opens as well.
    static constexpr uint8_t kSoKeyEnvironment = 0x02;
    Bytes expectedAuthentication() const;
    bool adminAuthenticated() const;

    bool hasSdo(uint8_t cls, uint8_t id) const;
    // The contact rules of an SDO (A1 8C).
    Bytes sdoRules(uint8_t cls, uint8_t id) const;
    // The key pair of a private key SDO (the RSA one first, else the EC one); null while it has none.
    PKey keyOf(uint8_t id) const;
    PKey keyOf(uint8_t id, bool ec) const;
    // The contact rules a file was created with.
    Bytes fileRules(const FilePath& path) const;
    void setFileRules(const FilePath& path, const Bytes& rules);

protected:
    Bytes execute(const Command& c) override;

private:
    struct Sdo {
        uint8_t cls = 0;
        uint8_t id = 0;
        Bytes a0;  // the control parameters as written
        Bytes rules;
        int16_t length = 0;
        uint8_t nonRepudiation = 0;
        std::map<uint32_t, Bytes> components;  // by component tag
        PKey key;
    };

    static uint32_t sdoTag(uint8_t cls, uint8_t id) { return 0xBF0000u | (uint32_t(cls) << 8) | id; }
    Sdo* sdo(uint8_t cls, uint8_t id);
    bool granted(uint8_t sc) const;
    // Whether the compact rules allow the operation bit (mask: the AM bits that carry SC bytes).
    bool allows(const Bytes& rules, uint8_t mask, uint8_t bit) const;
    static uint8_t maskOf(uint8_t cls);
    bool sdoAllows(const Sdo& s, uint8_t bit) const { return allows(s.rules, maskOf(s.cls), bit); }
    bool fileAllows(const FilePath& path, uint8_t bit, bool directory = false) const;

    Bytes getDataSdo(const Command& c);
    Bytes putDataSdo(const Command& c);
    Bytes createSdo(uint8_t cls, uint8_t id, const Bytes& a0);
    Bytes putComponents(Sdo& s, const Bytes& components);
    Bytes generate(const Command& c);
    Bytes createFile(const Command& c);
    // Builds the key of an SDO from its imported components once they are complete.
    void completeKey(Sdo& s);
    Bytes publicKeyAnswer(const Sdo& s) const;
    Bytes controlParameters(const Sdo& s) const;

    std::map<uint32_t, Sdo> m_sdos;
    std::map<uint8_t, uint8_t> m_environmentPins;  // SE -> PIN reference
    std::map<FilePath, Bytes> m_fileRules;
    std::map<uint8_t, uint8_t> m_environmentKeys;  // control reference template -> key reference
    bool m_extendedLength = false;
    Bytes notaryCommand(const Command& c, bool& handled);
    bool m_notary = false;
    Bytes m_bitg;
    std::map<uint8_t, Bytes> m_biometric;
    int m_verifies = 0;
    int m_failComponentAfter = -1;

    Bytes adminAnswer(const Command& c);
    Bytes authenticationFor(const Bytes& challenge) const;
    Bytes soKeyResponse(const Bytes& challenge) const;
    bool m_soKeyAuthenticated = false;
    Bytes putPinSdo(uint8_t id, const Bytes& value);
    Bytes m_adminKey;
    Bytes m_serial;
    bool m_adminAuthenticated = false;
    std::map<uint8_t, int> m_pendingPinTries;  // PIN SDOs created without their value yet
    std::size_t m_pinBlock = 0;                  // re-created PINs padded with FF to this length
};

}  // namespace cardemu
