// The opaque data objects of a data container directory (DCOD) as data-model
// objects, and DCOD entries from them.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "asn-incl.h"
#include "chipcore/datamodel/CardPath.h"
#include "chipcore/datamodel/Credential.h"
#include "chipcore/datamodel/DataObject.h"
#include "chipcore/framework-asn1/framework-asn1-iso7816-15/src/cryptographicinformationframework.h"

namespace chipcore::asn1 {

// Holds no state: the functions are static, and each object returned belongs to the caller. An
// object read from a directory remembers its entry, and toVector then edits that entry; an object
// made by the program is encoded from its fields.
class DataContainerObjectHelper {
public:
    using Objects = std::vector<std::unique_ptr<datamodel::OpaqueDataObject>>;

    DataContainerObjectHelper() = delete;

    // applicationPath is the starting point for the paths in the entries, so it should be the one
    // used when they were written.
    static Objects toDataObjects(const std::vector<uint8_t>& dcod, const datamodel::CardPath& applicationPath,
                                 const datamodel::CredentialVector* credentials);
    static Objects toDataObjects(const std::vector<uint8_t>& dcod);
    static std::unique_ptr<datamodel::OpaqueDataObject> toDataObject(const SNACC::AsnBuf& entry,
                                                                     const datamodel::CardPath& applicationPath,
                                                                     const datamodel::CredentialVector* credentials);
    // Null for another kind of entry or one that does not decode, so the result must be tested
    // before use.
    static std::unique_ptr<datamodel::OpaqueDataObject> toDataObject(const std::vector<uint8_t>& entry,
                                                                     const datamodel::CardPath& applicationPath,
                                                                     const datamodel::CredentialVector* credentials);
    // Converts the entry's path from an empty base and reads its access rules without credentials.
    static std::unique_ptr<datamodel::OpaqueDataObject> toDataObject(const SNACC::AsnBuf& entry);
    static std::unique_ptr<datamodel::OpaqueDataObject> toDataObject(const std::vector<uint8_t>& entry);
    // An entry whose path does not name a file gets no path (never the application's).
    static std::unique_ptr<datamodel::OpaqueDataObject> toDataObject(const iso7816_15::DataContainerObjectDO& entry,
                                                                     const datamodel::CardPath& applicationPath,
                                                                     const datamodel::CredentialVector* credentials);

    // For an object with a stored entry only the label, the application name and the application
    // identifier are brought up to date, and applicationPath and credentials are not used. The
    // identifier must be empty or a complete encoded one; other bytes fail with a
    // SNACC::SnaccException.
    static std::vector<uint8_t> toVector(const datamodel::OpaqueDataObject& object,
                                         const datamodel::CardPath& applicationPath,
                                         const datamodel::CredentialMap& credentials);
    static std::vector<uint8_t> toVector(const datamodel::OpaqueDataObject& object,
                                         const datamodel::CredentialMap& credentials);
};

}  // namespace chipcore::asn1
