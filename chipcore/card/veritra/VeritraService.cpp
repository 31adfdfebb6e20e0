// Creation, content analysis, identity, random numbers and credentials of the card line.
#include "chipcore/card/veritra/VeritraService.h"

#include "chipcore/card/scprofile/SCProfile.h"
#include "chipcore/card/veritraprofile/VeritraProfile.h"
#include "chipcore/framework-crypto/Cipher.h"
#include "chipcore/framework-crypto/CipherKey.h"
#include "chipcore/framework-crypto/Hash.h"
#include "chipcore/iso7816/records/Cplc.h"
#include "chipcore/iso7816/records/Fci.h"

namespace chipcore::veritra {

using namespace datamodel;
using card::CardCapabilities;
using card::CredentialInfo;
using CardStatus = card::Iso7816CardInterface::Status;

namespace {

constexpr std::size_t kChallenge = 8;

}  // namespace

bool keyCheckValue(uint32_t algorithm, const Buffer& key, std::size_t zeros, Buffer& kcv) {
    try {
        auto cipherKey = crypto::CipherKey::create(static_cast<crypto::Cipher::Algorithm>(algorithm),
                                                   crypto::Cipher::ECB, crypto::Cipher::NONE, key);
        if (!cipherKey) return false;
        auto cipher = crypto::Cipher::create(std::move(cipherKey), crypto::Cipher::NONE);
        if (!cipher) return false;
        std::vector<uint8_t> encrypted = cipher->encrypt(std::vector<uint8_t>(zeros, 0), crypto::Cipher::BINARY);
        if (encrypted.size() < 3) return false;
        kcv.assign(encrypted.data(), 3);
        return true;
    } catch (...) {
        return false;
    }
}

std::unique_ptr<card::CardServiceInterface> VeritraService::create(iso7816::ApduStack* stack,
                                                                   const iso7816::Aid& appletAid,
                                                                   const iso7816::Aid& applicationAid,
                                                                   card::CardProfile profile) {
    return std::make_unique<VeritraService>(stack, appletAid, applicationAid, profile);
}

VeritraService::VeritraService(iso7816::ApduStack* stack, const iso7816::Aid& appletAid,
                               const iso7816::Aid& applicationAid, card::CardProfile profile)
    : PKCS15Service(stack, appletAid, applicationAid, profile) {
    setCard(std::make_unique<VeritraCard>(stack, appletAid, applicationAid, profile));
    setSerialNumber({}, card::SerialNumberFormatType::Maker);
}

VeritraService::Status VeritraService::getCardCapabilities(CardCapabilities& c) {
    c = CardCapabilities();
    auto* k = card();
    c.flags[CardCapabilities::readOnly] = false;
    c.flags[CardCapabilities::hardwareRandomGenerator] = true;
    c.flags[CardCapabilities::hardwareSeedRandom] = false;
    c.flags[CardCapabilities::loginRequired] = true;
    c.flags[CardCapabilities::tokenInitialized] = true;
    c.flags[CardCapabilities::biometricCapture] = true;
    c.flags[CardCapabilities::qualifiedECDSASignatureOnCardHash] = false;
    c.flags[CardCapabilities::qualifiedRSASignatureOnCardHash] = false;
    c.flags[CardCapabilities::paddingPerformedOnCardForQualifiedRSASignature] = false;
    c.flags[9] = true;
    c.flags[CardCapabilities::extendedLengthSupported] = k ? k->isExtendedLengthSupported() : false;
    c.flags[CardCapabilities::resizeFileSupported] = k ? k->isResizeFileSupported() : true;
    c.flags[CardCapabilities::absolutePathSupported] = false;
    c.capabilityLevel = 0;
    c.maxShortNe = k ? k->maxShortNe() : 256;
    c.maxExtendedNe = k ? k->maxExtendedNe() : 256;
    c.maxRsaKeySize = 2048;
    c.maxEccKeySize = 384;
    c.maxRandomLength = k ? k->maxRandomLength() : 8;
    c.keyEncodingVariant = 1;
    return kOk;
}

// ---- serial number

VeritraService::Bytes VeritraService::serialFromCardManager() {
    auto* k = veritraCard();
    if (!k) return {};
    CardStatus s = k->Iso7816Card::selectApplication(iso7816::Aid(iso7816::CARD_MANAGER_AID));
    if (s == card::Iso7816CardInterface::kWrongParameters) {
        s = k->selectApplication(iso7816::Aid(iso7816::CARD_MANAGER_AID), true);
        if (s == card::Iso7816CardInterface::kNotFound) s = k->selectApplication(iso7816::Aid(iso7816::LEGACY_CARD_MANAGER_AID), true);
    }
    if (s != card::Iso7816CardInterface::kOk) return {};
    Bytes serial;
    Bytes cplc;
    if (k->getCPLC(cplc) == card::Iso7816CardInterface::kOk) {
        if (auto parsed = iso7816::Cplc::fromEncoded(core::IntBuffer<uint8_t>(cplc))) {
            serial = parsed->getIcChipSerialNumber().data();
            if (!serial.empty() && serial.size() < 16) serial.insert(serial.begin(), 16 - serial.size(), 0x00);
        }
    }
    selectApplet(false);
    return serial;
}

VeritraService::Status VeritraService::readCardIdentity(Bytes& number) {
    number = serialFromCardManager();
    if (number.empty()) return PKCS15Service::readCardIdentity(number);
    // The card gave it in this transaction: the analysis takes it instead of asking again.
    setSerialNumber(number, card::SerialNumberFormatType::Maker);
    cacheSerial(number);
    return kOk;
}

void VeritraService::cacheSerial(const Bytes& serial) {
    if (auto& add = std::get<1>(cacheHandlers())) add(kSerialCacheKey, serial);
}

VeritraService::Status VeritraService::getSerialNumber(Bytes& serial, card::SerialNumberFormatType& format,
                                                       card::SerialNumberOrigin) {
    Bytes held;
    card::SerialNumberFormatType ignored;
    if (CardService::getSerialNumber(held, ignored, card::SerialNumberOrigin::Default) == kOk && !held.empty()) {
        serial = held;
        format = card::SerialNumberFormatType::Maker;
        return kOk;
    }
    Bytes cached;
    if (auto& read = std::get<0>(cacheHandlers()); read && read(kSerialCacheKey, cached) && !cached.empty()) {
        serial = cached;
        format = card::SerialNumberFormatType::Maker;
        return kOk;
    }
    SmartCard* content = getCardObjects();
    if (!content) return kOperationNotSupported;
    Bytes number = content->getSerialNumber();
    if (number.empty()) number = serialFromCardManager();
    if (number.empty()) return kOperationNotSupported;
    setSerialNumber(number, card::SerialNumberFormatType::Maker);
    cacheSerial(number);
    serial = number;
    format = card::SerialNumberFormatType::Maker;
    return kOk;
}

// ---- content

VeritraService::Status VeritraService::analyseCardContent() {
    Bytes held;
    card::SerialNumberFormatType ignored;
    if (CardService::getSerialNumber(held, ignored, card::SerialNumberOrigin::Default) != kOk || held.empty()) {
        Bytes serial;
        if (auto& read = std::get<0>(cacheHandlers()); read) {
            Bytes cached;
            if (read(kSerialCacheKey, cached) && !cached.empty()) serial = cached;
        }
        if (serial.empty()) serial = serialFromCardManager();
        if (!serial.empty()) {
            setSerialNumber(serial, card::SerialNumberFormatType::Maker);
            cacheSerial(serial);
        }
    }
    setContentReader({});
    m_directories.clear();
    m_cardTime.clear();
    auto content = card::SCProfile::create(getCardProfile());
    const bool described = !content;
    if (described) content = readContent();
    const bool followed = described && content && !content->getApplications().empty();
    setCardContent(std::move(content));
    if (followed) {
        setContentReader([this](Status& read) {
            std::unique_ptr<SmartCard> again = readContent();
            if (again && again->getApplications().empty()) again.reset();
            read = again ? kOk : kNotFound;
            return again;
        });
    }
    CryptoMechanismProperty aes;
    aes.minKeySize = 128;
    aes.maxKeySize = 256;
    aes.mechanismCapabilities = {MechanismCapability::Encrypt, MechanismCapability::Decrypt};
    auto& mechanisms = getCryptoMechanisms();
    for (CryptoMechanism m : {CryptoMechanism::AesEcb, CryptoMechanism::AesCbc})
        if (!mechanisms.count(m)) mechanisms[m] = aes;
    // The card makes its key pairs itself, in the sizes it has keys of (RSA 1024 to 2048, P-256
    // and P-384), though its information file lists no generation.
    CryptoMechanismProperty rsaPair;
    rsaPair.minKeySize = 1024;
    rsaPair.maxKeySize = 2048;
    rsaPair.mechanismCapabilities = {MechanismCapability::GenerateKeyPair};
    CryptoMechanismProperty ecPair = rsaPair;
    ecPair.minKeySize = 256;
    ecPair.maxKeySize = 384;
    if (!mechanisms.count(CryptoMechanism::RsaPkcsKeyPairGen)) mechanisms[CryptoMechanism::RsaPkcsKeyPairGen] = rsaPair;
    if (!mechanisms.count(CryptoMechanism::EcKeyPairGen)) mechanisms[CryptoMechanism::EcKeyPairGen] = ecPair;
    return kOk;
}

std::unique_ptr<SmartCard> VeritraService::readContent() {
    Directories read;
    std::unique_ptr<SmartCard> content;
    {
        struct Reading {
            Directories*& into;
            ~Reading() { into = nullptr; }
        } reading{m_reading = &read};
        content = card::VeritraProfile::create(*this, true);
    }
    if (!content) return content;
    m_cardTime = content->getLastUpdate();
    Bytes stamp;
    if (!content->getApplications().empty() && directoriesStamp(*content, read, stamp)) {
        content->setLastUpdate(stamp);
        m_directories = std::move(read);
    }
    return content;
}

bool VeritraService::directoriesStamp(SmartCard& content, Directories& directories, Bytes& stamp) {
    using P = card::ScPkcs15Profile;
    Bytes all;
    for (const auto& application : content.getApplications()) {
        if (!application) continue;
        for (const char* name : {P::szPrKD, P::szPuKD, P::szSKD, P::szCD, P::szTrustedCD, P::szUsefulCD, P::szDCOD}) {
            const CardPath path = application->getTechnicalPath(name);
            if (path.id == 0) continue;
            const std::string key = fileCacheKey(path);
            auto found = directories.find(key);
            if (found == directories.end()) {
                Bytes bytes;
                const Status s = PKCS15Service::readDirectoryFile(path, bytes);
                if (s != kOk && s != kNotFound) return false;
                found = directories.emplace(key, s == kOk ? std::optional<Bytes>(std::move(bytes)) : std::nullopt).first;
            }
            all.insert(all.end(), key.begin(), key.end());
            all.push_back(0x00);
            if (!found->second) {
                all.insert(all.end(), 4, 0xFF);
                continue;
            }
            // The room after the entries is padding, however much of it was read or written.
            const Bytes& bytes = *found->second;
            std::size_t used = bytes.size();
            while (used > 0 && bytes[used - 1] == 0x00) --used;
            for (int shift = 24; shift >= 0; shift -= 8) all.push_back(static_cast<uint8_t>(used >> shift));
            all.insert(all.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(used));
        }
    }
    stamp = crypto::Hash::SHA256(all);
    return true;
}

VeritraService::Status VeritraService::getLastUpdate(Bytes& stamp, bool fresh) {
    SmartCard* content = getCardObjects();
    // The line keeps no time of its last update: its marker is the one of its directories, known
    // once the content was read.
    if (!content) return kOperationNotSupported;
    if (!reloadsDataAndCertificates()) return PKCS15Service::getLastUpdate(stamp, fresh);
    if (!fresh) {
        if (m_cardTime.empty()) return kOperationNotSupported;
        stamp = m_cardTime;
        return kOk;
    }
    // The cache takes the directories read.
    Directories now;
    setFreshReads(true);
    const bool read = directoriesStamp(*content, now, stamp);
    setFreshReads(false);
    return read ? kOk : kGeneralError;
}

VeritraService::Status VeritraService::readDirectoryFile(const CardPath& path, Bytes& out) {
    const Status s = PKCS15Service::readDirectoryFile(path, out);
    if (m_reading && (s == kOk || s == kNotFound))
        (*m_reading)[fileCacheKey(path)] = s == kOk ? std::optional<Bytes>(out) : std::nullopt;
    return s;
}

VeritraService::Status VeritraService::updateFile(const CardPath& path, const Bytes& data, uint64_t maxSize,
                                                  bool noStore, bool currentDirectory) {
    const Status s = PKCS15Service::updateFile(path, data, maxSize, noStore, currentDirectory);
    // A write that failed may have changed the file or not: the content keeps the marker it had,
    // which the card's no longer matches.
    SmartCard* content = getCardObjects();
    const auto found = m_directories.find(fileCacheKey(path));
    if (s != kOk || !content || !reloadsDataAndCertificates() || found == m_directories.end()) return s;
    found->second = data;
    Bytes stamp;
    if (directoriesStamp(*content, m_directories, stamp)) content->setLastUpdate(stamp);
    return s;
}

// ---- random numbers and challenges

VeritraService::Status VeritraService::getRandom(Bytes& out, std::size_t length) {
    if (length == 0) return kWrongParameters;
    out.assign(length, 0);
    if (!card()) return kFunctionNotSupported;
    Bytes all;
    for (std::size_t i = 0; i < length / kChallenge + 1; ++i) {
        Bytes challenge;
        // Each answer must carry the eight bytes asked for: a short one is a failure, not padding.
        if (card()->getChallenge(challenge, kChallenge) != card::Iso7816CardInterface::kOk ||
            challenge.size() < kChallenge)
            return kGeneralError;
        all.insert(all.end(), challenge.begin(), challenge.begin() + kChallenge);
    }
    std::copy(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(length), out.begin());
    core::secureErase(all);
    return kOk;
}

VeritraService::Status VeritraService::getAuthenticateChallenge(uint8_t, Bytes& challenge) {
    if (!card()) return kFunctionNotSupported;
    Bytes answer;
    if (card()->getChallenge(answer, kChallenge) != card::Iso7816CardInterface::kOk || answer.size() < kChallenge)
        return kGeneralError;
    answer.resize(kChallenge);
    challenge = answer;
    return kOk;
}

// ---- credentials

VeritraService::Status VeritraService::deAuthenticateChallengeResponseCredential(ChallengeResponseCredential& c) {
    if (!card()) return kGeneralError;
    return convertStatus(card()->devalidateBiometric(c.getCardCredentialID()));
}

VeritraService::Status VeritraService::changeKeyCredential(ChallengeResponseCredential& credential,
                                                           crypto::SecureBuffer* value) {
    if (!value || !card()) return kGeneralError;
    auto* k = veritraCard();
    if (!k) return kGeneralError;
    Buffer key;
    if (!value->getValue(key) || key.empty()) return kGeneralError;
    Buffer kcv;
    if (!keyCheckValue(crypto::Cipher::TDES, key, 8, kcv)) return kGeneralError;
    const auto object =
        CredentialKeyDOCPBuilder().id(credential.getCardCredentialID()).algoId(4).keyValue(key).kcv(kcv).build();
    Buffer encoded = object->encoded();
    const Status s = convertStatus(k->putData(encoded));
    encoded.clear();
    return s;
}

VeritraService::Status VeritraService::getCredentialStatus(uint8_t reference, std::unique_ptr<CredentialPinStatus>& status) {
    Bytes answer;
    const CardStatus s = card()->getData(0x7F70u | reference, answer, true);
    if (s == card::Iso7816CardInterface::kOk) status = CredentialPinStatus::fromEncoded(Buffer(answer));
    return convertStatus(s);
}

VeritraService::Status VeritraService::getCredentialStatus(uint8_t reference, std::unique_ptr<CredentialBioStatus>& status) {
    Bytes answer;
    const CardStatus s = card()->getData(0x7F70u | reference, answer, true);
    if (s == card::Iso7816CardInterface::kOk) status = CredentialBioStatus::fromEncoded(Buffer(answer));
    return convertStatus(s);
}

VeritraService::Status VeritraService::credentialInfo(uint8_t id, CredentialInfo& info) {
    const auto found = getCredentials().find(id);
    if (found == getCredentials().end() || !found->second) return kWrongParameters;
    if (!card()) return kOk;
    const Credential& credential = *found->second;
    info.state = 2;
    info.verified = false;
    info.maxUses = CredentialInfo::kUsesUnknown;
    info.remainingUses = CredentialInfo::kUsesUnknown;
    uint8_t counter = CredentialInfo::kNoCounter;
    const uint8_t reference = credential.getCardCredentialID();
    CardStatus s = card()->getCredentialCounter(reference, credential.getSecretType(), counter);
    if (s == card::Iso7816CardInterface::kNotFound) {
        selectApplet(true);
        goToLocation(credential.getPath(), false);
        counter = CredentialInfo::kNoCounter;
        s = card()->getCredentialCounter(reference, credential.getSecretType(), counter);
    }
    if (credential.getSecretType() == Credential::SecretType::Password) {
        std::unique_ptr<CredentialPinStatus> pin;
        if (getCredentialStatus(reference, pin) == kOk && pin) info.maxTries = pin->getTryLimit();
    } else if (credential.getSecretType() == Credential::SecretType::Fingerprint) {
        std::unique_ptr<CredentialBioStatus> bio;
        if (getCredentialStatus(reference, bio) == kOk && bio) info.maxTries = bio->getTryLimit();
    }
    if (s == card::Iso7816CardInterface::kOk) {
        if (counter == CredentialInfo::kNoCounter)
            info.verified = true;
        else
            info.remainingTries = counter;
    }
    return convertStatus(s);
}

// ---- location

VeritraService::Status VeritraService::goToLocation(const CardPath& path, bool directoryOnly) {
    auto* k = card();
    if (!k) return kGeneralError;
    if (!directoryOnly && path.id != 0 && k->selectEF(path.id) == card::Iso7816CardInterface::kOk) return kOk;
    uint16_t directory = 0;
    if (!path.adfList.empty() && path.adfList.front().size() >= 2)
        directory = static_cast<uint16_t>(path.adfList.front()[0] << 8 | path.adfList.front()[1]);
    if (directory == 0) directory = 0x5015;
    if (k->selectMF() != card::Iso7816CardInterface::kOk) selectApplet(false);
    CardStatus s = k->selectDF(directory);
    if (s != card::Iso7816CardInterface::kOk) {
        selectApplet(false);
        k->selectMF();
        s = k->selectDF(directory);
    }
    if (!directoryOnly && path.id != 0) s = k->selectEF(path.id);
    return convertStatus(s);
}

VeritraService::Status VeritraService::goToLocation(const CardPath& path, std::size_t& fileSize) {
    fileSize = SIZE_MAX;
    auto* k = card();
    if (!k) return kGeneralError;
    card::Iso7816CardInterface::Buffer fcp;
    CardStatus s = k->selectEF(path.id, fcp);
    if (s != card::Iso7816CardInterface::kOk) {
        goToLocation(path, true);
        fcp.clear();
        s = k->selectEF(path.id, fcp);
    }
    const Status converted = convertStatus(s);
    if (converted == kOk && !fcp.empty())
        if (auto parsed = iso7816::Fcp::fromEncoded(std::move(fcp))) fileSize = parsed->getFileSize();
    return converted;
}

}  // namespace chipcore::veritra
