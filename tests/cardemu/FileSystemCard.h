// An ISO 7816-4 card with a file system, PINs, private keys and data objects, for the card layer
// tests: MF/DF/EF tree with FCP, SELECT by identifier, path and DF name, READ/UPDATE BINARY,
// CREATE/DELETE FILE, VERIFY/CHANGE REFERENCE DATA/RESET RETRY COUNTER with retry counters,
// MSE SET with PSO COMPUTE DIGITAL SIGNATURE, PSO DECIPHER and INTERNAL AUTHENTICATE over real
// OpenSSL RSA and EC keys (algorithm references: RSA PKCS#1 02, 12 SHA-1, 42 SHA-256; RSA-PSS
// 15, 35, 45, 55, 65 with SHA-1, SHA-224 to SHA-512; deciphering 1A; ECDSA FFxx0800; ECDH
// FF300400), GET/PUT DATA and GET CHALLENGE. Tests fill the tree and the key
// store directly; every APDU the card received stays in received().
#pragma once

#include <openssl/evp.h>

#include <map>
#include <memory>
#include <string>

#include "cardemu/Card.h"

namespace cardemu {

using PKey = std::shared_ptr<EVP_PKEY>;

// Fresh keys for a test.
PKey generateRsaKey(int bits = 2048);
PKey generateEcKey(const std::string& curve = "P-256");
// An ECDSA signature in DER turned into r || s of the curve's size; empty when it does not decode.
Bytes rawEcdsa(const Bytes& der, int bits);
// The DER ECDSA-Sig-Value of a raw r || s signature (two halves of equal length).
Bytes derEcdsa(const Bytes& raw);
// The public key as a DER SubjectPublicKeyInfo, and back as a key.
Bytes publicKeyDer(const PKey& key);
PKey publicKeyFromDer(const Bytes& der);

class FileSystemCard : public IsoCard {
public:
    // File identifiers below the MF, outermost first (3F00 itself not included).
    using FilePath = std::vector<uint16_t>;

    struct Behaviour {
        // READ BINARY that reaches the end of the file before Le answers 6282 (else 9000), and
        // an offset at the end answers 6282 without data (else 6B00).
        bool endOfFileWarning = false;
        // READ BINARY whose Le exceeds what is left answers 6Cxx with the exact length.
        bool exactLength = false;
        // SELECT asking for the FCP (P2 04) answers 6A86.
        bool rejectFcpRequest = false;
        // SELECT by DF name answers 6A82 (an application gone or locked).
        bool refuseSelectByName = false;
        // Extended-length APDUs are accepted (else 6700).
        bool extendedLength = false;
        // FCP of EFs leave out the file size (tag 80).
        bool fcpWithoutSize = false;
        // At most this many bytes per READ BINARY answer.
        std::size_t maxRead = 65536;
        // CREATE FILE with compact security attributes (8C): an SC byte asking for user
        // authentication (bit 5) stands for this PIN, FF for never; 0 ignores the attributes.
        uint8_t userAuthenticationPin = 0;
    };

    explicit FileSystemCard(Protocol protocol = Protocol::T1);
    ~FileSystemCard() override;

    Behaviour& behaviour() { return m_behaviour; }
    void reset() override;

    // The tree. A DF may carry a DF name; an EF of size 0 takes the size of its content, a
    // larger size pads the content with zeros. Reading or updating may need a verified PIN.
    void addDf(const FilePath& parent, uint16_t fid, const Bytes& aid = {});
    // A DF name for the MF: an applet whose selection makes the whole file system current.
    void nameMf(const Bytes& aid);
    void addEf(const FilePath& parent, uint16_t fid, const Bytes& content, std::size_t size = 0);
    void protectEf(const FilePath& ef, uint8_t readPin, uint8_t updatePin);
    bool exists(const FilePath& path) const;
    // Empty when there is no such EF.
    Bytes content(const FilePath& ef) const;

    // A PIN (or a biometric reference) and the reference that resets it (0: none).
    void addPin(uint8_t reference, const Bytes& value, int maxTries = 3, uint8_t resetBy = 0,
                bool biometric = false);
    int triesLeft(uint8_t reference, bool biometric = false) const;
    Bytes pinValue(uint8_t reference, bool biometric = false) const;
    bool isVerified(uint8_t reference, bool biometric = false) const;

    // A private key under a key reference; its use may need a verified PIN.
    void addKey(uint8_t reference, PKey key, uint8_t pin = 0);

    // Data objects for GET DATA / PUT DATA, by tag (CA/DA: P1-P2; CB/DB: the tag of the list).
    void putObject(uint32_t tag, const Bytes& value);
    Bytes object(uint32_t tag) const;

    Bytes lastChallenge() const;
    // BER-TLV with a tag of up to three bytes and a definite length of up to two bytes.
    static void appendTlv(Bytes& out, uint32_t tag, const Bytes& value);
    static bool nextTlv(const Bytes& b, std::size_t at, uint32_t& tag, std::size_t& value, std::size_t& length);
    // Received commands with this instruction byte.
    int count(uint8_t ins) const;

protected:
    // Personalities on top of this card take the commands they add and hand the rest here.
    Bytes execute(const Command& c) override;
    // The key store for personalities, called from execute (the card's lock is held).
    void storeKey(uint8_t reference, PKey key, uint8_t pin);
    bool hasKey(uint8_t reference) const { return m_keys.count(reference) != 0; }
    void eraseKey(uint8_t reference) { m_keys.erase(reference); }
    bool granted(uint8_t pinReference) const;
    // For personalities that keep their own access rules (the card's lock is held): the path of
    // the current file (the current EF, else the current DF) and of the current DF, the state of
    // a PIN, and a new size for the current EF (false without one).
    FilePath currentPath() const;
    FilePath currentDfPath() const;
    struct PinState {
        int tries = 0;
        int maxTries = 0;
        bool verified = false;
    };
    bool pinState(uint8_t reference, bool biometric, PinState& out) const;
    // A PIN put in or taken out by a command (the card's lock is held).
    void setPinLocked(uint8_t reference, const Bytes& value, int maxTries, uint8_t resetBy);
    void removePinLocked(uint8_t reference) { m_pins.erase(reference); }
    bool resizeCurrentEf(std::size_t size);
    // Whether the current EF's own update PIN (protectEf) is verified; false without a current EF.
    bool currentEfUpdatable() const;
    // The EF of the current DF takes the new size (content cut or padded with zeros); false when
    // the DF has no such EF.
    bool resizeEf(uint16_t fid, std::size_t size);
    // The last GET CHALLENGE answer, for personalities (the card's lock is held).
    const Bytes& currentChallenge() const { return m_challenge; }

private:
    struct Node;
    static FilePath pathOf(const Node* n);
    struct Pin {
        Bytes value;
        int maxTries = 3;
        int tries = 3;
        uint8_t resetBy = 0;
        bool verified = false;
    };
    struct Key {
        PKey key;
        uint8_t pin = 0;
    };
    struct Environment {
        Bytes algorithm;
        int key = -1;
    };

    Bytes select(const Command& c);
    Bytes readBinary(const Command& c);
    Bytes updateBinary(const Command& c);
    Bytes createFile(const Command& c);
    Bytes deleteFile(const Command& c);
    Bytes verify(const Command& c);
    Bytes changeReference(const Command& c);
    Bytes resetRetryCounter(const Command& c);
    Bytes manageSecurityEnvironment(const Command& c);
    Bytes performSecurityOperation(const Command& c);
    Bytes internalAuthenticate(const Command& c);
    Bytes getData(const Command& c);
    Bytes putData(const Command& c);
    Bytes getChallenge(const Command& c);

    // Signs or deciphers with the key of the environment of the template.
    Bytes useKey(uint8_t crt, const Bytes& data, bool hasLe, std::size_t le);
    Node* find(const FilePath& path) const;
    Bytes fcp(const Node& node) const;
    Pin* pin(uint8_t reference, bool biometric);
    const Pin* pin(uint8_t reference, bool biometric) const;
    Bytes failedTry(Pin& p);

    Behaviour m_behaviour;
    std::unique_ptr<Node> m_mf;
    Node* m_currentDf = nullptr;
    Node* m_currentEf = nullptr;
    std::map<int, Pin> m_pins;  // reference | 0x100 for biometric references
    std::map<uint8_t, Key> m_keys;
    std::map<uint8_t, Environment> m_environments;  // by control reference template
    uint8_t m_lastTemplate = 0;
    std::map<uint32_t, Bytes> m_objects;
    Bytes m_challenge;
};

}  // namespace cardemu
