// A card of the maker's line for the bench: a personality of the file-system card with a PKCS#15
// application at DF 5015 (no EF.DIR) and the line's own commands. Its data are its own; the
// product's tables are not used.
//
//   ATR      3B DD 18 00 81 31 FE 45 80 F9 A0 00 00 09 5E 01 00 70 0A 90 00 TCK (T=1), applet
//            A0 00 00 09 5E 01 00 70 0A 10 00 F1 00 00 01 00 naming the MF
//   Card manager  SELECT A0 00 00 01 51 00 00 (or the legacy A0 00 00 00 03 00 00), plain or
//            asking for the FCI as the mode says; GET DATA 80 CA 9F 7F gives the CPLC after it
//   Objects  GET DATA DF66 (applet version), 7F71/7F72 (PIN status), 7F78 (biometric status)
//   DF 5015  5031 EF.OD, 5032 EF.TokenInfo (serial 56 45 52 00 01), 4401 AOD, 4402 PrKD,
//            4403 PuKD, 4404 CD, 4405 DCOD, 4406 SKD, 3401 and 3402 the certificates,
//            FF00 the file-system description (an empty root)
//   PINs     user PIN "123456" reference 01, SO PIN "87654321" reference 02 (resets the user
//            PIN), both padded with FF to 8; VERIFY 00 20 00 ref|80 logs out; a biometric
//            reference 00 (VERIFY 00 21 00 00), logged out by 00 21 00 80
//   Keys     key reference 01 RSA-2048 (index 81), 02 EC P-256 (index 82), under the user PIN
//   Security environment  MSE SET 00 22 41|81 B6|B8 { 80 alg, 83 ref, [87 iv] }: 11 RSA PKCS#1
//            (sign on B6, decipher on B8), 12 raw RSA on B8, 13 RSA OAEP (SHA-1), 15 ECDH,
//            16 ECDSA (r || s), 01/02 AES or DES ECB/CBC; PSO 2A 9E 9A, 2A 80 86 (chains), 2A 86 80
//   Key templates  PUT DATA 00 DB 3F FF: A1 { 80, 83, 86 ... } a key header, A1 { 80, 83, A5 }
//            its content (RSA CRT parts, EC scalar and point, secret value and check value),
//            A1 06 { 80, 83 } deletion (6A82 when absent), A0 a credential key (3DES) for
//            EXTERNAL AUTHENTICATE 00 82 00 ref over the last challenge
//   Generation  00 47 00 00 AC { 80 alg, 83 ref } after a header: 8 to 12 RSA 1024 to 2048,
//            13/14 EC P-256/P-384, answering 7F49
//   Files    PUT DATA 00 DB fid { 62 04 80 02 size } resizes; DELETE FILE 00 E4 00 00 02 fid
//
// The PINs are test settings of this card, nothing else knows them.
#pragma once

#include <map>
#include <set>
#include <string>

#include "cardemu/FileSystemCard.h"

namespace cardemu {

class VeritraTestCard : public FileSystemCard {
public:
    static constexpr const char* kUserPin = "123456";
    static constexpr const char* kSoPin = "87654321";
    static const Bytes kAtr;
    static const Bytes kAppletAid;
    static const Bytes kSerialNumber;
    static const Bytes kCplcSerial;
    static constexpr uint16_t kDf = 0x5015;

    // How the card manager answers a SELECT: Plain takes the plain form; FciOnly refuses it
    // (6D00) and takes the form asking for the FCI; Legacy knows only the legacy identifier
    // and refuses the plain form; None knows no card manager.
    enum class CardManager { Plain, FciOnly, Legacy, None };

    // lastUpdate: a GeneralizedTime for the TokenInfo's last-update field (none when empty).
    explicit VeritraTestCard(const std::string& fixtures = defaultFixtures(), CardManager mode = CardManager::FciOnly,
                             const std::string& lastUpdate = {});
    static std::string defaultFixtures();

    Bytes atr() const override { return kAtr; }
    PKey rsaKey() const { return m_rsaKey; }
    PKey ecKey() const { return m_ecKey; }
    // The key under a reference (none when absent), and whether a key object of the reference
    // and algorithm identifier exists (a header counts).
    PKey keyAt(uint8_t reference) const;
    bool hasKeyObject(uint8_t reference, uint8_t algoId) const;
    Bytes secretAt(uint8_t reference, uint8_t algoId) const;
    // A secret key the card holds without any directory listing it.
    void addUnlistedSecret(uint8_t reference, uint8_t algoId, const Bytes& secret);
    // The next PUT DATA of key content or key generation answers this status word (0: none).
    void failNextGeneration(uint16_t sw) { m_failGeneration = sw; }
    void failNextKeyContent(uint16_t sw) { m_failContent = sw; }
    // The next UPDATE BINARY answers this status word (0: none).
    void failNextUpdate(uint16_t sw) { m_failUpdate = sw; }

protected:
    Bytes execute(const Command& c) override;

private:
    struct Environment {
        uint8_t algorithm = 0;
        uint8_t key = 0;
        uint8_t p1 = 0;
        Bytes iv;
    };
    struct KeyObject {
        uint8_t algoId = 0;
        PKey key;          // pairs
        Bytes secret;      // secret keys and credential keys
    };
    Bytes select(const Command& c);
    Bytes manageSecurityEnvironment(const Command& c);
    Bytes securityOperation(const Command& c);
    Bytes putData(const Command& c);
    Bytes keyTemplate(const Bytes& data, bool credential);
    Bytes generate(const Command& c);
    Bytes externalAuthenticate(const Command& c);
    Bytes symmetric(const Environment& e, const Bytes& input, bool encrypt, bool hasLe, std::size_t le);
    bool userVerified() const { return granted(0x01); }

    CardManager m_mode;
    bool m_cardManagerSelected = false;
    std::map<uint8_t, Environment> m_environments;  // by control reference template
    std::map<std::pair<uint8_t, uint8_t>, KeyObject> m_objects;  // by (reference, algorithm identifier)
    uint16_t m_failGeneration = 0;
    uint16_t m_failContent = 0;
    uint16_t m_failUpdate = 0;
    PKey m_rsaKey, m_ecKey;
};

}  // namespace cardemu
