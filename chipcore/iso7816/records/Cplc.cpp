#include "chipcore/iso7816/records/Cplc.h"

namespace chipcore::iso7816 {

Cplc::Cplc(ShortElement&& icFabricator, ShortElement&& icType, ShortElement&& operatingSystemIdentifier,
           ShortElement&& operatingSystemReleaseDate, ShortElement&& operatingSystemReleaseLevel,
           ShortElement&& icFabricationDate, OctetString&& icChipSerialNumber, ShortElement&& icBatchNumber,
           ShortElement&& icModuleFabricator, ShortElement&& icModulePackagingDate,
           ShortElement&& iccManufacturer, ShortElement&& icEmbeddingDate, ShortElement&& icPrePersonalizer,
           ShortElement&& icPrePersonalizationDate, OctetString&& icPrePersonalizationEquipmentIdentifier,
           ShortElement&& icPersonalizer, ShortElement&& icPersonalizationDate,
           OctetString&& icPersonalizationEquipmentIdentifier)
    : icFabricator(icFabricator),
      icType(icType),
      operatingSystemIdentifier(operatingSystemIdentifier),
      operatingSystemReleaseDate(operatingSystemReleaseDate),
      operatingSystemReleaseLevel(operatingSystemReleaseLevel),
      icFabricationDate(icFabricationDate),
      icChipSerialNumber(std::move(icChipSerialNumber)),
      icBatchNumber(icBatchNumber),
      icModuleFabricator(icModuleFabricator),
      icModulePackagingDate(icModulePackagingDate),
      iccManufacturer(iccManufacturer),
      icEmbeddingDate(icEmbeddingDate),
      icPrePersonalizer(icPrePersonalizer),
      icPrePersonalizationDate(icPrePersonalizationDate),
      icPrePersonalizationEquipmentIdentifier(std::move(icPrePersonalizationEquipmentIdentifier)),
      icPersonalizer(icPersonalizer),
      icPersonalizationDate(icPersonalizationDate),
      icPersonalizationEquipmentIdentifier(std::move(icPersonalizationEquipmentIdentifier)) {}

std::unique_ptr<Cplc> Cplc::fromEncoded(const core::IntBuffer<uint8_t>& bytes) {
    if (bytes.size() != kEncodedLength) return nullptr;
    const unsigned char* p = bytes.ptr();
    auto s = [p](std::size_t offset) { return ShortElement((p[offset] << 8) | p[offset + 1]); };
    auto o = [p](std::size_t offset) { return OctetString(p + offset, 4); };
    return std::make_unique<Cplc>(s(0), s(2), s(4), s(6), s(8), s(10), o(12), s(16), s(18), s(20), s(22),
                                  s(24), s(26), s(28), o(30), s(34), s(36), o(38));
}

}  // namespace chipcore::iso7816
