/*
 * Encodes the data fields of the two SDO commands: the nested tag list by which GET DATA names one
 * part of an SDO, and the fixed template of GENERATE KEY PAIR. Each request method replaces the
 * builder's data, so the last request wins. Building the command then takes that data out, so a
 * builder needs a new request before it serves a second command.
 */
#include "chipcore/card/iasecc/IasCommands.h"

namespace chipcore::ias {

namespace {

// 4D L { 70 L { BF cl id L { tag 80 } } }.
core::IntBuffer<uint8_t> tagList(uint8_t sdoClass, uint8_t number, std::initializer_list<uint8_t> tag) {
    // Each length counts the bytes after it, so a two-byte tag gives 4D 09 70 07 BF cl id 03 7F 48
    // 80.
    const auto t = static_cast<uint8_t>(tag.size());
    std::vector<uint8_t> d = {
        0x4D,   static_cast<uint8_t>(t + 7), 0x70, static_cast<uint8_t>(t + 5), 0xBF, sdoClass,
        number, static_cast<uint8_t>(t + 1)};
    d.insert(d.end(), tag.begin(), tag.end());
    d.push_back(0x80);
    return core::IntBuffer<uint8_t>(std::move(d));
}

}  // namespace

GetDataSdoCApduBuilder& GetDataSdoCApduBuilder::requestDOUP(uint8_t sdoClass, uint8_t keyReference) {
    const auto number = static_cast<uint8_t>(keyReference & 0x1F);
    if (sdoClass == 0x90 || sdoClass == 0x92)
        m_data = tagList(sdoClass, number, {0x7F, 0x48});
    else if (sdoClass == 0xA0 || sdoClass == 0xA2)
        m_data = tagList(sdoClass, number, {0x7F, 0x49});
    else if (sdoClass == 0xFB)
        m_data = tagList(sdoClass, number, {0x7B});
    else
        m_data = tagList(sdoClass, number, {0x7F, 0x41});
    return *this;
}

GetDataSdoCApduBuilder& GetDataSdoCApduBuilder::requestDOCP(uint8_t sdoClass, uint8_t credentialId) {
    m_data = tagList(sdoClass, static_cast<uint8_t>(credentialId & 0x1F), {0xA0});
    return *this;
}

GetDataSdoCApdu::GetDataSdoCApdu(GetDataSdoCApduBuilder& builder)
    : ClaInsCApdu(0x00, 0xCB),
      m_data(std::move(builder.data())),
      m_ne(iso7816::CommandApdu::checkedNe(builder.getNe())) {}

// The count written must equal the 5 that getNc() announces.
std::size_t GenerateKeyPairCApdu::getCData(uint8_t* out) const {
    const uint8_t d[] = {0x70, 0x03, 0xBF, m_class, m_keyNumber};
    for (std::size_t i = 0; i < sizeof d; ++i) out[i] = d[i];
    return sizeof d;
}

}  // namespace chipcore::ias
