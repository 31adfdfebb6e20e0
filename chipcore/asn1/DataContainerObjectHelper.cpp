/*
 * Turns the entries of a data container directory into opaque data objects and writes such objects
 * back as entries. The overloads that take an entry decode it and pass its opaque alternative to
 * the one that builds the object, then store the entry's bytes in that object. toVector uses those
 * bytes to choose its way: it updates the old entry in keptEntry if they exist and otherwise
 * encodes the object's fields. Reading and keptEntry share applicationOf and oidOf, so a value
 * that was read and not touched compares as equal and the card's bytes are kept.
 */
#include "chipcore/asn1/DataContainerObjectHelper.h"

#include "chipcore/asn1/Asn1Decode.h"
#include "chipcore/asn1/Asn1Helper.h"
#include "chipcore/asn1/KeyAttributes.h"
#include "chipcore/asn1/P15Helper.h"
#include "chipcore/core/Conversions.h"

namespace chipcore::asn1 {

namespace p15 = chipcore::iso7816_15;
namespace dm = chipcore::datamodel;

namespace {

// A missing name and an empty one both give an empty string, so the two do not count as a
// difference in keptEntry.
std::string applicationOf(const p15::CommonDataContainerObjectAttributes& classes) {
    return classes.applicationName ? core::wstring_to_utf8(*classes.applicationName) : "";
}

// Gives the identifier in encoded form, not as dotted text. The object stores it like this, and
// decoding these bytes restores it for an entry.
std::vector<uint8_t> oidOf(const p15::CommonDataContainerObjectAttributes& classes) {
    if (classes.applicationOID == nullptr || classes.applicationOID->Len() == 0) return {};
    return Asn1ClassHelper<SNACC::AsnOid>::toVector(*classes.applicationOID);
}

// The entry the object was read from, with the label, application and object identifier it has
// now: the card's bytes when none changed.
std::vector<uint8_t> keptEntry(const dm::OpaqueDataObject& object) {
    // The old entry is decoded again as the base for changes, so its path, flags and access rules
    // stay as they were, whatever the object says about them now.
    const core::IntBuffer<uint8_t>& entry = object.getDirectoryEntry();
    p15::DataContainerObjectChoice choice;
    asn1rt::safeBDec(choice, entry.ptr(), entry.size());
    if (choice.choiceId != p15::DataContainerObjectChoice::opaqueDOCid || choice.opaqueDO == nullptr) {
        return entry.data();
    }
    p15::CommonDataContainerObjectAttributes& classes = choice.opaqueDO->classAttributes;
    // Notes whether anything differs; the later steps can only set it to true, so one change is
    // enough to encode again.
    bool changed = detail::relabel(choice.opaqueDO->commonObjectAttributes, object.getLabel());
    const std::string application = object.getApplication();
    if (applicationOf(classes) != application) {
        // The pointer is cleared right after the delete, since an empty new name allocates nothing
        // and the entry would otherwise release the old one a second time. Null also means that
        // the field is left out.
        delete classes.applicationName;
        classes.applicationName = nullptr;
        if (!application.empty()) {
            classes.applicationName = new p15::UTF8String2();
            classes.applicationName->assign(core::utf8_to_wstring(application));
        }
        changed = true;
    }
    const std::vector<uint8_t> oid = object.getApplicationOID();
    // The comparison is made on encoded bytes. An identifier removed from the object is empty and
    // differs from the old one, so the field is dropped.
    if (oidOf(classes) != oid) {
        delete classes.applicationOID;
        classes.applicationOID = nullptr;
        if (!oid.empty()) {
            // Decoding throws if the object's bytes are not an identifier. The unique_ptr then
            // frees the new value, and the entry, whose pointer is already null, can be destroyed
            // normally.
            auto decoded = std::make_unique<SNACC::AsnOid>();
            detail::decode(*decoded, oid);
            classes.applicationOID = decoded.release();
        }
        changed = true;
    }
    // An unchanged object returns the exact bytes it was read from, even where a new encoding
    // would look different.
    if (!changed) return entry.data();
    return Asn1ClassHelper<p15::DataContainerObjectChoice>::toVector(choice);
}

}  // namespace

DataContainerObjectHelper::Objects DataContainerObjectHelper::toDataObjects(const std::vector<uint8_t>& dcod,
                                                                            const dm::CardPath& applicationPath,
                                                                            const dm::CredentialVector* credentials) {
    return detail::readEntries(dcod, [&](const SNACC::AsnBuf& e) { return toDataObject(e, applicationPath, credentials); });
}

DataContainerObjectHelper::Objects DataContainerObjectHelper::toDataObjects(const std::vector<uint8_t>& dcod) {
    return toDataObjects(dcod, dm::CardPath{}, nullptr);
}

std::unique_ptr<dm::OpaqueDataObject> DataContainerObjectHelper::toDataObject(const SNACC::AsnBuf& entry,
                                                                              const dm::CardPath& applicationPath,
                                                                              const dm::CredentialVector* credentials) {
    // The buffer form is reduced to bytes so that decoding and storing the entry happen in one
    // place.
    return toDataObject(detail::bytesOf(entry), applicationPath, credentials);
}

std::unique_ptr<dm::OpaqueDataObject> DataContainerObjectHelper::toDataObject(const std::vector<uint8_t>& entry,
                                                                              const dm::CardPath& applicationPath,
                                                                              const dm::CredentialVector* credentials) {
    try {
        p15::DataContainerObjectChoice choice;
        detail::decode(choice, entry);
        // Other kinds of data container object give null, just like an entry that does not decode;
        // callers cannot tell the two apart.
        if (choice.choiceId != p15::DataContainerObjectChoice::opaqueDOCid) return nullptr;
        auto object = toDataObject(*choice.opaqueDO, applicationPath, credentials);
        // Set only here, so an object built directly from a decoded structure has no stored entry
        // and is encoded from its fields.
        if (object) object->setDirectoryEntry(detail::elementOf(entry));
        return object;
    } catch (const SNACC::SnaccException&) {
        return nullptr;
    }
}

std::unique_ptr<dm::OpaqueDataObject> DataContainerObjectHelper::toDataObject(const SNACC::AsnBuf& entry) {
    return toDataObject(entry, dm::CardPath{}, nullptr);
}

std::unique_ptr<dm::OpaqueDataObject> DataContainerObjectHelper::toDataObject(const std::vector<uint8_t>& entry) {
    return toDataObject(entry, dm::CardPath{}, nullptr);
}

std::unique_ptr<dm::OpaqueDataObject> DataContainerObjectHelper::toDataObject(const p15::DataContainerObjectDO& entry,
                                                                              const dm::CardPath& applicationPath,
                                                                              const dm::CredentialVector* credentials) {
    const detail::ObjectValues v = detail::readObject(entry.commonObjectAttributes, credentials);
    const p15::CommonDataContainerObjectAttributes& classes = entry.classAttributes;
    const std::string application = applicationOf(classes);
    const std::vector<uint8_t> oid = oidOf(classes);
    // The conversion starts from the application's path and completes it. On failure the path is
    // reset, as the object would otherwise seem to lie at the application itself.
    dm::CardPath path = applicationPath;
    bool ok = false;
    P15Helper::P15PathToCardPath(&entry.typeAttributes, path, ok);
    if (!ok) path = dm::CardPath{};
    auto object = std::make_unique<dm::OpaqueDataObject>(path, application, v.label, v.priv, v.modifiable, true,
                                                         v.destroyable);
    object->addAccessConditionRules(v.rules);
    object->setApplicationOID(oid);
    return object;
}

std::vector<uint8_t> DataContainerObjectHelper::toVector(const dm::OpaqueDataObject& object,
                                                         const dm::CardPath& applicationPath,
                                                         const dm::CredentialMap& credentials) {
    // From here on the object has no stored entry, and all of its fields are taken over.
    if (!object.getDirectoryEntry().empty()) return keptEntry(object);
    p15::DataContainerObjectDO entry;
    detail::setLabel(entry.commonObjectAttributes, object.getLabel());
    detail::setFlags(entry.commonObjectAttributes, object.isPrivate(), object.isModifiable());
    P15Helper::acrsToP15Acrs(object.getAccessConditionRules(), &entry.commonObjectAttributes.accessControlRules,
                             credentials);
    const std::string application = object.getApplication();
    // An empty name is left out instead of being written as an empty string; reading gives an
    // empty name back in both cases.
    if (!application.empty()) {
        entry.classAttributes.applicationName = new p15::UTF8String2();
        entry.classAttributes.applicationName->assign(core::utf8_to_wstring(application));
    }
    const std::vector<uint8_t> oid = object.getApplicationOID();
    if (!oid.empty()) {
        // Ownership passes to the entry only after decoding succeeded, so bad bytes end the call
        // without a leak.
        auto decoded = std::make_unique<SNACC::AsnOid>();
        detail::decode(*decoded, oid);
        entry.classAttributes.applicationOID = decoded.release();
    }
    // The path is written in every new entry, with the application's path given as the base.
    // Reading needs the same base to arrive at the same file.
    P15Helper::CardPathToP15Path(object.getPath(), applicationPath, entry.typeAttributes);
    return Asn1ClassHelper<p15::DataContainerObjectDO>::toVector(entry);
}

std::vector<uint8_t> DataContainerObjectHelper::toVector(const dm::OpaqueDataObject& object,
                                                         const dm::CredentialMap& credentials) {
    return toVector(object, dm::CardPath{}, credentials);
}

}  // namespace chipcore::asn1
