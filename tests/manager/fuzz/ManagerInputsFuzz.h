// What the manager reads from files and tokens, for the libFuzzer target and its CTest replay:
// the card's PIN-policy record, the PIN-policy file, the settings document (its reading and the
// signed content), the PKCS#7 and PKCS#12 containers, and the answers of the direct card access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "manager/Containers.h"
#include "manager/IasCard.h"
#include "manager/PinPolicy.h"
#include "manager/Settings.h"
#include "manager/SignedSettings.h"

namespace managerfuzz {

inline void parseInputs(const std::uint8_t* data, std::size_t size) {
    using namespace corvex::manager;
    namespace mxmls = corvex::manager::xmls;
    const std::vector<std::uint8_t> bytes(data, data + size);
    if (auto p = PinPolicy::getInstance(bytes)) {
        int bits = 0;
        p->validatePin(data, size, bits);
    }
    PinPolicy::getInstance(data, size);
    const std::string text(reinterpret_cast<const char*>(data), size);
    PinPolicy::fromText(text);
    Settings settings;
    mxmls::Serializable::fromXML(text, &settings);
    signedContentOf(text);
    chipcore::crypto::Pkcs7 p7(bytes);
    if (p7.parse()) p7.verify({}, chipcore::crypto::Pkcs7::VERIFY_SIGNATURE_ONLY);
    chipcore::crypto::Pkcs12 p12(bytes);
    p12.parse(secretOf("test"));
    // A card that answers the input, then again its input for every GET RESPONSE.
    try {
        CardBase::collectResponse(bytes, [&](unsigned char) { return bytes; });
    } catch (const CardError&) {
    }
    IASCard::serialFromContent(bytes);
}

}  // namespace managerfuzz
