// File access through the file cache: reading and writing card files and data objects, the
// file-system operations of the generic application, and the cache keys.
#include <cstdio>

#include "chipcore/asn1/FileSystemHelper.h"
#include "chipcore/card/cardservice/CardService.h"
#include "chipcore/core/Conversions.h"
#include "chipcore/iso7816/tlv/BerLength.h"
#include "chipcore/iso7816/tlv/BerTag.h"

namespace chipcore::card {

using Card = Iso7816CardInterface;
using datamodel::CardPath;

namespace {

constexpr std::size_t kUnknownSize = SIZE_MAX;

CardPath fileOnly(uint16_t id) {
    CardPath p;
    p.id = id;
    return p;
}

// The last two bytes of a directory element, big-endian.
uint16_t directoryId(const std::vector<uint8_t>& element) {
    const std::size_t n = element.size();
    if (n == 0) return 0;
    if (n == 1) return element[0];
    return static_cast<uint16_t>(element[n - 2] << 8 | element[n - 1]);
}

// tag || length || value in BER-TLV.
std::vector<uint8_t> tlv(uint32_t tag, const std::vector<uint8_t>& value) {
    std::vector<uint8_t> out;
    for (int shift = 24; shift >= 0; shift -= 8)
        if ((tag >> shift) != 0 || shift == 0) out.push_back(uint8_t(tag >> shift));
    const iso7816::BerLength length(value.size());
    std::vector<uint8_t> l(length.encodedSize());
    length.encoded(l.data());
    out.insert(out.end(), l.begin(), l.end());
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

bool unrestricted(const datamodel::AccessCondition& c) {
    return c.acByte == datamodel::AccessCondition::always.acByte;
}

// A path that names the same file whatever directory is current: it starts at an application
// (an AID) or at the MF.
bool fromFixedPlace(const CardPath& path) {
    if (path.adfList.empty()) return false;
    const auto& first = path.adfList.front();
    return first.size() > 2 || (first.size() == 2 && first[0] == 0x3F && first[1] == 0x00);
}

}  // namespace

std::string CardService::fileCacheKey(const CardPath& path) {
    std::string directories;
    for (const auto& element : path.adfList) directories += ":" + core::hexToString(element);
    char id[8];
    std::snprintf(id, sizeof id, ":%04X", path.id);
    return "!EF!" + directories + id;
}

std::string CardService::absentFileKey(const CardPath& path) {
    return fileCacheKey(path) + "!ABSENT";
}

std::string CardService::dataObjectCacheKey(uint32_t tag) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", tag);
    return "!" + getApplicationName() + "!DO!" + text;
}

std::string CardService::absentDataObjectKey(uint32_t tag) {
    return dataObjectCacheKey(tag) + "!ABSENT";
}

CardService::Bytes CardService::cardIdentity() {
    Bytes identity = card() ? card()->getAtr() : Bytes();
    Bytes number;
    SerialNumberFormatType format{};
    if (getSerialNumber(number, format, SerialNumberOrigin::Default) != kOk || number.empty()) {
        number.clear();
        getCardUniqueNumber(number);
    }
    identity.push_back(0x00);
    identity.insert(identity.end(), number.begin(), number.end());
    return identity;
}

bool CardService::isCacheable(const CardPath& path) {
    if (!m_content) return true;
    auto samePlace = [&](const datamodel::DataObject& o) {
        const CardPath p = o.getPath();
        return p.id == path.id && p.adfList == path.adfList;
    };
    for (const auto& application : m_content->getApplications()) {
        for (const auto& o : application->getOpaqueDataObjects())
            if (o->isPrivate() && samePlace(*o)) return false;
        for (auto* list : {&application->getCertificates(), &application->getTrustedCertificates(),
                           &application->getUsefulCertificates()})
            for (const auto& o : *list)
                if (o->isPrivate() && samePlace(*o)) return false;
        const CardPath root = application->getPath();
        if (path.adfList.empty() || root.adfList.empty() || path.adfList.front() != root.adfList.front()) continue;
        datamodel::Directory* directory = &application->getRoot();
        if (path.adfList.size() > 1) directory = directory->getDir(directoryId(path.adfList.back()));
        if (!directory) continue;
        for (const auto& [name, file] : directory->getFiles())
            if (file.id() == path.id && !unrestricted(file.contactAc().read)) return false;
    }
    return true;
}

std::optional<std::size_t> CardService::directoryContentEnd(const uint8_t* bytes, std::size_t n) {
    std::size_t at = 0;
    while (at < n) {
        // Records end where the padding begins.
        if (bytes[at] == 0x00 || bytes[at] == 0xFF) return at;
        const std::size_t tag = iso7816::BerTag::encodedSize(bytes + at, n - at);
        if (tag == 0) return std::nullopt;
        const uint8_t* l = bytes + at + tag;
        const std::size_t lengthSize = iso7816::BerLength::encodedSize(l, n - at - tag);
        if (lengthSize == 0) return std::nullopt;
        const std::size_t value = lengthSize == 1 ? l[0] : lengthSize == 2 ? l[1] : (std::size_t{l[1]} << 8 | l[2]);
        if (value > n - at - tag - lengthSize) return std::nullopt;
        at += tag + lengthSize + value;
    }
    // Records up to the last byte read: more may follow.
    return std::nullopt;
}

CardService::Status CardService::readFile(const CardPath& path, Bytes& out, bool bypassCache, bool noStore) {
    return readFileContent(path, out, bypassCache, noStore, nullptr);
}

CardService::Status CardService::readDirectoryFile(const CardPath& path, Bytes& out) {
    return readFileContent(path, out, false, false, directoryContentEnd);
}

void CardService::keepFollowReads(bool on) {
    for (auto& [key, bytes] : m_followReads) core::secureErase(bytes);
    m_followReads.clear();
    m_keepFollowReads = on;
}

void CardService::dropFollowRead(const CardPath& path) {
    const auto kept = m_followReads.find(fileCacheKey(path));
    if (kept == m_followReads.end()) return;
    core::secureErase(kept->second);
    m_followReads.erase(kept);
}

CardService::Status CardService::readFileContent(const CardPath& path, Bytes& out, bool bypassCache, bool noStore,
                                                 const Card::ContentEnd& end) {
    const std::string key = fileCacheKey(path);
    // The reload of a follow takes what its marker read read from the card just before, and a
    // read from the card what was read from it since the reads were kept.
    if (m_keepFollowReads && (m_freshReads || bypassCache)) {
        const auto kept = m_followReads.find(key);
        if (kept != m_followReads.end()) {
            out = kept->second;
            return kOk;
        }
    }
    const bool cacheable = isCacheable(path);
    // The card's answer that the file is not there is cached like a content.
    const bool absenceKept = cacheable && fromFixedPlace(path);
    if (std::get<0>(m_cache) && !bypassCache && (!m_freshReads || m_freshlyRead.count(key)) && cacheable) {
        Bytes cached;
        if (std::get<0>(m_cache)(key, cached)) {
            out = std::move(cached);
            return kOk;
        }
        if (absenceKept && std::get<0>(m_cache)(absentFileKey(path), cached)) {
            out.clear();
            return kNotFound;
        }
    }
    if (!card()) return kGeneralError;
    std::size_t size = kUnknownSize;
    const Status selected = goToLocation(path, size);
    if (selected != kOk) {
        out.clear();
        if (selected == kNotFound && absenceKept && !noStore && std::get<1>(m_cache))
            std::get<1>(m_cache)(absentFileKey(path), Bytes());
        return selected;
    }
    Card::Buffer read;
    const Status s = convertStatus(end ? card()->readBinaryContent(read, size, end) : card()->readBinary(read, size));
    if (s != kOk) return s;
    out = read.data();
    if (m_keepFollowReads) m_followReads[key] = out;
    if (!noStore && cacheable && std::get<1>(m_cache)) {
        std::get<1>(m_cache)(key, out);
        if (m_freshReads) m_freshlyRead.insert(key);
    }
    return kOk;
}

CardService::Status CardService::readFileKsp(const CardPath& path, Bytes& out, bool bypassCache) {
    Bytes stored;
    const Status s = readFile(path, stored, bypassCache, false);
    if (s != kOk) {
        out.clear();
        return s;
    }
    // Content that is not a wrapped value is the plain content.
    try {
        out = asn1::FileSystemHelper::fromKSPDataValue(stored);
    } catch (...) {
        out = stored;
    }
    core::secureErase(stored);
    return kOk;
}

CardService::Status CardService::readPublicKey(const CardPath& path, bool ec, Bytes& out) {
    const Status selected = goToLocation(path, true);
    if (selected != kOk) {
        out.clear();
        return selected;
    }
    const uint8_t reference = static_cast<uint8_t>(path.id & 0xFF);
    return ec ? readEccPublicKey(reference, out) : readRsaPublicKey(reference, out);
}

CardService::Status CardService::getData(uint32_t tag, Bytes& out, bool directTag, bool bypassCache) {
    const std::string key = dataObjectCacheKey(tag);
    if (std::get<0>(m_cache) && !bypassCache) {
        Bytes cached;
        if (std::get<0>(m_cache)(key, cached) && !cached.empty()) {
            out = std::move(cached);
            return kOk;
        }
    }
    if (!card()) return kGeneralError;
    Card::Status s = card()->getData(tag, out, directTag);
    if (s == Card::kWrongLength) {
        selectApplet(false);
        s = card()->getData(tag, out, directTag);
    }
    const Status converted = convertStatus(s);
    if (converted != kOk) return converted;
    if (std::get<1>(m_cache) && out.size() >= 3) std::get<1>(m_cache)(key, out);
    return kOk;
}

CardService::Status CardService::putData(uint32_t tag, const Bytes& data, bool directTag, bool tagged) {
    if (!card()) return kGeneralError;
    Card::Status s = card()->putData(tag, data, directTag, tagged);
    if (s == Card::kWrongLength) {
        selectApplet(false);
        s = card()->putData(tag, data, directTag, false);
        tagged = false;
    }
    const Status converted = convertStatus(s);
    if (converted != kOk) return converted;
    const std::string key = dataObjectCacheKey(tag);
    forgetDataObjectAbsence(tag);
    if (data.empty()) {
        if (std::get<3>(m_cache)) std::get<3>(m_cache)(key);
        return kOk;
    }
    if (std::get<1>(m_cache)) {
        const Bytes stored = directTag ? data : tagged ? tlv(tag, data) : tlv(0x53, data);
        std::get<1>(m_cache)(key, stored);
    }
    return kOk;
}

CardService::Status CardService::updateFile(const CardPath& path, const Bytes& data, uint64_t maxSize, bool noStore,
                                            bool currentDirectory) {
    if (!card()) return kGeneralError;
    if (maxSize != 0 && maxSize != kNoMaximumSize && data.size() > maxSize) return kDataTooLong;
    dropFollowRead(path);
    // A write relative to the current directory keeps that directory: no retry moves it.
    if (!currentDirectory) retryPendingDescriptions();
    CardPath location = path;
    if (currentDirectory && !location.adfList.empty()) location = fileOnly(path.id);
    std::size_t size = kUnknownSize;
    const Status selected = goToLocation(location, size);
    if (selected != kOk) return selected;
    if (size == kUnknownSize) return kGeneralError;
    // Files hold at most 65535 bytes: a longer content cannot be resized to and is refused.
    if (data.size() > 0xFFFF) return kDataTooLong;
    const bool resized = size != data.size();
    if (resized) {
        if (!card()->isResizeFileSupported()) return kGeneralError;
        const Status r = convertStatus(card()->resizeFile(path.id, static_cast<uint16_t>(data.size())));
        if (r != kOk) return r;
    }
    const Card::Buffer value(data);
    Card::Status s = card()->updateBinary(value);
    if (resized && s == Card::kCommandNotAllowed && goToLocation(fileOnly(path.id), false) == kOk)
        s = card()->updateBinary(value);
    const Status converted = convertStatus(s);
    if (converted != kOk) return converted;
    forgetAbsence(path);
    if (!noStore && isCacheable(path) && std::get<1>(m_cache)) std::get<1>(m_cache)(fileCacheKey(path), data);
    return kOk;
}

void CardService::forgetAbsence(const CardPath& path) {
    if (!fromFixedPlace(path) || !std::get<0>(m_cache) || !std::get<3>(m_cache)) return;
    Bytes marker;
    if (std::get<0>(m_cache)(absentFileKey(path), marker)) std::get<3>(m_cache)(absentFileKey(path));
}

void CardService::forgetDataObjectAbsence(uint32_t tag) {
    if (!std::get<0>(m_cache) || !std::get<3>(m_cache)) return;
    Bytes marker;
    if (std::get<0>(m_cache)(absentDataObjectKey(tag), marker)) std::get<3>(m_cache)(absentDataObjectKey(tag));
}

CardService::Status CardService::updateFileKsp(const CardPath& path, const Bytes& data) {
    return updateFile(path, asn1::FileSystemHelper::toKSPDataValue(data), kNoMaximumSize, false, false);
}

CardService::Status CardService::deleteFile(const CardPath& path) {
    if (!card()) return kGeneralError;
    dropFollowRead(path);
    const Status selected = goToLocation(path, false);
    if (selected == kNotFound) return kOk;
    if (selected != kOk) return kGeneralError;
    const Status s = convertStatus(card()->deleteFile(path.id));
    if (s == kOk || s == kNotFound) {
        const std::string key = fileCacheKey(path);
        Bytes cached;
        if (std::get<0>(m_cache) && std::get<0>(m_cache)(key, cached) && std::get<3>(m_cache))
            std::get<3>(m_cache)(key);
        core::secureErase(cached);
    }
    return s;
}

CardService::Status CardService::deleteFileKsp(const CardPath& path) {
    const Status s = deleteFile(path);
    if (s != kOk && s != kNotFound) return s;
    datamodel::Application* generic = getGenericApplication();
    if (!generic || path.adfList.empty()) return s;
    const uint16_t dir = path.adfList.size() == 1 ? 0 : directoryId(*std::next(path.adfList.begin()));
    if (path.adfList.front() == generic->getAid()) generic->getRoot().removeFile(dir, path.id);
    return s;
}

CardService::Status CardService::createFile(const CardPath& path, uint16_t size,
                                            const datamodel::FileAccessConditions& conditions) {
    const Status selected = goToLocation(path, true);
    if (selected != kOk) return selected;
    Bytes fcp;
    // A file whose control parameters cannot be built is not created with other ones.
    const Status built = buildEFControlProperties(conditions, path, size, fcp);
    if (built != kOk) return built;
    const Status s = convertStatus(card()->createFile(path, size, fcp));
    if (s == kOk) forgetAbsence(path);
    return s;
}

CardService::Status CardService::createDirKsp(datamodel::Directory directory) {
    if (!card()) return kGeneralError;
    CardPath applicationPath;
    getGenericApplicationPath(applicationPath);
    uint16_t id = 0;
    // A full range creates nothing.
    if (!getFirstFreeDFIndex(id)) return kNotEnoughMemory;
    directory.setId(id);
    // The control parameters name the new directory.
    CardPath directoryPath = applicationPath;
    directoryPath.id = id;
    Bytes fcp;
    const Status built = buildDFControlProperties(directory.contactAc(), directoryPath, fcp);
    if (built != kOk) return built;
    const Status s = convertStatus(card()->createDirectory(applicationPath, fcp));
    if (s != kOk) return s;
    if (datamodel::Application* generic = getGenericApplication()) generic->getRoot().addDirectory(directory);
    return kOk;
}

CardService::Status CardService::createFileKsp(const CardPath& path, datamodel::File file) {
    if (!card()) return kGeneralError;
    const Status selected = goToLocation(path, path.id == 0);
    if (selected != kOk) return selected;
    const uint16_t dir =
        !path.adfList.empty() && path.adfList.back().size() == 2 ? directoryId(path.adfList.back()) : 0;
    uint16_t id = 0;
    if (!getFirstFreeFileIndex(dir, id)) return kNotEnoughMemory;
    file.setId(id);
    const CardPath location = fileOnly(id);
    const auto maxSize = static_cast<uint16_t>(file.maxSize());
    Bytes fcp;
    const Status built = buildEFControlProperties(file.contactAc(), location, maxSize, fcp);
    if (built != kOk) return built;
    const Status s = convertStatus(card()->createFile(location, maxSize, fcp));
    if (s != kOk) return s;
    CardPath created = path;
    created.id = id;
    forgetAbsence(created);
    if (datamodel::Application* generic = getGenericApplication()) {
        if (dir == 0) {
            generic->getRoot().addFile(file);
        } else if (datamodel::Directory* d = generic->getRoot().getDir(dir)) {
            d->addFile(file);
        }
    }
    return kOk;
}

CardService::Status CardService::deleteDirKsp(const CardPath& path) {
    if (path.adfList.empty()) return kWrongParameters;
    const uint16_t dir = directoryId(path.adfList.back());
    if (!card()) return kGeneralError;
    const Status selected = goToLocation(path, false);
    datamodel::Application* generic = getGenericApplication();
    if (selected == kNotFound) {
        if (generic) generic->getRoot().removeDirectory(dir);
        return kNotFound;
    }
    if (selected != kOk) return selected;
    const Status s = convertStatus(card()->deleteDirectory(fileOnly(dir)));
    if (generic) generic->getRoot().removeDirectory(dir);
    return s;
}

CardService::Status CardService::resizeFile(uint16_t fid, uint16_t size) {
    if (!card()) return kGeneralError;
    return convertStatus(card()->resizeFile(fid, size));
}

}  // namespace chipcore::card
