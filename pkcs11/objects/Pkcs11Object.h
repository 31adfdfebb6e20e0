// The root of every PKCS#11 object: the attribute store, the class, the
// private flag and the owning session, with the template checks run before
// an object is created, generated, copied, modified or unwrapped.
//
// The attribute store is safe to read while another thread completes or changes the object:
// an attribute, once stored, is never changed (a new value is a new attribute), and a reader
// holds the attribute it was given for as long as it uses it. A deferred attribute gets its
// value at its first read.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "pkcs11/attribute/Pkcs11Attribute.h"
#include "pkcs11/objects/ObjectTables.h"
#include "pkcs11/pkcs11_utils/TemplateHelpers.h"

namespace corvex::pkcs11 {

class Pkcs11Object {
public:
    enum creationMode { Regular = 0, Relaxed = 1 };

    Pkcs11Object(CK_OBJECT_CLASS cls, bool isPrivate);
    Pkcs11Object(const Pkcs11Object&) = delete;
    Pkcs11Object& operator=(const Pkcs11Object&) = delete;
    virtual ~Pkcs11Object();

    // The checks return CKR_OK or the first failure and never change the object.
    virtual CK_RV checkCreationConsistency(CK_ATTRIBUTE* pTemplate, CK_ULONG count, creationMode mode);
    virtual CK_RV checkGenerationConsistency(CK_ATTRIBUTE* pTemplate, CK_ULONG count);
    virtual CK_RV checkModificationConsistency(CK_ATTRIBUTE* pTemplate, CK_ULONG count, bool soLoggedIn);
    virtual CK_RV checkCopyConsistency(CK_ATTRIBUTE* pTemplate, CK_ULONG count);
    virtual CK_RV checkUnWrapConsistency(CK_ATTRIBUTE* pTemplate, CK_ULONG count);
    virtual AttributeTypeSet getAttributesAllowed();
    virtual void computeAttributes(bool force);
    virtual bool checkAllowAttribute(CK_ATTRIBUTE_TYPE type);
    virtual bool checkConstraint(CK_ATTRIBUTE_TYPE type, Pkcs11Attribute::Constraint c);
    virtual std::vector<uint8_t> computeCheckSum(std::vector<uint8_t> value);
    // Whether a reader must get the type without its value: a Sensitive
    // attribute of a sensitive or unextractable object.
    virtual bool isAttributeWithheld(CK_ATTRIBUTE_TYPE type);

    // First CKA_CLASS, CKA_KEY_TYPE or CKA_CERTIFICATE_TYPE of the list as a
    // CK_ULONG; CK_UNAVAILABLE_INFORMATION when there is none.
    static CK_ULONG getClass(const std::vector<CK_ATTRIBUTE>& list);
    static CK_ULONG getClass(const std::vector<std::unique_ptr<Pkcs11Attribute>>& list);
    static CK_ULONG getKeyType(const std::vector<CK_ATTRIBUTE>& list);
    static CK_ULONG getKeyType(const std::vector<std::unique_ptr<Pkcs11Attribute>>& list);
    static CK_ULONG getCertificateType(const std::vector<CK_ATTRIBUTE>& list);
    static CK_ULONG getCertificateType(const std::vector<std::unique_ptr<Pkcs11Attribute>>& list);

    // addAttribute stores only what checkAllowAttribute accepts; setAttribute
    // only replaces a type that is already stored.
    bool addAttribute(CK_ATTRIBUTE_TYPE type, CK_ULONG value);
    bool addAttribute(CK_ATTRIBUTE_TYPE type, bool value);
    bool addAttribute(CK_ATTRIBUTE_TYPE type, CK_DATE value);
    bool addAttribute(CK_ATTRIBUTE_TYPE type, const void* data, CK_ULONG length);
    bool addAttribute(CK_ATTRIBUTE_TYPE type, const std::vector<uint8_t>& value);
    bool addAttribute(CK_ATTRIBUTE_TYPE type, const chipcore::core::IntBuffer<unsigned char>& value);
    bool addAttribute(const CK_ATTRIBUTE& attr);
    bool addAttribute(const CK_ATTRIBUTE* attr);
    // Takes the attribute itself (its protected value is not copied), which nobody changes after;
    // as the others, only what checkAllowAttribute accepts.
    bool addAttribute(std::shared_ptr<Pkcs11Attribute> attribute);
    bool setAttribute(const CK_ATTRIBUTE& attr);
    bool setAttribute(const CK_ATTRIBUTE* attr);
    bool setAttribute(CK_ATTRIBUTE_TYPE type, bool value);
    bool setAttribute(CK_ATTRIBUTE_TYPE type, CK_ULONG value);
    bool setAttribute(CK_ATTRIBUTE_TYPE type, CK_DATE value);
    bool setAttribute(CK_ATTRIBUTE_TYPE type, const void* data, CK_ULONG length);
    std::shared_ptr<const Pkcs11Attribute> getAttribute(CK_ATTRIBUTE_TYPE type) const;
    bool isAttributeDefined(CK_ATTRIBUTE_TYPE type) const;
    bool deleteAttribute(CK_ATTRIBUTE_TYPE type);
    // Every stored attribute by ascending type; values are array-new copies
    // (cleanTemplate). Without includeSensitive a Sensitive attribute comes
    // without value and with length CK_UNAVAILABLE_INFORMATION.
    std::vector<CK_ATTRIBUTE> getAttributes(bool includeSensitive);

    bool isAttributeSensible(CK_ATTRIBUTE_TYPE type) { return checkConstraint(type, Pkcs11Attribute::Sensitive); }
    bool isAttributeNotPresentCreate(CK_ATTRIBUTE_TYPE type) {
        return checkConstraint(type, Pkcs11Attribute::ForbiddenOnCreate);
    }
    bool isPrivate() const { return m_private; }
    CK_OBJECT_CLASS getClass() const { return m_class; }
    void setSession(CK_SESSION_HANDLE session) { m_session = session; }
    CK_SESSION_HANDLE getSession() const { return m_session; }
    bool isAttributesMatch(CK_ATTRIBUTE* pTemplate, CK_ULONG count);

protected:
    // Readers shared by the subclasses' getters.
    bool boolOf(CK_ATTRIBUTE_TYPE type, bool absent) const;
    CK_ULONG integerOf(CK_ATTRIBUTE_TYPE type, CK_ULONG absent) const;
    std::vector<uint8_t> bytesOf(CK_ATTRIBUTE_TYPE type) const;
    chipcore::core::IntBuffer<unsigned char> secretOf(CK_ATTRIBUTE_TYPE type) const;
    std::string textOf(CK_ATTRIBUTE_TYPE type) const;
    CK_DATE dateOf(CK_ATTRIBUTE_TYPE type) const;
    // The class set of table A joined with the set of key in table (when it
    // has one), and whether type is in either.
    AttributeTypeSet allowedWith(const AttributeTable& table, CK_ULONG key);
    bool allowsWith(CK_ATTRIBUTE_TYPE type, const AttributeTable& table, CK_ULONG key);
    // True when the stored attribute is present and reads CK_TRUE.
    bool storedTrue(CK_ATTRIBUTE_TYPE type) const { return boolOf(type, false); }
    // The type (already stored) takes the value compute gives at its first read; a value stored
    // before that read replaces it.
    void deferAttribute(CK_ATTRIBUTE_TYPE type, std::function<std::vector<uint8_t>()> compute);
    bool isAttributeDeferred(CK_ATTRIBUTE_TYPE type) const;

private:
    template <class Fill>
    bool add(CK_ATTRIBUTE_TYPE type, Fill fill);
    // Replaces a stored attribute by a new one with the value fill gives it; false when none.
    template <class Fill>
    bool replace(CK_ATTRIBUTE_TYPE type, Fill fill);
    void store(CK_ATTRIBUTE_TYPE type, std::shared_ptr<Pkcs11Attribute> attribute);
    CK_RV checkTemplateLengths(CK_ATTRIBUTE* pTemplate, CK_ULONG count) const;
    // Lengths, then every template type in the allowed set.
    CK_RV checkTemplateTypes(CK_ATTRIBUTE* pTemplate, CK_ULONG count, const TemplateIndex& t,
                             const AttributeTypeSet& allowed) const;
    CK_RV checkValueRule(CK_ATTRIBUTE_TYPE type, const TemplateIndex& t);
    // Stores the value of a deferred type, unless another was stored meanwhile.
    void settle(CK_ATTRIBUTE_TYPE type) const;

    // Mutable for the deferred values a read settles.
    mutable std::map<CK_ATTRIBUTE_TYPE, std::shared_ptr<const Pkcs11Attribute>> m_attributes;
    mutable std::map<CK_ATTRIBUTE_TYPE, std::function<std::vector<uint8_t>()>> m_deferred;
    // Guards both maps; taken for the lookup or exchange of an entry only.
    mutable std::mutex m_attributesMutex;
    // One computation of a deferred value at a time; taken before m_attributesMutex.
    mutable std::mutex m_settleMutex;
    CK_OBJECT_CLASS m_class;
    std::atomic<bool> m_private;
    CK_SESSION_HANDLE m_session = 0;
};

}  // namespace corvex::pkcs11
