#include "chipcore/card/iasecc/IasService.h"

#include "chipcore/asn1/FileSystemHelper.h"
#include "chipcore/card/iasecc/Doup.h"
#include "chipcore/card/iasecc/IasKeyBuilders.h"
#include "chipcore/card/iasprofile/IasProfile.h"
#include "chipcore/card/scprofile/SCProfile.h"
#include "chipcore/card/iso7816card/SecretValue.h"
#include "chipcore/core/Conversions.h"

namespace chipcore::ias {

using namespace datamodel;
using card::CardCapabilities;
using card::CredentialInfo;
using Bytes = IasService::Bytes;
using Status = IasService::Status;

namespace {

CardPath fileOnly(uint16_t id) {
    CardPath p;
    p.id = id;
    return p;
}

Bytes firstElement(const CardPath& path) {
    return path.adfList.empty() ? Bytes() : path.adfList.front();
}

// The serial number of the content of EF D003: the bytes after a 5A tag, or after an 04 tag whose
// length byte fits; else the whole file.
Bytes serialOf(const Bytes& file) {
    if (file.size() >= 3 && file[0] == 0x5A) return Bytes(file.begin() + 2, file.end());
    if (file.size() >= 3 && file[0] == 0x04 && file[1] == file.size() - 2) return Bytes(file.begin() + 2, file.end());
    return file;
}

bool isBiometric(Credential::SecretType type) {
    return type == Credential::SecretType::Fingerprint || type == Credential::SecretType::FacialImage ||
           type == Credential::SecretType::Iris;
}

}  // namespace

std::unique_ptr<card::CardServiceInterface> IasService::create(iso7816::ApduStack* stack, const iso7816::Aid& appletAid,
                                                               const iso7816::Aid& applicationAid, CardProfile profile) {
    return std::make_unique<IasService>(stack, appletAid, applicationAid, profile);
}

IasService::IasService(iso7816::ApduStack* stack, const iso7816::Aid& appletAid, const iso7816::Aid& applicationAid,
                       CardProfile profile)
    : PKCS15Service(stack, appletAid, applicationAid, profile), m_rules(&getCredentials()) {
    replaceIasCard(std::make_unique<IasCard>(stack, appletAid, applicationAid, getCardProfile()));
}

IasService::~IasService() = default;

void IasService::replaceIasCard(std::unique_ptr<IasCard> card) {
    m_iasCard = card.get();
    setPkcs15Card(std::move(card));
}

Status IasService::getCardCapabilities(CardCapabilities& c) {
    static constexpr bool kFlags[13] = {false, true, true, false, true, true, true, false, false, true, false, true, false};
    for (std::size_t i = 0; i < c.flags.size(); ++i) c.flags[i] = kFlags[i];
    c.capabilityLevel = 2;
    c.maxShortNe = 256;
    c.maxExtendedNe = 256;
    c.maxRsaKeySize = 2048;
    c.maxEccKeySize = 521;
    c.maxRandomLength = 16;
    c.keyEncodingVariant = 2;
    if (card::Iso7816CardInterface* card = this->card()) {
        c.flags[CardCapabilities::extendedLengthSupported] = card->isExtendedLengthSupported();
        c.maxShortNe = card->maxShortNe();
        c.maxExtendedNe = card->maxExtendedNe();
        c.flags[CardCapabilities::resizeFileSupported] = card->isResizeFileSupported();
        c.flags[CardCapabilities::absolutePathSupported] = card->isAbsolutePathSupported();
        c.maxRandomLength = card->maxRandomLength();
    }
    // The login requirement the PKCS#15 token information states, as for any PKCS#15 card:
    // without it clients never log in to see the private keys.
    CardCapabilities tokenInfo;
    if (PKCS15Service::getCardCapabilities(tokenInfo) == kOk)
        c.flags[CardCapabilities::loginRequired] = tokenInfo.flags[CardCapabilities::loginRequired];
    return kOk;
}

Status IasService::readSerialFile(Bytes& out) {
    const CardPath path = fileOnly(IasCard::EF_SN_EFID);
    Bytes file;
    // From the card itself: the number proves which card the reader's cache belongs to.
    if (readFile(path, file, true, false) != kOk) {
        selectMF();
        if (readFile(path, file, true, false) != kOk) {
            selectApplet(false);
            if (readFile(path, file, true, false) != kOk) return kOperationNotSupported;
        }
    }
    m_serial = file;
    out = file;
    return kOk;
}

Status IasService::getSerialNumber(Bytes& serial, card::SerialNumberFormatType& format,
                                   card::SerialNumberOrigin origin) {
    format = card::SerialNumberFormatType::Ias;
    // The "CIAInfo" origin of the configuration: the number of the card content.
    if (static_cast<uint32_t>(origin) == 3) {
        m_serial = getCardObjects() ? getCardObjects()->getSerialNumber() : Bytes();
        if (!m_serial.empty()) {
            serial = m_serial;
            return kOk;
        }
    }
    if (!m_serial.empty()) {
        serial = m_serial;
        return kOk;
    }
    return readSerialFile(serial);
}

Status IasService::getCardUniqueNumber(Bytes& number) {
    if (!m_serial.empty()) {
        number = m_serial;
        return kOk;
    }
    return readSerialFile(number);
}

Status IasService::getRandom(Bytes& out, std::size_t length) {
    if (length == 0) return kWrongParameters;
    if (length > kMaxRandomRequest) return kDataTooLong;
    out.assign(length, 0);
    card::Iso7816CardInterface* card = this->card();
    if (!card) return kFunctionNotSupported;
    Bytes collected;
    for (std::size_t i = 0; i < length / IasCard::MAX_RANDOM_LENGTH + 1; ++i) {
        Bytes block;
        if (card->getChallenge(block, IasCard::MAX_RANDOM_LENGTH) != 0 || block.size() != IasCard::MAX_RANDOM_LENGTH) {
            core::secureErase(collected);
            return kGeneralError;
        }
        collected.insert(collected.end(), block.begin(), block.end());
    }
    std::copy(collected.begin(), collected.begin() + static_cast<std::ptrdiff_t>(length), out.begin());
    core::secureErase(collected);
    return kOk;
}

Status IasService::getAuthenticateChallenge(uint8_t id, Bytes& challenge) {
    const auto found = getCredentials().find(id);
    if (found == getCredentials().end() || !found->second) return kWrongParameters;
    if (!m_iasCard) return kGeneralError;
    const auto* credential = dynamic_cast<const ChallengeResponseCredential*>(found->second.get());
    const uint8_t algorithm = credential && credential->keyAlgo() == KeyType::Aes ? 0x0F : 0x9C;
    return m_iasCard->getAuthenticateChallenge(found->second->getCardCredentialID(), algorithm, challenge) == 0
               ? kOk
               : kGeneralError;
}

Status IasService::writeFileSystemDescription() {
    Application* generic = getGenericApplication();
    if (!generic) return kOk;
    const Bytes description = asn1::FileSystemHelper::toFileSystem(&generic->getRoot());
    CardPath path = generic->getPath();
    path.id = IasCard::EF_FILESYSTEM_EFID;
    return updateFile(path, description, kNoMaximumSize, false, false);
}

Status IasService::createDirKsp(Directory directory) {
    const Status s = CardService::createDirKsp(directory);
    if (s != kOk) return s;
    return writeFileSystemDescription();
}

Status IasService::createFileKsp(const CardPath& path, File file) {
    if (file.id() == 0) return kOk;
    const Status s = CardService::createFileKsp(path, file);
    if (s != kOk) return s;
    return writeFileSystemDescription();
}

Status IasService::deleteFileKsp(const CardPath& path) {
    if (path.id == 0) return kOk;
    const Status s = CardService::deleteFileKsp(path);
    if (s != kOk && s != kNotFound) return s;
    Application* generic = getGenericApplication();
    if (generic && !generic->getRoot().getFiles().empty()) writeFileSystemDescription();
    return s;
}

Status IasService::deleteDirKsp(const CardPath& path) {
    const Status s = CardService::deleteDirKsp(path);
    if (s != kOk && s != kNotFound) return s;
    if (getGenericApplication()) return writeFileSystemDescription();
    return s;
}

Status IasService::analyseCardContent() {
    setContentReader({});
    probeDirectoryFile();
    Bytes serial;
    if (readFile(fileOnly(IasCard::EF_SN_EFID), serial, false, false) == kOk) m_serial = serialOf(serial);
    if (m_iasCard) m_iasCard->checkAppletQume();
    if (auto fixed = card::SCProfile::create(getCardProfile())) {
        setCardContent(std::move(fixed));
        return kOk;
    }
    if (auto model = createProfile()) {
        setCardContent(std::move(model));
        setContentReader([this](Status& read) {
            std::unique_ptr<SmartCard> again = createProfile();
            read = again ? kOk : kNotFound;
            return again;
        });
        return kOk;
    }
    return PKCS15Service::analyseCardContent();
}

std::unique_ptr<SmartCard> IasService::createProfile() {
    return card::IasProfile::create(*this, true, true);
}

Status IasService::buildEFControlProperties(const FileAccessConditions& conditions, const CardPath& path,
                                            uint16_t size, Bytes& fcp) {
    return m_rules.buildEFControlProperties(conditions, path, size, fcp) ? kOk : kGeneralError;
}

Status IasService::buildDFControlProperties(const DirAccessConditions& conditions, const CardPath& path, Bytes& fcp) {
    return m_rules.buildDFControlProperties(conditions, path, fcp) ? kOk : kGeneralError;
}

Status IasService::credentialInfo(uint8_t id, CredentialInfo& info) {
    info.maxUses = CredentialInfo::kUsesUnknown;
    info.remainingUses = CredentialInfo::kUsesUnknown;
    const auto found = getCredentials().find(id);
    if (found == getCredentials().end() || !found->second) return kWrongParameters;
    if (!m_iasCard) return kGeneralError;
    const Credential& credential = *found->second;
    Status kept = CardService::credentialInfo(id, info);

    uint8_t remaining = 0, maximum = 0, lifeCycle = 0;
    uint16_t remainingUses = 0, maxUses = 0;
    const uint8_t reference = credential.getCardCredentialID();
    const Credential* const held = &credential;
    // The biometric or the PIN security data object, from the credential's own location when the
    // current one does not have it.
    IasCard* const iasCard = m_iasCard;
    auto read = [iasCard, reference, &remaining, &maximum, &remainingUses, &maxUses, &lifeCycle](bool biometric) {
        return biometric ? iasCard->getCredentialBioInfo(reference, remaining, maximum, remainingUses, maxUses, lifeCycle)
                         : iasCard->getCredentialPinInfo(reference, remaining, maximum, remainingUses, maxUses, lifeCycle);
    };
    auto ask = [this, held, &read, &info, &remaining, &maximum, &remainingUses, &maxUses](bool biometric) -> Status {
        auto s = read(biometric);
        if (s == kNotFound) {
            selectMF();
            goToLocation(held->getPath(), true);
            s = read(biometric);
        }
        if (s != 0) return convertStatus(s);
        info.remainingTries = remaining;
        info.maxTries = maximum;
        info.remainingUses = remainingUses;
        info.maxUses = maxUses;
        return kOk;
    };

    const Credential::SecretType type = credential.getSecretType();
    if (isBiometric(type)) {
        const Status s = ask(true);
        if (s != kOk) return s;
    } else if (type == Credential::SecretType::Password) {
        SmartCard* content = getCardObjects();
        if (content) {
            const auto profile = card::CardProfileGuidMap.find(core::toUpper(content->getProfileGuid()));
            if (profile != card::CardProfileGuidMap.end() && profile->second == card::CardProfileGuid::Guid5) {
                const Status now = credential.isLocal() ? kept : selectMF();
                if (now != kOk) return convertStatus(kGeneralError);
                kept = kOk;
            }
        }
        const Status s = ask(false);
        if (s != kOk) return s;
    } else {
        return kept;
    }
    switch (lifeCycle) {
        case 0x0C: info.state = 4; break;
        case 0x05: info.state = 2; break;
        case 0x04: info.state = 3; break;
        default: break;
    }
    return kept;
}

Status IasService::changeKeyCredential(ChallengeResponseCredential& credential, crypto::SecureBuffer* value) {
    if (!value || !card()) return kGeneralError;
    Buffer key;
    if (!card::clearSecret(*value, key)) return kGeneralError;
    if (credential.keyAlgo() == KeyType::Des && key.size() != 24) return kGeneralError;
    const Status selected = selectMF();
    if (selected != kOk) return selected;
    const uint8_t sdoClass = credential.keyAlgo() == KeyType::Aes ? 0x8B : 0x8A;
    // One layout only: the whole value as the first and third components. A card that refuses it
    // reports the failure; no second layout is tried, which could leave the key in a form the
    // caller does not know.
    const auto sdo = DOUPSymmetricKeyBuilder()
                         .objectClass(sdoClass)
                         .objId(credential.getCardCredentialID())
                         .first(key)
                         .third(key)
                         .build();
    const Status s = putDataSDO(sdo->getValue());
    selectApplet(true);
    return s;
}

Status IasService::putDataSDO(const Buffer& sdo) {
    if (!m_iasCard) return kGeneralError;
    return convertStatus(m_iasCard->putDataSDOInPieces(sdo));
}

Status IasService::readPublicKey(const CardPath& path, bool ec, Bytes& out) {
    out.clear();
    if (!m_iasCard) return kGeneralError;
    const auto keyId = static_cast<uint8_t>(path.id & 0xFF);
    if (ec) {
        Buffer point;
        const Status s = convertStatus(m_iasCard->readEccPublicKey(keyId, point));
        if (s == kOk) out = point.data();
        return s;
    }
    Buffer modulus;
    Bytes exponent;
    const Status s = convertStatus(m_iasCard->readRsaPublicKey(keyId, modulus, exponent));
    if (s != kOk) return s;
    out = modulus.data();
    bool current = false;
    Application* application = getApplication(firstElement(path), current);
    if (!application || exponent.empty()) return kOk;
    for (const auto& key : application->getPublicKeys())
        if (auto* rsa = dynamic_cast<RsaPublicKeyObject*>(key.get());
            rsa && rsa->isMatching(path) && rsa->getPublicExponent().empty())
            rsa->setPublicExponent(exponent);
    return kOk;
}

bool IasService::firstKeyIndex(KeyObject* key, uint16_t& index) {
    if (!key) return false;
    bool current = false;
    Application* application = getApplication(firstElement(key->getPath()), current);
    if (!application) return false;
    const auto [first, last] = keyPairIndexBounds();
    if (application->getPublicKeys().empty() && application->getPrivateKeys().empty()) {
        index = static_cast<uint16_t>(first);
        return true;
    }
    // MSE SET names the key by its number alone: a number any key holds, of whatever type, is taken.
    auto taken = [&](uint32_t i) {
        for (const auto& k : application->getPublicKeys())
            if (k->getPath().id == i) return true;
        for (const auto& k : application->getPrivateKeys())
            if (k->getPath().id == i) return true;
        for (const auto& k : application->getSecretKeys())
            if (k->getPath().id == i) return true;
        return false;
    };
    for (uint32_t i = first; i <= last; ++i)
        if (!taken(i)) {
            index = static_cast<uint16_t>(i);
            return true;
        }
    return false;
}

void IasService::getAssociatedKeyPairId(KeyObject* key) {
    if (!key) return;
    bool current = false;
    Application* application = getApplication(firstElement(key->getPath()), current);
    if (!application) return;
    const Bytes id = key->getId();
    if (key->getObjectType() == ObjectType::PublicKey) {
        for (const auto& k : application->getPrivateKeys())
            if (k->getId() == id) key->setPath(k->getPath());
    } else if (key->getObjectType() == ObjectType::PrivateKey) {
        for (const auto& k : application->getPublicKeys())
            if (k->getId() == id) key->setPath(k->getPath());
    }
}

}  // namespace chipcore::ias
