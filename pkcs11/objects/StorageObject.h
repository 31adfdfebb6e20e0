// Storage objects (data objects, certificates, keys): the storage
// attributes, the card location, the access conditions of key operations,
// the ready flag of values read on first use, and the unique identifier.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "chipcore/datamodel/AccessCondition.h"
#include "chipcore/datamodel/CardPath.h"
#include "chipcore/datamodel/KeyObject.h"
#include "pkcs11/objects/Pkcs11Object.h"

namespace corvex::pkcs11 {

using AccessConditionMap = std::map<chipcore::datamodel::KeyOperation, chipcore::datamodel::AccessCondition>;

class StorageObject : public Pkcs11Object {
public:
    explicit StorageObject(CK_OBJECT_CLASS cls);
    ~StorageObject() override;

    // Token object: not ready, CKA_UNIQUE_ID from the path (when there is
    // one). Session object: a fresh random CKA_UNIQUE_ID.
    void computeAttributes(bool force) override;
    virtual bool isSensitive();
    virtual void setReady(bool ready);

    bool isReady() const { return m_ready.load(std::memory_order_acquire); }
    bool isToken() const { return boolOf(CKA_TOKEN, false); }
    bool isModifiable() const { return boolOf(CKA_MODIFIABLE, true); }
    bool isCopyable() const { return boolOf(CKA_COPYABLE, true); }
    bool isDestroyable() const { return boolOf(CKA_DESTROYABLE, true); }
    std::string getLabel() const { return textOf(CKA_LABEL); }
    std::string getUniqueId() const { return textOf(CKA_UNIQUE_ID); }

    void setPath(const std::vector<uint8_t>& path);
    void setPath(const chipcore::datamodel::CardPath& path);
    std::vector<uint8_t> getPath() const { return m_path; }
    void setAc(AccessConditionMap ac) { m_ac = std::move(ac); }
    chipcore::datamodel::AccessCondition getAc(chipcore::datamodel::KeyOperation op) const;

private:
    std::vector<uint8_t> m_path;
    AccessConditionMap m_ac;
    std::atomic<bool> m_ready{true};
};

class DataObject : public StorageObject {
public:
    DataObject();
    ~DataObject() override;

    // Also keeps CKA_OBJECT_ID DER-encoded: bare content octets get the tag.
    void computeAttributes(bool force) override;

    std::string getApplication() const { return textOf(CKA_APPLICATION); }
    std::vector<uint8_t> getObjectId() const { return bytesOf(CKA_OBJECT_ID); }
    std::vector<uint8_t> getValue() const { return bytesOf(CKA_VALUE); }
};

}  // namespace corvex::pkcs11
