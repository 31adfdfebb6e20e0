// The constant tables of the PIV family: key names, the key-slot order, the certificate
// container of each key, the containers (name, tag, kind, object identifier, PIN needed), the
// containers a plain SP 800-73 card offers, and the application identifiers.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace chipcore::piv {

struct ContainerInfo {
    std::string name;
    int32_t tag;
    int32_t isDataObject;  // 1 data object, 0 X.509 certificate
    std::string oid;
    bool isPrivate;
};

extern const std::map<uint8_t, std::string> pivKeyMap;
extern const std::vector<uint8_t> keySlotAvailable;
extern const std::map<uint8_t, uint16_t> pivKeyCertificateAssociationMap;
extern const std::map<uint16_t, ContainerInfo> pivContainerMap;
extern const std::vector<uint16_t> certificateAvailableForNistProfile;
extern const std::vector<uint16_t> dataObjectsAvailableForNistProfile;
extern const std::vector<uint8_t> PIV_DEFAULT_AID;
extern const std::vector<uint8_t> EBADGE_DEFAULT_AID;

// The certificate container of a key reference; 0 when it has none.
uint16_t getContainerIDFromKeyId(uint8_t keyReference);
// The first key reference (in key order) whose certificate lives in the container; 0 when none.
uint8_t getKeyIdFromContainerID(uint16_t container);
// The first container (in container order) read under the tag; 0 when none.
uint16_t getContainerIDFromTag(int32_t tag);
// The container has an entry and holds a certificate.
bool isCertificateDataObject(uint16_t container);
// Every data object but the card capability container: the CHUID (freshly personalised cards
// often have none), the discovery object, the key history, the printed information, the
// certificates, the biometric objects, the security object and the maker's objects among them.
bool isOptionalObject(uint32_t tag);
// The entry's name, or "Unknown Container" / "Unknown Key".
std::string containerName(uint16_t container);
std::string keyName(uint8_t keyReference);

}  // namespace chipcore::piv
