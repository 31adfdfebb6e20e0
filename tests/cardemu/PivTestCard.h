// The PIV card of the bench: the PIV application of a contact card as NIST SP 800-73-4 gives it,
// with the editions of the maker's applet told apart by their answer to reset and applet version.
//
//   AIDs      A0 00 00 03 08 00 00 10 00 01 00 (PIV, also selected by any prefix of at least
//             five bytes, as clients do) and A0 00 00 09 5E 53 54 4F 52 01 01 (e-Badge); SELECT
//             with P2 00 answers the application property template; any other AID 6A82
//   Objects   GET DATA 00 CB 3F FF 5C tag: 53-wrapped values (the discovery object 7E bare),
//             6A82 when absent; the fingerprint, facial image, printed information and iris
//             containers only after the PIN; GET DATA 00 CA P1 P2 for 3FF1, 3FF2, 3FF8
//   PUT DATA  00 DB 3F FF (chained with CLA 10): 5C tag 53 value, a whole object written
//             directly, key deletion 5C 02 ref 02 53 00, a card-management key 5C 02 9B alg
//             53 key, key-pair import 5C 02 ref alg 53 chunk (39 00, 40..46, 47 00 for RSA;
//             50 00, 51 point, 52 scalar, 53 00 for EC); all after the card-management key, but
//             the records D1 and D2 written directly, after the PIN
//   PINs      80 application PIN "123456" (3 tries), 81 PUK "12345678" (3 tries) (00 and 01, the
//             global PIN and PUK, are the same), padded with FF
//             to 8 bytes; VERIFY without data reads the counter; VERIFY FF 80 resets it;
//             CHANGE REFERENCE DATA 80/81; RESET RETRY COUNTER 80 with the PUK
//   9B        the card-management key, 3DES 01 02 .. 08 three times (or AES-128 / AES-256 of
//             the same bytes): GENERAL AUTHENTICATE 7C{80 00} witness, 7C{80 w, 81 c} mutual,
//             7C{81 00} challenge, 7C{82 r} external authentication
//   Keys      9A RSA-2048, 9C EC P-256, 9D EC P-384, 9E EC P-256 from the fixtures with their
//             certificates in 5FC105, 5FC10A, 5FC10B, 5FC101; 7C{82 00, 81 data} signs (raw RSA,
//             DER ECDSA), 7C{82 00, 85 point} agrees (ECDH); 9C needs the PIN before each use, 9E
//             none, the others the PIN; GENERATE 00 47 00 ref AC{80 alg} answers 7F49, and
//             00 47 81 ref reads the public key of a present pair (6A88 when none)
//   Maker     on the editions with an applet version: 3FF3 PIN management, 3FF7 key containers
//             (9A, 9B, 9C, 9D, 9E, the retired slots 82, 83 and those of 84 to 95 that hold a
//             key, as the slots stand), 3FF6
//             data containers (those of 82 and 83 once written), 7F72 / 7F73 PIN and PUK
//             status (bare 7F7x templates)
//   Files     READ BINARY / UPDATE BINARY by short file identifier 2 and 3
//   e-Badge   the Orlan KWE edition as an e-Badge: the global PIN 00 is primary (the same PIN
//             and counter as 80) with the SO PIN 02 ("12345678"); the card-management key is
//             its only key container; data containers E0 to EF; D1 (PIN history) absent and D2
//             (card status) {"csd":{"nc":false}}, both written directly after the PIN
//   Transport T=0 (61xx, 6Cxx for a wrong Le) or T=1 (extended lengths, offered in the card
//             capabilities of the answer to reset), chaining with CLA 10
//   EF.ATR    on the shape that has one: SELECT 00 A4 08 (path from the master file) or 00 A4 00
//             of 2F01, READ BINARY 00 B0 offset of it; the PIV application is then no longer
//             selected
//   Shapes    traits of cards from the field on top of an edition: an application property
//             template with the algorithm identifiers of the card (AC 80 03, 80 07, 80 11, 80 14,
//             06 00) or none at all (SELECT answers 9000 alone); short lengths only (no card
//             capabilities in the answer to reset, an extended command answered 6700, answers
//             above 256 bytes held back with 61xx on T=1 too); gzip-compressed certificates
//             (71 01 01); a discovery object that makes the global PIN primary (5F2F 60 20); two
//             retired keys 82 (P-384) and 83 (P-256) with certificates in 5FC10D, 5FC10E, listed
//             in the key history (C1 02 C2 00, no URL); an absent object answered 6A80 or 6A81;
//             an empty discovery object (9000 without data); every answer with data held back
//             with 61xx; no READ BINARY (6D00); a CHUID signed by its issuer (about 1.5 KB);
//             a 9A certificate of tens of kilobytes
//
// The PINs and the card-management key are test settings of this card.
#pragma once

#include <openssl/evp.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "cardemu/Card.h"

namespace cardemu {

class PivTestCard : public IsoCard {
public:
    static constexpr const char* kPin = "123456";
    static constexpr const char* kPuk = "12345678";
    static const Bytes kPivAid;
    static const Bytes kEBadgeAid;
    // 01 02 03 04 05 06 07 08 three times: the card-management key of a new card.
    static const Bytes kManagementKey;

    // The editions: their historical bytes and the applet version in 3FF0 (none for the NIST card).
    enum class Flavour { Nist, Civ, Kwe, Npivp, KweOrlan, Edition4, EBadge };
    struct FlavourInfo {
        Flavour flavour;
        const char* name;
        Bytes historical;
        std::optional<uint16_t> appletVersion;
    };
    static const std::vector<FlavourInfo>& flavours();

    using PKey = std::shared_ptr<EVP_PKEY>;

    struct Shape {
        enum class Apt { Label, Algorithms, None };
        Apt apt = Apt::Label;
        bool extendedLength = true;
        bool compressed = false;
        bool globalPin = false;
        bool retired = false;
        // The content of EF.ATR/INFO (2F01 in the master file): when there is one, the card
        // service data of the answer to reset point at it and the answer to reset has no card
        // capabilities (they are in the file).
        Bytes atrInfo;
        // The largest command and response APDU the card takes, in bytes (0: no limit); a longer
        // command is answered 6700, a longer answer held back with 61xx.
        std::size_t maxCommand = 0;
        std::size_t maxResponse = 0;
        // The status word of GET DATA for an object the card does not have: 6A82, or 6A80 / 6A81
        // as ISO 7816-4 allows for a tag the card does not know, or 9000 without data.
        uint16_t absentAnswer = 0x6A82;
        // VERIFY without data (the PIN status query) answered with this status word, as cards
        // made before that query answer it (6700, 6A80); 0: the counter or 9000.
        uint16_t pinStatusAnswer = 0;
        // The discovery object answered 9000 without data.
        bool emptyDiscovery = false;
        // Every answer with data held back: 61xx, the data by GET RESPONSE.
        bool heldBack = false;
        // READ BINARY and UPDATE BINARY (files 2 and 3) answered 6D00 (or binaryAnswer).
        bool noBinary = false;
        uint16_t binaryAnswer = 0x6D00;
        // Neither file 2 nor 3 (READ BINARY answered 6A82).
        bool noFiles = false;
        // The CHUID with its issuer's signature (CMS, signed by key 9A with its certificate).
        bool signedChuid = false;
        // The 9A certificate replaced by a self-signed one of its key of about this many bytes
        // (0: the fixture's).
        std::size_t largeCertificate = 0;
    };

    // fixtures: the directory with the key pairs and certificates (empty: the committed set).
    explicit PivTestCard(Protocol protocol = Protocol::T1, Flavour flavour = Flavour::Npivp,
                         const std::string& fixtures = {});
    PivTestCard(Protocol protocol, Flavour flavour, const Shape& shape, const std::string& fixtures = {});
    static std::string defaultFixtures();

    Bytes atr() const override;
    Bytes process(const Bytes& apdu) override;
    // The ATR offers the one protocol the card speaks.
    uint32_t protocols() const override { return protocol() == Protocol::T0 ? 1 : 2; }
    void reset() override;
    void powerOff() override { reset(); }

    // The card-management key: algorithm 03 (3DES), 08 (AES-128), 0A (AES-192) or 0C (AES-256).
    void setManagementKey(uint8_t algorithm, const Bytes& key);
    // Key history with count (at most 20) retired EC P-256 keys in slots 82 onwards, each with a
    // self-signed certificate in its container (5FC10D onwards), as a card that renewed its key
    // management key count times.
    void setRetiredKeys(unsigned count);
    void setObject(uint32_t tag, const Bytes& value);
    // GET DATA of the tag then answers 6A82.
    void removeObject(uint32_t tag);
    std::optional<Bytes> object(uint32_t tag) const;
    // PUT DATA of the container (or of the object written directly) then answers 6A84.
    void refusePutData(uint32_t tag);
    // Another card of the same edition: its unique number in EF 03 (8 bytes) and the CHUID's GUID.
    void setCardNumber(const Bytes& number);
    // The application PIN (at most 8 characters).
    void setPin(const std::string& pin);
    PKey key(uint8_t reference) const;
    int pinTries() const;
    int pukTries() const;
    bool managementAuthenticated() const;

protected:
    Bytes execute(const Command& c) override;

private:
    struct Slot {
        PKey key;
        uint8_t algorithm = 0;
    };
    struct Pin {
        Bytes value;
        int tries = 3;
        int limit = 3;
    };
    // The maker's description objects: PIN management (3FF3), key containers (3FF7) and data
    // containers (3FF6) of the slots above.
    void setMakerObjects();
    void setBadgeObjects();
    Bytes keyContainers() const;
    Bytes dataContainers() const;
    Bytes pinStatus(uint8_t tag, const Pin& pin) const;
    Bytes answer(Bytes data, bool hasLe, std::size_t le);
    Bytes select(const Command& c);
    Bytes getData(const Command& c);
    Bytes putData(const Command& c);
    Bytes importKeyChunk(uint8_t reference, uint8_t algorithm, const Bytes& chunk);
    Bytes verify(const Command& c);
    Bytes changeReference(const Command& c);
    Bytes resetRetryCounter(const Command& c);
    Bytes generalAuthenticate(const Command& c);
    Bytes managementAuthenticate(const Command& c, const std::map<uint8_t, Bytes>& dat, bool requested80,
                                 bool requested81);
    Bytes privateOperation(const Command& c, const std::map<uint8_t, Bytes>& dat, bool requested82);
    Bytes generate(const Command& c);
    Bytes binary(const Command& c);
    Bytes selectFile(const Command& c);
    bool pinSatisfied(uint8_t reference);
    Bytes publicKeyObject(const PKey& key) const;
    Bytes managementCipher(const Bytes& in, bool encrypt) const;
    Pin* pin(uint8_t reference);

    Flavour m_flavour;
    Shape m_shape;
    bool m_selected = false;
    bool m_atrInfoSelected = false;  // EF.ATR/INFO is the current file
    std::map<uint32_t, Bytes> m_objects;   // GET DATA 5C tag: the value inside 53 (7E: whole)
    std::map<uint16_t, Bytes> m_berObjects;  // GET DATA CA P1 P2
    std::map<uint8_t, Bytes> m_files;      // by short file identifier
    std::map<uint8_t, Slot> m_slots;
    std::map<uint8_t, std::map<uint8_t, Bytes>> m_imports;  // chunks of a key pair being imported
    std::set<uint32_t> m_refusedWrites;
    Bytes m_dataContainers;  // the rows of 3FF6 but those of the retired slots
    Pin m_pin;
    Pin m_puk;
    Pin m_soPin;
    bool m_pinVerified = false;
    bool m_pinAlwaysUsable = false;  // set by a VERIFY of the PIN, for the next command
    bool m_pinAlwaysFresh = false;   // that next command is running
    uint8_t m_managementAlgorithm = 0x03;
    Bytes m_managementKey;
    bool m_managementAuthenticated = false;
    Bytes m_witness;
    Bytes m_challenge;
};

}  // namespace cardemu
