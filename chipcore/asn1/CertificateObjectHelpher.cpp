/*
 * Turns the entries of a certificate directory into certificate objects and writes such objects
 * back as entries. Reading narrows step by step: the directory is split into entries, each entry
 * is decoded to a choice, and its X.509 alternative goes to toX509Certificate, which builds the
 * object. The object then carries the bytes of its entry, and toVector looks at these first: with
 * them it patches the old entry through keptEntry, without them it encodes a new one from the
 * object's fields. The short overloads fill in an empty application path and, on reading, null
 * credentials.
 */
#include "chipcore/asn1/CertificateObjectHelpher.h"

#include "chipcore/asn1/Asn1Decode.h"
#include "chipcore/asn1/Asn1Helper.h"
#include "chipcore/asn1/KeyAttributes.h"
#include "chipcore/asn1/P15Helper.h"

namespace chipcore::asn1 {

namespace p15 = chipcore::iso7816_15;
namespace dm = chipcore::datamodel;

namespace {

// The entry the certificate was read from, with the label and identifier it has now: the card's
// bytes when neither changed.
std::vector<uint8_t> keptEntry(const dm::X509CertificateObject& certificate) {
    // Starting from the old entry keeps its path or value, flags, access rules and authority as
    // the card had them. Changes made to those on the object do not reach the result.
    const core::IntBuffer<uint8_t>& entry = certificate.getDirectoryEntry();
    p15::CertificateChoice choice;
    asn1rt::safeBDec(choice, entry.ptr(), entry.size());
    // An entry of another kind has no X.509 attributes to patch, so its bytes go back as they are.
    if (choice.choiceId != p15::CertificateChoice::x509CertificateCid || choice.x509Certificate == nullptr) {
        return entry.data();
    }
    // The two results are held in separate variables so that both updates run. Joined in one ||
    // expression, a changed label would skip the identifier.
    const bool relabelled = detail::relabel(choice.x509Certificate->commonObjectAttributes, certificate.getLabel());
    const bool renamed = detail::replaceOctets(choice.x509Certificate->classAttributes.iD, certificate.getId());
    if (!relabelled && !renamed) return entry.data();
    return Asn1ClassHelper<p15::CertificateChoice>::toVector(choice);
}

}  // namespace

CertificateObjectHelpher::Certificates CertificateObjectHelpher::toCertificates(const std::vector<uint8_t>& cd,
                                                                                const dm::CardPath& applicationPath,
                                                                                const dm::CredentialVector* credentials) {
    // An entry that does not decode gives null from the callback instead of an exception, so it
    // does not end the reading of the entries after it.
    return detail::readEntries(cd, [&](const SNACC::AsnBuf& e) { return toCertificate(e, applicationPath, credentials); });
}

CertificateObjectHelpher::Certificates CertificateObjectHelpher::toCertificates(const std::vector<uint8_t>& cd) {
    return toCertificates(cd, dm::CardPath{}, nullptr);
}

std::unique_ptr<dm::CertificateObject> CertificateObjectHelpher::toCertificate(const SNACC::AsnBuf& entry,
                                                                               const dm::CardPath& applicationPath,
                                                                               const dm::CredentialVector* credentials) {
    // Both entry forms meet in the byte overload, which needs the bytes anyway to store them in
    // the object.
    return toCertificate(detail::bytesOf(entry), applicationPath, credentials);
}

std::unique_ptr<dm::CertificateObject> CertificateObjectHelpher::toCertificate(const std::vector<uint8_t>& entry,
                                                                               const dm::CardPath& applicationPath,
                                                                               const dm::CredentialVector* credentials) {
    // Only SNACC errors become null; other exceptions, such as a failed allocation, pass on to the
    // caller.
    try {
        p15::CertificateChoice choice;
        detail::decode(choice, entry);
        if (choice.choiceId != p15::CertificateChoice::x509CertificateCid) return nullptr;
        auto certificate = toX509Certificate(*choice.x509Certificate, applicationPath, credentials);
        // These bytes decide how the object is written later: once they are set, toVector edits
        // this entry and no longer builds one from the fields.
        if (certificate) certificate->setDirectoryEntry(detail::elementOf(entry));
        return certificate;
    } catch (const SNACC::SnaccException&) {
        return nullptr;
    }
}

std::unique_ptr<dm::CertificateObject> CertificateObjectHelpher::toCertificate(const SNACC::AsnBuf& entry) {
    return toCertificate(entry, dm::CardPath{}, nullptr);
}

std::unique_ptr<dm::CertificateObject> CertificateObjectHelpher::toCertificate(const std::vector<uint8_t>& entry) {
    return toCertificate(entry, dm::CardPath{}, nullptr);
}

std::unique_ptr<dm::X509CertificateObject> CertificateObjectHelpher::toX509Certificate(
    const p15::CertificateObjectX509& entry, const dm::CardPath& applicationPath, const dm::CredentialVector* credentials) {
    // The label, flags and access rules common to directory objects are read in one go; the rules
    // are attached further down, once the object exists.
    const detail::ObjectValues v = detail::readObject(entry.commonObjectAttributes, credentials);
    const std::vector<uint8_t> id = detail::octets(entry.classAttributes.iD);
    // Trusted only when the card says so: authority present and TRUE.
    const bool trusted = entry.classAttributes.authority != nullptr && static_cast<bool>(*entry.classAttributes.authority);
    const p15::CertificateObjectValue& value = entry.typeAttributes.value;
    std::unique_ptr<dm::X509CertificateObject> certificate;
    // A certificate in a file of its own is given by reference, and only a reference by path can
    // become a card path. Any other reference falls through to the object without a path.
    if (value.choiceId == p15::CertificateObjectValue::indirectCid && value.indirect != nullptr &&
        value.indirect->choiceId == p15::ReferencedValue::pathCid) {
        // The application's path is the starting value that the conversion completes. It is a
        // local copy, so a failed conversion leaves nothing behind in the object.
        dm::CardPath path = applicationPath;
        bool ok = false;
        P15Helper::P15PathToCardPath(value.indirect->path, path, ok);
        if (ok) {
            certificate = std::make_unique<dm::X509CertificateObject>(id, path, v.label, v.priv, v.modifiable, true,
                                                                      v.destroyable);
        }
    }
    // Without a usable path the certificate is still returned, with its label, identifier and
    // flags, rather than dropped from the list.
    if (!certificate) {
        certificate = std::make_unique<dm::X509CertificateObject>(id, v.label, v.priv, v.modifiable, true, v.destroyable);
    }
    // Only a certificate embedded in the entry gets its value here. For one held in a file the
    // object has just the path, and the content must be read from there.
    if (value.choiceId == p15::CertificateObjectValue::directCid && value.direct != nullptr) {
        certificate->setValue(Asn1ClassHelper<SNACC::AsnAny>::toVector(*value.direct));
    }
    certificate->addAccessConditionRules(v.rules);
    certificate->trusted(trusted);
    return certificate;
}

std::vector<uint8_t> CertificateObjectHelpher::toVector(const dm::CertificateObject& certificate,
                                                        const dm::CardPath& applicationPath,
                                                        const dm::CredentialMap& credentials) {
    // The object type picks the kinds that are X.509 certificates. The cast to a reference throws
    // std::bad_cast if an object reports one of these types without being of that class.
    switch (certificate.getObjectType()) {
        case dm::ObjectType::X509Certificate:
        case dm::ObjectType::TrustedCertificate:
        case dm::ObjectType::UsefulCertificate:
            // The cast also selects the overload that does the encoding; with the base type this
            // function would call itself.
            return toVector(dynamic_cast<const dm::X509CertificateObject&>(certificate), applicationPath, credentials);
        default:
            return {};
    }
}

std::vector<uint8_t> CertificateObjectHelpher::toVector(const dm::CertificateObject& certificate,
                                                        const dm::CredentialMap& credentials) {
    return toVector(certificate, dm::CardPath{}, credentials);
}

std::vector<uint8_t> CertificateObjectHelpher::toVector(const dm::X509CertificateObject& certificate,
                                                        const dm::CardPath& applicationPath,
                                                        const dm::CredentialMap& credentials) {
    // An object read from a card takes this way out, so the application path and the credentials
    // matter only for a new entry.
    if (!certificate.getDirectoryEntry().empty()) return keptEntry(certificate);
    p15::CertificateObjectX509 entry;
    detail::setLabel(entry.commonObjectAttributes, certificate.getLabel());
    detail::setFlags(entry.commonObjectAttributes, certificate.isPrivate(), certificate.isModifiable());
    P15Helper::acrsToP15Acrs(certificate.getAccessConditionRules(), &entry.commonObjectAttributes.accessControlRules,
                             credentials);
    const std::vector<uint8_t> id = certificate.getId();
    if (!id.empty()) P15Helper::BytesToAsnOcts(id, entry.classAttributes.iD);
    // DER leaves out the default FALSE.
    delete entry.classAttributes.authority;
    // A null pointer leaves the field out of the encoding. toX509Certificate reads an absent
    // authority as not trusted, so the flag survives writing and reading in both states.
    entry.classAttributes.authority = certificate.isTrusted() ? new SNACC::AsnBool(true) : nullptr;
    p15::CertificateObjectValue& value = entry.typeAttributes.value;
    const dm::CardPath path = certificate.getPath();
    // A file identifier of 0 means that the object has no file. With a file the entry holds only
    // the path, even if the object has a value too; without one the value itself is embedded.
    if (path.id != 0) {
        value.choiceId = p15::CertificateObjectValue::indirectCid;
        // The entry's structures hold their optional parts by raw pointer and release them, so
        // each part is allocated with new and the choice is set to match it.
        value.indirect = new p15::ReferencedValue();
        value.indirect->choiceId = p15::ReferencedValue::pathCid;
        value.indirect->path = new p15::Path();
        P15Helper::CardPathToP15Path(path, applicationPath, *value.indirect->path);
    } else {
        const std::vector<uint8_t> octets = certificate.getValue();
        if (octets.empty()) {
            throw SNACC::SnaccException("asn1/CertificateObjectHelpher.cpp", __LINE__, "CertificateObjectHelpher::toVector",
                                        "Choice is empty", 6012);
        }
        // BDec can throw, so the value stays in a unique_ptr until it has been decoded and only
        // then passes to the entry.
        auto direct = std::make_unique<SNACC::AsnAny>();
        // The octets must form valid BER, as they become an element inside the entry. They are
        // checked before the decoder gets them.
        asn1rt::checkBer(octets);
        SNACC::AsnBuf buf(reinterpret_cast<const char*>(octets.data()), octets.size());
        SNACC::AsnLen used = 0;
        direct->BDec(buf, used);
        value.choiceId = p15::CertificateObjectValue::directCid;
        value.direct = direct.release();
    }
    return Asn1ClassHelper<p15::CertificateObjectX509>::toVector(entry);
}

}  // namespace chipcore::asn1
