#include "pkcs11/objects/StorageObject.h"

#include "chipcore/core/BerTlvHelpers.h"
#include "chipcore/core/Conversions.h"
#include "chipcore/framework-crypto/SecureRandom.h"
#include "chipcore/framework-openssl-asn1/Asn1.h"
#include "pkcs11/pkcs11_utils/UniqueId.h"

namespace corvex::pkcs11 {

StorageObject::StorageObject(CK_OBJECT_CLASS cls) : Pkcs11Object(cls, false) {
    addAttribute(CKA_TOKEN, false);
    addAttribute(CKA_PRIVATE, false);
    addAttribute(CKA_MODIFIABLE, true);
    addAttribute(CKA_LABEL, nullptr, 0);
    addAttribute(CKA_COPYABLE, true);
    addAttribute(CKA_DESTROYABLE, true);
    addAttribute(CKA_UNIQUE_ID, nullptr, 0);
}

StorageObject::~StorageObject() = default;

void StorageObject::computeAttributes(bool) {
    if (storedTrue(CKA_TOKEN)) {
        m_ready = false;
        if (!m_path.empty()) addAttribute(CKA_UNIQUE_ID, m_path);
        return;
    }
    uint8_t random[8];
    chipcore::crypto::SecureRandom::generateFromKernel(random, sizeof random);
    const std::string id = chipcore::core::hexToString(random, sizeof random, 0);
    addAttribute(CKA_UNIQUE_ID, id.data(), id.size());
}

bool StorageObject::isSensitive() {
    return false;
}

void StorageObject::setReady(bool ready) {
    m_ready = ready;
}

void StorageObject::setPath(const std::vector<uint8_t>& path) {
    if (&path != &m_path) m_path = path;
    computeAttributes(false);
}

void StorageObject::setPath(const chipcore::datamodel::CardPath& path) {
    m_path = chipcore::core::stringToBytes(toUniqueID(getClass(), path));
    computeAttributes(false);
}

chipcore::datamodel::AccessCondition StorageObject::getAc(chipcore::datamodel::KeyOperation op) const {
    auto it = m_ac.find(op);
    return it == m_ac.end() ? chipcore::datamodel::AccessCondition::always : it->second;
}

DataObject::DataObject() : StorageObject(CKO_DATA) {
    addAttribute(CKA_APPLICATION, nullptr, 0);
    addAttribute(CKA_OBJECT_ID, nullptr, 0);
    addAttribute(CKA_VALUE, nullptr, 0);
}

DataObject::~DataObject() = default;

void DataObject::computeAttributes(bool force) {
    StorageObject::computeAttributes(force);
    auto v = bytesOf(CKA_OBJECT_ID);
    if (v.empty()) return;
    auto decoded = chipcore::openssl::asn1::berDecodeObjectIdentifer(v.data(), v.size());
    if (v[0] != 0x06 || decoded == v) addAttribute(CKA_OBJECT_ID, chipcore::core::encodeBerTlv(0x06, v.data(), v.size()));
}

}  // namespace corvex::pkcs11
