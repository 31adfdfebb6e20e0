#include "chipcore/iso7816/tlv/DynamicAuthenticationTemplateBuilder.h"

namespace chipcore::iso7816 {

DynamicAuthenticationTemplateBuilder::DynamicAuthenticationTemplateBuilder() {
    topLevelTag(Dat::templateTag);
    for (int c = 0; c < Dat::ChildCount; ++c)
        optionnalChild(Dat::childTag(static_cast<Dat::Child>(c)), makeOctetString);
}

bool DynamicAuthenticationTemplateBuilder::refused(const std::unique_ptr<OctetString>& f) {
    if (f || m_locked) {
        m_valid = false;
        return true;
    }
    return false;
}

DynamicAuthenticationTemplateBuilder& DynamicAuthenticationTemplateBuilder::setOrFail(
    std::unique_ptr<OctetString>& f) {
    if (!refused(f)) f = std::make_unique<OctetString>();
    return *this;
}

DynamicAuthenticationTemplateBuilder& DynamicAuthenticationTemplateBuilder::setOrFail(
    std::unique_ptr<OctetString>& f, Bytes&& b) {
    if (!refused(f)) f = std::make_unique<OctetString>(std::move(b));
    return *this;
}

DynamicAuthenticationTemplateBuilder& DynamicAuthenticationTemplateBuilder::setOrFail(
    std::unique_ptr<OctetString>& f, const unsigned char* p, std::size_t n) {
    if (!refused(f)) f = std::make_unique<OctetString>(p, n);
    return *this;
}

DynamicAuthenticationTemplateBuilder& DynamicAuthenticationTemplateBuilder::encoded(const unsigned char* p,
                                                                                    std::size_t n) {
    m_valid = acceptEncoded(p, n);
    m_locked = true;
    return *this;
}

std::unique_ptr<DynamicAuthenticationTemplate> DynamicAuthenticationTemplateBuilder::build() {
    m_locked = true;
    if (!m_valid) return nullptr;
    return std::make_unique<DynamicAuthenticationTemplate>(std::move(m_fields));
}

bool DynamicAuthenticationTemplateBuilder::hasValue() const {
    for (const auto& f : m_fields) {
        if (f) return true;
    }
    return false;
}

bool DynamicAuthenticationTemplateBuilder::appendDataObject(const BerTag& tag,
                                                            std::unique_ptr<DataElement>&& element) {
    const Dat::Child c = Dat::childOf(tag);
    if (c == Dat::ChildCount) return false;
    OctetString* s = dynamic_cast<OctetString*>(element.get());
    if (s == nullptr) return false;
    element.release();
    m_fields[c].reset(s);
    return true;
}

}  // namespace chipcore::iso7816
