/*
 * Holds an object's attributes in a map from type to shared, read-only values and checks caller
 * templates against the rules of the class. Writes pass a permission or presence test and end in
 * store, which swaps the pointer under m_attributesMutex, so a reader keeps the value it fetched.
 * A deferred attribute is computed by settle on its first read. The template checks write nothing
 * themselves: they index the template, then ask the virtual checkConstraint about each type, which
 * lets subclasses add rules.
 */
#include "pkcs11/objects/Pkcs11Object.h"

#include <cstring>
#include <utility>

#include "pkcs11/pkcs11_utils/UniqueId.h"

namespace corvex::pkcs11 {

using C = Pkcs11Attribute;

// The class must be set before the first addAttribute, whose permission test looks it up. While
// this constructor runs, virtual calls reach the base versions, so the key type tables of
// subclasses do not count yet.
Pkcs11Object::Pkcs11Object(CK_OBJECT_CLASS cls, bool isPrivate) : m_class(cls), m_private(isPrivate) {
    addAttribute(CKA_CLASS, static_cast<CK_ULONG>(cls));
    addAttribute(CKA_PRIVATE, isPrivate);
}

Pkcs11Object::~Pkcs11Object() = default;

// ---- class-level lookups

namespace {

// The first match wins when a type occurs twice. CK_UNAVAILABLE_INFORMATION stands for a type that
// is not listed.
CK_ULONG firstOf(const std::vector<CK_ATTRIBUTE>& list, CK_ATTRIBUTE_TYPE type) {
    for (const auto& a : list)
        if (a.type == type) return Pkcs11Attribute(a).asInteger();
    return CK_UNAVAILABLE_INFORMATION;
}

CK_ULONG firstOf(const std::vector<std::unique_ptr<Pkcs11Attribute>>& list, CK_ATTRIBUTE_TYPE type) {
    // Null entries are allowed in this list and passed over.
    for (const auto& a : list)
        if (a && a->attributeType() == type) return a->asInteger();
    return CK_UNAVAILABLE_INFORMATION;
}

}  // namespace

CK_ULONG Pkcs11Object::getClass(const std::vector<CK_ATTRIBUTE>& list) { return firstOf(list, CKA_CLASS); }
CK_ULONG Pkcs11Object::getClass(const std::vector<std::unique_ptr<Pkcs11Attribute>>& list) {
    return firstOf(list, CKA_CLASS);
}
CK_ULONG Pkcs11Object::getKeyType(const std::vector<CK_ATTRIBUTE>& list) { return firstOf(list, CKA_KEY_TYPE); }
CK_ULONG Pkcs11Object::getKeyType(const std::vector<std::unique_ptr<Pkcs11Attribute>>& list) {
    return firstOf(list, CKA_KEY_TYPE);
}
CK_ULONG Pkcs11Object::getCertificateType(const std::vector<CK_ATTRIBUTE>& list) {
    return firstOf(list, CKA_CERTIFICATE_TYPE);
}
CK_ULONG Pkcs11Object::getCertificateType(const std::vector<std::unique_ptr<Pkcs11Attribute>>& list) {
    return firstOf(list, CKA_CERTIFICATE_TYPE);
}

// ---- attribute store

namespace {

// A new attribute of the type with the value fill gives it.
template <class Fill>
std::shared_ptr<Pkcs11Attribute> made(CK_ATTRIBUTE_TYPE type, Fill fill) {
    // Filled in before it is shared, so that no reader can meet a half-written value.
    auto fresh = std::make_shared<Pkcs11Attribute>(type, static_cast<const void*>(nullptr), 0UL);
    fill(*fresh);
    return fresh;
}

}  // namespace

template <class Fill>
bool Pkcs11Object::add(CK_ATTRIBUTE_TYPE type, Fill fill) {
    // Asks whether the class may hold the type, not whether it holds it now: add creates or
    // overwrites. A refusal shows only in the returned false.
    if (!checkAllowAttribute(type)) return false;
    store(type, made(type, fill));
    return true;
}

template <class Fill>
bool Pkcs11Object::replace(CK_ATTRIBUTE_TYPE type, Fill fill) {
    // Asks for presence and not permission: replace never brings a new type into the object.
    if (!isAttributeDefined(type)) return false;
    store(type, made(type, fill));
    return true;
}

void Pkcs11Object::store(CK_ATTRIBUTE_TYPE type, std::shared_ptr<Pkcs11Attribute> attribute) {
    // m_private mirrors CKA_PRIVATE for checkCopyConsistency. An empty value carries no answer and
    // leaves the mirror as it was.
    if (type == CKA_PRIVATE && attribute->size()) m_private = attribute->asBool();
    // Declared before the lock so that it is destroyed after the unlock; locals go in reverse
    // order.
    std::shared_ptr<const Pkcs11Attribute> previous;
    std::lock_guard<std::mutex> lock(m_attributesMutex);
    // The previous value goes once its last reader lets it go (here, after the lock).
    previous = std::exchange(m_attributes[type], std::move(attribute));
    // A value written outright cancels a pending computation, which would otherwise replace it at
    // the next read.
    m_deferred.erase(type);
}

void Pkcs11Object::deferAttribute(CK_ATTRIBUTE_TYPE type, std::function<std::vector<uint8_t>()> compute) {
    std::lock_guard<std::mutex> lock(m_attributesMutex);
    // Only a type already present can be deferred. Its present value stays in the map until settle
    // replaces it, so isAttributeDefined answers true all along.
    if (m_attributes.count(type) != 0) m_deferred[type] = std::move(compute);
}

bool Pkcs11Object::isAttributeDeferred(CK_ATTRIBUTE_TYPE type) const {
    std::lock_guard<std::mutex> lock(m_attributesMutex);
    return m_deferred.count(type) != 0;
}

// Runs a pending computation and stores its result. If compute throws, the entry stays deferred
// and the next read tries again.
void Pkcs11Object::settle(CK_ATTRIBUTE_TYPE type) const {
    // Lets one computation run at a time: a second reader of the same type waits here, then finds
    // nothing pending and returns. The mutex is not recursive and stays held during compute, so
    // compute must not read an attribute that is itself deferred.
    std::lock_guard<std::mutex> settling(m_settleMutex);
    std::function<std::vector<uint8_t>()> compute;
    {
        std::lock_guard<std::mutex> lock(m_attributesMutex);
        const auto it = m_deferred.find(type);
        if (it == m_deferred.end()) return;
        // Copied, not moved, so that the entry is still there if compute fails.
        compute = it->second;
    }
    // Computed without the store's lock: compute reads other attributes.
    const std::vector<uint8_t> value = compute();
    auto attribute = std::make_shared<Pkcs11Attribute>(type, static_cast<const void*>(value.data()),
                                                       static_cast<CK_ULONG>(value.size()));
    std::shared_ptr<const Pkcs11Attribute> previous;
    std::lock_guard<std::mutex> lock(m_attributesMutex);
    // The entry is gone if the attribute was written or deleted during the computation; the
    // computed value is then dropped in favour of that change.
    if (m_deferred.erase(type) != 0) previous = std::exchange(m_attributes[type], std::move(attribute));
}

// The argument's exact type picks between the integer and bool forms. A plain int converts equally
// well to both and does not compile, hence the casts at some callers.
bool Pkcs11Object::addAttribute(CK_ATTRIBUTE_TYPE type, CK_ULONG value) {
    return add(type, [&](Pkcs11Attribute& a) { a.setInteger(value); });
}

bool Pkcs11Object::addAttribute(CK_ATTRIBUTE_TYPE type, bool value) {
    return add(type, [&](Pkcs11Attribute& a) { a.setBool(value); });
}

bool Pkcs11Object::addAttribute(CK_ATTRIBUTE_TYPE type, CK_DATE value) {
    return add(type, [&](Pkcs11Attribute& a) { a.setDate(value); });
}

bool Pkcs11Object::addAttribute(CK_ATTRIBUTE_TYPE type, const void* data, CK_ULONG length) {
    return add(type, [&](Pkcs11Attribute& a) { a.setBuffer(data, length); });
}

bool Pkcs11Object::addAttribute(CK_ATTRIBUTE_TYPE type, const std::vector<uint8_t>& value) {
    return addAttribute(type, value.data(), value.size());
}

bool Pkcs11Object::addAttribute(CK_ATTRIBUTE_TYPE type, const chipcore::core::IntBuffer<unsigned char>& value) {
    return add(type, [&](Pkcs11Attribute& a) { a.setBuffer(value); });
}

bool Pkcs11Object::addAttribute(const CK_ATTRIBUTE& attr) {
    if (!checkAllowAttribute(attr.type)) return false;
    store(attr.type, std::make_shared<Pkcs11Attribute>(attr));
    return true;
}

bool Pkcs11Object::addAttribute(const CK_ATTRIBUTE* attr) {
    return attr ? addAttribute(*attr) : false;
}

// The attribute goes into the store without a copy. A caller that keeps a pointer must not change
// it afterwards, since readers use it without a lock.
bool Pkcs11Object::addAttribute(std::shared_ptr<Pkcs11Attribute> attribute) {
    if (!attribute || !checkAllowAttribute(attribute->attributeType())) return false;
    // Read before the move: within one call the order of arguments is not fixed, and the pointer
    // could already be empty.
    const CK_ATTRIBUTE_TYPE type = attribute->attributeType();
    store(type, std::move(attribute));
    return true;
}

// Overwrites a type the object already holds and returns false for any other, where addAttribute
// would create it if permitted.
bool Pkcs11Object::setAttribute(const CK_ATTRIBUTE& attr) {
    if (!isAttributeDefined(attr.type)) return false;
    store(attr.type, std::make_shared<Pkcs11Attribute>(attr));
    return true;
}

bool Pkcs11Object::setAttribute(const CK_ATTRIBUTE* attr) {
    return attr ? setAttribute(*attr) : false;
}

bool Pkcs11Object::setAttribute(CK_ATTRIBUTE_TYPE type, bool value) {
    return replace(type, [&](Pkcs11Attribute& a) { a.setBool(value); });
}

bool Pkcs11Object::setAttribute(CK_ATTRIBUTE_TYPE type, CK_ULONG value) {
    return replace(type, [&](Pkcs11Attribute& a) { a.setInteger(value); });
}

bool Pkcs11Object::setAttribute(CK_ATTRIBUTE_TYPE type, CK_DATE value) {
    return replace(type, [&](Pkcs11Attribute& a) { a.setDate(value); });
}

bool Pkcs11Object::setAttribute(CK_ATTRIBUTE_TYPE type, const void* data, CK_ULONG length) {
    return replace(type, [&](Pkcs11Attribute& a) { a.setBuffer(data, length); });
}

// The returned pointer stays valid and unchanged even if the attribute is replaced or deleted
// meanwhile; null means the type is absent.
std::shared_ptr<const Pkcs11Attribute> Pkcs11Object::getAttribute(CK_ATTRIBUTE_TYPE type) const {
    {
        std::lock_guard<std::mutex> lock(m_attributesMutex);
        if (m_deferred.count(type) == 0) {
            auto it = m_attributes.find(type);
            return it == m_attributes.end() ? nullptr : it->second;
        }
    }
    // Called with the store's lock released, because settle takes the same non-recursive mutex.
    settle(type);
    std::lock_guard<std::mutex> lock(m_attributesMutex);
    // Looked up again, since the attribute may have been deleted while the lock was free.
    auto it = m_attributes.find(type);
    return it == m_attributes.end() ? nullptr : it->second;
}

bool Pkcs11Object::isAttributeDefined(CK_ATTRIBUTE_TYPE type) const {
    std::lock_guard<std::mutex> lock(m_attributesMutex);
    return m_attributes.count(type) != 0;
}

bool Pkcs11Object::deleteAttribute(CK_ATTRIBUTE_TYPE type) {
    // Outlives the lock, as in store, so the value is not destroyed while other threads wait.
    std::shared_ptr<const Pkcs11Attribute> previous;
    std::lock_guard<std::mutex> lock(m_attributesMutex);
    auto it = m_attributes.find(type);
    if (it == m_attributes.end()) return false;
    previous = std::move(it->second);
    m_attributes.erase(it);
    // Without this, a pending computation would bring the deleted type back into the map.
    m_deferred.erase(type);
    return true;
}

std::vector<CK_ATTRIBUTE> Pkcs11Object::getAttributes(bool includeSensitive) {
    // The types are collected first, because settle locks the store and changes m_deferred, which
    // would break a loop over it.
    std::vector<CK_ATTRIBUTE_TYPE> deferred;
    {
        std::lock_guard<std::mutex> lock(m_attributesMutex);
        for (const auto& [type, compute] : m_deferred) deferred.push_back(type);
    }
    for (CK_ATTRIBUTE_TYPE type : deferred) settle(type);
    std::map<CK_ATTRIBUTE_TYPE, std::shared_ptr<const Pkcs11Attribute>> attributes;
    {
        std::lock_guard<std::mutex> lock(m_attributesMutex);
        // Copies only pointers under the lock. The records are then built from one consistent
        // state while writers go on.
        attributes = m_attributes;
    }
    std::vector<CK_ATTRIBUTE> out;
    try {
        for (const auto& [type, attr] : attributes) {
            // The type's constraint decides here, not the object's flags. The entry is kept, with
            // a null pointer and CK_UNAVAILABLE_INFORMATION as its length, so the caller still
            // learns that the type exists.
            if (!includeSensitive && checkConstraint(type, C::Sensitive)) {
                out.push_back(CK_ATTRIBUTE{type, nullptr, CK_UNAVAILABLE_INFORMATION});
                continue;
            }
            auto record = attr->asCkAttribute();
            out.push_back(*record);
        }
    } catch (...) {
        // Releases the records built so far, which no caller would receive once the exception
        // leaves.
        cleanTemplate(out);
        throw;
    }
    return out;
}

bool Pkcs11Object::boolOf(CK_ATTRIBUTE_TYPE type, bool absent) const {
    const auto a = getAttribute(type);
    // An attribute present but empty counts as absent: an empty CKA_EXTRACTABLE read with the
    // default false gives false.
    return a && a->size() ? a->asBool() : absent;
}

CK_ULONG Pkcs11Object::integerOf(CK_ATTRIBUTE_TYPE type, CK_ULONG absent) const {
    const auto a = getAttribute(type);
    return a && a->size() ? a->asInteger() : absent;
}

std::vector<uint8_t> Pkcs11Object::bytesOf(CK_ATTRIBUTE_TYPE type) const {
    const auto a = getAttribute(type);
    return a ? a->asVector() : std::vector<uint8_t>();
}

chipcore::core::IntBuffer<unsigned char> Pkcs11Object::secretOf(CK_ATTRIBUTE_TYPE type) const {
    const auto a = getAttribute(type);
    return a ? a->asBuffer() : chipcore::core::IntBuffer<unsigned char>();
}

std::string Pkcs11Object::textOf(CK_ATTRIBUTE_TYPE type) const {
    const auto a = getAttribute(type);
    return a ? a->asString() : std::string();
}

CK_DATE Pkcs11Object::dateOf(CK_ATTRIBUTE_TYPE type) const {
    const auto a = getAttribute(type);
    return a ? a->asDate() : zeroDate();
}

// ---- virtual operations

AttributeTypeSet Pkcs11Object::getAttributesAllowed() {
    const auto* set = findSet(AllowedAttributesByClass, m_class);
    // A class without a table entry permits nothing, so each addAttribute on it returns false.
    return set ? *set : AttributeTypeSet();
}

void Pkcs11Object::computeAttributes(bool) {}

bool Pkcs11Object::checkAllowAttribute(CK_ATTRIBUTE_TYPE type) {
    // Gives the same answer as a search in getAttributesAllowed without copying the set. A
    // subclass that widens one has to widen the other.
    const auto* set = findSet(AllowedAttributesByClass, m_class);
    return set && set->count(type) != 0;
}

bool Pkcs11Object::checkConstraint(CK_ATTRIBUTE_TYPE type, Pkcs11Attribute::Constraint c) {
    return Pkcs11Attribute::checkConstraint(type, c);
}

// The base knows no check value. As checkValueRule needs three bytes, a non-empty check value in a
// template is refused for such an object.
std::vector<uint8_t> Pkcs11Object::computeCheckSum(std::vector<uint8_t>) {
    return {};
}

bool Pkcs11Object::isAttributeWithheld(CK_ATTRIBUTE_TYPE) {
    return false;
}

AttributeTypeSet Pkcs11Object::allowedWith(const AttributeTable& table, CK_ULONG key) {
    // The qualified name matters: overrides of getAttributesAllowed call this method, and a
    // virtual call would come back here without end.
    AttributeTypeSet set = Pkcs11Object::getAttributesAllowed();
    if (const auto* extra = findSet(table, key)) set.insert(extra->begin(), extra->end());
    return set;
}

bool Pkcs11Object::allowsWith(CK_ATTRIBUTE_TYPE type, const AttributeTable& table, CK_ULONG key) {
    // Qualified for the same reason as in allowedWith.
    if (Pkcs11Object::checkAllowAttribute(type)) return true;
    const auto* extra = findSet(table, key);
    return extra && extra->count(type) != 0;
}

// ---- template checks

CK_RV Pkcs11Object::checkTemplateLengths(CK_ATTRIBUTE* pTemplate, CK_ULONG count) const {
    if (!pTemplate) return CKR_OK;
    // Goes over the raw records and not the index, so both records of a repeated type are tested.
    for (CK_ULONG i = 0; i < count; ++i)
        if (!isValidValueLength(pTemplate[i].ulValueLen)) return CKR_ATTRIBUTE_VALUE_INVALID;
    return CKR_OK;
}

CK_RV Pkcs11Object::checkTemplateTypes(CK_ATTRIBUTE* pTemplate, CK_ULONG count, const TemplateIndex& t,
                                       const AttributeTypeSet& allowed) const {
    // Lengths come first: a template with a bad length and a forbidden type reports
    // CKR_ATTRIBUTE_VALUE_INVALID.
    if (CK_RV rv = checkTemplateLengths(pTemplate, count)) return rv;
    for (const auto& entry : t.map)
        if (!allowed.count(entry.first)) return CKR_ATTRIBUTE_TYPE_INVALID;
    return CKR_OK;
}

// Compares a check value given in a template with the one computed from the template's CKA_VALUE.
// Absent or empty passes; any length but 3 fails, and so does a check value without a key value to
// test it on. A secret key computes by its stored key type, so CKA_KEY_TYPE must be stored
// beforehand.
CK_RV Pkcs11Object::checkValueRule(CK_ATTRIBUTE_TYPE type, const TemplateIndex& t) {
    const auto check = t.bytes(type);
    if (!t.has(type) || check.empty()) return CKR_OK;
    if (check.size() != 3) return CKR_ATTRIBUTE_VALUE_INVALID;
    const auto value = t.buffer(CKA_VALUE);
    if (value.empty()) return CKR_ATTRIBUTE_VALUE_INVALID;
    auto sum = computeCheckSum(value.data());
    const bool match = sum.size() >= 3 && std::memcmp(sum.data(), check.data(), 3) == 0;
    // Erased on a match and a mismatch alike, after the comparison has been made.
    chipcore::core::secureErase(sum);
    return match ? CKR_OK : CKR_ATTRIBUTE_VALUE_INVALID;
}

CK_RV Pkcs11Object::checkCreationConsistency(CK_ATTRIBUTE* pTemplate, CK_ULONG count, creationMode mode) {
    TemplateIndex t(pTemplate, count);
    const auto allowed = getAttributesAllowed();
    // The index has one entry per type, so a repeated type makes it smaller: 5 records naming
    // CKA_LABEL twice give 4 entries and are refused.
    if (t.size() != count) return CKR_TEMPLATE_INCONSISTENT;
    if (CK_RV rv = checkTemplateTypes(pTemplate, count, t, allowed)) return rv;
    // Walks the permitted types and not the template, because a required type that is missing
    // appears only here. Types outside this set were refused just above.
    for (CK_ATTRIBUTE_TYPE a : allowed) {
        const bool present = t.has(a);
        if (checkConstraint(a, C::RequiredOnCreate) && !present) return CKR_TEMPLATE_INCOMPLETE;
        // Relaxed mode lifts the ban only for types that also carry AllowedOnRelaxedCreate.
        if (checkConstraint(a, C::ForbiddenOnCreate) && present &&
            !(mode == Relaxed && checkConstraint(a, C::AllowedOnRelaxedCreate)))
            return CKR_ATTRIBUTE_READ_ONLY;
        if (checkConstraint(a, C::NonEmptyIfValueEmpty) && present && t.isEmpty(a) && t.isEmpty(CKA_VALUE))
            return CKR_TEMPLATE_INCONSISTENT;
        if (checkConstraint(a, C::NonEmptyIfUrlEmpty) && present && t.isEmpty(a) && t.isEmpty(CKA_URL))
            return CKR_TEMPLATE_INCONSISTENT;
        // With a non-empty CKA_URL the attribute must have content when it is given; with an
        // absent or empty CKA_URL it may be empty.
        if (checkConstraint(a, C::EmptyOnlyIfUrlEmpty) && present && t.isEmpty(a) && t.has(CKA_URL) &&
            !t.isEmpty(CKA_URL))
            return CKR_TEMPLATE_INCONSISTENT;
        if (checkConstraint(a, C::CheckValue))
            if (CK_RV rv = checkValueRule(a, t)) return rv;
    }
    return CKR_OK;
}

CK_RV Pkcs11Object::checkGenerationConsistency(CK_ATTRIBUTE* pTemplate, CK_ULONG count) {
    TemplateIndex t(pTemplate, count);
    const auto allowed = getAttributesAllowed();
    if (CK_RV rv = checkTemplateTypes(pTemplate, count, t, allowed)) return rv;
    for (CK_ATTRIBUTE_TYPE a : allowed) {
        const bool present = t.has(a);
        if (checkConstraint(a, C::RequiredOnGenerate) && !present) return CKR_TEMPLATE_INCOMPLETE;
        if (checkConstraint(a, C::ForbiddenOnGenerate) && present) return CKR_ATTRIBUTE_READ_ONLY;
        // A key still to be generated normally has no CKA_VALUE in its template, and a non-empty
        // check value then fails.
        if (checkConstraint(a, C::CheckValue))
            if (CK_RV rv = checkValueRule(a, t)) return rv;
    }
    return CKR_OK;
}

CK_RV Pkcs11Object::checkCopyConsistency(CK_ATTRIBUTE* pTemplate, CK_ULONG count) {
    TemplateIndex t(pTemplate, count);
    if (CK_RV rv = checkTemplateLengths(pTemplate, count)) return rv;
    // Only the types named in the template are looked at: a copy requires none, so there is no
    // test for missing ones.
    for (const auto& [a, entry] : t.map) {
        if (a == CKA_TOKEN || a == CKA_MODIFIABLE || a == CKA_DESTROYABLE) continue;
        if (a == CKA_PRIVATE) {
            // A copy may become private but not public: CKA_PRIVATE false is refused when the
            // source is private, while true passes in both cases.
            if (!t.isTrue(a) && m_private) return CKR_TEMPLATE_INCONSISTENT;
            continue;
        }
        // The one-way flags are refused whatever their present value, which is stricter than in
        // checkModificationConsistency.
        if (checkConstraint(a, C::ReadOnly) || checkConstraint(a, C::ReadOnlyOnceTrue) ||
            checkConstraint(a, C::ReadOnlyOnceFalse))
            return CKR_ATTRIBUTE_READ_ONLY;
        if (checkConstraint(a, C::CheckValue))
            if (CK_RV rv = checkValueRule(a, t)) return rv;
    }
    return CKR_OK;
}

CK_RV Pkcs11Object::checkModificationConsistency(CK_ATTRIBUTE* pTemplate, CK_ULONG count, bool soLoggedIn) {
    TemplateIndex t(pTemplate, count);
    const auto allowed = getAttributesAllowed();
    if (CK_RV rv = checkTemplateLengths(pTemplate, count)) return rv;
    // A type the object cannot hold, or does not hold, would not be written.
    for (const auto& entry : t.map)
        if (!allowed.count(entry.first) || !isAttributeDefined(entry.first)) return CKR_ATTRIBUTE_TYPE_INVALID;
    for (CK_ATTRIBUTE_TYPE a : allowed) {
        const bool present = t.has(a);
        if (checkConstraint(a, C::ReadOnly) && present) return CKR_ATTRIBUTE_READ_ONLY;
        // Once the stored flag is true, naming it at all is refused, even with true again. While
        // it is false, either value passes.
        if (checkConstraint(a, C::ReadOnlyOnceTrue) && present && isAttributeDefined(a) && storedTrue(a))
            return CKR_ATTRIBUTE_READ_ONLY;
        // The mirror case: a flag that has become false is fixed, and one still true may be
        // changed.
        if (checkConstraint(a, C::ReadOnlyOnceFalse) && present && isAttributeDefined(a) && !storedTrue(a))
            return CKR_ATTRIBUTE_READ_ONLY;
        // For any other login state these types count as read-only.
        if (!soLoggedIn && checkConstraint(a, C::SecurityOfficerOnly) && present) return CKR_ATTRIBUTE_READ_ONLY;
        if (checkConstraint(a, C::CheckValue))
            if (CK_RV rv = checkValueRule(a, t)) return rv;
    }
    return CKR_OK;
}

// Tests types, lengths and the unwrap rules alone. The key value comes from the wrapped data, so
// no check value is compared here.
CK_RV Pkcs11Object::checkUnWrapConsistency(CK_ATTRIBUTE* pTemplate, CK_ULONG count) {
    TemplateIndex t(pTemplate, count);
    const auto allowed = getAttributesAllowed();
    if (CK_RV rv = checkTemplateTypes(pTemplate, count, t, allowed)) return rv;
    for (CK_ATTRIBUTE_TYPE a : allowed) {
        const bool present = t.has(a);
        if (checkConstraint(a, C::RequiredOnUnwrap) && !present) return CKR_TEMPLATE_INCOMPLETE;
        if (checkConstraint(a, C::ForbiddenOnUnwrap) && present) return CKR_ATTRIBUTE_READ_ONLY;
    }
    return CKR_OK;
}

bool Pkcs11Object::isAttributesMatch(CK_ATTRIBUTE* pTemplate, CK_ULONG count) {
    // An empty search template selects every object.
    if (count == 0 || !pTemplate) return true;
    // Every entry must match: a type named twice with two values matches nothing.
    for (CK_ULONG i = 0; i < count; ++i) {
        // Reading a deferred attribute computes it, so a search can set off that work. A type the
        // object lacks is a mismatch.
        const auto a = getAttribute(pTemplate[i].type);
        if (!a || !a->isEqual(&pTemplate[i])) return false;
    }
    return true;
}

}  // namespace corvex::pkcs11
