#include "chipcore/card/piv/PivTables.h"

namespace chipcore::piv {

namespace {

std::map<uint8_t, std::string> makeKeyMap() {
    std::map<uint8_t, std::string> m = {
        {0x04, "PIV Secure Messaging Key"},
        {0x9A, "PIV Authentication Key"},
        {0x9B, "PIV Card Application Administration Key"},
        {0x9C, "Digital Signature Key"},
        {0x9D, "Key Management Key"},
        {0x9E, "Card Authentication Key"},
        {0x10, "Attestation Key"},
        {0x1A, "Spare Key for Authentication Key"},
        {0x1C, "Spare Key for Digital Signature Key"},
        {0x1D, "Spare Key for Key Management Key"},
        {0x1E, "Spare Key for Card Authentication Key"},
    };
    for (int n = 1; n <= 20; ++n) m[static_cast<uint8_t>(0x81 + n)] = "Retired Key Management Key " + std::to_string(n);
    for (int n = 1; n <= 9; ++n) m[static_cast<uint8_t>(0x10 + n)] = "Full Signature Key " + std::to_string(n);
    return m;
}

std::vector<uint8_t> makeSlots() {
    std::vector<uint8_t> v = {0x9A, 0x9C, 0x9D, 0x9E};
    for (int r = 0x82; r <= 0x95; ++r) v.push_back(static_cast<uint8_t>(r));
    for (uint8_t r : {0x10, 0x1A, 0x1C, 0x1D, 0x1E}) v.push_back(r);
    for (int r = 0x11; r <= 0x19; ++r) v.push_back(static_cast<uint8_t>(r));
    return v;
}

std::map<uint8_t, uint16_t> makeAssociation() {
    std::map<uint8_t, uint16_t> m = {{0x9A, 0x0101}, {0x9C, 0x0100}, {0x9D, 0x0102}, {0x9E, 0x0500},
                                     {0x10, 0x5F4E}, {0x1A, 0x00CA}, {0x1C, 0x00CC}, {0x1D, 0x00CD},
                                     {0x1E, 0x00CE}};
    for (int n = 1; n <= 20; ++n) m[static_cast<uint8_t>(0x81 + n)] = static_cast<uint16_t>(0x1000 + n);
    for (int n = 1; n <= 9; ++n) m[static_cast<uint8_t>(0x10 + n)] = static_cast<uint16_t>(0x00C0 + n);
    return m;
}

std::map<uint16_t, ContainerInfo> makeContainers() {
    const std::string maker = "1.3.6.1.4.1.64999.7.2.";
    const std::string nist = "2.16.840.1.101.3.7.2.";
    std::map<uint16_t, ContainerInfo> m = {
        {0x00CA, {"X.509 Certificate for Spare PIV Authentication", 0xCA, 0, maker + "16.2", false}},
        {0x00CC, {"X.509 Certificate for Spare Digital Signature", 0xCC, 0, maker + "16.3", false}},
        {0x00CD, {"X.509 Certificate for Spare Key Management", 0xCD, 0, maker + "16.4", false}},
        {0x00CE, {"X.509 Certificate for Spare Card Authentication", 0xCE, 0, maker + "16.5", false}},
        {0x00CF, {"Keys Diversification Data", 0xCF, 1, maker + "17.1", false}},
        {0x0100, {"X.509 Certificate for Digital Signature", 0x5FC10A, 0, nist + "1.0", false}},
        {0x0101, {"X.509 Certificate for PIV Authentication", 0x5FC105, 0, nist + "1.1", false}},
        {0x0102, {"X.509 Certificate for Key Management", 0x5FC10B, 0, nist + "1.2", false}},
        {0x0500, {"X.509 Certificate for Card Authentication", 0x5FC101, 0, nist + "5.0", false}},
        {0x1015, {"Cardholder Iris Images", 0x5FC121, 1, nist + "16.21", true}},
        {0x1016, {"Biometric Information Templates Group Template", 0x7F61, 1, nist + "16.22", false}},
        {0x1017, {"Secure Messaging Certificate Signer", 0x5FC122, 1, nist + "16.23", false}},
        {0x1018, {"Pairing Code Reference Data Container", 0x5FC123, 1, nist + "16.24", true}},
        {0x3000, {"Card Holder Unique Identifier", 0x5FC102, 1, nist + "48.0", false}},
        {0x3001, {"Printed Information", 0x5FC109, 1, nist + "48.1", true}},
        {0x5F4E, {"X.509 Certificate for Attestation Key", 0x5F4E, 0, maker + "16.1", false}},
        {0x6010, {"Cardholder Fingerprints", 0x5FC103, 1, nist + "96.16", true}},
        {0x6030, {"Cardholder Facial Image", 0x5FC108, 1, nist + "96.48", true}},
        {0x6050, {"Discovery Object", 0x7E, 1, nist + "96.80", false}},
        {0x6060, {"Key History Object", 0x5FC10C, 1, nist + "96.96", false}},
        {0x7F63, {"ISO/IEC 24727 ACD", 0x7F63, 1, maker + "17.2", false}},
        {0x9000, {"Security Object", 0x5FC106, 1, nist + "144.0", false}},
        {0xDB00, {"Card Capability Container", 0x5FC107, 1, "2.16.840.1.101.3.7.1.219.0", false}},
    };
    for (int n = 1; n <= 9; ++n)
        m[static_cast<uint16_t>(0x00C0 + n)] = {"X.509 Certificate for Full Signature " + std::to_string(n), 0xC0 + n, 0,
                                                maker + "16." + std::to_string(n + 5), false};
    for (int n = 1; n <= 20; ++n)
        m[static_cast<uint16_t>(0x1000 + n)] = {"Retired X.509 Certificate for Key Management " + std::to_string(n),
                                                0x5FC10C + n, 0, nist + "16." + std::to_string(n), false};
    return m;
}

std::vector<uint16_t> makeNistCertificates() {
    std::vector<uint16_t> v = {0x0101, 0x0100, 0x0102, 0x0500};
    for (int n = 1; n <= 20; ++n) v.push_back(static_cast<uint16_t>(0x1000 + n));
    return v;
}

}  // namespace

const std::map<uint8_t, std::string> pivKeyMap = makeKeyMap();
const std::vector<uint8_t> keySlotAvailable = makeSlots();
const std::map<uint8_t, uint16_t> pivKeyCertificateAssociationMap = makeAssociation();
const std::map<uint16_t, ContainerInfo> pivContainerMap = makeContainers();
const std::vector<uint16_t> certificateAvailableForNistProfile = makeNistCertificates();
const std::vector<uint16_t> dataObjectsAvailableForNistProfile = {0xDB00, 0x3000, 0x6010, 0x9000, 0x6030, 0x3001,
                                                                  0x6050, 0x6060, 0x1015, 0x1016, 0x1017, 0x1018};
const std::vector<uint8_t> PIV_DEFAULT_AID = {0xA0, 0x00, 0x00, 0x03, 0x08, 0x00, 0x00, 0x10, 0x00, 0x01, 0x00};
const std::vector<uint8_t> EBADGE_DEFAULT_AID = {0xA0, 0x00, 0x00, 0x09, 0x5E, 0x53, 0x54, 0x4F, 0x52, 0x01, 0x01};

uint16_t getContainerIDFromKeyId(uint8_t keyReference) {
    auto it = pivKeyCertificateAssociationMap.find(keyReference);
    return it == pivKeyCertificateAssociationMap.end() ? 0 : it->second;
}

uint8_t getKeyIdFromContainerID(uint16_t container) {
    for (const auto& [key, c] : pivKeyCertificateAssociationMap)
        if (c == container) return key;
    return 0;
}

uint16_t getContainerIDFromTag(int32_t tag) {
    for (const auto& [id, info] : pivContainerMap)
        if (info.tag == tag) return id;
    return 0;
}

bool isCertificateDataObject(uint16_t container) {
    auto it = pivContainerMap.find(container);
    return it != pivContainerMap.end() && it->second.isDataObject == 0;
}

bool isOptionalObject(uint32_t tag) {
    return tag != 0x5FC107;
}

std::string containerName(uint16_t container) {
    auto it = pivContainerMap.find(container);
    return it == pivContainerMap.end() ? "Unknown Container" : it->second.name;
}

std::string keyName(uint8_t keyReference) {
    auto it = pivKeyMap.find(keyReference);
    return it == pivKeyMap.end() ? "Unknown Key" : it->second;
}

}  // namespace chipcore::piv
