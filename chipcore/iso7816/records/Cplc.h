// Card production life cycle data (GlobalPlatform): the 42-byte value of data object 9F7F.
#pragma once

#include <memory>

#include "chipcore/iso7816/tlv/OctetString.h"
#include "chipcore/iso7816/tlv/ShortElement.h"

namespace chipcore::iso7816 {

// Its own bytes stay empty: the record encodes to nothing and holds the eighteen fields.
class Cplc : public OctetString {
public:
    static constexpr std::size_t kEncodedLength = 42;

    Cplc(ShortElement&& icFabricator, ShortElement&& icType, ShortElement&& operatingSystemIdentifier,
         ShortElement&& operatingSystemReleaseDate, ShortElement&& operatingSystemReleaseLevel,
         ShortElement&& icFabricationDate, OctetString&& icChipSerialNumber, ShortElement&& icBatchNumber,
         ShortElement&& icModuleFabricator, ShortElement&& icModulePackagingDate,
         ShortElement&& iccManufacturer, ShortElement&& icEmbeddingDate, ShortElement&& icPrePersonalizer,
         ShortElement&& icPrePersonalizationDate, OctetString&& icPrePersonalizationEquipmentIdentifier,
         ShortElement&& icPersonalizer, ShortElement&& icPersonalizationDate,
         OctetString&& icPersonalizationEquipmentIdentifier);

    // Exactly 42 bytes (the value without tag and length), else null. No field is interpreted.
    static std::unique_ptr<Cplc> fromEncoded(const core::IntBuffer<uint8_t>& bytes);

    ShortElement getIcFabricator() const { return icFabricator; }
    ShortElement getIcType() const { return icType; }
    ShortElement getOperatingSystemIdentifier() const { return operatingSystemIdentifier; }
    ShortElement getOperatingSystemReleaseDate() const { return operatingSystemReleaseDate; }
    ShortElement getOperatingSystemReleaseLevel() const { return operatingSystemReleaseLevel; }
    ShortElement getIcFabricationDate() const { return icFabricationDate; }
    OctetString getIcChipSerialNumber() const { return icChipSerialNumber; }
    ShortElement getIcBatchNumber() const { return icBatchNumber; }
    ShortElement getIcModuleFabricator() const { return icModuleFabricator; }
    ShortElement getIcModulePackagingDate() const { return icModulePackagingDate; }
    ShortElement getIccManufacturer() const { return iccManufacturer; }
    ShortElement getIcEmbeddingDate() const { return icEmbeddingDate; }
    ShortElement getIcPrePersonalizer() const { return icPrePersonalizer; }
    ShortElement getIcPrePersonalizationDate() const { return icPrePersonalizationDate; }
    OctetString getIcPrePersonalizationEquipmentIdentifier() const {
        return icPrePersonalizationEquipmentIdentifier;
    }
    ShortElement getIcPersonalizer() const { return icPersonalizer; }
    ShortElement getIcPersonalizationDate() const { return icPersonalizationDate; }
    OctetString getIcPersonalizationEquipmentIdentifier() const {
        return icPersonalizationEquipmentIdentifier;
    }

private:
    ShortElement icFabricator;
    ShortElement icType;
    ShortElement operatingSystemIdentifier;
    ShortElement operatingSystemReleaseDate;
    ShortElement operatingSystemReleaseLevel;
    ShortElement icFabricationDate;
    OctetString icChipSerialNumber;
    ShortElement icBatchNumber;
    ShortElement icModuleFabricator;
    ShortElement icModulePackagingDate;
    ShortElement iccManufacturer;
    ShortElement icEmbeddingDate;
    ShortElement icPrePersonalizer;
    ShortElement icPrePersonalizationDate;
    OctetString icPrePersonalizationEquipmentIdentifier;
    ShortElement icPersonalizer;
    ShortElement icPersonalizationDate;
    OctetString icPersonalizationEquipmentIdentifier;
};

}  // namespace chipcore::iso7816
