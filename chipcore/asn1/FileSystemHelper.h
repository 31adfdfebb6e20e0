// The card file-system description (the KSP file area of the IAS-ECC and maker
// cards) as a data-model directory tree and back, and the wrapping of KSP file
// contents.
#pragma once

#include <cstdint>
#include <vector>

#include "chipcore/datamodel/AccessCondition.h"
#include "chipcore/datamodel/SmartCard.h"
#include "chipcore/framework-asn1/framework-asn1-iso7816-15/src/cryptographicinformationframework.h"

namespace chipcore::asn1 {

class FileSystemHelper {
public:
    using Status = datamodel::AccessCondition::CredentialStatus;

    FileSystemHelper() = delete;

    // Adds the described files and directories to target. The description is read into a
    // tree of its own first: when any part of it does not decode or convert, the call
    // fails with a SNACC::SnaccException and target is left as it was (the caller must
    // then not write the area's description back).
    static void toFileSystem(const std::vector<uint8_t>& description, datamodel::Directory* target);
    // The description of the directory's files and sub-directories; a tree deeper than
    // one level of sub-directories, or a condition the description cannot hold, fails
    // with a SNACC::SnaccException.
    static std::vector<uint8_t> toFileSystem(datamodel::Directory* directory);

    static datamodel::File toFile(const iso7816_15::EF& entry);
    static datamodel::File toFile(const std::vector<uint8_t>& entry);
    static void toFile(datamodel::File* source, iso7816_15::EF* target);
    static datamodel::Directory toDirectory(const iso7816_15::DF& entry);
    static datamodel::Directory toDirectory(const std::vector<uint8_t>& entry);
    static void toDirectory(datamodel::Directory* source, iso7816_15::DF* target);

    // Codes the table does not know read as never.
    static void toAccessCondition(iso7816_15::CardFileAccessCondition code, Status& read, Status& update);
    static void toAccessCondition(iso7816_15::CardDirectoryAccessCondition code, Status& first, Status& second);
    // A pair (or status) that no code stands for fails with a SNACC::SnaccException.
    static iso7816_15::CardFileAccessCondition toFileAccessCondition(const Status& read, const Status& update);
    static iso7816_15::CardDirectoryAccessCondition toDirectoryAccessCondition(const Status& status);

    // The plain content of a KSP file written by toKSPDataValue; content that is not one
    // such value (filler 00 after it allowed) fails with a SNACC::SnaccException.
    static std::vector<uint8_t> fromKSPDataValue(const std::vector<uint8_t>& stored);
    // The same when wrapped is set; otherwise the stored content is the plain content.
    static std::vector<uint8_t> fromKSPDataValue(const std::vector<uint8_t>& stored, bool wrapped);
    static std::vector<uint8_t> toKSPDataValue(const std::vector<uint8_t>& content);
};

}  // namespace chipcore::asn1
