// The access rules an IAS-ECC card is given for new files, directories and keys, translated from
// the data model's access conditions through the credentials' security environments (SE), and the
// file control parameters (FCP) of CREATE FILE that carry them.
//
//   EF FCP  62 L { 80 02 size, 82 01 01, 83 02 fid, 88 00, A1 { 8C n rules, 9C n rules } }
//   DF FCP  62 L { 82 01 38, 83 02 fid, A1 { 8C n rules, 9C n rules } }
//
// A credential that names no security environment of its own (absent from the map, no
// credential, SE 0, or an SE above 15, which an SC byte cannot hold) cannot be written into a
// rule: the rule would name whatever credential holds that SE on the card. Such rules are
// refused, and so is the file, directory or key that needs them.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "chipcore/datamodel/CardPath.h"
#include "chipcore/datamodel/Credential.h"
#include "chipcore/datamodel/KeyObject.h"
#include "chipcore/datamodel/SmartCard.h"

namespace chipcore::ias {

template <class Derived>
class ACBuilder {
public:
    virtual ~ACBuilder() = default;
    virtual bool isEmpty() const = 0;
    virtual void clear() = 0;
    Derived& self() { return static_cast<Derived&>(*this); }
};

// A modifiable file rule: AM byte, masks 40 20 10 08 02 01 and an SC byte per mask.
class ACFileBuilder : public ACBuilder<ACFileBuilder> {
public:
    static constexpr uint8_t kMasks[6] = {0x40, 0x20, 0x10, 0x08, 0x02, 0x01};

    bool isEmpty() const override { return m_am == 0; }
    void clear() override;
    // Sets bit b with SC byte x.
    void set(uint8_t bit, uint8_t sc);
    bool has(uint8_t bit) const { return (m_am & bit) != 0; }
    uint8_t am() const { return m_am; }
    uint8_t sc(uint8_t bit) const;
    // Takes over what it can of other; true when at least one bit left other.
    bool simplify(ACFileBuilder& other);
    std::vector<uint8_t> encode() const;

private:
    static int slot(uint8_t bit);
    void drop(uint8_t bit);

    uint8_t m_am = 0;
    uint8_t m_sc[6] = {};
};

class IasAccessRules {
public:
    using Bytes = std::vector<uint8_t>;

    // The credential map of the card service; it must outlive this object.
    explicit IasAccessRules(const datamodel::CredentialMap* credentials) : m_credentials(credentials) {}

    // 0 for ID 0; the credential's SE; none for a credential without one.
    std::optional<uint8_t> getSE(uint8_t credentialId) const;
    // 0 without a user PIN or for user PIN ID 0.
    std::optional<uint8_t> getUserSE() const;
    // 255 without administrator credential, 0 for its ID 0.
    std::optional<uint8_t> getAdminSE() const;
    // FF without user PIN, else 10 | user SE.
    std::optional<uint8_t> getUserAc() const;
    // FF without administrator credential, else 30 | administrator SE.
    std::optional<uint8_t> getAdminAc() const;

    // The rule bytes; none when a credential they name has no SE.
    std::optional<Bytes> getAccessCondition(const datamodel::FileAccessConditions& conditions) const;
    std::optional<Bytes> getAccessCondition(const datamodel::DirAccessConditions& conditions) const;
    std::optional<Bytes> getAccessCondition(const datamodel::RsaPrivateKeyObject* key) const;
    std::optional<Bytes> getAccessCondition(const datamodel::EcPrivateKeyObject* key) const;
    std::optional<Bytes> getAccessCondition(const datamodel::RsaPublicKeyObject* key) const;
    std::optional<Bytes> getAccessCondition(const datamodel::EcPublicKeyObject* key) const;

    // The FCP of a new EF (identifier path.id); false, out unchanged, for read and update statuses
    // the card cannot take or rules that cannot be built.
    bool buildEFControlProperties(const datamodel::FileAccessConditions& conditions,
                                  const datamodel::CardPath& path, uint16_t size, Bytes& out) const;
    // The FCP of a new DF; false, out unchanged, when its rules cannot be built.
    bool buildDFControlProperties(const datamodel::DirAccessConditions& conditions,
                                  const datamodel::CardPath& path, Bytes& out) const;

private:
    std::optional<uint8_t> adminScByte() const;
    // The rules of a file (dir false) or a directory.
    std::optional<Bytes> fileRules(const datamodel::AccessCondition* first, uint8_t firstBit,
                                   const datamodel::AccessCondition* second, uint8_t secondBit,
                                   const datamodel::AccessCondition& deletion, bool dir) const;
    std::optional<Bytes> privateKeyRules(const datamodel::PrivateKeyObject* key, bool rsa) const;
    std::optional<Bytes> publicKeyRules(const datamodel::PublicKeyObject* key, bool rsa) const;

    const datamodel::CredentialMap* m_credentials;
};

// What the card is given by an FCP of the builders above, read back.
struct IasFcp {
    bool df = false;
    uint16_t fid = 0;
    uint16_t size = 0;  // EF only
    std::vector<uint8_t> acContact;
    std::vector<uint8_t> acContactless;
};
// none when the bytes are not such an FCP.
std::optional<IasFcp> decodeFcp(const uint8_t* p, std::size_t n);

}  // namespace chipcore::ias
