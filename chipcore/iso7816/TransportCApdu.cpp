#include "chipcore/iso7816/TransportCApdu.h"

#include <algorithm>

namespace chipcore::iso7816 {

GetResponseCApdu::GetResponseCApdu(std::size_t ne, bool hideResponse)
    : ClaInsCApdu(0x00, 0xC0), m_ne(checkedNe(ne)) {
    hideResponseData = hideResponse;
}

EnvelopeCApdu::EnvelopeCApdu(uint8_t cla, const uint8_t* data, std::size_t n, bool hideCommand,
                             bool hideResponse)
    : ClaInsCApdu(cla, 0xC2), m_data(data, n) {
    hideCommandData = hideCommand;
    hideResponseData = hideResponse;
}

std::list<EnvelopeCApdu> EnvelopeCApdu::wrapCApdu(const CommandApdu& command) {
    std::list<EnvelopeCApdu> out;
    core::IntBuffer<uint8_t> encoded(command.size());
    const std::size_t len = command.encode(encoded.ptr());
    for (std::size_t off = 0; off < len; off += 255) {
        out.emplace_back(command.getCla(), encoded.ptr() + off, std::min<std::size_t>(255, len - off),
                         command.hideCommandData, command.hideResponseData);
    }
    out.emplace_back(command.getCla(), nullptr, 0, false, false);
    return out;
}

}  // namespace chipcore::iso7816
