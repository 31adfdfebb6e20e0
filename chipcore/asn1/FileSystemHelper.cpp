/*
 * Converts a card's file-system description between its encoded form and a data-model directory
 * tree, and wraps or unwraps the contents of single files. Both directions work level by level:
 * the file system hands each directory to toDirectory, which hands each file to toFile. Access
 * conditions cross as small codes, and kFileTable serves reading and writing of file codes alike,
 * so changing a row alters both. Input that does not convert ends in an exception from the decoder
 * or detail::fail, not in a partial result being returned.
 */
#include "chipcore/asn1/FileSystemHelper.h"

#include "chipcore/asn1/Asn1Decode.h"
#include "chipcore/asn1/Asn1Helper.h"
#include "chipcore/asn1/P15Helper.h"
#include "chipcore/core/Conversions.h"
#include "chipcore/core/IntBuffer.h"

namespace chipcore::asn1 {

namespace p15 = chipcore::iso7816_15;
namespace dm = chipcore::datamodel;
using Status = FileSystemHelper::Status;

namespace {

// These values are the low four bits of a condition byte, except kNever, which stands for the
// whole byte 0xFF. statusOf and conditionOf depend on that.
constexpr uint32_t kAlways = 0;
constexpr uint32_t kUser = 2;
constexpr uint32_t kAdmin = 6;
constexpr uint32_t kNever = 0xFF;

Status status(uint32_t v) {
    return static_cast<Status>(v);
}

// File codes 0 to 6: (read, update).
constexpr uint32_t kFileTable[7][2] = {
    {kAlways, kAlways}, {kAlways, kUser}, {kNever, kUser}, {kAlways, kAdmin},
    {kAlways, kAlways}, {kUser, kUser},   {kAdmin, kAdmin},
};

// An enumeration value of up to four octets; none (or too many) is not a known code.
bool codeOf(const SNACC::AsnEnum& e, int32_t& code) {
    const std::vector<uint8_t> c = detail::octets(e);
    if (c.empty()) return false;
    code = detail::signed32(c);
    return true;
}

uint16_t fileIdOf(const SNACC::AsnOcts& efid) {
    const uint32_t v = detail::unsigned32(detail::octets(efid));
    // The data model keeps identifiers in 16 bits; without this check the cast below would cut
    // 0x15001 down to 0x5001, another file's identifier.
    if (v > 0xFFFF) detail::fail("FileSystemHelper", "file identifier of more than two octets");
    return static_cast<uint16_t>(v);
}

uint16_t sizeOf(const SNACC::AsnInt& size) {
    const int32_t v = detail::signed32(detail::octets(size));
    if (v < 0 || v > 0xFFFF) detail::fail("FileSystemHelper", "file size out of range");
    return static_cast<uint16_t>(v);
}

// The status of a condition: always and never as they are, others their kind.
uint32_t statusOf(const dm::AccessCondition& ac) {
    // The two fixed conditions are compared before the mask, since masking would cut a never byte
    // to its low four bits. Other bytes lose their high half: 0x12 gives 2, kUser.
    if (ac.acByte == dm::AccessCondition::always.acByte) return kAlways;
    if (ac.acByte == dm::AccessCondition::never.acByte) return kNever;
    return ac.acByte & 0x0F;
}

dm::AccessCondition conditionOf(uint32_t s) {
    return dm::AccessCondition(static_cast<uint8_t>(s), 0, 0);
}

void setName(SNACC::UTF8String& name, const std::string& utf8) {
    name.assign(core::utf8_to_wstring(utf8));
}

void setFileId(SNACC::AsnOcts& efid, uint16_t id) {
    // IntToAsnOcts takes its number by non-const reference, hence the local copy. It drops leading
    // zero octets (0x0012 becomes the single octet 12) and writes nothing for 0, so an identifier
    // of 0 leaves efid as it was.
    unsigned value = id;
    P15Helper::IntToAsnOcts(value, efid);
}

}  // namespace

void FileSystemHelper::toAccessCondition(p15::CardFileAccessCondition code, Status& read, Status& update) {
    int32_t c = -1;
    // The range check guards the table index; a code such as 7 falls through to never for both
    // statuses.
    if (codeOf(code, c) && c >= 0 && c <= 6) {
        read = status(kFileTable[c][0]);
        update = status(kFileTable[c][1]);
    } else {
        read = update = status(kNever);
    }
}

void FileSystemHelper::toAccessCondition(p15::CardDirectoryAccessCondition code, Status& first, Status& second) {
    int32_t c = -1;
    uint32_t s = kNever;
    // A directory code carries one status, which both outputs receive. Codes other than 0, 1 and 2
    // close the directory instead of failing.
    if (codeOf(code, c)) s = c == 0 ? kAlways : c == 1 ? kUser : c == 2 ? kAdmin : kNever;
    first = second = status(s);
}

p15::CardFileAccessCondition FileSystemHelper::toFileAccessCondition(const Status& read, const Status& update) {
    const uint32_t r = static_cast<uint32_t>(read);
    const uint32_t u = static_cast<uint32_t>(update);
    // Code 4 is left out because its pair equals that of code 0, so an entry read with code 4 is
    // written back with 0. Example: read always and update user match row 1.
    for (int code : {0, 1, 2, 3, 5, 6}) {
        if (kFileTable[code][0] == r && kFileTable[code][1] == u) return p15::CardFileAccessCondition(code);
    }
    detail::fail("FileSystemHelper::toFileAccessCondition", "no file access code for these conditions");
}

p15::CardDirectoryAccessCondition FileSystemHelper::toDirectoryAccessCondition(const Status& s) {
    switch (static_cast<uint32_t>(s)) {
        case kAlways:
            return p15::CardDirectoryAccessCondition(0);
        case kUser:
            return p15::CardDirectoryAccessCondition(1);
        case kAdmin:
            return p15::CardDirectoryAccessCondition(2);
        default:
            detail::fail("FileSystemHelper::toDirectoryAccessCondition", "no directory access code for this condition");
    }
}

dm::File FileSystemHelper::toFile(const p15::EF& entry) {
    Status read, update;
    toAccessCondition(entry.efAccessCondition, read, update);
    dm::FileAccessConditions conditions;
    // The entry has just two statuses for four conditions: copying follows reading, and deletion
    // follows updating.
    conditions.read = conditions.copyable = conditionOf(static_cast<uint32_t>(read));
    conditions.update = conditions.deletion = conditionOf(static_cast<uint32_t>(update));
    return dm::File(core::wstring_to_utf8(entry.name), fileIdOf(entry.efid), sizeOf(entry.fileSize), conditions,
                    conditions);
}

dm::File FileSystemHelper::toFile(const std::vector<uint8_t>& entry) {
    p15::EF ef;
    detail::decode(ef, entry);
    return toFile(ef);
}

void FileSystemHelper::toFile(dm::File* source, p15::EF* target) {
    if (source == nullptr || target == nullptr) return;
    setName(target->name, source->fileName());
    setFileId(target->efid, source->id());
    // The size is checked before the cast to int, and sizeOf applies the same upper limit when
    // reading. By now name and efid are already set, so after a failure target is partly filled.
    if (source->maxSize() > 0xFFFF) detail::fail("FileSystemHelper::toFile", "file size out of range");
    target->fileSize.Set(static_cast<int>(source->maxSize()));
    // Of the contact conditions, read and update alone are written; copyable and deletion are lost
    // and come back as copies of those two.
    const dm::FileAccessConditions ac = source->contactAc();
    target->efAccessCondition = toFileAccessCondition(status(statusOf(ac.read)), status(statusOf(ac.update)));
}

dm::Directory FileSystemHelper::toDirectory(const p15::DF& entry) {
    Status s, same;
    toAccessCondition(entry.dfAccessCondition, s, same);
    dm::DirAccessConditions conditions;
    // One status governs deletion and both kinds of creation, as the entry has a single access
    // code.
    conditions.deletion = conditions.createEF = conditions.createDF = conditionOf(static_cast<uint32_t>(s));
    dm::Directory directory(core::wstring_to_utf8(entry.name), fileIdOf(entry.efid), conditions, conditions);
    for (const p15::EF& ef : entry.files) directory.addFile(toFile(ef));
    return directory;
}

dm::Directory FileSystemHelper::toDirectory(const std::vector<uint8_t>& entry) {
    p15::DF df;
    detail::decode(df, entry);
    return toDirectory(df);
}

void FileSystemHelper::toDirectory(dm::Directory* source, p15::DF* target) {
    if (source == nullptr || target == nullptr) return;
    // The entry type takes files but this conversion has no place for nested directories, so it
    // fails rather than drop them silently.
    if (source->countDirs() != 0) detail::fail("FileSystemHelper::toDirectory", "directory below a directory");
    setName(target->name, source->dirName());
    setFileId(target->efid, source->id());
    // createEF speaks for the whole directory; differing deletion or createDF conditions do not
    // survive the round trip.
    target->dfAccessCondition = toDirectoryAccessCondition(status(statusOf(source->contactAc().createEF)));
    for (auto& [name, file] : source->getFiles()) {
        p15::EF ef;
        toFile(&file, &ef);
        target->files.push_back(ef);
    }
}

void FileSystemHelper::toFileSystem(const std::vector<uint8_t>& description, dm::Directory* target) {
    if (target == nullptr) return;
    p15::FileSystem fs;
    detail::decode(fs, description);
    // Everything is converted into this scratch tree first. The two loops at the end are the first
    // to touch target, so a bad entry late in the description cannot leave half of it added.
    dm::Directory read(target->dirName(), target->id());
    for (const p15::EF& ef : fs.files) read.addFile(toFile(ef));
    for (const p15::DF& df : fs.directories) read.addDirectory(toDirectory(df));
    for (const auto& [name, file] : read.getFiles()) target->addFile(file);
    for (const auto& [name, directory] : read.getDirectories()) target->addDirectory(directory);
}

std::vector<uint8_t> FileSystemHelper::toFileSystem(dm::Directory* directory) {
    p15::FileSystem fs;
    // A null directory is not an error: it gives the encoding of a file system without entries.
    if (directory != nullptr) {
        for (auto& [name, file] : directory->getFiles()) {
            p15::EF ef;
            toFile(&file, &ef);
            fs.files.push_back(ef);
        }
        for (auto& [name, sub] : directory->getDirectories()) {
            p15::DF df;
            toDirectory(&sub, &df);
            fs.directories.push_back(df);
        }
    }
    return Asn1ClassHelper<p15::FileSystem>::toVector(fs);
}

std::vector<uint8_t> FileSystemHelper::fromKSPDataValue(const std::vector<uint8_t>& stored) {
    p15::KSPDataValue value;
    // The decoder reports how many octets the value took. For a value of 10 octets in a 16-octet
    // file, the remaining six must each be 00.
    const std::size_t used = asn1rt::safeBDec(value, stored.data(), stored.size());
    for (std::size_t i = used; i < stored.size(); ++i) {
        if (stored[i] != 0) detail::fail("FileSystemHelper::fromKSPDataValue", "octets after the KSP data value");
    }
    // The content is copied out before the decoded value is wiped; the other order would return
    // the wiped octets.
    std::vector<uint8_t> out = detail::octets(value.value);
    iso7816_15::wipeOctets(value.value);
    return out;
}

std::vector<uint8_t> FileSystemHelper::fromKSPDataValue(const std::vector<uint8_t>& stored, bool wrapped) {
    // Unwrapped content is returned unchanged, without any decoding or check for trailing octets.
    return wrapped ? fromKSPDataValue(stored) : stored;
}

std::vector<uint8_t> FileSystemHelper::toKSPDataValue(const std::vector<uint8_t>& content) {
    p15::KSPDataValue value;
    value.value.Set(reinterpret_cast<const char*>(content.data()), content.size());
    // Encoding must come before the wipe, which clears the temporary copy of the plain content
    // held in value.
    std::vector<uint8_t> out = Asn1ClassHelper<p15::KSPDataValue>::toVector(value);
    iso7816_15::wipeOctets(value.value);
    return out;
}

}  // namespace chipcore::asn1
