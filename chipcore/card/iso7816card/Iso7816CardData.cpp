// Data-object commands: GET DATA and PUT DATA, the production life-cycle data and the applet
// version objects.
#include "chipcore/card/iso7816card/Iso7816Card.h"
#include "chipcore/iso7816/commands/GetDataCApduBuilder.h"
#include "chipcore/iso7816/commands/PutDataCApduBuilder.h"
#include "chipcore/iso7816/tlv/BerTag.h"
#include "chipcore/iso7816/tlv/DiscretionaryDo.h"
#include "chipcore/iso7816/tlv/ImplicitOctetString.h"
#include "chipcore/iso7816/tlv/TagList.h"

namespace chipcore::card {

using iso7816::BerTag;

namespace {

constexpr uint32_t kSecurityViolation = 0x8010006A;
constexpr uint16_t kCurrentDf = 0x3FFF;

iso7816::TagList tagList(const BerTag& tag) {
    return iso7816::TagList(tag.encoded());
}

// The tag's encoding read as a number in P1-P2; a tag longer than two bytes gives 00 00.
uint16_t p1p2(uint32_t tag) {
    return tag > 0xFFFF ? 0 : static_cast<uint16_t>(tag);
}

}  // namespace

Iso7816Card::Status Iso7816Card::getCPLC(Bytes& out) {
    if (!getApduStack()) return kSecureMessagingFailure;
    const auto command = iso7816::GetDataCApduBuilder().cla(0x80).berTag(BerTag(0x9F7F)).ne(0x2D).build();
    const Exchange e = transmit(*command);
    if (!e.answered()) return kSecureMessagingFailure;
    const Status s = convertSW(e.sw());
    if (s != kOk) return s;
    // 9F 7F and the one-byte length, then the data.
    const auto data = e.response->getRData();
    if (data.size() <= 3) return kGeneralError;
    out.assign(data.begin() + 3, data.end());
    return kOk;
}

Iso7816Card::Status Iso7816Card::getData(uint32_t tag, Bytes& out, bool tagInP1P2) {
    if (!getApduStack()) return kGeneralError;
    std::unique_ptr<iso7816::GetDataCApdu> command;
    if (tagInP1P2) {
        command = std::make_unique<iso7816::GetDataCApdu>(p1p2(tag), 256);
    } else {
        if (!BerTag::isValid(tag)) return kWrongParameters;
        command = iso7816::GetDataCApduBuilder()
                      .context(kCurrentDf)
                      .tagList(tagList(BerTag(static_cast<int>(tag))))
                      .ne(256)
                      .build();
    }
    const Exchange e = transmit(*command);
    if (!e.answered()) return kGeneralError;
    const Status s = convertSW(e.sw());
    if (s != kOk) return s;
    out = e.response->getRData().data();
    return kOk;
}

Iso7816Card::Status Iso7816Card::putData(uint32_t tag, const Bytes& data, bool tagInP1P2, bool wrapAsTlv) {
    if (!getApduStack()) return kGeneralError;
    if (tagInP1P2) {
        const iso7816::PutDataCApdu command(p1p2(tag), data.data(), data.size(), false, false);
        const Exchange e = transmit(command);
        if (!e.answered()) return kGeneralError;
        return convertSW(e.sw());
    }
    if (!BerTag::isValid(tag)) return kWrongParameters;
    const BerTag berTag(static_cast<int>(tag));
    iso7816::PutDataCApduBuilder builder;
    if (wrapAsTlv) {
        builder.context(kCurrentDf).data(iso7816::ImplicitOctetString(berTag, data.data(), data.size()));
    } else {
        const auto list = tagList(berTag).encoded();
        const auto discretionary = iso7816::DiscretionaryDo(data.data(), data.size()).encoded();
        Buffer joined(list.size() + discretionary.size());
        list.copy(joined.ptr());
        discretionary.copy(joined.ptr() + list.size());
        builder.context(kCurrentDf).data(std::move(joined));
    }
    const auto command = builder.build();
    const Exchange e = transmit(*command);
    if (!e.answered()) return kGeneralError;
    return convertSW(e.sw());
}

Iso7816Card::Status Iso7816Card::getBITG(std::unique_ptr<iso7816::BiometricInfoTemplateGroup>&) {
    return kFunctionNotSupported;
}

Iso7816Card::Status Iso7816Card::putBITG(const iso7816::BiometricInfoTemplateGroup&) {
    return kFunctionNotSupported;
}

Iso7816Card::Status Iso7816Card::appletVersionObject(uint16_t tag, Bytes& out) {
    const auto command = iso7816::GetDataCApduBuilder().berTag(BerTag(tag)).ne(256).build();
    const Exchange e = transmit(*command);
    if (e.code == kSecurityViolation) return kSecureMessagingFailure;
    if (e.code != 0) return e.code;
    if (!e.response) return kGeneralError;
    if (e.sw() != 0x9000) return convertSW(e.sw());
    out = e.response->getRData().data();
    return kOk;
}

Iso7816Card::Status Iso7816Card::getAppletVersion(uint32_t& version) {
    version = 0;
    Bytes answer;
    const Status s = appletVersionObject(0xDF66, answer);
    if (s != kOk) return s;
    return parseGetAppletResponse(std::move(answer), version);
}

Iso7816Card::Status Iso7816Card::getAppletCommencialVersion(Bytes& out) {
    return appletVersionObject(0xDF66, out);
}

Iso7816Card::Status Iso7816Card::getAppletInternalVersion(Bytes& out) {
    return appletVersionObject(0xDF67, out);
}

Iso7816Card::Status Iso7816Card::parseGetAppletResponse(Bytes answer, uint32_t& version) {
    if (answer.size() != 13 || answer[0] != 0xDF || answer[1] != 0x66) return kGeneralError;
    version = (uint32_t(answer[7]) << 24) | (uint32_t(answer[8]) << 16) | (uint32_t(answer[9]) << 8) | answer[10];
    return kOk;
}

}  // namespace chipcore::card
