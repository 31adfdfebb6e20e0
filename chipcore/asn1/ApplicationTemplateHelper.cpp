#include "chipcore/asn1/ApplicationTemplateHelper.h"

#include "chipcore/asn1/Asn1Decode.h"
#include "chipcore/asn1/Asn1Helper.h"
#include "chipcore/core/Conversions.h"
#include "chipcore/framework-asn1/framework-asn1-iso7816-15/src/cryptographicinformationframework.h"

namespace chipcore::asn1 {

std::vector<std::unique_ptr<datamodel::Application>> ApplicationTemplateHelper::toApplications(
    const std::vector<uint8_t>& content, bool withoutPath) {
    return detail::readEntries(content, [&](const SNACC::AsnBuf& r) { return toApplication(r, withoutPath); });
}

std::unique_ptr<datamodel::Application> ApplicationTemplateHelper::toApplication(const SNACC::AsnBuf& record,
                                                                                 bool withoutPath) {
    return toApplication(detail::bytesOf(record), withoutPath);
}

std::unique_ptr<datamodel::Application> ApplicationTemplateHelper::toApplication(const std::vector<uint8_t>& record,
                                                                                 bool withoutPath) {
    iso7816_15::DIRRecord dir;
    try {
        detail::decode(dir, record);
    } catch (const SNACC::SnaccException&) {
        return nullptr;
    }
    const std::string label = dir.label ? core::wstring_to_utf8(*dir.label) : std::string();
    const std::vector<uint8_t> aid = detail::octets(dir.aid);
    if (withoutPath || dir.path == nullptr) return std::make_unique<datamodel::Application>(label, aid);
    return std::make_unique<datamodel::Application>(label, aid, detail::octets(*dir.path));
}

}  // namespace chipcore::asn1
