#include "chipcore/iso7816/ApduStack.h"

#include <cstring>

#include "chipcore/iso7816/PcscStatus.h"
#include "chipcore/iso7816/TransportCApdu.h"

namespace chipcore::iso7816 {

ApduStack::~ApduStack() = default;

uint32_t ApduStack::control(uint32_t, const uint8_t*, std::size_t, uint8_t*, std::size_t, std::size_t& received) {
    received = 0;
    return kScardEUnsupportedFeature;
}

std::vector<uint8_t> ApduStack::currentApplication() const {
    return {};
}
ApduStackLayer::~ApduStackLayer() = default;

CommandChainingLayer::CommandChainingLayer(ApduStack& lower, std::size_t maxNc, bool flag)
    : ApduStackLayer(lower), m_maxNc(maxNc <= CommandApdu::kMaxNc ? maxNc : 0), m_flag(flag) {}

uint32_t CommandChainingLayer::transmit(const CommandApdu& command, std::unique_ptr<ResponseApdu>& response,
                                        bool inTransaction) {
    // Lengths no APDU can carry are refused here rather than cut.
    if (!command.isEncodable()) return kScardEInvalidParameter;
    const std::size_t nc = command.getNc();
    const std::size_t m = m_maxNc;
    if (nc <= m || m == 0) return lower().transmit(command, response, inTransaction);
    if (m_extendedLength && command.useExtendedLength() && lower().getProtocol() == 2)
        return lower().transmit(command, response, inTransaction);

    TransactionScope scope(lower(), inTransaction);
    core::IntBuffer<uint8_t> work(nc);
    if (work.empty()) return kScardFInternalError;
    command.getCData(work.ptr());

    const std::size_t last = nc % m == 0 ? m : nc % m;
    const std::size_t full = (nc - last) / m;

    CommandApduBuffer chunk(command.getCla() | 0x10, command.getIns(), command.getP1(), command.getP2());
    chunk.setNe(command.getNe());
    chunk.setNc(m);
    chunk.hideCommandData = command.hideCommandData;
    chunk.hideResponseData = command.hideResponseData;
    for (std::size_t i = 0; i < full; ++i) {
        std::memcpy(chunk.getCDataPtr(), work.ptr() + i * m, m);
        const uint32_t status = lower().transmit(chunk, response, true);
        if (status != 0) return status;
        if (response->getSw() != 0x9000) return 0;
    }
    chunk.cla = command.getCla() & ~0x10;
    chunk.setNc(last);
    std::memcpy(chunk.getCDataPtr(), work.ptr() + full * m, last);
    return lower().transmit(chunk, response, true);
}

uint32_t ResponseAggregationLayer::transmit(const CommandApdu& command,
                                            std::unique_ptr<ResponseApdu>& response, bool inTransaction) {
    if (!command.isEncodable()) return kScardEInvalidParameter;
    TransactionScope scope(lower(), inTransaction);
    uint32_t status = lower().transmit(command, response, true);
    if (status != 0) return status;
    if (response->getSw1() != 0x61) return 0;

    auto collected = std::make_unique<ResponseApduBuffer>(*response);
    uint8_t sw2 = response->getSw2();
    response.reset();
    int emptyRounds = 0;
    for (;;) {
        if (collected->getNa() > kMaxCollected || emptyRounds >= kMaxEmptyRounds) {
            status = kScardFInternalError;
            break;
        }
        GetResponseCApdu getResponse(sw2 == 0 ? command.getNe() : sw2, command.hideResponseData);
        std::unique_ptr<ResponseApdu> part;
        status = lower().transmit(getResponse, part, true);
        if (status != 0) break;
        const std::size_t na = part->getNa();
        if (na != 0)
            part->getRData(collected->extendRData(na));
        else
            ++emptyRounds;
        collected->setSw(part->getSw());
        if (part->getSw1() != 0x61) break;
        sw2 = part->getSw2();
    }
    response = std::move(collected);
    return status;
}

}  // namespace chipcore::iso7816
