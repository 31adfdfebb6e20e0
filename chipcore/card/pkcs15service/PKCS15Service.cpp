/*
 * Runs a PKCS#15 card by keeping three things in step: the objects on the card, the object model
 * in memory and the directory files that describe the objects. The base service does the work on
 * objects and keys; the overrides here then rebuild the affected directory file from the model and
 * write it, and creation and key generation undo their work when that fails. Analysis fills the
 * model, and a stored reader can fill it again later. A last-update marker tells other programs of
 * changes. Before any analysis, serial number and marker are found through the card's application
 * directory.
 */
#include "chipcore/card/pkcs15service/PKCS15Service.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "chipcore/asn1/ApplicationTemplateHelper.h"
#include "chipcore/asn1/AuthenticationObjectHelpher.h"
#include "chipcore/asn1/CertificateObjectHelpher.h"
#include "chipcore/asn1/CiaInfoHelpher.h"
#include "chipcore/asn1/DataContainerObjectHelper.h"
#include "chipcore/asn1/PrivateKeyObjectHelper.h"
#include "chipcore/asn1/PublicKeyObjectHelper.h"
#include "chipcore/asn1/SecretKeyObjectHelper.h"
#include "chipcore/card/pkcs15card/Pkcs15Card.h"
#include "chipcore/card/scpkcs15profile/ScPkcs15Profile.h"
#include "chipcore/card/scprofile/SCProfile.h"

namespace chipcore::card {

using namespace datamodel;
using Card = Iso7816CardInterface;
using P = ScPkcs15Profile;
using Bytes = CardServiceInterface::Bytes;

namespace {

// The first directory of a path serves as the application's AID in the lookups below; a path
// without directories gives an empty AID.
Bytes firstElement(const CardPath& path) {
    return path.adfList.empty() ? Bytes() : path.adfList.front();
}

CardPath fileOnly(uint16_t id) {
    CardPath p;
    p.id = id;
    return p;
}

// Works on copies, so the callers' texts keep their case.
bool sameText(std::string a, std::string b) {
    auto lower = [](std::string& s) {
        // The unsigned char parameter matters: std::tolower is undefined for negative values,
        // which a plain char above 0x7F may have.
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    };
    lower(a);
    lower(b);
    return a == b;
}

// The minidriver's own files stay when a card is wiped.
bool keptOnWipe(const OpaqueDataObject& o) {
    // Application and label must both match, without regard to case; the same label under another
    // application does not protect a file.
    return sameText(o.getApplication(), "MINIDRIVER") &&
           (sameText(o.getLabel(), "CARDID") || sameText(o.getLabel(), "CARDCF"));
}

// Names the directory file that lists a kind of object. Trusted and useful certificates fall back
// to the ordinary certificate directory when the application has no file of their own, which a
// technical path with id 0 shows. Null means the kind has no directory.
const char* directoryName(ObjectType kind, Application& application) {
    switch (kind) {
        case ObjectType::OpaqueData: return P::szDCOD;
        case ObjectType::X509Certificate:
        case ObjectType::AttributeCertificate: return P::szCD;
        case ObjectType::TrustedCertificate:
            return application.getTechnicalPath(P::szTrustedCD).id != 0 ? P::szTrustedCD : P::szCD;
        case ObjectType::UsefulCertificate:
            return application.getTechnicalPath(P::szUsefulCD).id != 0 ? P::szUsefulCD : P::szCD;
        case ObjectType::PublicKey: return P::szPuKD;
        case ObjectType::PrivateKey: return P::szPrKD;
        case ObjectType::SecretKey: return P::szSKD;
        default: return nullptr;
    }
}

}  // namespace

std::unique_ptr<CardServiceInterface> PKCS15Service::create(iso7816::ApduStack* stack, const iso7816::Aid& appletAid,
                                                           const iso7816::Aid& applicationAid, CardProfile profile) {
    return std::make_unique<PKCS15Service>(stack, appletAid, applicationAid, profile);
}

PKCS15Service::PKCS15Service(iso7816::ApduStack* stack, const iso7816::Aid& appletAid,
                             const iso7816::Aid& applicationAid, CardProfile profile)
    : CardService(stack, appletAid, applicationAid, profile) {
    // Gives the service a Pkcs15Card, whose generation setters and template reader the methods
    // below rely on.
    setCard(std::make_unique<Pkcs15Card>(stack, appletAid, applicationAid, profile));
}

// Sends nothing to the card: it checks the wanted key and stores size and exponent, which the card
// object uses up at the next RSA generation.
CardService::Status PKCS15Service::createRsaKeyPair(RsaPrivateKeyObject*, RsaPublicKeyObject* publicKey) {
    if (!publicKey || !p15Card()) return kGeneralError;
    const auto bits = publicKey->getKeySize();
    // The upper bound also keeps the size within the 16 bits the cast below leaves.
    if (bits < 512 || bits > 4096 || bits % 8 != 0 || publicKey->getPublicExponent().empty()) return kWrongParameters;
    p15Card()->setRsaGeneration(static_cast<uint16_t>(bits), publicKey->getPublicExponent());
    return kOk;
}

// The EC counterpart of createRsaKeyPair: the curve parameters are stored for the next generation,
// not sent.
CardService::Status PKCS15Service::createEccKeyPair(EcPrivateKeyObject*, EcPublicKeyObject* publicKey) {
    if (!publicKey || !p15Card()) return kGeneralError;
    if (publicKey->getEcParams().empty()) return kWrongParameters;
    p15Card()->setEcGeneration(publicKey->getEcParams());
    return kOk;
}

// RSA keys are read as a whole template instead of a bare modulus, because the exponent that comes
// with it can complete key objects in the model that lack one. EC keys take the base service's
// way.
CardService::Status PKCS15Service::readPublicKey(const CardPath& path, bool ec, Bytes& out) {
    out.clear();
    if (ec || !p15Card()) return CardService::readPublicKey(path, ec, out);
    // The key reference is one byte and says nothing of the application, so the card must be at
    // the key's location first.
    const Status selected = goToLocation(path, true);
    if (selected != kOk) return selected;
    PublicKeyTemplate t;
    const Status s = convertStatus(p15Card()->readPublicKeyTemplate(static_cast<uint8_t>(path.id & 0xFF), t));
    if (s != kOk) return s;
    if (t.modulus.empty()) return kGeneralError;
    out = t.modulus;
    // The modulus is already delivered; from here on a missing exponent or an unknown application
    // is no error, since only the model goes without the addition.
    if (t.exponent.empty()) return kOk;
    bool current = false;
    Application* application = getApplication(firstElement(path), current);
    if (!application) return kOk;
    // An exponent the model already has is left as it is; the card's value fills empty ones alone,
    // first in the public and then in the private keys.
    for (const auto& key : application->getPublicKeys())
        if (auto* rsa = dynamic_cast<RsaPublicKeyObject*>(key.get()); rsa && rsa->isMatching(path) && rsa->getPublicExponent().empty())
            rsa->setPublicExponent(t.exponent);
    for (const auto& key : application->getPrivateKeys())
        if (auto* rsa = dynamic_cast<RsaPrivateKeyObject*>(key.get()); rsa && rsa->isMatching(path) && rsa->getPublicExponent().empty())
            rsa->setPublicExponent(t.exponent);
    return kOk;
}

// Finds the lowest index that no key of the application uses. The index is left unchanged when the
// result is false.
bool PKCS15Service::firstKeyIndex(KeyObject* key, uint16_t& index) {
    if (!key) return false;
    bool current = false;
    Application* application = getApplication(firstElement(key->getPath()), current);
    if (!application) return false;
    // All three kinds of key are collected, so a number taken by a secret key is not given to a
    // key pair, nor the other way round.
    std::set<uint16_t> used;
    for (const auto& k : application->getPrivateKeys()) used.insert(k->getPath().id);
    for (const auto& k : application->getPublicKeys()) used.insert(k->getPath().id);
    for (const auto& k : application->getSecretKeys()) used.insert(k->getPath().id);
    const IndexBounds bounds =
        key->getObjectType() == ObjectType::SecretKey ? secretKeyIndexBounds() : keyPairIndexBounds();
    // Stops at 0xFF whatever the bounds say, because the commands carry a key reference in one
    // byte.
    for (uint32_t id = bounds.first; id < bounds.second && id <= 0xFF; ++id) {
        if (!used.count(static_cast<uint16_t>(id))) {
            index = static_cast<uint16_t>(id);
            return true;
        }
    }
    return false;
}

// A transparent EF with its identifier, size and compact security attributes (ISO/IEC 7816-4):
// DELETE FILE, UPDATE BINARY and READ BINARY, each always, after user authentication (the
// family's security environment 1, the user PIN) or never.
CardService::Status PKCS15Service::buildEFControlProperties(const FileAccessConditions& conditions,
                                                           const CardPath& path, uint16_t size, Bytes& fcp) {
    auto sc = [](const AccessCondition& c) -> uint8_t {
        // The whole byte is compared for the always condition before the lower four bits are taken
        // as the kind of the others.
        if (c.acByte == AccessCondition::always.acByte) return 0x00;
        const auto kind = c.acByte & 0x0F;
        // A condition that no verification meets is never.
        return kind == AccessCondition::CredentialVerified || kind == AccessCondition::CredentialOrAlternativeVerified
                   ? 0x11
                   : 0xFF;
    };
    // In 8C the byte 43 has the bits for delete, update and read set, and one condition byte
    // follows for each, from the highest bit down, so their order must stay. Free reading with
    // delete and update after the PIN gives 8C 04 43 11 11 00.
    const Bytes body = {0x80, 0x02, static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size),
                        0x82, 0x01, 0x01,
                        0x83, 0x02, static_cast<uint8_t>(path.id >> 8), static_cast<uint8_t>(path.id),
                        0x8C, 0x04, 0x43, sc(conditions.deletion), sc(conditions.update), sc(conditions.read)};
    // The body is 17 bytes whatever the arguments, so one length byte is enough: 62 11.
    fcp = {0x62, static_cast<uint8_t>(body.size())};
    fcp.insert(fcp.end(), body.begin(), body.end());
    return kOk;
}

CardService::Status PKCS15Service::analyseCardContent() {
    // The reader of an earlier analysis goes first; if this one fails or finds a fixed profile,
    // reloadDataAndCertificates then reports that it is not supported.
    setContentReader({});
    probeDirectoryFile();
    // A card with a fixed profile gets its content from there, without parsing directory files,
    // and so has no reader.
    if (auto fixed = SCProfile::create(getCardProfile())) {
        setCardContent(std::move(fixed));
        return kOk;
    }
    Status status = kNotFound;
    auto card = ScPkcs15Profile::create(*this, false, true, &status);
    if (!card) return status;
    setCardContent(std::move(card));
    // Kept for later reloads with the same settings as the analysis above. It is stored after the
    // content is in place, so a reader implies an analysis that worked.
    setContentReader([this](Status& read) { return ScPkcs15Profile::create(*this, false, true, &read); });
    return kOk;
}

// Reads the content anew and exchanges the object lists inside the existing applications.
// Application objects stay where they are, but the old keys, certificates and data objects end up
// in the temporary content and are destroyed on return, so pointers to them must not be kept
// across this call.
CardService::Status PKCS15Service::reloadDataAndCertificates(bool fromCard) {
    SmartCard* content = getCardObjects();
    if (!content || !m_contentReader) return kFunctionNotSupported;
    // What the cache holds of the directory files may be what the card held before another
    // program changed it: they are read from the card, and the cache takes them.
    Status status = kNotFound;
    // Fresh reading is switched on for the reader alone and off again before the result is looked
    // at, so the error return below does not leave it on.
    setFreshReads(fromCard);
    std::unique_ptr<SmartCard> read = m_contentReader(status);
    setFreshReads(false);
    if (!read) return status;
    for (auto& application : content->getApplications()) {
        if (!application) continue;
        for (auto& other : read->getApplications()) {
            // Applications are matched by AID and by path. One without a counterpart in the new
            // content keeps its old lists, and one found only in the new content is not added.
            const CardPath path = application->getPath();
            if (!other || other->getAid() != application->getAid() || other->getPath().adfList != path.adfList ||
                other->getPath().id != path.id)
                continue;
            application->getOpaqueDataObjects().swap(other->getOpaqueDataObjects());
            application->getCertificates().swap(other->getCertificates());
            application->getTrustedCertificates().swap(other->getTrustedCertificates());
            application->getUsefulCertificates().swap(other->getUsefulCertificates());
            application->getPrivateKeys().swap(other->getPrivateKeys());
            application->getPublicKeys().swap(other->getPublicKeys());
            application->getSecretKeys().swap(other->getSecretKeys());
            break;
        }
    }
    // An empty marker does not overwrite a known one.
    if (!read->getLastUpdate().empty()) content->setLastUpdate(read->getLastUpdate());
    return kOk;
}

void PKCS15Service::probeDirectoryFile() {
    // These reads only leave the applet selected. A card that has no 2F01, neither where the
    // analysis starts nor under the applet, is not asked again while its cache entries stay (the
    // entry is kept under the key of the path without directories, which readFile leaves alone).
    // Where the card is known to be at the applet, the first read was the applet's: selecting it
    // again and reading once more would get the same answer.
    const CacheHandlers& cache = cacheHandlers();
    const std::string absent = absentFileKey(fileOnly(0x2F01));
    Bytes ignored;
    if (!std::get<0>(cache) || !std::get<0>(cache)(absent, ignored)) {
        const bool atApplet = knownAtApplet(false);
        const Status first = readFile(fileOnly(0x2F01), ignored, false, false);
        if (first != kOk) {
            const bool again = !(atApplet && first == kNotFound);
            const Status selected = again ? selectApplet(false) : kOk;
            const Status second = again ? readFile(fileOnly(0x2F01), ignored, false, false) : first;
            // Absence is recorded when both answers were kNotFound and the selection worked. Any
            // other error proves nothing about the file, so the card will be asked again next
            // time.
            if (first == kNotFound && selected == kOk && second == kNotFound && std::get<1>(cache))
                std::get<1>(cache)(absent, Bytes());
        }
    }
}

PKCS15Service::Bytes PKCS15Service::serialOnCard() {
    CardPath infoPath, updatePath;
    Bytes info;
    // The info file is read past the cache; without a path or a readable file the result is empty,
    // which callers take as no serial number.
    if (!applicationInfoPaths(infoPath, updatePath) || readFile(infoPath, info, true, false) != kOk) return {};
    return asn1::CiaInfoHelpher::getSerialNumber(info);
}

CardService::Status PKCS15Service::readCardIdentity(Bytes& number) {
    // The card's unique number comes first; an empty one counts as none and leads to the serial
    // number in the token information.
    if (getCardUniqueNumber(number) == kOk && !number.empty()) return kOk;
    number = serialOnCard();
    return number.empty() ? kOperationNotSupported : kOk;
}

CardService::Status PKCS15Service::getSerialNumber(Bytes& serial, SerialNumberFormatType& format,
                                                   SerialNumberOrigin origin) {
    // The sources are tried in order: the base service, then the analysed content, then, when
    // nothing was analysed, the card itself.
    if (CardService::getSerialNumber(serial, format, origin) == kOk) return kOk;
    SmartCard* content = getCardObjects();
    Bytes number;
    if (content) {
        number = content->getSerialNumber();
    } else {
        // Before the content is known: the token information as the card holds it now (not kept).
        number = serialOnCard();
        if (number.empty()) return kOperationNotSupported;
        serial = number;
        format = serialNumberFormat();
        return kOk;
    }
    if (number.empty()) return kOperationNotSupported;
    // The number is handed to the base service and asked for again there, so that origin and
    // format are treated as for a number it already had.
    setSerialNumber(number, serialNumberFormat());
    return CardService::getSerialNumber(serial, format, origin);
}

CardService::Status PKCS15Service::getManufacturerID(std::string& id) {
    SmartCard* content = getCardObjects();
    // A content without a manufacturer counts as unsupported, and the caller's text is then left
    // alone.
    if (!content || content->getManufacturerID().empty()) return kOperationNotSupported;
    id = content->getManufacturerID();
    return kOk;
}

CardService::Status PKCS15Service::getTokenLabel(std::string& label) {
    // Before the analysis a general label stands in, so this call succeeds in any state.
    label = getCardObjects() ? getCardObjects()->getLabel() : "Generic 7816 Card";
    return kOk;
}

// Starts from the base capabilities and refines the login flag from the token information. An
// application without an info file, or a failed read, leaves the base value and is not reported as
// an error.
CardService::Status PKCS15Service::getCardCapabilities(CardCapabilities& capabilities) {
    const Status s = CardService::getCardCapabilities(capabilities);
    if (s != kOk) return s;
    Application* current = getCurrentApplication();
    if (!current) return s;
    const CardPath infoPath = current->getTechnicalPath(P::szCIAinfo);
    if (infoPath.adfList.empty() && infoPath.id == 0) return s;
    Bytes info;
    if (readFile(infoPath, info, false, false) == kOk)
        capabilities.flags[CardCapabilities::loginRequired] = asn1::CiaInfoHelpher::isLoginRequired(info);
    return s;
}

// Finds where the token information and the last-update marker lie. With a current application its
// recorded paths are used; without one the paths are put together from the application directory
// 2F00. True means that at least one path is set, so a caller may still meet an empty one.
bool PKCS15Service::applicationInfoPaths(CardPath& infoPath, CardPath& updatePath) {
    infoPath = CardPath{};
    updatePath = CardPath{};
    if (Application* current = getCurrentApplication()) {
        infoPath = current->getTechnicalPath(P::szCIAinfo);
        updatePath = current->getTechnicalPath(P::szLastUpdate);
    } else {
        Bytes dir;
        Status s = readFile(fileOnly(0x2F00), dir, false, false);
        if (s != kOk || dir.size() <= 4) {
            // The directory may be out of reach from where the card stands, so the applet is
            // selected and the read repeated. The other form of selection is tried when the first
            // fails; whether it works shows in the read that follows.
            if (selectApplet(false) != kOk) selectApplet(true);
            s = readFile(fileOnly(0x2F00), dir, false, false);
            if (s != kOk || dir.size() < 5) return false;
        }
        std::vector<std::unique_ptr<Application>> applications;
        try {
            applications = asn1::ApplicationTemplateHelper::toApplications(dir, true);
        } catch (...) {
            return false;
        }
        for (const auto& application : applications) {
            // The first application that is not passed over here decides, as the loop ends after
            // it.
            if (!application || application->getName() == "ID Application") continue;
            // An AID the service was given takes precedence over the one in the directory entry.
            const Bytes aid = getApplicationAid().empty() ? application->getAid() : getApplicationAid().data();
            infoPath.adfList = {aid};
            // The usual PKCS#15 identifier of the token information file; the entry's own paths
            // are not consulted.
            infoPath.id = 0x5032;
            updatePath.adfList = {aid};
            updatePath.id = 0xDA7E;
            break;
        }
    }
    auto empty = [](const CardPath& p) { return p.adfList.empty() && p.id == 0; };
    return !(empty(infoPath) && empty(updatePath));
}

// Looks for the marker in the analysed content, then in the info file or the update file it refers
// to, and last under an alternative identifier. The first usable value wins, and the stamp is left
// alone when none is found.
CardService::Status PKCS15Service::getLastUpdate(Bytes& stamp, bool fresh) {
    SmartCard* content = getCardObjects();
    // Fresh: what the card holds now, which another program may have changed since the content
    // was read.
    if (!fresh && content && !content->getLastUpdate().empty()) {
        stamp = content->getLastUpdate();
        return kOk;
    }
    CardPath infoPath, updatePath;
    if (!applicationInfoPaths(infoPath, updatePath)) return kOperationNotSupported;
    auto empty = [](const CardPath& p) { return p.adfList.empty() && p.id == 0; };
    Status last = kOk;
    // Before the content is read the update file is a guess: the info file's own time comes first.
    const bool guessed = getCurrentApplication() == nullptr;
    // When the content is known and names an update file, the info file is skipped and that file
    // is read directly.
    if (empty(updatePath) || guessed) {
        Bytes info;
        last = readFile(infoPath, info, fresh, false);
        if (last == kOk) {
            Bytes value;
            CardPath referenced;
            try {
                asn1::CiaInfoHelpher::getLastUpdate(info, value, referenced);
            } catch (...) {
                // With known content a malformed info file ends the search; before that the
                // guessed update file is still worth trying.
                if (!guessed) return kOperationNotSupported;
            }
            if (!value.empty()) {
                stamp = value;
                return kOk;
            }
            // A reference in the info file replaces the guess. If there is none, the guess stays;
            // for known content the path becomes empty and the next step is skipped.
            if (!guessed || !empty(referenced)) updatePath = referenced;
        }
    }
    if (!empty(updatePath)) {
        Bytes value;
        last = readFile(updatePath, value, fresh, false);
        if (last == kOk) {
            if (value.empty()) return kOperationNotSupported;
            stamp = value;
            return kOk;
        }
    }
    // Tried when the last file read was missing, in the same directories. Other errors do not lead
    // here, and only a value of ten bytes is accepted.
    if (last == kNotFound) {
        CardPath alternative = updatePath;
        alternative.id = 0xFD02;
        Bytes value;
        if (readFile(alternative, value, fresh, false) == kOk && value.size() == 10) {
            stamp = value;
            return kOk;
        }
    }
    return kOperationNotSupported;
}

// Writes a new marker so that other programs notice a change. The info file is read first because
// the helper works out from it both the new value and the place where it belongs.
CardService::Status PKCS15Service::updateLastUpdate(const Bytes& aid) {
    bool current = false;
    Application* application = getApplication(aid, current);
    if (!application || !getCardObjects()) return kGeneralError;
    const CardPath infoPath = application->getTechnicalPath(P::szCIAinfo);
    CardPath updatePath = application->getTechnicalPath(P::szLastUpdate);
    Bytes info;
    const Status read = readFile(infoPath, info, false, false);
    if (read != kOk) return read;
    Bytes value;
    Bytes updated;
    try {
        updated = asn1::CiaInfoHelpher::updateLastUpdate(info, value, updatePath, getCardObjects()->getLastUpdate());
    } catch (...) {
        return kGeneralError;
    }
    // Without a path of its own the marker lies inside the info file, and the whole updated file
    // is written; otherwise just the value goes to the separate file.
    const Status written = updatePath.id == 0 && updatePath.adfList.empty()
                               ? updateFile(infoPath, updated, kNoMaximumSize, false, false)
                               : updateFile(updatePath, value, kNoMaximumSize, false, false);
    // The model takes the new marker after a successful write, so it does not claim a time the
    // card does not hold.
    if (written == kOk) getCardObjects()->setLastUpdate(value);
    return written;
}

// Rebuilds the token information with the new label and writes it back. The label in the content
// and the application's name follow after the write, so a failure leaves both as they were.
CardService::Status PKCS15Service::updateCardLabel(const std::string& label) {
    Application* application = getCurrentApplication();
    if (!application) return kGeneralError;
    const CardPath infoPath = application->getTechnicalPath(P::szCIAinfo);
    Bytes info;
    Status s = readFile(infoPath, info, false, false);
    if (s != kOk) return s;
    Bytes updated;
    try {
        updated = asn1::CiaInfoHelpher::updateLabel(info, label);
    } catch (...) {
        return kGeneralError;
    }
    s = updateFile(infoPath, updated, kNoMaximumSize, false, false);
    if (s != kOk) return s;
    getCardObjects()->setLabel(label);
    application->setName(label);
    return kOk;
}

// Reads the authentication directory, lets the helper change the chosen parts of the credential's
// entry and writes the file back; the bit set goes to the helper as it is.
CardService::Status PKCS15Service::updateCredentialPinDescription(PasswordCredential& credential,
                                                                 std::bitset<3> what) {
    Application* application = getCurrentApplication();
    if (!application) return kGeneralError;
    const CardPath path = application->getTechnicalPath(P::szAOD);
    Bytes aod;
    const Status s = readDirectoryFile(path, aod);
    if (s != kOk) return s;
    Bytes updated;
    try {
        updated = asn1::AuthenticationObjectHelpher::updateAOD(aod, credential, what);
    } catch (...) {
        return kGeneralError;
    }
    // An empty result is treated as a failure, since writing it would wipe the directory of
    // credentials.
    if (updated.empty()) return kGeneralError;
    return updateFile(path, updated, kNoMaximumSize, false, false);
}

// Builds a directory file anew from the model, one encoded entry after another, so an object
// missing from the model also disappears from the file. Encoding may throw; the updateP15 that
// calls this catches it.
bool PKCS15Service::getP15FileContent(ObjectType kind, Bytes& content, const Bytes& aid) {
    content.clear();
    if (static_cast<uint32_t>(kind) > 7) return false;
    bool current = false;
    Application* application = getApplication(aid, current);
    if (!application) return false;
    const CardPath base = application->getPath();
    const CredentialMap& credentials = getCredentials();
    std::map<unsigned, CryptoMechanism> references;
    // Without content the map stays empty, and the keys are encoded without recorded mechanism
    // references.
    if (getCardObjects()) references = getCardObjects()->getMechanismReferences();
    auto append = [&](const Bytes& entry) { content.insert(content.end(), entry.begin(), entry.end()); };
    switch (kind) {
        case ObjectType::OpaqueData:
            for (const auto& o : application->getOpaqueDataObjects())
                append(asn1::DataContainerObjectHelper::toVector(*o, base, credentials));
            break;
        case ObjectType::X509Certificate:
        case ObjectType::AttributeCertificate:
        case ObjectType::TrustedCertificate:
        case ObjectType::UsefulCertificate: {
            // The list must match the file that directoryName picks. Where trusted or useful
            // certificates have no file of their own, the target is the ordinary directory, so the
            // ordinary list is written; otherwise it would be overwritten by another list.
            auto& list = kind == ObjectType::TrustedCertificate && std::string(directoryName(kind, *application)) == P::szTrustedCD
                             ? application->getTrustedCertificates()
                         : kind == ObjectType::UsefulCertificate && std::string(directoryName(kind, *application)) == P::szUsefulCD
                             ? application->getUsefulCertificates()
                             : application->getCertificates();
            for (const auto& c : list) append(asn1::CertificateObjectHelpher::toVector(*c, base, credentials));
            break;
        }
        case ObjectType::PublicKey:
            for (const auto& k : application->getPublicKeys())
                append(asn1::PublicKeyObjectHelper::toVector(*k, base, references, credentials));
            break;
        case ObjectType::PrivateKey:
            for (const auto& k : application->getPrivateKeys())
                append(asn1::PrivateKeyObjectHelper::toVector(*k, base, references, credentials));
            break;
        case ObjectType::SecretKey:
            for (const auto& k : application->getSecretKeys())
                append(asn1::SecretKeyObjectHelper::toVector(*k, base, references, credentials));
            break;
        default:
            return false;
    }
    // An empty directory becomes a single zero byte, so there is something to write and a reader
    // meets the end of the entries at once.
    if (content.empty()) content = {0x00};
    return true;
}

CardService::Status PKCS15Service::updateP15(const Bytes& content, ObjectType kind, const Bytes& aid) {
    bool current = false;
    Application* application = getApplication(aid, current);
    if (!application || static_cast<uint32_t>(kind) > 7) return kGeneralError;
    const char* name = directoryName(kind, *application);
    if (!name) return kGeneralError;
    const CardPath path = application->getTechnicalPath(name);
    if (card() && !card()->isResizeFileSupported()) {
        // A card that cannot resize keeps its directory files at their size: the rebuilt content
        // is padded with zero bytes, which end a directory file's entries.
        CardPath location = path;
        if (!current) location.adfList.clear();
        // The largest value stands for an unknown size; if it is still there after the selection,
        // the content is written without padding or a size check.
        std::size_t size = SIZE_MAX;
        const Status selected = goToLocation(location, size);
        if (selected != kOk) return selected;
        // For a file of 512 bytes and 300 bytes of content, 212 zeros are added. They also cover
        // the remains of a longer earlier list.
        if (size != SIZE_MAX && content.size() < size) {
            Bytes padded = content;
            padded.resize(size, 0x00);
            return updateFile(path, padded, kNoMaximumSize, false, !current);
        }
        // Refused before writing, so the old directory stays whole. Content of exactly the file's
        // size goes on to the plain write below.
        if (size != SIZE_MAX && content.size() > size) return kNotEnoughMemory;
    }
    return updateFile(path, content, kNoMaximumSize, false, !current);
}

CardService::Status PKCS15Service::updateP15(ObjectType kind, const Bytes& aid) {
    Bytes content;
    // A model object the directory cannot hold is a failed rewrite, not an exception.
    try {
        if (!getP15FileContent(kind, content, aid)) return kGeneralError;
    } catch (...) {
        return kGeneralError;
    }
    return updateP15(content, kind, aid);
}

// Creates the object through the base service and then lists it in its directory file. If the
// listing fails, the object is deleted again and the error of the rewrite is returned, whatever
// the deletion gives.
CardService::Status PKCS15Service::create(DataObject* object, uint8_t keyReference, crypto::SecureBuffer* secret) {
    if (!object) return kGeneralError;
    // An application whose object directory lists no file for this kind of object (an IAS-ECC
    // card without data objects) never takes one: nothing is written.
    {
        CardPath location = object->getPath();
        // An object without directories is looked up in the generic application. This changes a
        // local copy, not the object's own path.
        if (location.adfList.empty()) getGenericApplicationPath(location);
        bool current = false;
        Application* application = getApplication(firstElement(location), current);
        const char* name = application ? directoryName(object->getObjectType(), *application) : nullptr;
        const CardPath directory = name ? application->getTechnicalPath(name) : CardPath{};
        // An unknown application is not refused here; that case is left to the base service.
        if (application && (!name || directory.id == 0)) return kFunctionNotSupported;
    }
    const Status s = CardService::create(object, keyReference, secret);
    if (s != kOk) return s;
    const ObjectType kind = object->getObjectType();
    const Status rewritten = updateP15(kind, firstElement(object->getPath()));
    if (rewritten == kOk) return kOk;
    if (static_cast<uint32_t>(kind) <= 4) {
        // The base version is called by name: the override in this class would rewrite the
        // directory that has just failed.
        CardService::deleteObject(kind, object->getPath());
    } else {
        auto* key = dynamic_cast<KeyObject*>(object);
        if (!key) return kGeneralError;
        // Card and content: the next rewrite must not list the key.
        CardService::deleteKey(kind, key->keyType(), key->getPath());
    }
    return rewritten;
}

// Updates the object, then its directory entry, then the marker. A failed marker is not reported,
// because object and directory are already right by then.
CardService::Status PKCS15Service::update(DataObject* object, bool writeValue) {
    const Status s = CardService::update(object, writeValue);
    if (s != kOk) return s;
    const Status rewritten = updateP15(object->getObjectType(), {});
    // Other programs learn of the change by the marker, as of a creation.
    if (rewritten == kOk) updateLastUpdate(firstElement(object->getPath()));
    return rewritten;
}

// The object goes first, so that the directory is rebuilt from a model without it. An error from
// the rewrite therefore does not mean that the object is still there.
CardService::Status PKCS15Service::deleteObject(ObjectType type, CardPath path) {
    const Status s = CardService::deleteObject(type, path);
    if (s != kOk) return s;
    return updateP15(type, firstElement(path));
}

// Same order as deleteObject: key first, directory second.
CardService::Status PKCS15Service::deleteKey(ObjectType type, KeyType keyType, CardPath path) {
    const Status s = CardService::deleteKey(type, keyType, path);
    if (s != kOk) return s;
    return updateP15(type, firstElement(path));
}

// Generates the pair, presents the credential where the key needs consent, and lists both halves,
// the public one first. A failure at any later step deletes both keys again and returns the error
// of that step.
CardService::Status PKCS15Service::generateKeyPair(PrivateKeyObject* privateKey, PublicKeyObject* publicKey,
                                                   uint8_t credentialId, crypto::SecureBuffer* secret) {
    if (!privateKey) return kGeneralError;
    // Credential and secret are withheld from the base service; they are used below, once the pair
    // exists.
    Status s = CardService::generateKeyPair(privateKey, publicKey, 0, nullptr);
    if (s != kOk) return s;
    const Bytes aid = firstElement(privateKey->getPath());
    // Uses the base deletion, which leaves the directory files to the code that calls this.
    auto dropBoth = [&] {
        CardService::deleteKey(ObjectType::PublicKey, publicKey->keyType(), publicKey->getPath());
        CardService::deleteKey(ObjectType::PrivateKey, privateKey->keyType(), privateKey->getPath());
    };
    // Presented when the private key asks for user consent and a secret was given; without a
    // secret the step is skipped, not failed.
    if (privateKey->getUserConsent() != 0 && secret) {
        uint8_t tries = 0;
        s = authenticateCredential(credentialId, secret, tries);
        if (s != kOk) {
            dropBoth();
            return s;
        }
    }
    // An ephemeral public key is not kept: it is deleted from the card and gets no directory
    // entry, while the private key goes on as usual.
    if (publicKey->isEphemeral()) {
        CardService::deleteKey(ObjectType::PublicKey, publicKey->keyType(), publicKey->getPath());
    } else {
        s = updateP15(ObjectType::PublicKey, aid);
        if (s != kOk) {
            dropBoth();
            // The failed rewrite may have left the public key listed, so the directory is written
            // once more without it. This result is ignored in favour of the first error.
            updateP15(ObjectType::PublicKey, aid);
            return s;
        }
    }
    s = updateP15(ObjectType::PrivateKey, aid);
    if (s != kOk) {
        dropBoth();
        // The public directory was already written with the new key at this point, so it must be
        // written again after the deletion.
        updateP15(ObjectType::PublicKey, aid);
        return s;
    }
    return kOk;
}

CardService::Status PKCS15Service::generateSecretKey(SecretKeyObject* key) {
    Status s = CardService::generateSecretKey(key);
    if (s != kOk) return s;
    s = updateP15(ObjectType::SecretKey, {});
    // A secret key that could not be listed is deleted again, and the error of the rewrite is what
    // the caller gets.
    if (s != kOk) CardService::deleteKey(ObjectType::SecretKey, key->keyType(), key->getPath());
    return s;
}

// Writes to the file selected at the moment: the command carries no path, and the one given here
// serves as the cache key alone. The caller must have selected that file.
CardService::Status PKCS15Service::updateBinary(const CardPath& path, const Bytes& content) {
    if (!card()) return kGeneralError;
    Card::Buffer command(content);
    const Status s = convertStatus(card()->updateBinary(command));
    if (s != kOk) return s;
    const std::string key = fileCacheKey(path);
    const CacheHandlers& cache = cacheHandlers();
    Bytes cached;
    if (std::get<0>(cache)) {
        // The handlers look up, add and replace, in this order in the tuple. A known entry is
        // replaced and an unknown one added, after the card has accepted the write, so the cache
        // does not run ahead of it.
        if (std::get<0>(cache)(key, cached)) {
            if (std::get<2>(cache)) std::get<2>(cache)(key, content);
        } else if (std::get<1>(cache)) {
            std::get<1>(cache)(key, content);
        }
    }
    return kOk;
}

CardService::Status PKCS15Service::resizeFile(uint16_t fid, uint16_t size) {
    if (!card()) return kGeneralError;
    return convertStatus(card()->resizeFile(fid, size));
}

// Wipes in two passes: first the objects the model lists, then every index in the known ranges, to
// catch what no directory mentions. The status of either pass is not returned.
CardService::Status PKCS15Service::removeCardContent() {
    removeP15CardContent();
    removeKnwownObjects();
    return kOk;
}

CardService::Status PKCS15Service::removeP15CardContent() {
    // Without a current application there is no list to work from, and the sweep over the index
    // ranges does the rest.
    Application* application = getCurrentApplication();
    if (!application) return kOk;
    // A family's own key deletion, where it has one.
    for (const auto& k : application->getPrivateKeys())
        destroyKey(ObjectType::PrivateKey, k->keyType(), k->getPath());
    for (const auto& k : application->getPublicKeys())
        destroyKey(ObjectType::PublicKey, k->keyType(), k->getPath());
    // Secret keys too: a wiped card keeps no usable key.
    for (const auto& k : application->getSecretKeys())
        destroyKey(ObjectType::SecretKey, k->keyType(), k->getPath());
    // All three certificate lists hold files on the card, so they are treated alike; single
    // failures do not stop the loop.
    for (auto* list : {&application->getCertificates(), &application->getUsefulCertificates(),
                       &application->getTrustedCertificates()})
        for (const auto& c : *list) deleteFile(c->getPath());
    for (const auto& o : application->getOpaqueDataObjects())
        if (!keptOnWipe(*o)) deleteFile(o->getPath());
    return kOk;
}

// Tries deletions by number, without regard to the model. Many of the numbers may be unused, so
// the result of a single deletion is ignored.
CardService::Status PKCS15Service::removeKnwownObjects() {
    const IndexBounds keys = keyPairIndexBounds();
    if (keys.second >= keys.first) {
        // A bare number does not tell the type of key, so each one is tried as private and public,
        // RSA and EC.
        const std::pair<ObjectType, KeyType> passes[] = {{ObjectType::PrivateKey, KeyType::Rsa},
                                                         {ObjectType::PublicKey, KeyType::Rsa},
                                                         {ObjectType::PrivateKey, KeyType::Ec},
                                                         {ObjectType::PublicKey, KeyType::Ec}};
        for (const auto& [kind, type] : passes)
            for (uint32_t i = keys.first; i <= keys.second; ++i)
                CardService::deleteKey(kind, type, fileOnly(static_cast<uint16_t>(i)));
        // Secret keys too: a wiped card keeps no usable key.
        const IndexBounds secrets = secretKeyIndexBounds();
        for (KeyType type : {KeyType::Aes, KeyType::Des})
            for (uint32_t i = secrets.first; i <= secrets.second && secrets.second >= secrets.first; ++i)
                CardService::deleteKey(ObjectType::SecretKey, type, fileOnly(static_cast<uint16_t>(i)));
    }
    // The counter is wider than the identifiers: a 16-bit one would wrap at 0xFFFF and, with that
    // as the bound, not end.
    for (const IndexBounds& bounds : {certificateIndexBounds(), dataIndexBounds()})
        for (uint32_t i = bounds.first; i <= bounds.second; ++i) CardService::deleteFile(fileOnly(static_cast<uint16_t>(i)));
    return kOk;
}

// Rewrites the directory files from the model as it stands, so the model must be emptied first, as
// cleanCardContent does; otherwise deleted objects would be listed again. One failed file does not
// keep the others from being written.
CardService::Status PKCS15Service::removeCardContentDescription() {
    for (ObjectType kind : {ObjectType::OpaqueData, ObjectType::PublicKey, ObjectType::PrivateKey,
                            ObjectType::SecretKey, ObjectType::X509Certificate, ObjectType::TrustedCertificate})
        updateP15(kind, {});
    return kOk;
}

// The order matters: the card's objects are deleted while the model still names them, then the
// model is emptied, and the directories are rebuilt last from what remains.
CardService::Status PKCS15Service::cleanCardContent() {
    const Status removed = removeCardContent();
    if (removed != kOk) return removed;
    if (Application* generic = getGenericApplication()) {
        generic->removeCertificates();
        generic->removePublicKeys();
        generic->removePrivateKeys();
        generic->removeSecretKeys();
        // The paths are gathered before anything is removed, because removing from the list during
        // the walk over it would invalidate the iteration.
        std::vector<CardPath> gone;
        for (const auto& o : generic->getOpaqueDataObjects())
            if (!keptOnWipe(*o)) gone.push_back(o->getPath());
        for (const auto& p : gone) generic->removeOpaqueDataObject(p);
    }
    return removeCardContentDescription();
}

// Raises the counters in the minidriver's cardcf file, so that programs which cache the card's
// content see a change. A card without that file has nothing to update, which counts as success.
CardService::Status PKCS15Service::updateCacheFileKsp() {
    Application* application = getCurrentApplication();
    if (!application) return kOk;
    File* file = application->getRoot().getFile("cardcf");
    if (!file) return kOk;
    const CardPath path = fileOnly(file->id());
    Bytes content;
    Status s = readFileKsp(path, content, true);
    if (s != kOk) {
        // The file may be out of reach from the current location, so the applet is selected, the
        // generic application entered and the read tried once more.
        selectApplet(true);
        CardPath generic;
        getGenericApplicationPath(generic);
        if (goToLocation(generic, true) != kOk) return kGeneralError;
        s = readFileKsp(path, content, true);
        if (s != kOk) return s;
    }
    // A short or empty file is filled with zeros, so that both counters exist before they are
    // raised.
    if (content.size() < 6) content.resize(6, 0);
    content[0] = 1;
    auto bump = [&](std::size_t at) {
        // The counters are little-endian and wrap at 16 bits: FF 00 becomes 00 01, and FF FF
        // becomes 00 00. The shift binds tighter than the bitwise or, so the high byte is placed
        // first.
        const uint16_t v = static_cast<uint16_t>((content[at] | content[at + 1] << 8) + 1);
        content[at] = static_cast<uint8_t>(v);
        content[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    bump(2);
    bump(4);
    return updateFileKsp(path, content);
}

}  // namespace chipcore::card
